// Runs the real culvane-cli on small fixture files.
#include "testsupport/FileBytes.h"
#include "testsupport/TempDir.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using culvane::testing::ReadBytes;
using culvane::testing::WriteBytes;

struct Result {
    int status;
    std::string out, err;
};

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class CliTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return dir_ / name; }

    Result Run(const std::vector<std::string>& args) const {
        std::string cmd = Quote(CULVANE_CLI);
        for (const auto& a : args)
            cmd += " " + Quote(a);
        cmd += " >" + Quote(Path("stdout")) + " 2>" + Quote(Path("stderr"));
        const int raw = std::system(cmd.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadBytes(Path("stdout")),
                ReadBytes(Path("stderr"))};
    }

    culvane::testing::TempDir dir_;
};

TEST_F(CliTest, ModesAndOptions) {
    const std::string input = "keep\r\nDrop me\r\n  INI=1\r\nboth a b\r\nb only\r\nlast drop";
    struct {
        const char* name;
        std::vector<std::string> args;
        std::string saved;
        std::string count;
    } cases[] = {
        {"delete", {"--first", "drop"}, "keep\r\n  INI=1\r\nboth a b\r\nb only\r\n", "2"},
        {"case sensitive",
         {"--first", "drop", "--case-sensitive"},
         "keep\r\nDrop me\r\n  INI=1\r\nboth a b\r\nb only\r\n",
         "1"},
        {"replace",
         {"--first", "drop", "--replace", "X"},
         "keep\r\nX\r\n  INI=1\r\nboth a b\r\nb only\r\nX",
         "2"},
        {"CRLF",
         {"--first", "keep", "--replace", "crlf"},
         "\r\n\r\nDrop me\r\n  INI=1\r\nboth a b\r\nb only\r\nlast drop",
         "1"},
        {"reverse", {"--first", "b", "--reverse"}, "b only\r\nboth a b\r\n", "2"},
        {"and",
         {"--first", "a", "--second", "b", "--and"},
         "keep\r\nDrop me\r\n  INI=1\r\nb only\r\nlast drop",
         "1"},
        {"start, blanks count", {"--start", "INI"}, input, "0"},
        {"start, blanks ignored",
         {"--start", "INI", "--ignore-spaces"},
         "keep\r\nDrop me\r\nboth a b\r\nb only\r\nlast drop",
         "1"},
        {"word with a leading blank is kept as given",
         {"--start", "  INI"},
         "keep\r\nDrop me\r\nboth a b\r\nb only\r\nlast drop",
         "1"},
        {"values after =",
         {"--first=drop", "--replace=X"},
         "keep\r\nX\r\n  INI=1\r\nboth a b\r\nb only\r\nX",
         "2"},
        {"empty value after = first",
         {"--first=", "--second=only"},
         "keep\r\nDrop me\r\n  INI=1\r\nboth a b\r\nlast drop",
         "1"},
        {"empty value after = last",
         {"--second=only", "--first="},
         "keep\r\nDrop me\r\n  INI=1\r\nboth a b\r\nlast drop",
         "1"},
        {"empty value before a flag",
         {"--first=drop", "--replace=", "--case-sensitive"},
         "keep\r\nDrop me\r\n  INI=1\r\nboth a b\r\nb only\r\n",
         "1"},
        {"empty start and second", {"--start=", "--first=b", "--second=", "--and"}, input, "0"},
    };
    for (const auto& c : cases) {
        WriteBytes(Path("in.txt"), input);
        fs::remove(Path("in.txt.txt"));
        std::vector<std::string> args = c.args;
        args.push_back(Path("in.txt"));
        const Result r = Run(args);
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, "Total replacements: " + c.count + "\n") << c.name;
        EXPECT_EQ(ReadBytes(Path("in.txt.txt")), c.saved) << c.name;
    }
}

TEST_F(CliTest, EverySignatureIsKept) {
    const std::pair<std::string, std::string> cases[] = {
        {"a\nb\n", "a\r\n"},
        {"\xEF\xBB\xBF"
         "a\nb\n",
         "\xEF\xBB\xBF"
         "a\r\n"},
        {std::string("\xFF\xFE"
                     "a\0\n\0b\0",
                     8),
         std::string("\xFF\xFE"
                     "a\0\r\0\n\0",
                     8)},
        {std::string("\xFE\xFF\0a\0\n\0b", 8), std::string("\xFE\xFF\0a\0\r\0\n", 8)},
    };
    for (const auto& [in, saved] : cases) {
        WriteBytes(Path("in"), in);
        const Result r = Run({"--first", "b", "-o", Path("out"), Path("in")});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadBytes(Path("out")), saved);
    }
}

TEST_F(CliTest, StandardOutputAndCountOnly) {
    WriteBytes(Path("in"), "x\ny\n");
    Result r = Run({"--first", "y", "-o", "-", Path("in")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "x\r\n");
    EXPECT_EQ(r.err, "Total replacements: 1\n");

    r = Run({"--first", "y", "--count-only", Path("in")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Total replacements: 1\n");
    EXPECT_FALSE(fs::exists(Path("in.txt")));
}

TEST_F(CliTest, FailuresWriteNothing) {
    Result r = Run({"--first", "x", Path("missing")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot open file \"" + Path("missing") + "\". No such file or directory.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(Path("missing.txt")));

    WriteBytes(Path("in"), "x\n");
    r = Run({"--first", "x", "-o", Path("nofolder/out"), Path("in")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Cannot create file \"" + Path("nofolder/out") + "\". No such file or directory.\n");

    WriteBytes(Path("ro"), "old");
    ::chmod(Path("ro").c_str(), 0444);
    r = Run({"--first", "x", "-o", Path("ro"), Path("in")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadBytes(Path("ro")), "old");

    EXPECT_EQ(dir_.Entries(), 4u); // in, ro, stdout, stderr
}

// A status line that cannot be written is reported like any other output failure.
TEST_F(CliTest, StandardOutputFailuresAreReported) {
    WriteBytes(Path("in"), "x\ny\n");
    const std::string cli = Quote(CULVANE_CLI) + " --first y ";
    const std::string err = " 2>" + Quote(Path("stderr"));
    for (const std::string& tail :
         {"--count-only " + Quote(Path("in")) + " >/dev/full",
          "--count-only " + Quote(Path("in")) + " >&-",
          "-o " + Quote(Path("out")) + " " + Quote(Path("in")) + " >/dev/full",
          "-o - " + Quote(Path("in")) + " >/dev/full", "-o - " + Quote(Path("in")) + " >&-"}) {
        const int raw = std::system((cli + tail + err).c_str());
        EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1) << tail;
        EXPECT_EQ(ReadBytes(Path("stderr")), "Stream write error.\n") << tail;
    }
}

TEST_F(CliTest, StandardInputAndOwnPath) {
    // "-" reads standard input; the result goes to standard output and the status to standard
    // error, or, with -o, to the file and the status to standard output.
    WriteBytes(Path("in"), "keep\nDrop\rkeep too");
    const std::string cli = Quote(CULVANE_CLI) + " --first drop ";
    const std::string redirect =
        " <" + Quote(Path("in")) + " >" + Quote(Path("stdout")) + " 2>" + Quote(Path("stderr"));
    int raw = std::system((cli + "-" + redirect).c_str());
    EXPECT_EQ(WEXITSTATUS(raw), 0);
    EXPECT_EQ(ReadBytes(Path("stdout")), "keep\r\nkeep too");
    EXPECT_EQ(ReadBytes(Path("stderr")), "Total replacements: 1\n");
    raw = std::system((cli + "-o " + Quote(Path("out")) + " -" + redirect).c_str());
    EXPECT_EQ(WEXITSTATUS(raw), 0);
    EXPECT_EQ(ReadBytes(Path("out")), "keep\r\nkeep too");
    EXPECT_EQ(ReadBytes(Path("stdout")), "Total replacements: 1\n");
    // Through a pipe, where the size is not known beforehand.
    raw = std::system(
        ("cat " + Quote(Path("in")) + " | " + cli + "--count-only -" + redirect).c_str());
    EXPECT_EQ(WEXITSTATUS(raw), 0);
    EXPECT_EQ(ReadBytes(Path("stdout")), "Total replacements: 1\n");

    // The input's own path as the output: the file is read to its end before it is replaced.
    std::string big;
    for (int k = 0; k < 300000; ++k)
        big += k % 2 ? "drop this line\r\n" : "keep this line\r\n";
    WriteBytes(Path("self"), big);
    const Result r = Run({"--first", "drop", "-o", Path("self"), Path("self")});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string kept;
    for (int k = 0; k < 150000; ++k)
        kept += "keep this line\r\n";
    EXPECT_EQ(ReadBytes(Path("self")), kept);
}

// Compressed input is told by its first bytes, read as its text and saved uncompressed as
// FILE.txt; through standard input too. A corrupt one fails with no output file. The parallel
// zstd tool begins its files with a skippable frame.
TEST_F(CliTest, CompressedInput) {
    const std::string text = "keep\nDrop me\r\nkeep too\n";
    WriteBytes(Path("plain"), text);
    for (const std::string tool : {"gzip -c", "bzip2 -c", "xz -c", "zstd -q -c", "pzstd -q -c"}) {
        // A name that says nothing of the format.
        ASSERT_EQ(
            std::system((tool + " < " + Quote(Path("plain")) + " > " + Quote(Path("log"))).c_str()),
            0);
        Result r = Run({"--first", "drop", Path("log")});
        EXPECT_EQ(r.status, 0) << tool << r.err;
        EXPECT_EQ(r.out, "Total replacements: 1\n") << tool;
        EXPECT_EQ(ReadBytes(Path("log.txt")), "keep\r\nkeep too\r\n") << tool;
        fs::remove(Path("log.txt"));

        const int raw = std::system(("cat " + Quote(Path("log")) + " | " + Quote(CULVANE_CLI) +
                                     " --first drop - >" + Quote(Path("stdout")) + " 2>" +
                                     Quote(Path("stderr")))
                                        .c_str());
        EXPECT_EQ(WEXITSTATUS(raw), 0) << tool;
        EXPECT_EQ(ReadBytes(Path("stdout")), "keep\r\nkeep too\r\n") << tool;

        const std::string packed = ReadBytes(Path("log"));
        WriteBytes(Path("log"), packed.substr(0, packed.size() - 2));
        r = Run({"--first", "drop", Path("log")});
        EXPECT_EQ(r.status, 1) << tool;
        EXPECT_TRUE(r.err.starts_with("Stream read error: the ")) << tool << r.err;
        EXPECT_NE(r.err.find(" data of \"" + Path("log") + "\" is truncated."), std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(Path("log.txt"))) << tool;
        EXPECT_EQ(dir_.Entries(), 4u) << tool; // plain, log, stdout, stderr
    }
}

std::string Utf16(const std::string& ascii, bool bigEndian) {
    std::string s;
    for (char c : ascii)
        s += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    return s;
}

// --line-ends lf writes LF wherever the pass writes CR LF, in 16-bit units for UTF-16 text;
// --encoding reads a text without a signature (a piece cut from a file's middle) and writes it
// without one; a signature still decides, and one that says otherwise is an error.
TEST_F(CliTest, LineEndsAndForcedEncodings) {
    const std::string le = "\xFF\xFE", be = "\xFE\xFF";
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        std::string out;
    } cases[] = {
        {"lf", {"--first", "x", "--line-ends", "lf"}, "a\nb\n", "a\nb\n"},
        {"crlf", {"--first", "x", "--line-ends", "crlf"}, "a\nb\n", "a\r\nb\r\n"},
        {"lone CR and last line", {"--first", "x", "--line-ends", "lf"}, "a\rb\r\nc", "a\nb\nc"},
        {"the CRLF word",
         {"--first", "drop", "--replace", "crlf", "--line-ends", "lf"},
         "keep\r\ndrop\r\nkeep",
         "keep\n\n\nkeep"},
        {"reverse", {"--first", "k", "--reverse", "--line-ends", "lf"}, "k1\nx\nk2", "k2\nk1\n"},
        {"UTF-16 LE",
         {"--first", "b", "--line-ends", "lf"},
         le + Utf16("a\r\nb\r\nc\r\n", false),
         le + Utf16("a\nc\n", false)},
        {"UTF-16 BE",
         {"--first", "b", "--line-ends", "lf"},
         be + Utf16("a\r\nb\rc\r", true),
         be + Utf16("a\nc\n", true)},
        {"a piece of UTF-16 LE",
         {"--first", "b", "--encoding", "utf16le"},
         Utf16("a\nb\n", false),
         Utf16("a\r\n", false)},
        {"a piece of UTF-16 BE, LF",
         {"--first", "b", "--encoding", "utf16be", "--line-ends", "lf"},
         Utf16("a\nb\n", true),
         Utf16("a\n", true)},
        {"the first piece keeps its signature",
         {"--first", "b", "--encoding", "utf16le"},
         le + Utf16("a\nb\n", false),
         le + Utf16("a\r\n", false)},
        {"a UTF-8 signature agrees with utf8",
         {"--first", "b", "--encoding", "utf8"},
         "\xEF\xBB\xBF"
         "a\nb\n",
         "\xEF\xBB\xBF"
         "a\r\n"},
        {"and with default",
         {"--first", "b", "--encoding", "default"},
         "\xEF\xBB\xBF"
         "a\nb\n",
         "\xEF\xBB\xBF"
         "a\r\n"},
        {"utf8 writes no signature the input lacks",
         {"--first", "b", "--encoding", "utf8"},
         "a\xC3\xA9\nb\n",
         "a\xC3\xA9\r\n"},
    };
    for (const auto& c : cases) {
        WriteBytes(Path("in"), c.input);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", "-", Path("in")});
        const Result r = Run(args);
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.name;
    }

    const struct {
        std::string forced, input, message;
    } conflicts[] = {
        {"utf16le", be + Utf16("a\n", true),
         "The input's signature is that of UTF-16 big-endian, not of the UTF-16 little-endian "
         "asked for.\n"},
        {"utf8", le + Utf16("a\n", false),
         "The input's signature is that of UTF-16 little-endian, not of the UTF-8 asked for.\n"},
        {"utf16be",
         "\xEF\xBB\xBF"
         "a\n",
         "The input's signature is that of UTF-8, not of the UTF-16 big-endian asked for.\n"},
    };
    for (const auto& c : conflicts) {
        WriteBytes(Path("in"), c.input);
        const Result r = Run({"--first", "b", "--encoding", c.forced, Path("in")});
        EXPECT_EQ(r.status, 1) << c.forced;
        EXPECT_EQ(r.err, c.message);
        EXPECT_FALSE(fs::exists(Path("in.txt"))) << c.forced;
    }
    EXPECT_EQ(Run({"--first", "b", "--line-ends", "cr", Path("in")}).status, 2);
    EXPECT_EQ(Run({"--first", "b", "--encoding", "latin1", Path("in")}).status, 2);
}

// --counters hadoop puts the count on standard error as a counter of the engine, in place of
// the "Total replacements" line, wherever the output goes. Exit status 0 with no match too.
TEST_F(CliTest, HadoopCounters) {
    WriteBytes(Path("in"), "x\ny\n");
    for (const auto& [args, out, count] :
         {std::tuple{std::vector<std::string>{"--first", "y", "-o", "-"}, std::string("x\r\n"), 1},
          std::tuple{std::vector<std::string>{"--first", "y", "-o", Path("out")}, std::string(), 1},
          std::tuple{std::vector<std::string>{"--first", "y", "--count-only"}, std::string(), 1},
          std::tuple{std::vector<std::string>{"--first", "none", "-o", "-"},
                     std::string("x\r\ny\r\n"), 0}}) {
        std::vector<std::string> all{"--counters", "hadoop"};
        all.insert(all.end(), args.begin(), args.end());
        all.push_back(Path("in"));
        const Result r = Run(all);
        EXPECT_EQ(r.status, 0) << args[2];
        EXPECT_EQ(r.out, out) << args[2];
        EXPECT_EQ(r.err, "reporter:counter:culvane,replacements," + std::to_string(count) + "\n")
            << args[2];
    }
    // A counter that cannot be written fails the run, as the engine would miss it.
    const int raw = std::system((Quote(CULVANE_CLI) + " --counters hadoop --count-only --first y " +
                                 Quote(Path("in")) + " 2>&-")
                                    .c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1);
}

// A reader that goes away (| head) ends the run by SIGPIPE with nothing on standard error, as
// it ends other filters; the shell sees 128 + 13.
TEST_F(CliTest, AClosedPipeEndsTheRunQuietly) {
    std::string big;
    for (int k = 0; k < 200000; ++k)
        big += "a line to keep\n";
    WriteBytes(Path("in"), big);
    const std::string script = Quote(CULVANE_CLI) + " --first x -o - " + Quote(Path("in")) + " 2>" +
                               Quote(Path("stderr")) +
                               " | head -c 10 >/dev/null; echo ${PIPESTATUS[0]} > " +
                               Quote(Path("status"));
    ASSERT_EQ(std::system(("bash -c " + Quote(script)).c_str()), 0);
    EXPECT_EQ(ReadBytes(Path("status")), "141\n");
    EXPECT_EQ(ReadBytes(Path("stderr")), "");
}

// A line longer than the run holds (8 MiB), from a file and through a pipe, whose bytes then
// wait in an unnamed temporary file: in TMPDIR, or in /tmp when TMPDIR names no folder.
TEST_F(CliTest, ALineLongerThanTheRunHolds) {
    const std::string line(9 << 20, 'x');
    WriteBytes(Path("in"), "keep\n" + line + "needle\r\nlast");
    const std::string cli = Quote(CULVANE_CLI) + " -q ";
    const struct {
        const char* name;
        std::string args;
        std::string out;
    } cases[] = {
        {"kept", "--first absent", "keep\r\n" + line + "needle\r\nlast"},
        {"deleted", "--first NEEDLE", "keep\r\nlast"},
        {"replaced", "--first needle --replace R", "keep\r\nR\r\nlast"},
        {"reverse", "--first needle --second last --reverse", "last\r\n" + line + "needle\r\n"},
    };
    for (const auto& c : cases) {
        for (const std::string& from :
             {c.args + " -o - " + Quote(Path("in")), c.args + " - < " + Quote(Path("in")),
              "cat " + Quote(Path("in")) + " | TMPDIR=" + Quote(dir_.Path()) + " " + cli + c.args +
                  " -",
              "cat " + Quote(Path("in")) + " | TMPDIR=" + Quote(Path("none")) + " " + cli + c.args +
                  " -"}) {
            const std::string cmd = (from.starts_with("cat ") ? "" : cli) + from + " >" +
                                    Quote(Path("stdout")) + " 2>" + Quote(Path("stderr"));
            const int raw = std::system(cmd.c_str());
            EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 0) << c.name << ": " << from;
            EXPECT_TRUE(ReadBytes(Path("stdout")) == c.out) << c.name << ": " << from;
        }
    }
    EXPECT_EQ(dir_.Entries(), 3u); // in, stdout, stderr: nothing left behind
}

// Runs culvane-cli with standard error on a pseudo-terminal and gives what the terminal got.
// fileLimit, when given, caps the size of files the run may write (a disk that fills up).
std::string RunOnTerminal(const std::vector<std::string>& args, const std::string& stdoutPath,
                          int expectedStatus = 0, rlim_t fileLimit = RLIM_INFINITY) {
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        // Standard output to a file: only standard error stays on the terminal.
        const int out = ::open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        if (fileLimit != RLIM_INFINITY) {
            const rlimit limit{fileLimit, fileLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::signal(SIGXFSZ, SIG_IGN); // a write past the limit then fails with EFBIG
        }
        std::vector<char*> argv{const_cast<char*>(CULVANE_CLI)};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(CULVANE_CLI, argv.data());
        ::_exit(127);
    }
    std::string got;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break; // EIO once the child has closed the terminal
        got.append(buf, static_cast<std::size_t>(n));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == expectedStatus) << got;
    return got;
}

// The progress line shows on a terminal only, and not with --quiet. The hidden option
// --progress-after-ms lowers the time a run must last before it shows.
TEST_F(CliTest, ProgressLineOnATerminalOnly) {
    std::string text;
    for (int k = 0; k < 20000; ++k)
        text += "a line to keep\r\nA LINE TO DROP\r\n";
    WriteBytes(Path("in"), text);
    const std::vector<std::string> args{
        "--first", "drop", "-o", Path("out"), "--progress-after-ms", "0", Path("in")};

    const std::string shown = RunOnTerminal(args, Path("stdout"));
    EXPECT_NE(shown.find("\r100%  0.6 MB  "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" MB/s"), std::string::npos) << shown;
    // The line is cleared at the end, so the status stands alone.
    EXPECT_EQ(shown.back(), '\r') << shown;
    EXPECT_EQ(ReadBytes(Path("stdout")), "Total replacements: 20000\n");

    std::vector<std::string> quiet = args;
    quiet.insert(quiet.begin(), "--quiet");
    EXPECT_EQ(RunOnTerminal(quiet, Path("stdout")), "");
    quiet[0] = "-q";
    EXPECT_EQ(RunOnTerminal(quiet, Path("stdout")), "");

    // On a pipe or a file there is nothing but the messages.
    const Result piped = Run(args);
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(piped.out, "Total replacements: 20000\n");
    // Without the lowered threshold a short run shows nothing on a terminal either.
    EXPECT_EQ(RunOnTerminal({"--first", "drop", "-o", Path("out"), Path("in")}, Path("stdout")),
              "");

    // Compressed input counts its compressed bytes (here a few kB, where the text is 0.6 MB).
    ASSERT_EQ(std::system(("gzip -c " + Quote(Path("in")) + " > " + Quote(Path("in.gz"))).c_str()),
              0);
    const std::string packed = RunOnTerminal(
        {"--first", "drop", "-o", Path("out"), "--progress-after-ms", "0", Path("in.gz")},
        Path("stdout"));
    EXPECT_NE(packed.find("\r100%  0.0 MB  "), std::string::npos) << packed;
    EXPECT_EQ(ReadBytes(Path("stdout")), "Total replacements: 20000\n");

    // A run that fails part way clears the line before its message. The output (standard
    // output, a file) may take one piece of 2 MiB but not the next.
    std::string big;
    for (int k = 0; k < 400000; ++k)
        big += "a line to keep\r\n";
    WriteBytes(Path("big"), big);
    const std::string failed =
        RunOnTerminal({"--first", "drop", "-o", "-", "--progress-after-ms", "0", Path("big")},
                      Path("stdout"), 1, 3 << 20);
    EXPECT_NE(failed.find("MB/s"), std::string::npos) << failed;
    const auto message = failed.find("Stream write error.");
    ASSERT_NE(message, std::string::npos) << failed;
    EXPECT_EQ(failed[message - 1], '\r') << failed;
}

TEST_F(CliTest, UsageErrorsAndHelp) {
    EXPECT_EQ(Run({}).status, 2);
    EXPECT_EQ(Run({"--bogus", "x"}).status, 2);
    const Result help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* option :
         {"--first", "--second", "--start", "--replace", "--and", "--case-sensitive",
          "--ignore-spaces", "--reverse", "--count-only", "-o", "--quiet", "standard input",
          "--line-ends", "--encoding", "--counters", "--recover", "Examples:", "Exit status"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    // The test seam stays out of the help.
    EXPECT_EQ(help.out.find("progress-after"), std::string::npos);
}

// --recover only finishes what stopped saves left (the kill tests stop them) and exits: with
// nothing left it says nothing; it takes no file.
TEST_F(CliTest, RecoverTakesNoFileAndSaysNothingWhenNothingIsLeft) {
    const Result r = Run({"--recover"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    WriteBytes(Path("in"), "a\n");
    EXPECT_EQ(Run({"--recover", Path("in")}).status, 2);
    EXPECT_FALSE(fs::exists(Path("in.txt")));
}

// An output named empty is a name that cannot be made: the run fails and writes nothing, rather
// than writing the default FILE.txt.
TEST_F(CliTest, AnEmptyOutputNameIsAnError) {
    WriteBytes(Path("in"), "alpha\nb\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--first=alpha", "--output=", Path("in")},
          std::vector<std::string>{"--first", "alpha", "-o", "", Path("in")}}) {
        const Result r = Run(args);
        EXPECT_EQ(r.status, 1) << args[1];
        EXPECT_EQ(r.err, "Cannot create file \"\". No such file or directory.\n") << args[1];
        EXPECT_FALSE(fs::exists(Path("in.txt"))) << args[1];
    }
}

// A run ended by a signal while its output is being made leaves no temporary file behind: the
// output is built unnamed beside its target (a "(deleted)" entry among the run's files).
TEST_F(CliTest, ARunEndedBySignalLeavesNoTemporaryFile) {
    const std::string script =
        "cd " + Quote(dir_.Path()) +
        " && mkfifo in"
        " && { (printf 'a\\r\\n'; exec sleep 120) > in & writer=$!; }"
        " && { " +
        Quote(CULVANE_CLI) +
        " -q --first zz -o out in & cli=$!; }"
        " && for i in $(seq 1200); do"
        "      ls -l /proc/$cli/fd | grep -q '(deleted)' && break; sleep 0.05; done"
        " && ls -l /proc/$cli/fd | grep -q '(deleted)'"
        " && kill -s TERM $cli; wait $cli; echo $? > status; kill $writer";
    for (const char* signal : {"TERM"}) {
        ASSERT_EQ(std::system(("bash -c " + Quote(script)).c_str()), 0) << signal;
        EXPECT_EQ(ReadBytes(Path("status")), "143\n");
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(dir_.Path()))
            left.push_back(e.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"in", "status"}));
    }
}

// A file written in place (here: it has a second link) is the old file whole or the new one
// whole whenever a signal ends the run: one that arrives once the file began to change waits
// until the last new byte is written.
TEST_F(CliTest, ASignalDuringAnInPlaceWriteLeavesTheFileWhole) {
    std::string text;
    for (int k = 0; text.size() < (std::size_t(48) << 20); ++k)
        text += "line " + std::to_string(k) + " of the text to keep\r\n";
    WriteBytes(Path("in"), text);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        const std::string old = "the old text\r\n";
        fs::remove(Path("target"));
        fs::remove(Path("other"));
        WriteBytes(Path("target"), old);
        fs::create_hard_link(Path("target"), Path("other"));
        const std::string target = Path("target"), in = Path("in");
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl(CULVANE_CLI, CULVANE_CLI, "-q", "--first", "zz", "-o", target.c_str(),
                    in.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // The signal goes as soon as the file has begun to change.
        struct stat st {};
        int status = 0;
        bool ended = false;
        while (!ended && ::stat(target.c_str(), &st) == 0 && st.st_size == std::ssize(old))
            ended = ::waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) {
            ::kill(pid, sig);
            ::waitpid(pid, &status, 0);
        }
        EXPECT_TRUE(WIFEXITED(status) || (WIFSIGNALED(status) && WTERMSIG(status) == sig)) << sig;
        const std::string left = ReadBytes(Path("other"));
        EXPECT_TRUE(left == text) << sig << ": " << left.size() << " bytes, "
                                  << std::count(left.begin(), left.end(), '\0') << " NUL";
    }
}

// A file written in place is made complete elsewhere first: in TMPDIR when one is named, else
// beside the target, so a small /tmp does not stop the save of a large output.
TEST_F(CliTest, InPlaceOutputIsStagedBesideTheTargetNotInASmallTmp) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small /tmp needs root";
    // The files must not be under the /tmp that the run sees shrunk.
    std::string tmpl = (fs::current_path() / "cli-staging-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const std::string folder = tmpl;
    WriteBytes(folder + "/in", std::string(3000000, 'x') + "\r\n");
    WriteBytes(folder + "/target", "old");
    fs::create_hard_link(folder + "/target", folder + "/other"); // written in place
    const std::string script = "mount -t tmpfs -o size=1m tmpfs /tmp || exit 77; unset TMPDIR; " +
                               Quote(CULVANE_CLI) + " -q --first zz -o " +
                               Quote(folder + "/target") + " " + Quote(folder + "/in");
    const int raw = std::system(
        ("unshare -m bash -c " + Quote(script) + " 2>" + Quote(Path("stderr")) + " >/dev/null")
            .c_str());
    const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    const auto size = fs::file_size(folder + "/other");
    fs::remove_all(folder);
    if (status == 77 || status == 127) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(status, 0) << ReadBytes(Path("stderr"));
    EXPECT_EQ(size, 3000002u);
}

// A target written in place on a nearly full disk takes the new text when the bytes it adds
// fit: the complete copy staged beside it first moves elsewhere when the room it takes there is
// what the target needs to grow.
TEST_F(CliTest, ACopyStagedBesideATargetMovesAwayWhenTheTargetNeedsItsRoom) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    const std::string text = std::string(1200000, 'n') + "\r\n";
    WriteBytes(Path("in"), text);
    fs::create_directory(Path("disk"));
    const std::string disk = Path("disk");
    const std::string script =
        "mount -t tmpfs -o size=2m tmpfs " + Quote(disk) + " || exit 77; unset TMPDIR; " +
        "head -c 600000 /dev/zero > " + Quote(disk + "/target") + " && ln " +
        Quote(disk + "/target") + " " + Quote(disk + "/other") + " && " + Quote(CULVANE_CLI) +
        " -q --first zz -o " + Quote(disk + "/target") + " " + Quote(Path("in")) + " && cmp -s " +
        Quote(disk + "/other") + " " + Quote(Path("in")) + " && ls -A " + Quote(disk) + " > " +
        Quote(Path("left"));
    const int raw = std::system(
        ("unshare -m bash -c " + Quote(script) + " 2>" + Quote(Path("stderr")) + " >/dev/null")
            .c_str());
    const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    if (status == 77 || status == 127) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(status, 0) << ReadBytes(Path("stderr"));
    EXPECT_EQ(ReadBytes(Path("left")), "other\ntarget\n");
}

// A full staging place (here TMPDIR on a full file system) hands what it holds on to the next
// place, beside the target or in /tmp, rather than failing the save. A file of 3 MB in TMPDIR
// first fills it part way.
TEST_F(CliTest, AFullTmpdirHandsTheStagedOutputOnToTheNextPlace) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    const std::string text = std::string(3000000, 'x') + "\r\nlast\r\n";
    WriteBytes(Path("in"), text);
    WriteBytes(Path("target"), "old");
    fs::create_hard_link(Path("target"), Path("other")); // written in place
    fs::create_directory(Path("small"));
    for (const char* size : {"64k", "1m"}) {
        const std::string script =
            "mount -t tmpfs -o size=" + std::string(size) + " tmpfs " + Quote(Path("small")) +
            " || exit 77; TMPDIR=" + Quote(Path("small")) + " " + Quote(CULVANE_CLI) +
            " -q --first zz -o " + Quote(Path("target")) + " " + Quote(Path("in"));
        const int raw = std::system(
            ("unshare -m bash -c " + Quote(script) + " 2>" + Quote(Path("stderr")) + " >/dev/null")
                .c_str());
        const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        if (status == 77 || status == 127) GTEST_SKIP() << "no private mount namespace here";
        EXPECT_EQ(status, 0) << size << ": " << ReadBytes(Path("stderr"));
        EXPECT_TRUE(ReadBytes(Path("other")) == text) << size;
        WriteBytes(Path("target"), "old");
    }
}

} // namespace

namespace {

// Several files in one run: each to its own result (beside it, in a folder, or all to standard
// output in the order given), each count naming its file and a total after them; a file that
// fails is named, the others go on, and the run fails.
TEST_F(CliTest, SeveralFilesInOneRun) {
    WriteBytes(Path("a.log"), "drop 1\r\nkeep\r\n");
    WriteBytes(Path("b.log"), "keep b\ndrop 2\ndrop 3\n");
    const std::string a = Path("a.log"), b = Path("b.log");

    Result r = Run({"--first", "drop", a, b});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadBytes(a + ".txt"), "keep\r\n");
    EXPECT_EQ(ReadBytes(b + ".txt"), "keep b\r\n");
    EXPECT_EQ(r.out, a + ":Total replacements: 1\n" + b +
                         ":Total replacements: 2\nTotal replacements: 3\n");

    fs::create_directory(Path("out"));
    r = Run({"--first", "drop", "-o", Path("out") + "/", a, b});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadBytes(Path("out/a.log.txt")), "keep\r\n");
    EXPECT_EQ(ReadBytes(Path("out/b.log.txt")), "keep b\r\n");

    r = Run({"--first", "drop", "-o", "-", b, a});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "keep b\r\nkeep\r\n");
    EXPECT_EQ(r.err, b + ":Total replacements: 2\n" + a +
                         ":Total replacements: 1\nTotal replacements: 3\n");

    fs::remove(a + ".txt");
    fs::remove(b + ".txt");
    r = Run({"--first", "drop", a, Path("missing.log"), b});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(Path("missing.log") + ": Cannot open file"), std::string::npos) << r.err;
    EXPECT_EQ(ReadBytes(a + ".txt"), "keep\r\n");
    EXPECT_EQ(ReadBytes(b + ".txt"), "keep b\r\n");
    EXPECT_EQ(r.out, a + ":Total replacements: 1\n" + b +
                         ":Total replacements: 2\nTotal replacements: 3\n");

    r = Run({"--first", "drop", "--counters", "hadoop", "--count-only", a, b});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "reporter:counter:culvane,replacements,3\n");

    // One name for several results would keep only the last.
    r = Run({"--first", "drop", "-o", Path("one.txt"), a, b});
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(fs::exists(Path("one.txt")));

    // So would one base name under a folder, or a file given twice; and a result must not be
    // written over a file the run has still to read. Nothing is written.
    fs::create_directory(Path("other"));
    WriteBytes(Path("other/a.log"), "drop\r\n");
    fs::remove_all(Path("out"));
    fs::create_directory(Path("out"));
    for (const std::vector<std::string>& files :
         {std::vector<std::string>{"-o", Path("out") + "/", a, Path("other/a.log")},
          {"-o", Path("out") + "/", b, b},
          {b, a, a + ".txt"}}) {
        WriteBytes(a + ".txt", "input");
        std::vector<std::string> args = {"--first", "drop"};
        args.insert(args.end(), files.begin(), files.end());
        r = Run(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_FALSE(r.err.empty());
        EXPECT_TRUE(fs::is_empty(Path("out")));
        EXPECT_EQ(ReadBytes(a + ".txt"), "input");
    }
}

// --split K/N: the splits' outputs joined are the whole file's, and the count lines add up;
// standard input, a compressed file and a wrong K/N are refused, saying why.
TEST_F(CliTest, SplitsOfAFile) {
    std::string text = "\xEF\xBB\xBF";
    for (int i = 0; i < 300; ++i)
        text += "line " + std::to_string(i) + (i % 5 ? " keep" : " drop") +
                (i % 3   ? "\r\n"
                 : i % 2 ? "\r"
                         : "\n");
    const std::string in = Path("in.log");
    WriteBytes(in, text);
    for (const std::vector<std::string>& mode : {std::vector<std::string>{"--first", "drop"},
                                                 {"--first", "drop", "--replace", "crlf"},
                                                 {"--first", "drop", "--reverse"}}) {
        std::vector<std::string> args = mode;
        args.insert(args.end(), {"-o", "-", in});
        const Result whole = Run(args);
        ASSERT_EQ(whole.status, 0) << whole.err;
        const bool reverse = mode.back() == "--reverse";
        std::vector<std::string> outs;
        for (int k = 0; k < 7; ++k) {
            std::vector<std::string> part = args;
            part.insert(part.begin(), {"--split", std::to_string(k) + "/7"});
            const Result r = Run(part);
            ASSERT_EQ(r.status, 0) << r.err;
            outs.push_back(r.out);
        }
        std::string joined;
        if (reverse) {
            joined = outs[0].substr(0, 3); // the signature, in split 0's output only
            outs[0].erase(0, 3);
            for (int k = 6; k >= 0; --k)
                joined += outs[k];
        } else {
            for (const std::string& out : outs)
                joined += out;
        }
        EXPECT_EQ(joined, whole.out) << mode.back();
    }

    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* says;
    } refused[] = {
        {"standard input", {"--split", "0/2", "-"}, 2, "standard input"},
        {"compressed", {"--split", "0/2", Path("in.log.gz")}, 1, "compressed"},
        {"K not below N", {"--split", "2/2", in}, 2, "K/N"},
        {"no N", {"--split", "2", in}, 2, "K/N"},
        {"N zero", {"--split", "0/0", in}, 2, "K/N"},
    };
    ASSERT_EQ(std::system(("gzip -k " + Quote(in)).c_str()), 0);
    for (const auto& c : refused) {
        std::vector<std::string> args = {"--first", "drop"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = Run(args);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
    }
    EXPECT_FALSE(fs::exists(Path("in.log.gz.txt")));
}

} // namespace

// A culvane-cli --follow running in the background, its standard output and error in files.
class Following {
public:
    Following(const std::vector<std::string>& args, const std::string& out,
              const std::string& err) {
        pid_ = fork();
        if (pid_ == 0) {
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(127);
            std::vector<char*> argv{const_cast<char*>(CULVANE_CLI)};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(CULVANE_CLI, argv.data());
            _exit(127);
        }
    }
    Following(const Following&) = delete;
    Following& operator=(const Following&) = delete;
    ~Following() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Waits until it watches the file, its ending signals taken over before; false when it
    // does not within a time no machine needs.
    bool Watching() const {
        const std::string fds = "/proc/" + std::to_string(pid_) + "/fd";
        for (int i = 0; i < 1000; ++i) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(fds, ec))
                if (fs::read_symlink(e.path(), ec).string() == "anon_inode:inotify") return true;
            usleep(10000);
        }
        return false;
    }

    // Stops and starts it again, as a machine too busy to run it for a while would.
    void Pause() const { kill(pid_, SIGSTOP); }
    void Resume() const { kill(pid_, SIGCONT); }

    // Sends signal and gives the exit status, -1 when it did not exit.
    int Stop(int signal) {
        kill(pid_, signal);
        int status = 0;
        waitpid(std::exchange(pid_, -1), &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
};

// Waits until the file holds what is wanted (a follower has caught up); false when it does not
// within a time no machine needs.
bool Holds(const std::string& path, const std::function<bool(const std::string&)>& wanted) {
    for (int i = 0; i < 1000; ++i) {
        if (wanted(ReadBytes(path))) return true;
        usleep(10000);
    }
    return false;
}

void Append(const std::string& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// --follow writes what a run over the whole file writes, however the lines arrive: each
// complete line's result as soon as it is written, a line without its line end (a CR whose LF
// may follow, half a UTF-16 unit, half a UTF-8 character among them) only once it is complete,
// or at the end; across a rotation, what runs over the files followed, joined, write. The run
// ends on SIGINT or SIGTERM, the count over all of it written.
TEST_F(CliTest, FollowWritesWhatARunOverTheWholeTextWrites) {
    const std::string le = "\xFF\xFE";
    enum class Kind {
        Append,   // bytes appended to the followed file
        Rotate,   // the file renamed away and a new one with the bytes put at its name
        Truncate, // the file cut to nothing in place, then the bytes appended
        // The same while the follower does not run, the bytes more than the file held: it
        // finds the file longer than it has read when it runs again.
        TruncateUnseen,
        Remove, // the file removed, then a new one with the bytes put at its name
    };
    struct Step {
        Kind kind;
        std::string bytes;
        // Bytes at the end of the text so far that end no line yet (0: the follower is waited
        // for until it has written everything; npos: not waited for).
        std::size_t pending = 0;
    };
    const std::size_t noWait = std::string::npos;
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string start; // the file when the follower starts
        std::vector<Step> steps;
        int signal;
    } cases[] = {
        {"delete, complete and partial lines",
         {"--first", "alpha"},
         "alpha one\nbeta two\npart",
         {{Kind::Append, "ial al", 10}, {Kind::Append, "pha\nzeta\nalpha two\n"}},
         SIGINT},
        {"replace, CR LF split across writes and a lone CR",
         {"--first", "x", "--replace", "R"},
         "a\r\nx one\r",
         {{Kind::Append, "\nlone\rb x\r", 4}, {Kind::Append, "\nc\r\n"}, {Kind::Append, "d x", 3}},
         SIGTERM},
        {"LF output",
         {"--first", "x", "--line-ends", "lf"},
         "a\r\nx\r",
         {{Kind::Append, "\nb\r", 2}, {Kind::Append, "\n"}},
         SIGTERM},
        {"count only",
         {"--first", "x", "--count-only"},
         "x\ny\n",
         {{Kind::Append, "x\nx", noWait}},
         SIGINT},
        {"half a UTF-8 character",
         {"--first", "caf\xC3\xA9"},
         "caf\xC3",
         {{Kind::Append, "\xA9 au lait\nth\xC3", 3}, {Kind::Append, "\xA9\n"}},
         SIGINT},
        {"UTF-16 with its signature, half a unit and a split CR LF",
         {"--first", "x"},
         le + Utf16("a\r\nx\r", false),
         {{Kind::Append, Utf16("\nb", false) + "\r", 3},
          {Kind::Append, std::string(1, '\0') + Utf16("\nc x\n", false)}},
         SIGINT},
        {"UTF-16 big-endian without a signature",
         {"--first", "x", "--encoding", "utf16be"},
         Utf16("a\nx", true),
         {{Kind::Append, Utf16("\n", true)}, {Kind::Append, Utf16("b\nlast", true), 8}},
         SIGTERM},
        {"a signature still arriving",
         {"--first", "x", "--line-ends", "lf"},
         "\xFF",
         {{Kind::Append, "\xFE" + Utf16("a\r\nx\r\n", false)}},
         SIGINT},
        {"rotated by rename",
         {"--first", "alpha"},
         "alpha 1\nb 1\n",
         {{Kind::Append, "b 2\n"}, {Kind::Rotate, "alpha 2\nb 3\n"}, {Kind::Append, "b 4\n"}},
         SIGINT},
        {"rotated by rename just after a write: the old file is read to its end first",
         {"--first", "alpha", "--replace", "R"},
         "alpha 1\nb 1\n",
         {{Kind::Append, "b 2\nalpha 2\n", noWait}, {Kind::Rotate, "b 3\n"}},
         SIGTERM},
        {"rotated by rename, the old file's last line unfinished: it is a line of its own",
         {"--first", "alpha", "--replace", "R"},
         "alpha 1\nb 1\nb par",
         {{Kind::Append, "t", 6}, {Kind::Rotate, "alpha 2\nb 3\n"}},
         SIGINT},
        {"rotated by rename, the old file's unfinished last line deleted",
         {"--first", "alpha", "--line-ends", "lf"},
         "b 1\nalpha par",
         {{Kind::Rotate, "b 2\n"}},
         SIGTERM},
        {"count over a rotation",
         {"--first", "x", "--count-only"},
         "x\n",
         {{Kind::Append, "x\n", noWait}, {Kind::Rotate, "x\ny\n", noWait}},
         SIGTERM},
        {"removed, then a new file at its name",
         {"--first", "alpha"},
         "alpha 1\nb 1\n",
         {{Kind::Append, "b 2\n"}, {Kind::Remove, "alpha 2\nb 3\n"}},
         SIGTERM},
        {"truncated in place",
         {"--first", "alpha"},
         "alpha 1\nb 1\n",
         {{Kind::Truncate, "b 2\nalpha 2\nb 3\n"}, {Kind::Append, "b 4\n"}},
         SIGINT},
        {"truncated and written past the place read between two looks",
         {"--first", "alpha"},
         "alpha 1\nb 1\n",
         {{Kind::TruncateUnseen, "new b 1\nnew alpha 2\nnew b 3\nnew b 4\n"},
          {Kind::Append, "b 5\n"}},
         SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string log = Path("app.log");
        WriteBytes(log, c.start);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", "-", "--follow", log});
        Following follower(args, Path("followed"), Path("notes"));
        ASSERT_TRUE(follower.Watching());
        // What runs over the text followed so far write: the files before a rotation, each
        // whole (a last line without its line end ended), then the one followed now up to its
        // last complete line.
        std::string before, now = c.start;
        const auto reference = [&](std::size_t pending) {
            WriteBytes(Path("whole"), before + now.substr(0, now.size() - pending));
            std::vector<std::string> batch = c.args;
            batch.insert(batch.end(), {"-o", "-", Path("whole")});
            return Run(batch);
        };
        const auto caughtUp = [&](std::size_t pending) {
            const std::string want = reference(pending).out;
            return Holds(Path("followed"), [&](const std::string& got) { return got == want; });
        };
        for (const Step& step : c.steps) {
            if (step.kind == Kind::Rotate) {
                fs::rename(log, log + ".1");
                WriteBytes(log, step.bytes);
                before += now;
                if (!now.empty() && !now.ends_with('\n') && !now.ends_with('\r')) before += '\n';
                now = step.bytes;
            } else if (step.kind == Kind::TruncateUnseen) {
                ASSERT_TRUE(caughtUp(0));
                follower.Pause();
                ASSERT_EQ(truncate(log.c_str(), 0), 0);
                Append(log, step.bytes);
                follower.Resume();
                ASSERT_TRUE(Holds(Path("notes"), [&](const std::string& notes) {
                    return notes.find("culvane-cli: " + log +
                                      " was truncated; following it from its start\n") !=
                           std::string::npos;
                }));
                before += now;
                now = step.bytes;
            } else if (step.kind == Kind::Truncate || step.kind == Kind::Remove) {
                // Told on standard error before the file is written again.
                const bool truncated = step.kind == Kind::Truncate;
                ASSERT_TRUE(caughtUp(0));
                if (truncated)
                    ASSERT_EQ(truncate(log.c_str(), 0), 0);
                else
                    fs::remove(log);
                const std::string told = truncated ? " was truncated; following it from its start\n"
                                                   : " was removed; following the file it named "
                                                     "until another takes its name\n";
                ASSERT_TRUE(Holds(Path("notes"), [&](const std::string& notes) {
                    return notes.find("culvane-cli: " + log + told) != std::string::npos;
                }));
                Append(log, step.bytes);
                before += now; // caught up: every line of it ended
                now = step.bytes;
            } else {
                Append(log, step.bytes);
                now += step.bytes;
            }
            if (step.pending != noWait) {
                EXPECT_TRUE(caughtUp(step.pending));
            }
        }
        const int status = follower.Stop(c.signal);
        const Result whole = reference(0);
        EXPECT_EQ(status, 0);
        const std::string notes = ReadBytes(Path("notes"));
        EXPECT_EQ(ReadBytes(Path("followed")), whole.out);
        EXPECT_TRUE(notes.ends_with(whole.err)) << notes;
        const bool rotated = std::any_of(c.steps.begin(), c.steps.end(), [](const Step& s) {
            return s.kind == Kind::Rotate || s.kind == Kind::Remove;
        });
        EXPECT_EQ(notes.find("culvane-cli: " + log +
                             " was replaced; following the new file "
                             "from its start\n") != std::string::npos,
                  rotated)
            << notes;
    }
}

// A signal while the file as it stood at the start is read (a large log) ends the run at the
// next piece, with the count over what was read and a note, not once the whole file is read.
TEST_F(CliTest, FollowIsStoppedWhileItReadsALargeFile) {
    const std::string log = Path("large.log");
    // A file of 8 GB that takes no room: a hole between its first lines and its last.
    WriteBytes(log, "alpha 1\nb\n");
    ASSERT_EQ(truncate(log.c_str(), std::int64_t(8) << 30), 0);
    Append(log, "\nalpha last\n");
    Following follower({"--first", "alpha", "--count-only", "--follow", log}, Path("counted"),
                       Path("notes"));
    ASSERT_TRUE(follower.Watching()); // watched before its first read
    EXPECT_EQ(follower.Stop(SIGINT), 0);
    EXPECT_EQ(ReadBytes(Path("notes")),
              "culvane-cli: " + log +
                  " was not filtered to its end: the run was stopped while it was read\n");
    EXPECT_EQ(ReadBytes(Path("counted")), "Total replacements: 1\n");
}

// A follower whose standard output is a pipe ends by SIGPIPE once the pipe's reader has gone
// (| head), as a run writing to it ends, though the file does not grow and no line is written.
TEST_F(CliTest, FollowEndsWhenItsPipesReaderHasGone) {
    const std::string log = Path("app.log");
    WriteBytes(log, "alpha 1\nb 1\n");
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        if (dup2(out[1], 1) < 0) _exit(127);
        close(out[0]);
        close(out[1]);
        signal(SIGPIPE, SIG_DFL);
        execl(CULVANE_CLI, CULVANE_CLI, "--first", "alpha", "-o", "-", "--follow", log.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string first(5, '\0');
    ASSERT_EQ(read(out[0], first.data(), first.size()), 5); // its first line: "b 1\r\n"
    EXPECT_EQ(first, "b 1\r\n");
    close(out[0]); // as head does once it has its line
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 1000 && (ended = waitpid(pid, &status, WNOHANG)) == 0; ++i)
        usleep(10000);
    if (ended == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the follower did not end once its pipe's reader had gone";
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
}

// What cannot be followed is refused as a wrong command line, before anything is written.
TEST_F(CliTest, FollowRefusesWhatItCannotFollow) {
    const std::string log = WriteBytes(Path("app.log"), "a\n");
    WriteBytes(Path("other.log"), "b\n");
    ASSERT_EQ(std::system(("gzip -c < " + Quote(log) + " > " + Quote(Path("app.gz"))).c_str()), 0);
    // A FIFO with no writer: opening it would wait for one, and no signal would end the wait.
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
    fs::create_directory(Path("folder"));
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"-"}, "standard input cannot be followed"},
        {{"--reverse", log}, "reverse mode needs the end"},
        {{Path("app.gz")}, "cannot follow a compressed file"},
        {{"/dev/null"}, "only a regular file can be followed"},
        {{Path("pipe")}, "only a regular file can be followed"},
        {{Path("folder")}, "only a regular file can be followed"},
        {{"-o", log, log}, "would be written into the followed file"},
        {{"--split", "0/2", log}, "cannot be read in splits"},
        {{log, Path("other.log")}, "name one file"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--first", "a", "--follow"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = Run(args);
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << c.says;
        EXPECT_EQ(ReadBytes(log), "a\n") << c.says;
        EXPECT_FALSE(fs::exists(log + ".txt")) << c.says;
        EXPECT_FALSE(fs::exists(Path("app.gz.txt"))) << c.says;
    }
}

// A followed file's result goes into its output file as it comes, so the file can be read while
// it grows (not built aside and renamed at the end); the count then goes to standard output.
TEST_F(CliTest, FollowWritesIntoItsOutputFileAsItGoes) {
    const std::string log = WriteBytes(Path("app.log"), "a 1\nb 1\n");
    for (const std::string& target : {Path("out"), log + ".txt"}) {
        SCOPED_TRACE(target);
        std::vector<std::string> args = {"--first", "a", "--follow", log};
        if (target == Path("out")) args.insert(args.begin(), {"-o", target});
        Following follower(args, Path("followed"), Path("notes"));
        ASSERT_TRUE(follower.Watching());
        EXPECT_TRUE(Holds(target, [](const std::string& got) { return got == "b 1\r\n"; }));
        Append(log, "b 2\na 2\n");
        EXPECT_TRUE(Holds(target, [](const std::string& got) { return got == "b 1\r\nb 2\r\n"; }));
        EXPECT_EQ(follower.Stop(SIGTERM), 0);
        EXPECT_EQ(ReadBytes(Path("followed")), "Total replacements: 2\n");
        EXPECT_EQ(ReadBytes(Path("notes")), "");
        WriteBytes(log, "a 1\nb 1\n");
    }
}
