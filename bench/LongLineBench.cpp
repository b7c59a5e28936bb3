// How long the editor pane takes to show a text whose one line is long: the time from showing
// a document to its first paint, and to the paint after a keystroke at the line's end, for
// lines of growing length. The window cannot be live with a line the editor lays out slowly,
// so this finds the length up to which a text can go to the pane. Run by hand:
//   culvane-longline-bench [max MB]   (QT_QPA_PLATFORM=offscreen works)
#include "widgets/Memo.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

double Milliseconds(QElapsedTimer& t) {
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const long maxMb = argc > 1 ? std::atol(argv[1]) : 16;
    std::printf("%12s %10s %14s %14s\n", "line bytes", "kind", "first paint", "keystroke");
    for (std::size_t bytes = 64 << 10; bytes <= (std::size_t(maxMb) << 20); bytes *= 2) {
        for (const char* kind : {"text", "NUL"}) {
            std::string line;
            line.reserve(bytes);
            if (kind[0] == 'N') {
                line.assign(bytes, '\0');
            } else {
                while (line.size() < bytes)
                    line += "a word or two in a long line, ";
                line.resize(bytes);
            }
            TMemo memo;
            memo.resize(800, 600);
            memo.show();
            auto loader = memo.NewLoader(line.size());
            loader->Add(line);
            QElapsedTimer t;
            t.start();
            memo.ShowDocument(loader->Finish(), false);
            memo.repaint();
            const double shown = Milliseconds(t);
            memo.SendScintilla(QsciScintillaBase::SCI_DOCUMENTEND);
            memo.repaint();
            t.restart();
            QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x");
            QApplication::sendEvent(&memo, &press);
            memo.repaint();
            const double typed = Milliseconds(t);
            std::printf("%12zu %10s %11.1f ms %11.1f ms\n", bytes, kind, shown, typed);
            std::fflush(stdout);
        }
    }
    return 0;
}
