// culvane-cli: the line filter for scripts and for files too large to want a window. It means
// exactly what the window's controls mean: load (encoding by signature), one filter pass, and
// a save in the input's encoding next to the input or where -o says. The text is streamed
// through in pieces, so a file of any size and a line of any length take the same small memory.
#include "base/EndingSignals.h"
#include "base/Exceptions.h"
#include "base/FileUtil.h"
#include "cli/FollowFile.h"
#include "cli/ProgressLine.h"
#include "filter/FilterPass.h"
#include "filter/SearchOptions.h"
#include "textfile/format/FileErrors.h"
#include "textfile/save/SaveJournal.h"
#include "textfile/source/Decompression.h"
#include "textfile/stream/TextStream.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The arguments with every long option written "--name=" (an empty value) split into "--name"
// and an empty argument. The parser would otherwise take the next argument as the value, so
// "--first= --second=x" searched for "--second=x". Nothing after a bare "--" is touched.
std::vector<std::string> SplitEmptyValues(int argc, char** argv) {
    std::vector<std::string> args;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") optionsEnded = true;
        if (!optionsEnded && a.size() > 3 && a.starts_with("--") && a.find('=') == a.size() - 1) {
            args.push_back(a.substr(0, a.size() - 1));
            args.emplace_back();
        } else {
            args.push_back(a);
        }
    }
    return args;
}

// Prints a status line on standard output (or out); a stream that takes no more bytes (a full disk,
// a closed descriptor) is a write error like any other output's.
void PrintStatus(const std::string& status, std::ostream& out = std::cout) {
    out << status << '\n';
    out.flush();
    if (!out.good()) throw culvane::EWriteError();
}

// The encoding an --encoding value names (one the parser has let through).
culvane::TextEncoding ForcedEncoding(const std::string& name) {
    if (name == "utf8") return culvane::TextEncoding::UTF8;
    if (name == "utf16le") return culvane::TextEncoding::Unicode;
    if (name == "utf16be") return culvane::TextEncoding::BigEndianUnicode;
    return culvane::TextEncoding::Default;
}

// The split a --split value "K/N" names (0 <= K < N), or nothing when it names none.
std::optional<culvane::StreamSplit> ParseSplit(const std::string& text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) return std::nullopt;
    const auto number = [](const std::string& digits) -> std::optional<std::uint64_t> {
        if (digits.empty() || digits.size() > 9 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        return std::stoull(digits);
    };
    const auto k = number(text.substr(0, slash)), n = number(text.substr(slash + 1));
    if (!k || !n || *k >= *n) return std::nullopt;
    return culvane::StreamSplit{*k, *n};
}

// What every file of a run shares.
struct RunSettings {
    culvane::SearchOptions search;
    culvane::StreamOptions stream;
    bool showProgress = false;
    std::chrono::milliseconds progressAfter{};
};

// Filters one file and gives its count: to target, a file's name, or "-" for standard output,
// or nowhere when only counting. A split is read by position, so the file must be a regular,
// uncompressed one.
std::int64_t FilterFile(const std::string& file, const std::string& target,
                        const RunSettings& settings) {
    culvane::StreamInput input;
    culvane::OpenStreamInput(file, input);
    if (settings.stream.split && culvane::IsCompressedInput(input))
        throw culvane::EInvalidOperation("A compressed file cannot be read in splits: its bytes "
                                         "are not the text's; decompress it first");
    if (settings.stream.split && !input.size)
        throw culvane::EInvalidOperation("Only a regular file can be read in splits: a pipe or "
                                         "device cannot be read by position");

    // Compressed input shows the compressed bytes read against the file's size; a split, its
    // share of the file.
    culvane::ProgressLine progress(2, settings.showProgress,
                                   settings.stream.split
                                       ? *input.size / settings.stream.split->count
                                       : culvane::InputBytesTotal(input),
                                   settings.progressAfter);
    std::uint64_t done = 0;
    culvane::StreamOptions so = settings.stream;
    so.progress = [&](std::uint64_t bytes) {
        done = culvane::InputBytesDone(input, bytes);
        progress.Update(done);
    };
    std::int64_t count = 0;
    const auto run = [&](const culvane::StreamWrite& write) {
        count = culvane::FilterStream(input.fd, input.size, settings.search, write, so).count;
        // A corrupt or truncated compressed input fails the run here, before a file made
        // of its output takes the target's place.
        culvane::FinishInput(input);
        progress.Finish(culvane::InputBytesDone(input, done));
    };
    if (so.countOnly)
        run([](std::string_view) {});
    else if (target == "-")
        run(culvane::WriteToDescriptor(1));
    else
        culvane::SaveStreamToFile(target, run);
    return count;
}

// Where a file's result goes: FILE.txt beside it; into the folder the output names ("DIR/",
// or an existing folder), as NAME.txt; else the output itself.
std::string TargetOf(const std::string& file, const std::optional<std::string>& output) {
    if (!output) return file == "-" ? "-" : file + ".txt";
    std::error_code ec;
    if (*output != "-" && (output->ends_with('/') || std::filesystem::is_directory(*output, ec))) {
        const std::string name =
            file == "-" ? "stdin" : std::filesystem::path(file).filename().string();
        return (std::filesystem::path(*output) / (name + ".txt")).string();
    }
    return *output;
}

// Why the files' results cannot all be kept, or nothing when they can: two files whose results
// would go to the same name (the same base name under -o DIR/, or a file given twice), or a
// result that would be written over a file the run has still to read.
std::optional<std::string> TargetClash(const std::vector<std::string>& files,
                                       const std::optional<std::string>& output) {
    if (files.size() < 2) return std::nullopt;
    std::vector<std::filesystem::path> targets;
    for (const std::string& file : files) {
        const std::string target = TargetOf(file, output);
        if (target == "-") continue; // standard output takes every result, in order
        const std::filesystem::path normal = std::filesystem::absolute(target).lexically_normal();
        if (std::find(targets.begin(), targets.end(), normal) != targets.end())
            return "Two files would write their results to " + target +
                   ": give each its own name or folder";
        targets.push_back(normal);
    }
    for (const std::filesystem::path& target : targets)
        for (const std::string& file : files) {
            std::error_code ec;
            if (file != "-" && std::filesystem::equivalent(target, file, ec))
                return "A result would be written over " + file +
                       ", which the run reads: name another output";
        }
    return std::nullopt;
}

// Why --follow cannot follow files as the command line names them, or nothing when it can: one
// named file (not the standard input, which has no file to look at again), kept in delete or
// replace mode (reverse mode writes nothing until the end) and read whole, its result going
// elsewhere than into itself.
std::optional<std::string> FollowRefusal(const std::vector<std::string>& files,
                                         const std::optional<std::string>& output, bool reverse,
                                         bool split) {
    if (files.size() != 1) return "--follow: name one file to follow";
    if (files[0] == "-")
        return "--follow: standard input cannot be followed; name a file (a pipe needs no "
               "--follow: its lines are filtered as they come)";
    if (reverse)
        return "--follow: reverse mode needs the end of the file, which a followed file never "
               "reaches; leave out --reverse";
    if (split) return "--follow: a followed file cannot be read in splits";
    std::error_code ec;
    if (const std::string target = TargetOf(files[0], output);
        target != "-" && std::filesystem::equivalent(target, files[0], ec))
        return "--follow: the result would be written into the followed file; name another "
               "output";
    return std::nullopt;
}

// Follows file until an ending signal writes to stopFd and gives the count (FollowFile). Its
// result goes straight into its target as it comes, truncated first, not built aside and
// renamed into place at the end: a follower's output is read while it grows. Gives nothing,
// the message told, when the file cannot be followed (2: compressed, or no regular file).
std::optional<std::int64_t> Follow(const std::string& file, const std::string& target,
                                   const RunSettings& settings, int stopFd, int& refused) {
    const auto refuse = [&](const char* why) {
        std::cerr << why << '\n';
        refused = 2;
        return std::nullopt;
    };
    constexpr const char* kNotRegular = "--follow: only a regular file can be followed";
    // Told before the file is opened: the open of a FIFO waits for a writer, a folder's fails.
    struct stat named {};
    if (::stat(file.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) return refuse(kNotRegular);
    culvane::StreamInput input;
    culvane::OpenStreamInput(file, input);
    if (culvane::IsCompressedInput(input))
        return refuse("--follow: cannot follow a compressed file: its bytes are not the text's, "
                      "and it is not written line by line");
    if (!S_ISREG(input.st.st_mode)) return refuse(kNotRegular);
    culvane::FileDescriptor out;
    culvane::FollowRun run{.path = file,
                           .search = settings.search,
                           .stream = settings.stream,
                           .write = [](std::string_view) {},
                           .stopFd = stopFd,
                           // The results or, with them in a file, the count go there.
                           .outputFd = 1};
    if (!settings.stream.countOnly) {
        if (target != "-") {
            out = culvane::FileDescriptor(
                ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
            if (out.Get() < 0) culvane::ThrowCreate(target, errno);
        }
        run.write = culvane::WriteToDescriptor(target == "-" ? 1 : out.Get());
    }
    const std::int64_t count = culvane::FollowFile(run, std::move(input.owned), std::cerr);
    if (out.Get() >= 0 && out.Close() != 0) throw culvane::EWriteError();
    return count;
}

// Finishes the saves a stopped run left (the window's too), each told on standard error; false
// when one could not be finished.
bool RecoverSaves() {
    const culvane::RecoveryReport report = culvane::FinishInterruptedSaves();
    for (const std::string& message : report.messages)
        std::cerr << message << '\n';
    return report.allFinished;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Filters the lines of a text file: deletes, replaces or keeps every line that "
                 "contains one or two words or begins with a third.\n"
                 "The result goes next to FILE, named FILE.txt, in FILE's encoding, unless -o says "
                 "otherwise. The count of matching lines is printed as \"Total replacements: N\".",
                 "culvane-cli"};
    app.get_formatter()->column_width(28);
    // The paragraph goes to the manual page's description, the rest to its EXAMPLES and EXIT
    // STATUS sections (help2man).
    app.footer(
        "The file is streamed through in pieces of whole lines, filtered on every processor, "
        "in a few tens of megabytes of memory whatever its size. A line longer than 8 MiB "
        "is matched as it is read and read again when it is written: from FILE itself, or, "
        "when FILE is a pipe or compressed, from an unnamed temporary file in TMPDIR (moving on "
        "to /tmp when it fills up), "
        "which "
        "needs the line's size in free space there. --reverse keeps the lines it keeps "
        "where they lie until the end: as their places in FILE, read again from it, or, when "
        "FILE is a pipe or compressed, as their bytes. Past 64 MiB of memory they wait in an "
        "unnamed temporary file in TMPDIR (else /tmp), which needs free space there: 24 bytes "
        "for each run of kept lines from FILE, the kept lines' size from a pipe."
        "\n\n"
        "Examples:\n"
        "  culvane-cli --first timeout --second refused app.log\n"
        "      deletes the lines holding either word and writes app.log.txt\n"
        "  culvane-cli --first timeout --line-ends lf -o - app.log.gz | less\n"
        "      reads a compressed file (gzip, bzip2, xz or zstd, told by its first bytes)\n"
        "  printf 'a\\nb\\n' | culvane-cli --first x --line-ends lf -\n"
        "      a Unix filter: standard input to standard output, LF line ends\n"
        "  parallel --pipepart -a app.log -k culvane-cli -q --first timeout --line-ends lf -\n"
        "      one file in pieces on every processor (see docs/scale-out.md)\n"
        "  parallel -k culvane-cli -q --split {}/8 --first timeout -o - app.log ::: $(seq 0 7)\n"
        "      one file in 8 splits, each read straight from the file (on a cluster: one task\n"
        "      each; contrib/slurm)\n"
        "  culvane-cli --first timeout -o kept/ a.log b.log c.log\n"
        "      several files, each to its own result (kept/a.log.txt ...), one after another;\n"
        "      a count line for each, naming it, and the total\n"
        "  culvane-cli --follow --first DEBUG --line-ends lf -o - app.log\n"
        "      filters app.log, then each line appended to it as it comes, across a rotation,\n"
        "      until Ctrl+C; then the count\n"
        "\n"
        "*Exit status*\n"
        "  0 when the run succeeded, whether or not any line matched; 1 when it failed, with\n"
        "  the message on standard error and no output file left (a closed standard output\n"
        "  included); with several files, 1 when any failed (each named with its message; the\n"
        "  others are still filtered); 2 for a wrong command line. A pipe whose reader has\n"
        "  gone (| head) ends the run quietly by SIGPIPE, as it ends other filters; with\n"
        "  --follow as soon as the reader has gone, though no new line comes.");
    app.set_version_flag("--version", "culvane-cli " CULVANE_VERSION, "Print the version and exit");
    std::string first, second, start, replace, out, splitText;
    std::vector<std::string> files;
    bool useAnd = false, caseSensitive = false, ignoreSpaces = false, reverse = false,
         countOnly = false;
    bool quiet = false, follow = false;
    int progressAfterMs = 1000;
    std::string lineEnds = "crlf", encoding, counters = "text";
    app.add_option("--first", first, "A word a line may contain (taken exactly as given)");
    app.add_option("--second", second, "A second word a line may contain");
    app.add_option("--start", start, "A text a line may begin with");
    app.add_option("--replace", replace,
                   "Text that takes the place of each matching line; the word CRLF (any letter "
                   "case) stands for a line break. Without it, matching lines are deleted");
    app.add_flag("--and", useAnd,
                 "A line must contain both words (the start text still matches on its own)");
    app.add_flag("--case-sensitive", caseSensitive,
                 "Tell a-z from A-Z (otherwise they compare alike)");
    app.add_flag("--ignore-spaces", ignoreSpaces,
                 "Blanks and control characters at the ends of a line do not count for --start");
    app.add_flag(
        "--reverse", reverse,
        "Keep the matching lines (lowest first, each ending in a line break) and drop all others");
    app.add_flag("--count-only", countOnly, "Only count the matching lines; write nothing");
    const CLI::Option* output = app.add_option(
        "-o,--output", out,
        "Where to write the result; - for standard output (default: FILE.txt, or standard "
        "output when FILE is -); a folder (DIR/) takes each FILE's result as NAME.txt");
    app.add_option("--line-ends", lineEnds,
                   "crlf (default; what the window's SAVE writes) or lf: the line ends of the "
                   "output, the CRLF word of --replace included")
        ->check(CLI::IsMember({"crlf", "lf"}))
        ->option_text("crlf|lf");
    app.add_option("--encoding", encoding,
                   "How FILE is read when it has no signature, and written: default (8-bit "
                   "text), utf8, utf16le or utf16be. For a piece cut from a file's middle. A "
                   "signature still decides, and one that says otherwise is an error. The output "
                   "has a signature only where the input had one")
        ->check(CLI::IsMember({"default", "utf8", "utf16le", "utf16be"}))
        ->option_text("default|utf8|utf16le|utf16be");
    app.add_option("--counters", counters,
                   "text (default): the count as \"Total replacements: N\"; hadoop: as "
                   "\"reporter:counter:culvane,replacements,N\" on standard error, a counter of "
                   "Hadoop Streaming")
        ->check(CLI::IsMember({"text", "hadoop"}))
        ->option_text("text|hadoop");
    app.add_option("--split", splitText,
                   "Filter only split K of N of FILE, a regular file cut by bytes: the lines "
                   "that begin in its bytes [K*size/N, (K+1)*size/N), read by position. The "
                   "outputs of splits 0 to N-1 joined in order are the whole file's (with "
                   "--reverse: N-1 to 0, the signature, only in split 0's, first), their counts "
                   "add up")
        ->check([](const std::string& v) {
            return ParseSplit(v) ? std::string() : "K/N with 0 <= K < N, e.g. 3/8";
        })
        ->option_text("K/N");
    app.add_flag("--follow", follow,
                 "Filter FILE as it stands, then go on filtering what is appended to it, each "
                 "line's result written as soon as its line end is there, until SIGINT or "
                 "SIGTERM; then the last line, complete or not, and the count over everything "
                 "filtered. A FILE renamed away and created anew, or truncated, is followed anew "
                 "from its start, said on standard error. Not with -, --reverse, --split or a "
                 "compressed FILE; the result goes straight into its file as it comes");
    app.add_flag("-q,--quiet", quiet,
                 "Show no progress line (shown on a terminal during a long run)");
    // Hidden: how long a run lasts before the progress line shows; lets tests see it at once.
    app.add_option("--progress-after-ms", progressAfterMs)->group("");
    bool recoverOnly = false;
    CLI::Option* fileOption =
        app.add_option("FILE", files,
                       "The text files to filter, one after another, each to its own result; - for "
                       "standard input")
            ->required();
    app.add_flag("--recover", recoverOnly,
                 "Only finish the saves a stopped run left (as every start does first), and "
                 "exit: 1 when one could not be finished")
        ->excludes(fileOption);

    try {
        // The parser takes the arguments last first.
        std::vector<std::string> args = SplitEmptyValues(argc, argv);
        std::reverse(args.begin(), args.end());
        if (std::find(args.begin(), args.end(), "--recover") != args.end())
            fileOption->required(false);
        app.parse(args);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }

    const std::optional<culvane::StreamSplit> split = ParseSplit(splitText);
    const bool several = files.size() > 1;
    const std::optional<std::string> outputName =
        output->count() ? std::optional<std::string>(out) : std::nullopt;
    if (split && std::find(files.begin(), files.end(), "-") != files.end()) {
        std::cerr << "--split: standard input cannot be read by position; name a file\n";
        return 2;
    }
    if (several && outputName && *outputName != "-" &&
        TargetOf(files[0], outputName) == *outputName) {
        std::cerr << "-o: with several files, name a folder (DIR/) or - for standard output\n";
        return 2;
    }
    if (const std::optional<std::string> clash = TargetClash(files, outputName)) {
        std::cerr << *clash << '\n';
        return 2;
    }
    if (const std::optional<std::string> refusal =
            follow ? FollowRefusal(files, outputName, reverse, split.has_value()) : std::nullopt) {
        std::cerr << *refusal << '\n';
        return 2;
    }

    // Ctrl+C, kill or a closed terminal end the run without a temporary file left behind, and
    // never half way through writing over a file in place.
    // A follower ends in order on the first of them: it writes its last line and its count.
    int stopPipe[2] = {-1, -1};
    if (follow && ::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("culvane-cli");
        return 1;
    }
    const culvane::FileDescriptor stopRead(stopPipe[0]), stopWrite(stopPipe[1]);
    culvane::HandleEndingSignals(stopWrite.Get());
    if (recoverOnly) return RecoverSaves() ? 0 : 1;
    RecoverSaves();
    RunSettings settings;
    try {
        settings.search = culvane::MakeSearchOptions(
            culvane::SearchControls<std::string>{.first = first,
                                                 .second = second,
                                                 .start = start,
                                                 .replacement = replace,
                                                 .caseSensitive = caseSensitive,
                                                 .ignoreSpaces = ignoreSpaces,
                                                 .bothWords = useAnd,
                                                 .reverse = reverse});
    } catch (const std::exception& e) {
        std::cerr << culvane::MessageWithPeriod(e.what()) << '\n';
        return 1;
    }
    settings.stream.countOnly = countOnly;
    if (!encoding.empty()) settings.stream.encoding = ForcedEncoding(encoding);
    settings.stream.lineEnds = lineEnds == "lf" ? culvane::LineEnds::Lf : culvane::LineEnds::CrLf;
    settings.stream.split = split;
    settings.showProgress = !quiet && ::isatty(2);
    settings.progressAfter = std::chrono::milliseconds(progressAfterMs);

    // The count goes to standard output unless a result does; a cluster engine reads its
    // counters from standard error. With several files each count names its file, as grep -c
    // does, and the total follows.
    const bool toStandardOutput =
        outputName ? *outputName == "-" : std::find(files.begin(), files.end(), "-") != files.end();
    std::ostream& statusOut = toStandardOutput && !countOnly ? std::cerr : std::cout;
    std::int64_t total = 0;
    bool failed = false;
    for (const std::string& file : files) {
        if (follow) {
            try {
                int refused = 0;
                const std::optional<std::int64_t> count =
                    Follow(file, TargetOf(file, outputName), settings, stopRead.Get(), refused);
                if (!count) return refused;
                total = *count;
            } catch (const std::exception& e) {
                std::cerr << culvane::MessageWithPeriod(e.what()) << '\n';
                return 1;
            }
            break;
        }
        try {
            const std::int64_t count = FilterFile(file, TargetOf(file, outputName), settings);
            total += count;
            if (several && counters != "hadoop")
                PrintStatus(file + ":" + culvane::TotalReplacementsText(count), statusOut);
        } catch (const std::exception& e) {
            const std::string message = culvane::MessageWithPeriod(e.what());
            std::cerr << (several ? file + ": " + message : message) << '\n';
            failed = true;
        }
    }
    if (failed && !several) return 1;
    try {
        if (counters == "hadoop")
            PrintStatus("reporter:counter:culvane,replacements," + std::to_string(total),
                        std::cerr);
        else
            PrintStatus(culvane::TotalReplacementsText(total), statusOut);
    } catch (const std::exception& e) {
        std::cerr << culvane::MessageWithPeriod(e.what()) << '\n';
        return 1;
    }
    return failed ? 1 : 0;
}
