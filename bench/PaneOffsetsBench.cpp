// What a screen reader's offsets of the editor pane cost the GUI thread and memory: the editor's
// own UTF-16 line index, made in one call, against the pane's offset index (TPaneOffsets), made
// in pieces at the event loop's turns. For each, in turns (editor, pane, editor, pane), it
// prints the longest time the GUI thread spent in one step, the whole time and the memory the
// index added. Run by hand:
//   culvane-offsets-bench SIZE_MB [empty|log]   (QT_QPA_PLATFORM=offscreen works)
// "empty" is SIZE_MB of empty LF lines (the most lines a size holds), "log" short CR LF log lines
// with a few multibyte characters.
#include "widgets/Memo.h"
#include "widgets/PaneOffsets.h"

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

double Milliseconds(const QElapsedTimer& t) {
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

// The resident memory of this process, in MB.
double ResidentMb() {
    long pages = 0;
    long resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1e6;
}

std::string Text(std::size_t bytes, bool empty) {
    if (empty) return std::string(bytes, '\n');
    std::string text;
    text.reserve(bytes + 128);
    for (long i = 0; text.size() < bytes; ++i)
        text += "2026-12-17 02:24:" + std::to_string(i % 60) + " host svc[" + std::to_string(i) +
                "]: request " + (i % 7 ? "served" : "caf\xC3\xA9 \xE2\x82\xAC timeout") + "\r\n";
    text.resize(bytes);
    return text;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const long mb = argc > 1 ? std::atol(argv[1]) : 256;
    const bool empty = argc > 2 && std::strcmp(argv[2], "empty") == 0;
    TMemo memo;
    {
        const std::string text = Text(static_cast<std::size_t>(mb) * 1000000, empty);
        auto loader = memo.NewLoader(text.size());
        loader->Add(text);
        memo.ShowDocument(loader->Finish(), false);
    }
    const long lines = memo.SendScintilla(QsciScintillaBase::SCI_GETLINECOUNT);
    std::printf("%ld MB of %s lines (%ld lines)\n", mb, empty ? "empty" : "log", lines);
    std::printf("%-22s %16s %12s %8s %14s\n", "index", "longest step", "whole", "steps",
                "memory added");
    for (int round = 0; round < 2; ++round) {
        {
            const double before = ResidentMb();
            QElapsedTimer t;
            t.start();
            memo.SendScintilla(
                QsciScintillaBase::SCI_ALLOCATELINECHARACTERINDEX,
                static_cast<unsigned long>(QsciScintillaBase::SC_LINECHARACTERINDEX_UTF16));
            const double ms = Milliseconds(t);
            std::printf("%-22s %13.1f ms %9.1f ms %8d %11.0f MB\n", "editor's line index", ms, ms,
                        1, ResidentMb() - before);
            memo.SendScintilla(
                QsciScintillaBase::SCI_RELEASELINECHARACTERINDEX,
                static_cast<unsigned long>(QsciScintillaBase::SC_LINECHARACTERINDEX_UTF16));
        }
        {
            const double before = ResidentMb();
            TPaneOffsets offsets(memo, [] {});
            QElapsedTimer whole;
            whole.start();
            double longest = 0;
            int steps = 0;
            while (true) {
                QElapsedTimer t;
                t.start();
                const bool done = steps == 0
                                      ? offsets.Count().has_value()
                                      : (QCoreApplication::processEvents(), offsets.Complete());
                longest = std::max(longest, Milliseconds(t));
                ++steps;
                if (done) break;
            }
            std::printf("%-22s %13.1f ms %9.1f ms %8d %11.1f MB  (%ld units)\n",
                        "pane's offset index", longest, Milliseconds(whole), steps,
                        ResidentMb() - before, offsets.Count().value_or(-1));
        }
        std::fflush(stdout);
    }
    return 0;
}
