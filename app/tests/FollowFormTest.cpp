// The main window following a file shown read-only as it grows: the caret rule (the view keeps
// to the end while the caret is on the last line), rotation by rename and by truncation with
// and without following, START and SAVE on a growing file, files that go away under the view,
// and the context-menu entries that move a text between the pane and the view.
#include "app/Application.h"
#include "app/FormMain.h"
#include "app/tests/TestFiles.h"
#include "app/tests/WindowTest.h"
#include "widgets/FileView.h"
#include "widgets/Memo.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Lines "<word> <k>\n" for k in [from, to).
QByteArray Lines(const char* word, int from, int to) {
    QByteArray bytes;
    for (int k = from; k < to; ++k)
        bytes += QByteArray(word) + " " + QByteArray::number(k) + "\n";
    return bytes;
}

void Append(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::Append) || f.write(bytes) != bytes.size()) qFatal("cannot append");
}

QAction* ActionNamed(const QWidget* widget, const QString& text) {
    for (QAction* a : widget->actions())
        if (a->text() == text) return a;
    qFatal("no action %s", qPrintable(text));
}

} // namespace

class FollowFormTest : public WindowTest {
    Q_OBJECT

    // The window with a threshold, the path box empty.
    std::unique_ptr<TMainForm> Started(std::uint64_t threshold) {
        auto f = std::make_unique<TMainForm>(nullptr, std::uint64_t(1) << 20);
        TApplication::Guarded([&] { f->FormCreate(); });
        f->SetFileViewThreshold(threshold);
        Child<QLineEdit>(*f, "edtPath")->setText("");
        return f;
    }
    // The window showing the file at path in the view, which has room for 20 lines.
    std::unique_ptr<TMainForm> Shown(const QString& path) {
        auto f = Started(1);
        Child<QLineEdit>(*f, "edtPath")->setText(path);
        auto* view = Child<TFileView>(*f, "FileView");
        view->resize(400, 20 * view->fontMetrics().height() + 10);
        return f;
    }
    // The window showing a log of 300 lines "old <k>" at path, indexed.
    std::unique_ptr<TMainForm> ShownLog(const QString& path) {
        WriteAll(path, Lines("old", 0, 300));
        auto f = Shown(path);
        const auto* view = Child<TFileView>(*f, "FileView");
        if (!QTest::qWaitFor([&] { return view->LinesKnown() == 301; })) qFatal("not indexed");
        return f;
    }
    // Rotates the log at path as a log rotation does (renamed away and made anew, or copied
    // and cut in place), its new lines "new 0" to "new 4".
    static void Rotate(const QString& path, bool byRename) {
        if (byRename) {
            if (!QFile::rename(path, path + ".1")) qFatal("cannot rename");
            WriteAll(path, Lines("new", 0, 5));
        } else {
            if (::truncate(QFile::encodeName(path).constData(), 0) != 0) qFatal("cannot cut");
            Append(path, Lines("new", 0, 5));
        }
    }
    static QString Label(TMainForm& f) { return Child<QLabel>(f, "ViewLabel")->text(); }
    // The last line known as the view shows it.
    static QString LastLine(TFileView& view) {
        view.ScrollTo(view.LinesKnown());
        return view.ShownText().split('\n').last();
    }
    // Whether the view follows: the caret on the last line, that line on screen.
    static bool KeepsToTheEnd(const TFileView& view) {
        const std::uint64_t last = view.LinesKnown() - 1;
        return view.Following() && view.Caret().line == last && view.FirstShownLine() <= last &&
               last < view.FirstShownLine() + 20;
    }
    static void Start(TMainForm& f, const char* word) {
        Child<QLineEdit>(f, "edtSearch1")->setText(word);
        Child<QLineEdit>(f, "edtSearch2")->setText("");
        Child<QLineEdit>(f, "edtSearch3")->setText("");
        Child<QLineEdit>(f, "edtReplace")->setText("");
        Child<QCheckBox>(f, "chkReverse")->setChecked(false);
        QTest::mouseClick(Child<QPushButton>(f, "btnGo"), Qt::LeftButton);
        QTRY_VERIFY(!f.TaskRunning());
    }
    static bool PaneShown(TMainForm& f) { return !Child<TMemo>(f, "mmo")->isHidden(); }

private slots:
    // Lines appended are shown; the view keeps to the end while the caret is on the last line,
    // and stays where it is once the caret moves up, until Ctrl+End.
    void theViewFollowsWhileTheCaretIsOnTheLastLine() {
        const QString path = Path("log");
        WriteAll(path, Lines("line", 0, 100));
        auto f = Shown(path);
        auto* view = Child<TFileView>(*f, "FileView");
        QTRY_COMPARE(view->LinesKnown(), std::uint64_t(101));
        QVERIFY2(!Label(*f).contains("following"), qPrintable(Label(*f)));

        // Not followed: the new lines are known, the view stays at the top.
        Append(path, Lines("line", 100, 150));
        // Once the file grows only whole lines are shown: the empty line after the last line
        // end is none.
        QTRY_COMPARE(view->LinesKnown(), std::uint64_t(150));
        QCOMPARE(view->FirstShownLine(), std::uint64_t(0));
        QCOMPARE(view->Caret().line, std::uint64_t(0));

        QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
        QTRY_VERIFY2(Label(*f).contains(" - following"), qPrintable(Label(*f)));
        Append(path, Lines("line", 150, 400));
        QTRY_COMPARE(view->LinesKnown(), std::uint64_t(400));
        QVERIFY(KeepsToTheEnd(*view));
        // A line still being written shows once its end comes.
        Append(path, "line 400, still being");
        QTest::qWait(300);
        QCOMPARE(view->LinesKnown(), std::uint64_t(400));
        Append(path, " written\n");
        QTRY_COMPARE(view->LinesKnown(), std::uint64_t(401));
        QVERIFY(KeepsToTheEnd(*view));
        QCOMPARE(LastLine(*view), QString("line 400, still being written"));

        QTest::keyClick(view, Qt::Key_Up);
        QTRY_VERIFY2(!Label(*f).contains("following"), qPrintable(Label(*f)));
        const std::uint64_t first = view->FirstShownLine();
        const std::uint64_t caret = view->Caret().line;
        Append(path, Lines("line", 401, 500));
        QTRY_COMPARE(view->LinesKnown(), std::uint64_t(500));
        QCOMPARE(view->FirstShownLine(), first);
        QCOMPARE(view->Caret().line, caret);

        QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
        Append(path, Lines("line", 500, 520));
        QTRY_COMPARE(view->LinesKnown(), std::uint64_t(520));
        QVERIFY(KeepsToTheEnd(*view));
        QCOMPARE(errors_, QStringList());
    }

    // A grown text's end stays open for more: what waits for the whole text (a copy to its end,
    // the next line START would touch) waits only for the text as it stands.
    void whatWaitsForTheWholeTextTakesAGrownTextAsItStands() {
        const QString path = Path("log");
        WriteAll(path, Lines("line", 0, 10));
        auto f = Shown(path);
        auto* view = Child<TFileView>(*f, "FileView");
        QTRY_COMPARE(view->LinesKnown(), std::uint64_t(11));
        Append(path, Lines("alpha", 10, 20));
        QTRY_COMPARE(view->LinesKnown(), std::uint64_t(20));
        view->setFocus();
        QGuiApplication::clipboard()->setText("before");
        QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        QTRY_VERIFY(QGuiApplication::clipboard()->text().endsWith("alpha 19"));
        for (const char* box : {"edtSearch2", "edtSearch3"})
            Child<QLineEdit>(*f, box)->setText("");
        Child<QLineEdit>(*f, "edtSearch1")->setText("alpha");
        QTest::keyClick(view, Qt::Key_Home, Qt::ControlModifier);
        ActionNamed(view, "Next Line START Would Touch")->trigger();
        QTRY_COMPARE(view->Caret().line, std::uint64_t(10));
        QCOMPARE(errors_, QStringList());
    }

    // A log rotated under a view that follows it, renamed away and made anew or copied and cut
    // in place, is shown anew from its start, followed, and said so; what is appended to the
    // new one is shown too.
    void aRotatedFileIsShownAnewWhileFollowed_data() {
        QTest::addColumn<bool>("byRename");
        QTest::newRow("renamed and made anew") << true;
        QTest::newRow("copied and cut") << false;
    }
    void aRotatedFileIsShownAnewWhileFollowed() {
        QFETCH(bool, byRename);
        const QString path = Path("log");
        auto f = ShownLog(path);
        auto* view = Child<TFileView>(*f, "FileView");
        QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
        QTRY_VERIFY(Label(*f).contains("following"));
        Rotate(path, byRename);
        QTRY_VERIFY2(Label(*f).contains("rotated"), qPrintable(Label(*f)));
        // Cut and written, the new file may be shown while empty: its lines then come as grown.
        QTRY_VERIFY(view->ShownText().startsWith("new 0\nnew 1\nnew 2\nnew 3\nnew 4"));
        Append(path, Lines("new", 5, 100));
        QTRY_COMPARE(view->LinesKnown(), std::uint64_t(100));
        QVERIFY(KeepsToTheEnd(*view));
        QCOMPARE(LastLine(*view), QString("new 99"));
        QVERIFY(Label(*f).contains("following"));
        QCOMPARE(errors_, QStringList());
    }

    // The same under a view that does not follow: the old text stays, the label says what
    // happened, and a click on it shows the new file.
    void aRotationNotFollowedIsOfferedAsALoad_data() {
        QTest::addColumn<bool>("byRename");
        QTest::addColumn<QString>("said");
        QTest::newRow("renamed and made anew") << true << "replaced on disk";
        QTest::newRow("copied and cut") << false << "cut on disk";
    }
    void aRotationNotFollowedIsOfferedAsALoad() {
        QFETCH(bool, byRename);
        QFETCH(QString, said);
        const QString path = Path("log");
        auto f = ShownLog(path);
        auto* view = Child<TFileView>(*f, "FileView");
        Rotate(path, byRename);
        QTRY_VERIFY2(Label(*f).contains(said), qPrintable(Label(*f)));
        QVERIFY(!Label(*f).contains("following"));
        if (byRename) QVERIFY(view->ShownText().startsWith("old 0\nold 1\n"));
        QTest::mouseClick(Child<QLabel>(*f, "ViewLabel"), Qt::LeftButton);
        QTRY_COMPARE(view->LinesKnown(), std::uint64_t(6));
        QVERIFY(view->ShownText().startsWith("new 0\n"));
        QVERIFY2(!Label(*f).contains(said), qPrintable(Label(*f)));
        QCOMPARE(errors_, QStringList());
    }

    // START filters the bytes present when it starts, and its result says how many came since;
    // SAVE of the loaded text saves what is shown.
    void startAndSaveOnAGrowingFile() {
        const QString path = Path("log");
        WriteAll(path, Lines("keep", 0, 50) + Lines("drop", 0, 50));
        auto f = Shown(path);
        auto* view = Child<TFileView>(*f, "FileView");
        QTRY_COMPARE(view->LinesKnown(), std::uint64_t(101));
        Append(path, Lines("keep", 50, 60) + "drop partial");
        QTRY_VERIFY2(Label(*f).startsWith("Read-only view: 872 bytes"), qPrintable(Label(*f)));
        Start(*f, "drop");
        QTRY_COMPARE(view->ShownText().split('\n').mid(0, 2), QStringList({"keep 0", "keep 1"}));
        QTRY_VERIFY2(!Label(*f).contains("arrived"), qPrintable(Label(*f)));
        Append(path, " line\n" + Lines("keep", 60, 70));
        QTRY_VERIFY2(Label(*f).contains("86 bytes arrived in the file since START"),
                     qPrintable(Label(*f)));
        QTest::mouseClick(Child<QPushButton>(*f, "btnSave"), Qt::LeftButton);
        QTRY_VERIFY(!f->TaskRunning());
        QByteArray kept = Lines("keep", 0, 60);
        kept.replace("\n", "\r\n");
        QCOMPARE(ReadAll(path + ".txt"), kept);

        // Back to the loaded text, which shows all that has come; SAVE saves that.
        QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
        QTRY_VERIFY2(Label(*f).startsWith("Read-only view: 958 bytes"), qPrintable(Label(*f)));
        QTest::mouseClick(Child<QPushButton>(*f, "btnSave"), Qt::LeftButton);
        QTRY_VERIFY(!f->TaskRunning());
        QByteArray all = Lines("keep", 0, 50) + Lines("drop", 0, 50) + Lines("keep", 50, 60) +
                         "drop partial line\n" + Lines("keep", 60, 70);
        all.replace("\n", "\r\n");
        QCOMPARE(ReadAll(path + ".txt"), all);
        QCOMPARE(errors_, QStringList());
    }

    // A followed file removed, replaced by a folder or a FIFO, or cut shorter (its first bytes
    // as they were: no rotation): the view keeps what it shows (what can still be read) and
    // says what happened; START and SAVE refuse, and what was staged stays.
    void aFollowedFileThatGoesAway_data() {
        QTest::addColumn<int>("how");
        QTest::addColumn<QString>("said");
        QTest::newRow("removed") << 0 << "removed from disk";
        QTest::newRow("a folder in its place") << 1 << "a folder has taken the file's place";
        QTest::newRow("a FIFO in its place") << 2 << "a FIFO or a device has taken";
        QTest::newRow("cut shorter") << 3 << "shrank on disk";
    }
    void aFollowedFileThatGoesAway() {
        QFETCH(int, how);
        QFETCH(QString, said);
        const QString path = Path("log");
        WriteAll(path, Lines("keep", 0, 100) + Lines("drop", 0, 10));
        WriteAll(path + ".txt", "old");
        auto f = Shown(path);
        auto* view = Child<TFileView>(*f, "FileView");
        QTRY_COMPARE(view->LinesKnown(), std::uint64_t(111));
        Start(*f, "drop"); // a staged result, kept for redo
        QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
        QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
        QTRY_VERIFY(Label(*f).contains("following"));
        if (how == 3) {
            QVERIFY(::truncate(QFile::encodeName(path).constData(), 50) == 0);
        } else {
            QVERIFY(QFile::rename(path, path + ".1"));
            if (how == 1) QVERIFY(QDir().mkdir(path));
            if (how == 2) QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        }
        QTRY_VERIFY2(Label(*f).contains(said), qPrintable(Label(*f)));
        QVERIFY(!Label(*f).contains("rotated"));
        QCOMPARE(view->LinesKnown(), std::uint64_t(111));
        if (how != 3) { // bytes cut away cannot be read again
            QCOMPARE(LastLine(*view), QString(""));
            QVERIFY(view->ShownText().contains("drop 9"));
        }
        Start(*f, "keep");
        QTest::mouseClick(Child<QPushButton>(*f, "btnSave"), Qt::LeftButton);
        QTRY_VERIFY(!f->TaskRunning());
        QCOMPARE(errors_, QStringList({"Stream read error.", "Stream read error."}));
        QCOMPARE(ReadAll(path + ".txt"), QByteArray("old"));
        // The result of the START before is still there to redo, and saved.
        QTest::keyClick(view, Qt::Key_Y, Qt::ControlModifier);
        QTRY_COMPARE(view->LinesKnown(), std::uint64_t(101));
        QTest::mouseClick(Child<QPushButton>(*f, "btnSave"), Qt::LeftButton);
        QTRY_VERIFY(!f->TaskRunning());
        QByteArray kept = Lines("keep", 0, 100);
        kept.replace("\n", "\r\n");
        QCOMPARE(ReadAll(path + ".txt"), kept);
    }

    // A small file in the pane is shown from its file by the pane's context-menu entry, and
    // taken back into the pane by the view's; an edit or a START in the pane takes the entry
    // away; neither changes the threshold.
    void theContextMenusMoveAFileBetweenPaneAndView() {
        const QString path = Path("small.log");
        WriteAll(path, Lines("line", 0, 10));
        auto f = Started(std::uint64_t(256) << 20);
        auto* pane = Child<TMemo>(*f, "mmo");
        auto* view = Child<TFileView>(*f, "FileView");
        QAction* toView = ActionNamed(pane, "Show read-only from the file (follows growth)");
        QAction* toPane = ActionNamed(view, "Open in the editor");
        QVERIFY(!toView->isEnabled()); // the pane's text is no file's
        Child<QLineEdit>(*f, "edtPath")->setText(path);
        QVERIFY(PaneShown(*f));
        QVERIFY(toView->isEnabled());
        toView->trigger();
        QVERIFY(!PaneShown(*f));
        QTRY_COMPARE(view->LinesKnown(), std::uint64_t(11));
        QVERIFY(toPane->isEnabled());
        QVERIFY(!toView->isEnabled());
        Append(path, "line 10\n");
        QTRY_COMPARE(LastLine(*view), QString("line 10"));
        toPane->trigger();
        QVERIFY(PaneShown(*f));
        QCOMPARE(QString::fromStdU16String(f->Document().GetTextStr()).count("\r\n"), 11);
        QVERIFY(!toPane->isEnabled());
        // An edit takes the entry away (the edit would be lost), and its undo gives it back.
        pane->setFocus();
        QTest::keyClick(pane, Qt::Key_X);
        QVERIFY(!toView->isEnabled());
        QTest::keyClick(pane, Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(toView->isEnabled());
        Start(*f, "line 3");
        QVERIFY(!toView->isEnabled());
        // The threshold is as it was: a small file loads into the pane.
        Child<QLineEdit>(*f, "edtPath")->setText("");
        Child<QLineEdit>(*f, "edtPath")->setText(path);
        QVERIFY(PaneShown(*f));
        QCOMPARE(errors_, QStringList());
    }
};

int main(int argc, char** argv) {
    FollowFormTest test;
    TApplication app(argc, argv, [&test](const QString& text) { test.ErrorShown(text); });
    return QTest::qExec(&test, argc, argv);
}

#include "FollowFormTest.moc"
