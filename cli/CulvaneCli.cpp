// culvane-cli: the line filter for scripts and for files too large to want a window. It means
// exactly what the window's controls mean: load (encoding by signature), one filter pass, and
// a save in the input's encoding next to the input or where -o says. The text is streamed
// through in pieces, so a file of any size and a line of any length take the same small memory.
#include "base/EndingSignals.h"
#include "base/Exceptions.h"
#include "base/FileUtil.h"
#include "cli/ProgressLine.h"
#include "filter/FilterPass.h"
#include "filter/SearchOptions.h"
#include "textfile/Decompression.h"
#include "textfile/TextStream.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <iostream>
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
        "when FILE is a pipe or compressed, from an unnamed temporary file in TMPDIR (else /tmp), "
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
        "\n"
        "*Exit status*\n"
        "  0 when the run succeeded, whether or not any line matched; 1 when it failed, with\n"
        "  the message on standard error and no output file left (a closed standard output\n"
        "  included); 2 for a wrong command line. A pipe whose reader has gone (| head) ends\n"
        "  the run quietly by SIGPIPE, as it ends other filters.");
    app.set_version_flag("--version", "culvane-cli " CULVANE_VERSION, "Print the version and exit");
    std::string first, second, start, replace, out, file;
    bool useAnd = false, caseSensitive = false, ignoreSpaces = false, reverse = false,
         countOnly = false;
    bool quiet = false;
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
        "output when FILE is -)");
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
    app.add_flag("-q,--quiet", quiet,
                 "Show no progress line (shown on a terminal during a long run)");
    // Hidden: how long a run lasts before the progress line shows; lets tests see it at once.
    app.add_option("--progress-after-ms", progressAfterMs)->group("");
    app.add_option("FILE", file, "The text file to filter; - for standard input")->required();

    try {
        // The parser takes the arguments last first.
        std::vector<std::string> args = SplitEmptyValues(argc, argv);
        std::reverse(args.begin(), args.end());
        app.parse(args);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }

    // Ctrl+C, kill or a closed terminal end the run without a temporary file left behind, and
    // never half way through writing over a file in place.
    culvane::HandleEndingSignals();
    try {
        culvane::StreamInput input;
        culvane::OpenStreamInput(file, input);

        const culvane::SearchOptions o = culvane::MakeSearchOptions(
            culvane::SearchControls<std::string>{.first = first,
                                                 .second = second,
                                                 .start = start,
                                                 .replacement = replace,
                                                 .caseSensitive = caseSensitive,
                                                 .ignoreSpaces = ignoreSpaces,
                                                 .bothWords = useAnd,
                                                 .reverse = reverse});

        // Compressed input shows the compressed bytes read against the file's size.
        culvane::ProgressLine progress(2, !quiet && ::isatty(2), culvane::InputBytesTotal(input),
                                       std::chrono::milliseconds(progressAfterMs));
        std::uint64_t done = 0;
        culvane::StreamOptions so;
        so.countOnly = countOnly;
        if (!encoding.empty()) so.encoding = ForcedEncoding(encoding);
        so.lineEnds = lineEnds == "lf" ? culvane::LineEnds::Lf : culvane::LineEnds::CrLf;
        so.progress = [&](std::uint64_t bytes) {
            done = culvane::InputBytesDone(input, bytes);
            progress.Update(done);
        };
        std::int64_t count = 0;
        const auto run = [&](const culvane::StreamWrite& write) {
            count = culvane::FilterStream(input.fd, input.size, o, write, so).count;
            // A corrupt or truncated compressed input fails the run here, before a file made
            // of its output takes the target's place.
            culvane::FinishInput(input);
            progress.Finish(culvane::InputBytesDone(input, done));
        };

        // The count goes to standard output unless the result does; a cluster engine reads its
        // counters from standard error.
        const bool toStandardOutput = output->count() ? out == "-" : file == "-";
        const auto report = [&] {
            if (counters == "hadoop")
                PrintStatus("reporter:counter:culvane,replacements," + std::to_string(count),
                            std::cerr);
            else if (toStandardOutput && !countOnly)
                PrintStatus(culvane::TotalReplacementsText(count), std::cerr);
            else
                PrintStatus(culvane::TotalReplacementsText(count));
        };
        if (countOnly) {
            run([](std::string_view) {});
        } else if (toStandardOutput) {
            run(culvane::WriteToDescriptor(1));
        } else {
            // An output named empty ("-o ''") is a name that cannot be made, not the default.
            culvane::SaveStreamToFile(output->count() ? out : file + ".txt", run);
        }
        report();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << culvane::MessageWithPeriod(e.what()) << '\n';
        return 1;
    }
}
