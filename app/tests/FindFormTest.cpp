// The find bar in the window, over the pane (threshold 0) and the file view (threshold 1): keys
// that open it and find on, both ways, wrap, case, UTF-16, bytes that are no character, a hit
// across the view's cut of a long line, an empty text, a file cut before a search, and the
// settings written only once the bar was used.
#include "app/Application.h"
#include "app/FindController.h"
#include "app/FormMain.h"
#include "app/tests/TestFiles.h"
#include "app/tests/WindowTest.h"
#include "textfile/view/FileLines.h"
#include "widgets/FileView.h"
#include "widgets/FindBar.h"
#include "widgets/Memo.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QShortcut>
#include <Qsci/qsciscintilla.h>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <dlfcn.h>
#include <thread>
#include <unistd.h>

namespace {

// One step: a key and where it is pressed, and the result the bar then shows.
enum class Key { Next, Previous, F3, ShiftF3 };
struct Step {
    Key key;
    const char* result;
    const char16_t* selected; // the text selected then; null: not looked at
};

QByteArray Utf16Le(const QString& text) {
    QByteArray bytes("\xFF\xFE");
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

// Test seam: while set, every positional read waits 300 ms first, so that a search of the view
// is still running when the test acts.
std::atomic<bool> g_slowReads{false};

} // namespace

extern "C" ssize_t pread(int fd, void* data, std::size_t size, off_t offset) {
    using Pread = ssize_t (*)(int, void*, std::size_t, off_t);
    static const auto real = reinterpret_cast<Pread>(dlsym(RTLD_NEXT, "pread"));
    if (g_slowReads) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return real(fd, data, size, offset);
}

Q_DECLARE_METATYPE(std::vector<Step>)

class FindFormTest : public WindowTest {
    Q_OBJECT

    std::unique_ptr<TMainForm> Started(std::uint64_t threshold) {
        auto f = std::make_unique<TMainForm>(nullptr, 0);
        TApplication::Guarded([&] { f->FormCreate(); });
        f->SetFileViewThreshold(threshold);
        Child<QLineEdit>(*f, "edtPath")->setText("");
        f->show(); // the keys are the active window's
        QApplication::setActiveWindow(f.get());
        if (!QTest::qWaitForWindowActive(f.get())) qFatal("no active window");
        return f;
    }
    std::unique_ptr<TMainForm> Loaded(std::uint64_t threshold, const QByteArray& bytes) {
        WriteAll(Path("in.txt"), bytes);
        auto f = Started(threshold);
        Child<QLineEdit>(*f, "edtPath")->setText(Path("in.txt"));
        if (!QTest::qWaitFor([&] { return !f->TaskRunning(); })) qFatal("load not ended");
        return f;
    }
    static QWidget* TextWidget(TMainForm& f) {
        auto* view = Child<TFileView>(f, "FileView");
        return view->isHidden() ? static_cast<QWidget*>(Child<QsciScintilla>(f, "mmo")) : view;
    }
    static QString Selected(TMainForm& f) {
        auto* view = Child<TFileView>(f, "FileView");
        if (view->isHidden()) return Child<QsciScintilla>(f, "mmo")->selectedText();
        const auto [from, to] = view->Selection();
        return QString::fromStdU16String(view->Source()->Text(from, to, 1 << 20).value_or(u"?"));
    }
    // Presses the step's key and waits for the bar's result.
    static QString Press(TMainForm& f, Key key) {
        TFindBar* bar = f.Finder()->Bar();
        QSignalSpy ended(f.Finder(), &TFindController::finished);
        switch (key) {
        case Key::Next:
            QTest::keyClick(bar->TextBox(), Qt::Key_Return);
            break;
        case Key::Previous:
            QTest::keyClick(bar->TextBox(), Qt::Key_Return, Qt::ShiftModifier);
            break;
        case Key::F3:
            QTest::keyClick(TextWidget(f), Qt::Key_F3);
            break;
        case Key::ShiftF3:
            QTest::keyClick(TextWidget(f), Qt::Key_F3, Qt::ShiftModifier);
            break;
        }
        if (ended.isEmpty() && !ended.wait(10000)) return "<no result>";
        return bar->Result();
    }

private slots:
    void findsWhatIsShown_data() {
        QTest::addColumn<quint64>("threshold");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("matchCase");
        QTest::addColumn<std::vector<Step>>("steps");
        const QByteArray fish = "one fish\ntwo FISH\r\nred fish\n";
        const QString euro = QString::fromUtf8("\xE2\x82\xAC") + "x";
        const QByteArray utf16 = Utf16Le("a\nb" + euro + "\nc" + euro);
        const QByteArray malformed = "a\xFF"
                                     "b\nc\xE2\x82\xAC\xFF"
                                     "b\n";
        const QString escaped = QString(QChar(0xDCFF)) + "b";
        const QByteArray cut = "a\n" + QByteArray(65533, 'x') + "needle\n";
        for (const quint64 threshold : {quint64(0), quint64(1)}) {
            const QByteArray where = threshold ? "view " : "pane ";
            QTest::newRow(where + "forward, fold, wrap")
                << threshold << fish << "fish" << false
                << std::vector<Step>{{Key::Next, "line 1", u"fish"},
                                     {Key::Next, "line 2", u"FISH"},
                                     {Key::F3, "line 3", u"fish"},
                                     {Key::Next, "line 1, wrapped to the top", u"fish"}};
            QTest::newRow(where + "backward, match case, wrap")
                << threshold << fish << "fish" << true
                << std::vector<Step>{{Key::Previous, "line 3, wrapped to the bottom", u"fish"},
                                     {Key::ShiftF3, "line 1", u"fish"},
                                     {Key::Previous, "line 3, wrapped to the bottom", u"fish"}};
            QTest::newRow(where + "absent") << threshold << fish << "fishes" << false
                                            << std::vector<Step>{{Key::Next, "not found", nullptr}};
            QTest::newRow(where + "utf-16")
                << threshold << utf16 << euro << true
                << std::vector<Step>{{Key::Next, "line 2", u"\u20acx"},
                                     {Key::Next, "line 3", u"\u20acx"},
                                     {Key::Previous, "line 2", u"\u20acx"}};
        }
        // The pane holds bytes that are no character as the editor shows them; the view as
        // their lossless form, which a search finds.
        QTest::newRow("view malformed bytes") << quint64(1) << malformed << escaped << true
                                              << std::vector<Step>{{Key::Next, "line 1",
                                                                    u"\xDCFF"
                                                                    u"b"},
                                                                   {Key::Next, "line 2",
                                                                    u"\xDCFF"
                                                                    u"b"}};
        QTest::newRow("view across the cut")
            << quint64(1) << cut << "needle" << true
            << std::vector<Step>{{Key::Next, "line 2", nullptr},
                                 {Key::Next, "line 2, wrapped to the top", nullptr}};
    }

    void findsWhatIsShown() {
        QFETCH(quint64, threshold);
        QFETCH(QByteArray, file);
        QFETCH(QString, word);
        QFETCH(bool, matchCase);
        QFETCH(std::vector<Step>, steps);
        auto f = Loaded(threshold, file);
        QCOMPARE(Child<TFileView>(*f, "FileView")->isHidden(), threshold == 0);
        TFindBar* bar = f->Finder()->Bar();
        QVERIFY(bar->isHidden());
        QTest::keyClick(TextWidget(*f), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(bar->isVisible());
        QCOMPARE(QApplication::focusWidget(), bar->TextBox());
        bar->SetText(word);
        bar->SetMatchCase(matchCase);
        for (const Step& s : steps) {
            // F3 is pressed in the text with the bar closed.
            if (s.key == Key::F3 || s.key == Key::ShiftF3) {
                QTest::keyClick(bar->TextBox(), Qt::Key_Escape);
                QVERIFY(bar->isHidden());
                QCOMPARE(QApplication::focusWidget(), TextWidget(*f));
            }
            QCOMPARE(Press(*f, s.key), QString(s.result));
            if (s.selected) QCOMPARE(Selected(*f), QString::fromUtf16(s.selected));
            if (bar->isHidden()) QTest::keyClick(TextWidget(*f), Qt::Key_F, Qt::ControlModifier);
        }
        QCOMPARE(errors_, QStringList());
    }

    // Alt+Down and Alt+Up go to the lines START would touch with the panel's words, wrapping;
    // words START would refuse say so.
    void altDownAndUpGoToTheLinesStartWouldTouch_data() {
        QTest::addColumn<quint64>("threshold");
        QTest::newRow("pane") << quint64(0);
        QTest::newRow("view") << quint64(1);
    }
    void altDownAndUpGoToTheLinesStartWouldTouch() {
        QFETCH(quint64, threshold);
        auto f = Loaded(threshold, "one\ntimeout two\nthree\n  refused four\nfive\n");
        Child<QLineEdit>(*f, "edtSearch1")->setText("TIMEOUT");
        Child<QLineEdit>(*f, "edtSearch2")->setText("");
        Child<QLineEdit>(*f, "edtSearch3")->setText("refused");
        Child<QLineEdit>(*f, "edtReplace")->setText("");
        QWidget* text = TextWidget(*f);
        // The same entries are in the text's context menu.
        const std::unique_ptr<QMenu> menu(threshold
                                              ? Child<TFileView>(*f, "FileView")->ContextMenu()
                                              : Child<TMemo>(*f, "mmo")->ContextMenu());
        QStringList entries;
        for (const QAction* a : menu->actions())
            entries << a->text();
        for (const char* entry : {"&Find...", "Find &Next", "Find Pre&vious",
                                  "Next Line START Would Touch", "Previous Line START Would Touch"})
            QVERIFY2(entries.contains(entry), entry);
        const auto press = [&](Qt::Key key) {
            QSignalSpy ended(f->Finder(), &TFindController::finished);
            QTest::keyClick(text, key, Qt::AltModifier);
            if (ended.isEmpty() && !ended.wait(10000)) return QString("<no result>");
            return f->Finder()->Bar()->Result();
        };
        QCOMPARE(press(Qt::Key_Down), QString("line 2"));
        QCOMPARE(press(Qt::Key_Down), QString("line 4"));
        QCOMPARE(press(Qt::Key_Down), QString("line 2, wrapped to the top"));
        QCOMPARE(press(Qt::Key_Up), QString("line 4, wrapped to the bottom"));
        QCOMPARE(press(Qt::Key_Up), QString("line 2"));
        Child<QLineEdit>(*f, "edtSearch1")->setText("");
        Child<QLineEdit>(*f, "edtSearch3")->setText("");
        QVERIFY(press(Qt::Key_Down) != "line 4");
        QCOMPARE(errors_, QStringList());
    }

    // The selection, short and on one line, is what Ctrl+F seeks; an empty text finds nothing.
    void ctrlFTakesTheSelectionAndAnEmptyTextDoesNothing() {
        auto f = Loaded(1, "alpha beta\ngamma beta\n");
        auto* view = Child<TFileView>(*f, "FileView");
        TFindBar* bar = f->Finder()->Bar();
        QTest::keyClick(view, Qt::Key_F, Qt::ControlModifier);
        bar->SetText("");
        QTest::keyClick(bar->TextBox(), Qt::Key_Return);
        QTest::qWait(50);
        QCOMPARE(bar->Result(), QString());
        QTest::keyClick(bar->TextBox(), Qt::Key_Escape);
        view->Select({0, 6}, {0, 10});
        QTest::keyClick(view, Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(bar->Text(), QString("beta"));
        QCOMPARE(Press(*f, Key::Next), QString("line 2"));
    }

    // Escape in the bar or in the view stops a search of the view that runs; the window stays
    // live meanwhile.
    void escapeStopsASearchOfTheView_data() {
        QTest::addColumn<bool>("inView");
        QTest::newRow("in the bar") << false;
        QTest::newRow("in the view") << true;
    }
    void escapeStopsASearchOfTheView() {
        QFETCH(bool, inView);
        auto f = Loaded(1, QByteArray("a line\n").repeated(2 << 20));
        auto* view = Child<TFileView>(*f, "FileView");
        std::dynamic_pointer_cast<const culvane::FileLines>(view->Source())->WaitIndexed();
        // Escape is the window's stop of the load until the window sees the index complete.
        for (QShortcut* s : f->findChildren<QShortcut*>(QString(), Qt::FindDirectChildrenOnly))
            QTRY_VERIFY(!s->isEnabled());
        TFindBar* bar = f->Finder()->Bar();
        QTest::keyClick(view, Qt::Key_F, Qt::ControlModifier);
        bar->SetText("absent");
        g_slowReads = true;
        QTest::keyClick(bar->TextBox(), Qt::Key_Return);
        QVERIFY(f->Finder()->Searching());
        QTest::qWait(100); // the window answers meanwhile
        if (inView) view->setFocus();
        QTest::keyClick(inView ? static_cast<QWidget*>(view) : bar->TextBox(), Qt::Key_Escape);
        g_slowReads = false;
        QVERIFY(!f->Finder()->Searching());
        QCOMPARE(bar->Result(), QString("stopped"));
        QVERIFY(bar->isVisible()); // Escape stopped the search, not closed the bar
    }

    // A search of the pane's text on a worker reads the pane's bytes in place: an edit stops it
    // before the bytes change, and so does Escape in the pane; nothing is selected after.
    void anEditOrEscapeStopsASearchOfThePane_data() {
        QTest::addColumn<bool>("edit");
        QTest::newRow("an edit") << true;
        QTest::newRow("escape") << false;
    }
    void anEditOrEscapeStopsASearchOfThePane() {
        QFETCH(bool, edit);
        auto f = Loaded(0, QByteArray("a line\n").repeated(1000) + "needle\n");
        auto* pane = Child<QsciScintilla>(*f, "mmo");
        TFindBar* bar = f->Finder()->Bar();
        QTest::keyClick(pane, Qt::Key_F, Qt::ControlModifier);
        bar->SetText("needle");
        pane->setFocus();
        pane->setCursorPosition(0, 0);
        // Every pane search here runs on the worker (the form's inline size is 0); its end is
        // told through the event loop, which does not run between the two keys.
        QTest::keyClick(pane, Qt::Key_F3);
        QVERIFY(f->Finder()->Searching());
        if (edit)
            QTest::keyClick(pane, Qt::Key_X);
        else
            QTest::keyClick(pane, Qt::Key_Escape);
        QVERIFY(!f->Finder()->Searching());
        QCOMPARE(bar->Result(), QString("stopped"));
        QTest::qWait(50);
        QVERIFY(!pane->hasSelectedText());
        QCOMPARE(pane->text().startsWith("xa line"), edit);
        QCOMPARE(errors_, QStringList());
    }

    // A file cut after it was shown: the search stops and says so.
    void aFileCutStopsTheSearch() {
        auto f = Loaded(1, QByteArray("a line\n").repeated(20000) + "needle\n");
        QVERIFY(::truncate(Path("in.txt").toLocal8Bit().constData(), 100) == 0);
        QTest::keyClick(TextWidget(*f), Qt::Key_F, Qt::ControlModifier);
        f->Finder()->Bar()->SetText("needle");
        QCOMPARE(Press(*f, Key::Next), QString("stopped: the file changed"));
    }

    // The text and the case option are written once the bar was used, and read back.
    void theBarsSettingsAreWrittenOnlyOnceUsed() {
        const QString ini = Path("config/Culvane/settings.ini");
        { Started(0)->FormDestroy(); }
        QVERIFY(!ReadAll(ini).contains("[Find]"));
        {
            auto f = Started(0);
            QTest::keyClick(TextWidget(*f), Qt::Key_F, Qt::ControlModifier);
            f->Finder()->Bar()->SetText("needle");
            f->Finder()->Bar()->SetMatchCase(true);
            f->FormDestroy();
        }
        QVERIFY(ReadAll(ini).contains("[Find]"));
        auto f = Started(0);
        QCOMPARE(f->Finder()->Bar()->Text(), QString("needle"));
        QVERIFY(f->Finder()->Bar()->MatchCase());
    }
};

int main(int argc, char** argv) {
    FindFormTest test;
    TApplication app(argc, argv, [&test](const QString& text) { test.ErrorShown(text); });
    return QTest::qExec(&test, argc, argv);
}

#include "FindFormTest.moc"
