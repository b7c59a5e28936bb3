// What marking the lines START would touch costs a paint while scrolling: the file view over a
// generated log of SIZE_MB (and over a text of long lines, each read whole from the file to be
// tested) and the editor pane over a text of PANE_MB, each scrolled to a new place each paint
// (the long lines also three lines a paint, as by the wheel) with the marks on and off, the two
// interleaved round by round, and the mean time of a paint of each (the viewport painted into a
// picture) and their difference printed. Run by hand:
//   culvane-marks-bench LOG_FILE [PANE_MB]   (QT_QPA_PLATFORM=offscreen works; bench/marks.sh)
#include "textfile/view/ShownFile.h"
#include "widgets/FileView.h"
#include "widgets/LineMarks.h"
#include "widgets/Memo.h"

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace {

constexpr int kRounds = 8;
constexpr int kPaintsPerRound = 60;

culvane::SearchOptions Words() {
    culvane::SearchOptions o;
    o.FirstWord = u"timeout";
    o.SecondWord = u"refused";
    return o;
}

// Mean milliseconds of a paint with the marks on and off: rounds of paints, alternating.
void Measure(const char* what, TLineMarks& marks, const std::function<void(int)>& paint) {
    double on = 0, off = 0;
    int step = 0;
    for (int round = 0; round < 2 * kRounds; ++round) {
        const bool marked = round % 2 == 0;
        marks.SetEnabled(marked);
        QElapsedTimer t;
        t.start();
        for (int k = 0; k < kPaintsPerRound; ++k)
            paint(step++);
        (marked ? on : off) += static_cast<double>(t.nsecsElapsed()) / 1e6;
    }
    const double paints = kRounds * kPaintsPerRound;
    std::printf("%-40s %9.3f ms %9.3f ms %9.3f ms\n", what, on / paints, off / paints,
                (on - off) / paints);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: culvane-marks-bench LOG_FILE [PANE_MB]\n");
        return 2;
    }
    const std::string log = argv[1];
    const long paneMb = argc > 2 ? std::atol(argv[2]) : 64;
    TMemo pane;
    TFileView view;
    TLineMarks marks(
        &pane, &view, [] { return false; }, nullptr); // the log is UTF-8
    marks.SetOptions(Words());
    for (QWidget* w : {static_cast<QWidget*>(&pane), static_cast<QWidget*>(&view)}) {
        w->resize(900, 700);
        w->show();
    }
    std::printf("%-40s %12s %12s %12s\n", "paint while scrolling", "marks on", "marks off",
                "difference");

    // The view: a new place each paint (every line on screen new), or a wheel's step of three
    // lines (three lines new), through the file as far as it is indexed.
    const auto viewPaints = [&](const std::string& path, const char* what, std::uint64_t step) {
        culvane::ShownFile shown = culvane::OpenShownFile(path);
        shown.lines->WaitIndexed();
        view.SetSource(shown.lines);
        const std::uint64_t lines = view.LinesKnown();
        Measure(what, marks, [&](int k) {
            view.ScrollTo(static_cast<std::uint64_t>(k) * step % lines);
            (void)view.viewport()->grab();
        });
        view.SetSource(nullptr);
    };
    const bool paneOnly = std::getenv("PANE_ONLY") != nullptr;
    if (!paneOnly) viewPaints(log, "file view, log lines", 37 * 1009);
    // Lines of 200 KB, three in four without the words: each tested whole from the file.
    const std::string longPath = log + ".long-lines";
    if (!paneOnly) {
        std::ofstream out(longPath, std::ios::binary);
        std::string line(200000, 'x');
        for (int i = 0; i < 400; ++i) {
            line.replace(line.size() - 8, 7, i % 4 == 0 ? "timeout" : "xxxxxxx");
            out << line << "\r\n";
        }
    }
    if (!paneOnly) {
        viewPaints(longPath, "file view, lines of 200 KB", 37 * 1009);
        viewPaints(longPath, "  the same, 3 lines a paint", 3);
    }
    std::remove(longPath.c_str());

    // The pane: the log's first PANE_MB, a page down each paint.
    {
        std::ifstream in(log, std::ios::binary);
        std::string text(static_cast<std::size_t>(paneMb) << 20, '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(in.gcount()));
        pane.SetBytes(text, true);
    }
    const long paneLines = pane.SendScintilla(QsciScintillaBase::SCI_GETLINECOUNT);
    Measure("editor pane", marks, [&](int step) {
        pane.SendScintilla(QsciScintillaBase::SCI_SETFIRSTVISIBLELINE,
                           static_cast<unsigned long>(long(step) * 37 * 1009 % paneLines));
        (void)pane.viewport()->grab();
    });
    return 0;
}
