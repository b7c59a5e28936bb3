// The main window on the offscreen platform: layout, start-up state, actions and settings.
#include "app/Application.h"
#include "app/FormMain.h"
#include "app/JpegImage.h"
#include "app/tests/TestFiles.h"
#include "app/tests/WindowTest.h"
#include "base/Exceptions.h"
#include "base/SystemCalls.h"
#include "filter/FilterPass.h"
#include "package/QuibrelTPU.h"
#include "testsupport/SystemCallsStandIn.h"
#include "textfile/memory/PaneForm.h"
#include "textfile/memory/TextFile.h"
#include "textfile/save/Save.h"
#include "widgets/BannerImage.h"
#include "widgets/InternetLabel.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QUrl>
#include <QWindow>
#include <Qsci/qsciscintilla.h>
#include <QtTest>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// The count runs on across tests, since init() does not reset it; a test that checks it sets it to
// 0 first.
int g_opens = 0;
// Takes the place of the real shell opener, so a click on a link only adds one to the count. The
// request is ignored, so the tests can tell that something was opened but not which address; true
// reports success to the caller.
bool CountingOpener(const culvane::ShellOpenRequest&) {
    ++g_opens;
    return true;
}

// Test seam: every read and write takes a while when slow is set, so a task is still running
// when the test acts; a read can be made to fail after the first.
std::atomic<bool> g_slow{false};
// The flags are atomic because the test changes them on the main thread while the worker thread
// reads them inside a system call.
std::atomic<bool> g_failLaterReads{false};
std::atomic<int> g_reads{0};
// Stands in for read(). The delay comes first, so a failing read takes as long as one that
// succeeds.
long SlowRead(int fd, void* data, unsigned long size) {
    if (g_slow) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // g_reads counts only while failures are on, because && stops at a false flag. From 0, the
    // first read sees 0 > 0 and goes through; the second sees 1 > 0 and fails.
    if (g_failLaterReads && g_reads++ > 0) {
        // Callers of read() learn the reason from errno, so it has to be set before the -1 goes
        // back.
        errno = EIO;
        return -1;
    }
    return ::read(fd, data, size);
}
// A read that waits until the test lets it go (or 10 s pass), as a step no stop can cut short.
std::atomic<bool> g_holdReads{false};
std::atomic<bool> g_readHeld{false};
// g_readHeld tells the test that the worker is now inside the call, and it goes back to false
// before the real read. The time limit lets the worker go on even if a failed test leaves
// g_holdReads set.
long HeldRead(int fd, void* data, unsigned long size) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    g_readHeld = true;
    while (g_holdReads && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    g_readHeld = false;
    return ::read(fd, data, size);
}
// Only the delay is added; unlike SlowRead, this has no way to fail.
long SlowWrite(int fd, const void* data, unsigned long size) {
    if (g_slow) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return ::write(fd, data, size);
}

// A window made with this runs every load, START and SAVE on the worker thread.
constexpr std::uint64_t kEveryTaskOnTheWorker = 0;

// The size of the pieces that the windows made by Started work in.
std::size_t g_pieceBytes = culvane::kPanePieceBytes;

// The inode of a file whose in-place write is cut short: the process ends after the first
// piece written to it, as a kill would end it.
ino_t g_cutShort = 0;
// The piece is written before the check, so the target really holds some new bytes when the
// process ends. Files with another inode are written as usual. Exit status 0 tells the parent that
// the cut took place, as the child ends with 1 if the save runs to its end.
long CutShortWrite(int fd, const void* data, unsigned long size) {
    struct stat st {};
    const long n = culvane::sys::PlainWrite(fd, data, size);
    if (::fstat(fd, &st) == 0 && st.st_ino == g_cutShort) ::_exit(0);
    return n;
}

// Tasks work in pieces of 64 bytes, slowly; calls are the system calls they make.
class WorkerTasks {
public:
    // Has to be made before Started() is called, as Started() hands the current g_pieceBytes to
    // the window. Made first, it is also destroyed last, so a window that stops its task in its
    // destructor still works with these calls.
    WorkerTasks() {
        g_pieceBytes = 64;
        calls.read = &SlowRead;
        calls.write = &SlowWrite;
        g_slow = true;
        // Cleared here, so a test that wants failing reads sets the flag after making this object.
        g_failLaterReads = false;
        g_reads = 0;
    }
    // Puts the shared globals back for the next test. g_holdReads is not among them; the test that
    // sets it clears it itself.
    ~WorkerTasks() {
        g_pieceBytes = culvane::kPanePieceBytes;
        g_slow = false;
        g_failLaterReads = false;
    }
    // A copy would reset the globals at its own end, while the other object still relies on them.
    WorkerTasks(const WorkerTasks&) = delete;
    WorkerTasks& operator=(const WorkerTasks&) = delete;

    culvane::testing::SystemCallsScope calls;
};

} // namespace

// Qt runs init() before and cleanup() after each test slot, and a slot named with _data fills the
// table for the slot of the same name. Tests of the bare design state make a TMainForm directly;
// those that need settings go through Started(). Messages shown to the user are compared through
// errors_, which is why many tests end by checking that it is empty.
class MainFormTest : public WindowTest {
    Q_OBJECT

    QString origCwd_;

    // Started() reads its settings from here, and the window writes them back here when it is
    // destroyed, not when it is closed.
    QString SettingsFile() const { return Path("config/Culvane/settings.ini"); }
    // Call this before Started(), which reads the file once while it sets up the window. The
    // folder is made first because a file cannot be created in a folder that does not exist.
    void StoreSettings(const QByteArray& content) {
        QDir().mkpath(Path("config/Culvane"));
        WriteAll(SettingsFile(), content);
    }
    // A window as the program makes it: design state, then the settings.
    std::unique_ptr<TMainForm>
    Started(std::uint64_t inlineTaskBytes = TDocumentController::kInlineTaskBytes) {
        // The constructor alone leaves the design texts such as "INI" in the boxes; FormCreate
        // then applies the settings and may load the stored path. It runs under Guarded so that an
        // error in that load becomes a shown message and the test still gets its window.
        auto f = std::make_unique<TMainForm>(nullptr, inlineTaskBytes, g_pieceBytes);
        TApplication::Guarded([&] { f->FormCreate(); });
        return f;
    }
    // Gives the editor's text with its line ends as they are, so the expected values spell out CR
    // LF even where the input file had LF alone.
    static QByteArray PaneText(TMainForm& f) {
        return Child<QsciScintilla>(f, "mmo")->text().toUtf8();
    }
    // Sends one key at a time, so the box reports a change after each character, where setText()
    // reports a single one.
    static void TypeInto(QWidget* w, const QString& text) { QTest::keyClicks(w, text); }
    // Key events and focus checks need an active window: QApplication::focusWidget() is null
    // without one. The result is returned so that the caller can stop at once with QVERIFY.
    static bool ShownActive(TMainForm& f) {
        f.show();
        QApplication::setActiveWindow(&f);
        return QTest::qWaitForWindowActive(&f);
    }
    // Loads in.txt and sets the words so that START drops the lines holding 'a'.
    void LoadToDropLinesWithA(TMainForm& f) {
        // Setting the path starts the load, so no further step is needed. With a small file and
        // the default task limit the text is in the pane when this line ends.
        Child<QLineEdit>(f, "edtPath")->setText(Path("in.txt"));
        Child<QLineEdit>(f, "edtSearch1")->setText("a");
        // The other words have to be emptied, because without stored settings Started() leaves
        // sample texts such as "Second word" in these boxes, and they would take part in the
        // search.
        Child<QLineEdit>(f, "edtSearch2")->setText("");
        Child<QLineEdit>(f, "edtSearch3")->setText("");
        Child<QLineEdit>(f, "edtReplace")->setText("");
    }

private slots:
    // Qt calls only this init(), as it hides the one in WindowTest, so the base version is called
    // by hand. It goes first because dir_ is used below.
    void init() {
        WindowTest::init();
        culvane::SetShellOpener(&CountingOpener);
        origCwd_ = QDir::currentPath();
        // A save made before any path is given uses a relative name, so the working directory
        // decides where it lands; this keeps it inside the test's own directory.
        QDir::setCurrent(QString::fromStdString(dir_->Path()));
    }
    // Undoes init() in reverse order: the process leaves the test directory before the base class
    // cleans up.
    void cleanup() {
        QDir::setCurrent(origCwd_);
        culvane::SetShellOpener(nullptr);
        WindowTest::cleanup();
    }

    // Only the constructor runs here, without FormCreate, so what is checked is the design state
    // untouched by settings.
    void designStateAndLayout() {
        TMainForm f;
        QCOMPARE(f.size(), QSize(803, 565));
        QCOMPARE(f.windowTitle(), QString("CULVANE"));
        // Qt appends a display name that is set to every window title; none is set, and the
        // application's title is the message boxes' caption.
        QCOMPARE(QGuiApplication::applicationDisplayName(), QString("Culvane"));
        QCOMPARE(TInternetLabel::MessageTitle, kApplicationTitle);
        QCOMPARE(f.minimumSize(), QSize(619, 562));
        // Each rectangle is relative to the control's own parent, so edtPath at (21, 30) lies
        // inside Panel5. The parts of the window add up: 466 + 3 + 334 = 803 across, and 106 + 28
        // + 412 + 19 = 565 down.
        struct {
            const char* name;
            QRect rect;
        } design[] = {
            {"imgLogo", {0, 0, 803, 106}},      {"InternetLabel", {0, 106, 803, 28}},
            {"StatusBar", {0, 546, 803, 19}},   {"mmo", {0, 134, 466, 412}},
            {"Splitter", {466, 134, 3, 412}},   {"Panel4", {469, 134, 334, 412}},
            {"Panel5", {4, 4, 326, 66}},        {"edtPath", {21, 30, 284, 21}},
            {"Panel3", {4, 76, 326, 299}},      {"edtSearch1", {18, 33, 290, 21}},
            {"radioOR", {105, 57, 38, 14}},     {"radioAND", {153, 57, 44, 14}},
            {"edtSearch2", {18, 74, 290, 21}},  {"edtSearch3", {18, 137, 290, 20}},
            {"edtReplace", {18, 198, 290, 20}}, {"chkReverse", {7, 238, 97, 17}},
            {"chkCase", {7, 260, 94, 15}},      {"chkIgnoreSpaces", {7, 280, 243, 15}},
            {"Panel2", {1, 378, 332, 33}},      {"btnGo", {84, 0, 80, 30}},
            {"btnSave", {171, 4, 75, 25}},
        };
        for (const auto& d : design)
            QCOMPARE(Child<QWidget>(f, d.name)->geometry(), d.rect);
        // Captions: 3 px above their box, flush left, at least their design width.
        struct {
            const char* name;
            QRect rect;
        } captions[] = {{"lblSearch1", {18, 17, 188, 13}},
                        {"lblSearch3", {18, 121, 145, 13}},
                        {"lblReplace", {18, 182, 62, 13}}};
        // The top of a caption plus its height of 13 ends 3 px above its box: 17 + 13 = 30 for
        // edtSearch1 at 33. The width is only a lower bound, as the text's width depends on the
        // font in use.
        for (const auto& c : captions) {
            const QRect r = Child<QWidget>(f, c.name)->geometry();
            QCOMPARE(r.topLeft(), c.rect.topLeft());
            QCOMPARE(r.height(), 13);
            QVERIFY(r.width() >= c.rect.width());
        }

        // Texts, hints and initial states.
        for (const char* box : {"edtPath", "edtSearch1", "edtSearch2", "edtSearch3", "edtReplace"})
            QCOMPARE(Child<QLineEdit>(f, box)->text(), QString("INI"));
        // START is disabled because no file has been loaded, while SAVE is enabled from the
        // beginning, as the intro text can be saved too.
        QVERIFY(Child<QRadioButton>(f, "radioOR")->isChecked());
        QVERIFY(!Child<QCheckBox>(f, "chkReverse")->isChecked());
        QVERIFY(!Child<QCheckBox>(f, "chkCase")->isChecked());
        QVERIFY(Child<QCheckBox>(f, "chkIgnoreSpaces")->isChecked());
        QVERIFY(!Child<QPushButton>(f, "btnGo")->isEnabled());
        QVERIFY(Child<QPushButton>(f, "btnSave")->isEnabled());
        QCOMPARE(Child<QGroupBox>(f, "Panel5")->title(), QString("Input file"));
        QCOMPARE(Child<QLabel>(f, "lblSearch1")->text(),
                 QString("Search all lines that contains this words:"));
        QCOMPARE(Child<QPushButton>(f, "btnGo")->toolTip(),
                 QString("Search for the specified words and replace them"));
        QCOMPARE(Child<QCheckBox>(f, "chkCase")->toolTip(), QString("Ignore case"));
        QCOMPARE(Child<QLineEdit>(f, "edtReplace")->toolTip(),
                 QString("Use the 'CRLF' special word if you want to insert or search for a ENTER "
                         "character."));
        QVERIFY(Child<QLabel>(f, "InternetLabel")->font().bold());
        QCOMPARE(Child<QLabel>(f, "InternetLabel")->text(), QString("Orvello"));

        // The intro text: 16 lines, each followed by a line break.
        const auto& doc = f.Document();
        QCOMPARE(doc.GetCount(), std::size_t(16));
        QCOMPARE(doc.Get(1), std::u16string(44, u' ') + u"-=[ CULVANE ]=-");
        QVERIFY(doc.GetTextStr().ends_with(u"\r\n"));
        QVERIFY(doc.Get(15).find(u"Orvello") != std::u16string::npos);
    }

    // Extra width goes to the editor alone and the right pane keeps its 334 px; extra height goes
    // to both. The rows then follow the strip that holds the two buttons down to its lowest
    // height.
    void resizeRules_data() {
        QTest::addColumn<QSize>("client");
        QTest::addColumn<QRect>("mmo");
        QTest::addColumn<QRect>("panel4");
        QTest::addColumn<QRect>("btnGo");
        QTest::addColumn<QRect>("btnSave");
        QTest::addColumn<QRect>("status");
        // The editor grows from 466 to 566, and the right pane moves from 469 to 569 with its
        // width unchanged.
        QTest::newRow("wider by 100")
            << QSize(903, 565) << QRect(0, 134, 566, 412) << QRect(569, 134, 334, 412)
            << QRect(84, 0, 80, 30) << QRect(171, 4, 75, 25) << QRect(0, 546, 903, 19);
        // The strip is 512 - 379 = 133 px high here, against 412 - 379 = 33 in the design, and
        // both buttons move down within it, START to 45 and SAVE to 52.
        QTest::newRow("taller by 100")
            << QSize(803, 665) << QRect(0, 134, 466, 512) << QRect(469, 134, 334, 512)
            << QRect(84, 45, 80, 30) << QRect(171, 52, 75, 25) << QRect(0, 646, 803, 19);
        // The lowest strip that the fractions place both buttons in whole: 32 px.
        QTest::newRow("strip of 32")
            << QSize(803, 564) << QRect(0, 134, 466, 411) << QRect(469, 134, 334, 411)
            << QRect(84, 0, 80, 30) << QRect(171, 4, 75, 25) << QRect(0, 545, 803, 19);
        // Below that START would stick out at the top; it is kept inside the strip.
        QTest::newRow("strip of 31")
            << QSize(803, 563) << QRect(0, 134, 466, 410) << QRect(469, 134, 334, 410)
            << QRect(84, 0, 80, 30) << QRect(171, 3, 75, 25) << QRect(0, 544, 803, 19);
        // The smallest window: the strip is as high as START.
        QTest::newRow("smallest") << QSize(619, 513) << QRect(0, 134, 282, 409)
                                  << QRect(285, 134, 334, 409) << QRect(84, 0, 80, 30)
                                  << QRect(171, 3, 75, 25) << QRect(0, 543, 619, 19);
    }
    void resizeRules() {
        QFETCH(QSize, client);
        TMainForm f;
        // Qt holds back resize events for a window that is not shown, so the controls would not be
        // laid out again without this.
        f.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        // Qt raises a size below the minimum to the minimum. The last row asks for a height of 513
        // and gets 562, so its status bar starts at 562 - 19 = 543.
        f.resize(client);
        QFETCH(QRect, mmo);
        QFETCH(QRect, panel4);
        QFETCH(QRect, btnGo);
        QFETCH(QRect, btnSave);
        QFETCH(QRect, status);
        QCOMPARE(Child<QWidget>(f, "mmo")->geometry(), mmo);
        QCOMPARE(Child<QWidget>(f, "Panel4")->geometry(), panel4);
        QCOMPARE(Child<QWidget>(f, "btnGo")->geometry(), btnGo);
        QCOMPARE(Child<QWidget>(f, "btnSave")->geometry(), btnSave);
        QCOMPARE(Child<QWidget>(f, "StatusBar")->geometry(), status);
        // In the design the strip starts 378 px down in the right pane and leaves 1 px below it,
        // hence 379. START is 30 px high, and the strip does not go below that: an editor height
        // of 409 gives exactly 409 - 379 = 30.
        QCOMPARE(Child<QWidget>(f, "Panel2")->height(), std::max(30, mmo.height() - 379));
    }

    // Whatever size the window is given, every control lies wholly inside its parent and shows.
    void everyControlShowsWhole_data() {
        // The first two rows ask for less than the minimum height, so they show that the minimum
        // itself leaves room for every control in the list.
        QTest::addColumn<QSize>("client");
        QTest::newRow("first-run size") << QSize(750, 550);
        QTest::newRow("below the minimum") << QSize(400, 100);
        QTest::newRow("minimum") << QSize(619, 562);
        QTest::newRow("strip of 31") << QSize(700, 563);
        QTest::newRow("strip of 32") << QSize(700, 564);
        QTest::newRow("design") << QSize(803, 565);
        QTest::newRow("large") << QSize(1200, 900);
    }
    void everyControlShowsWhole() {
        QFETCH(QSize, client);
        TMainForm f;
        f.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        f.resize(client);
        for (const char* name :
             {"imgLogo",         "InternetLabel", "StatusBar",  "mmo",        "Splitter",
              "Panel4",          "Panel5",        "edtPath",    "Panel3",     "lblSearch1",
              "edtSearch1",      "radioOR",       "radioAND",   "edtSearch2", "lblSearch3",
              "edtSearch3",      "lblReplace",    "edtReplace", "chkReverse", "chkCase",
              "chkIgnoreSpaces", "Panel2",        "btnGo",      "btnSave"}) {
            const QWidget* w = Child<QWidget>(f, name);
            // isVisible() is also true for a control that lies partly outside its parent and is
            // cut off there, so the rectangle has to be checked as well. Passing the name makes a
            // failure say which control it was.
            QVERIFY2(w->isVisible(), name);
            QVERIFY2(QRect(QPoint(), w->parentWidget()->size()).contains(w->geometry()), name);
        }
    }

    // Each drag starts from the width the one before it left, so the steps below cannot be
    // reordered without working out their numbers again.
    void splitterRules() {
        TMainForm f;
        f.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        auto* bar = Child<QWidget>(f, "Splitter");
        auto* mmo = Child<QWidget>(f, "mmo");
        // A real pointer stays where it is on the screen while the bar moves under it.
        const auto send = [&](QEvent::Type type, QPointF global, Qt::MouseButton button,
                              Qt::MouseButtons held) {
            // The local position is worked out anew for every event, because the bar has moved
            // since the last one while the global position is what the pointer really has.
            QMouseEvent e(type, bar->mapFromGlobal(global), global, button, held, {});
            QCoreApplication::sendEvent(bar, &e);
        };
        // Moves by dx in two steps with the button held, as a hand would, so the bar has already
        // moved once when the second step arrives.
        const auto drag = [&](int dx) {
            const QPointF start = bar->mapToGlobal(QPointF(1, 50));
            const QPointF end = start + QPointF(dx, 0);
            send(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
            send(QEvent::MouseMove, start + QPointF(dx / 2, 0), Qt::NoButton, Qt::LeftButton);
            send(QEvent::MouseMove, end, Qt::NoButton, Qt::LeftButton);
            send(QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton);
        };
        // 466 - 100 = 366 for the editor, and the right pane takes what it gave up: 334 + 100 =
        // 434.
        drag(-100);
        QCOMPARE(mmo->width(), 366);
        QCOMPARE(Child<QWidget>(f, "Panel4")->width(), 434);
        drag(-336); // editor would be 30: it snaps shut
        QCOMPARE(mmo->width(), 0);
        QCOMPARE(bar->x(), 0);
        // Far beyond the window, so the limit decides: 30 px for the right pane and 3 px for the
        // bar leave 803 - 33 = 770 for the editor.
        drag(2000); // the right pane keeps 30
        QCOMPARE(mmo->width(), 803 - 33);
        QCOMPARE(Child<QWidget>(f, "Panel4")->width(), 30);
        // Escape ends a drag, keeping the width reached so far.
        {
            // The editor goes from 770 to 720 before Escape. The later move to -150 comes with the
            // button still held, yet must change nothing, as the drag is over.
            const int before = mmo->width();
            const QPointF start = bar->mapToGlobal(QPointF(1, 50));
            send(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
            send(QEvent::MouseMove, start + QPointF(-50, 0), Qt::NoButton, Qt::LeftButton);
            QTest::keyClick(&f, Qt::Key_Escape);
            send(QEvent::MouseMove, start + QPointF(-150, 0), Qt::NoButton, Qt::LeftButton);
            send(QEvent::MouseButtonRelease, start + QPointF(-150, 0), Qt::LeftButton,
                 Qt::NoButton);
            QCOMPARE(mmo->width(), before - 50);
        }
        // The right pane keeps its new width when the window is widened.
        drag(-400);
        // The editor is now 720 - 400 = 320 wide, which leaves 803 - 320 - 3 = 480 for the right
        // pane. This differs from the design's 334, so a resize that went back to the design width
        // would be noticed.
        const int right = Child<QWidget>(f, "Panel4")->width();
        f.resize(903, 565);
        QCOMPARE(Child<QWidget>(f, "Panel4")->width(), right);
    }

    void tabOrder() {
        TMainForm f;
        f.show();
        QApplication::setActiveWindow(&f);
        QVERIFY(QTest::qWaitForWindowActive(&f));
        // Tab passes over disabled controls, and START is disabled until a file is loaded; without
        // this line btnGo would be missing from the list.
        Child<QPushButton>(f, "btnGo")->setEnabled(true);
        QWidget* mmo = Child<QWidget>(f, "mmo");
        mmo->setFocus();
        QStringList seen;
        // Twelve steps go once round the window and end in the editor again. The first Tab is sent
        // to the editor itself, so this also shows that the editor lets Tab move the focus instead
        // of typing it.
        for (int i = 0; i < 12; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            seen << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(seen, QStringList({"edtPath", "edtSearch3", "edtSearch2", "edtSearch1", "radioOR",
                                    "chkCase", "chkIgnoreSpaces", "edtReplace", "chkReverse",
                                    "btnGo", "btnSave", "mmo"}));
        // One step back from the editor has to land on the last control before it, so the order
        // holds in both directions.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QString("btnSave"));
    }

    void errorText_data() {
        // A message gets a closing period depending on its last character. The rows for '!', ')'
        // and '.' get none, while '/', the character right after '.' in ASCII, does, so the period
        // and slash rows mark the border. An empty message stays empty.
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "Stream write error"
                                << "Stream write error.";
        QTest::newRow("period") << "Done."
                                << "Done.";
        QTest::newRow("parenthesis") << "Assertion failure (QuibrelIO, line 9)"
                                     << "Assertion failure (QuibrelIO, line 9)";
        QTest::newRow("exclamation") << "Invalid path!"
                                     << "Invalid path!";
        QTest::newRow("slash") << "a/"
                               << "a/.";
        QTest::newRow("empty") << ""
                               << "";
    }
    void errorText() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(TApplication::ErrorText(
                     std::make_exception_ptr(culvane::Exception(message.toStdString()))),
                 shown);
    }

    void nestedAndSilentErrors() {
        try {
            try {
                // std::throw_with_nested stores the exception being handled inside the new one.
                // The text shown is that of the innermost one, the first cause, and not "outer".
                throw culvane::EFOpenError("inner reason");
            } catch (...) {
                std::throw_with_nested(culvane::Exception("outer"));
            }
        } catch (...) {
            QCOMPARE(TApplication::ErrorText(std::current_exception()), QString("inner reason."));
        }
        // EAbort ends an action without a message. The list compared below holds the write error
        // alone, which confirms that nothing was added here.
        TApplication::ShowException(std::make_exception_ptr(culvane::EAbort()));
        QVERIFY(errors_.isEmpty());
        TApplication::ShowException(std::make_exception_ptr(culvane::EWriteError()));
        QCOMPARE(errors_, QStringList({"Stream write error."}));
    }

    void bannerDecode() {
        const QImage banner = DecodeJpeg(ReadAll(":/assets/banner.jpg"));
        QCOMPARE(banner.size(), QSize(800, 106));
        bool failed = false;
        try {
            // A picture that ends early has to be reported as an error and not returned half
            // filled. Only the start of the message is compared, as the rest gives the particular
            // reason.
            DecodeJpeg(ReadAll(":/assets/banner.jpg").left(3000)); // cut off part way
        } catch (const culvane::Exception& e) {
            failed = QString(e.what()).startsWith("The picture cannot be decoded: ");
        }
        QVERIFY(failed);
        QVERIFY_THROWS_EXCEPTION(culvane::Exception, DecodeJpeg("not a picture"));
        // Centred, cut equally at both sides in the smallest window.
        TMainForm f;
        f.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        f.resize(619, 513);
        auto* logo = Child<TBannerImage>(f, "imgLogo");
        // PictureLeft is negative when the picture is wider than the control. At 619 px, 800 - 619
        // = 181 px are hidden; an odd number cannot be halved, so the sides may differ by 1, as 90
        // and 91 do.
        const int cutLeft = -logo->PictureLeft();
        const int cutRight = 800 - 619 - cutLeft;
        QVERIFY(cutLeft >= 0 && std::abs(cutLeft - cutRight) <= 1);
    }

    // --- Actions

    void typingAPathLoadsTheFileOnceComplete() {
        // The file has LF line ends and the pane shows CR LF, so the comparison also covers the
        // conversion on loading.
        WriteAll(Path("in.txt"), "alpha\nbeta\n");
        auto f = Started();
        auto* path = Child<QLineEdit>(*f, "edtPath");
        QCOMPARE(f->StatusText(), QString("Invalid path!")); // the default text names no file
        path->clear();
        // Every character typed changes the path and is tried at once. The unfinished paths name
        // no file, and only the last character completes one. The file is small enough to load
        // within the key event, so the text can be compared without waiting.
        TypeInto(path, Path("in.txt"));
        QCOMPARE(PaneText(*f), QByteArray("alpha\r\nbeta\r\n"));
        QCOMPARE(f->StatusText(), QString("Invalid path!")); // a load sets no text
        QVERIFY(Child<QPushButton>(*f, "btnGo")->isEnabled());

        // A directory exists but is not a file, so it counts as an invalid path just like a
        // missing name or an empty box.
        path->setText(Path("."));
        QCOMPARE(f->StatusText(), QString("Invalid path!"));
        path->setText("");
        QCOMPARE(f->StatusText(), QString("Invalid path!"));
        QCOMPARE(PaneText(*f), QByteArray("alpha\r\nbeta\r\n")); // an invalid path keeps the text
        // START stays enabled because the text loaded earlier is still in the pane.
        QVERIFY(Child<QPushButton>(*f, "btnGo")->isEnabled());
    }

    // A save written in place that a kill cut short is finished when the window starts, and the
    // status line says so once; with nothing to finish it shows what it always shows (above).
    void aStartFinishesAnInterruptedSave() {
        const std::string target = *dir_ / "target.txt";
        // 3 << 20 is 3 MiB for both texts, large enough that the first piece written leaves the
        // target with a mix of old and new.
        const std::string oldText(3 << 20, 'o'), newText(3 << 20, 'n');
        WriteAll(QString::fromStdString(target), QByteArray::fromStdString(oldText));
        // Both names share one inode, so the new text must later show under both. Replacing the
        // target by a rename would part the two names.
        QVERIFY(::link(target.c_str(), (*dir_ / "second").c_str()) == 0);
        struct stat st {};
        QVERIFY(::stat(target.c_str(), &st) == 0);
        const pid_t child = ::fork();
        if (child == 0) {
            culvane::testing::SystemCallsScope calls;
            g_cutShort = st.st_ino;
            calls.write = &CutShortWrite;
            culvane::SaveStreamToFile(target, [&](const culvane::StreamWrite& w) { w(newText); });
            ::_exit(1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // Status 0 comes from CutShortWrite and means that the save was cut. Status 1 would mean
        // that it ran to its end, and the test would then prove nothing.
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // The target must be incomplete at this point; otherwise the window below would have
        // nothing to finish.
        QVERIFY(ReadAll(QString::fromStdString(target)).toStdString() != newText);

        auto f = Started();
        QCOMPARE(f->StatusText(),
                 "Finished an interrupted save of \"" + QString::fromStdString(target) + "\".");
        QVERIFY(ReadAll(QString::fromStdString(target)).toStdString() == newText);
        QVERIFY(ReadAll(Path("second")).toStdString() == newText);
        // A second window finds nothing left to do, so it shows the usual status text again.
        auto again = Started();
        QCOMPARE(again->StatusText(), QString("Invalid path!"));
    }

    void enterReloadsAndDiscardsEdits() {
        WriteAll(Path("in.txt"), "one\n");
        auto f = Started();
        auto* path = Child<QLineEdit>(*f, "edtPath");
        path->setText(Path("in.txt"));
        auto* mmo = Child<QsciScintilla>(*f, "mmo");
        // The edit follows the loaded line directly, since "one\r\n" ends with a break: the
        // document holds "one\r\nedited".
        mmo->append("edited");
        QCOMPARE(f->Document().GetTextStr(), u"one\r\nedited");
        // Enter reloads with Ctrl or Alt held as well. A new edit goes in before each key, as
        // otherwise the pane would already hold the file's text and a missed reload would not
        // show.
        for (auto mods : {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::ControlModifier),
                          Qt::KeyboardModifiers(Qt::AltModifier)}) {
            mmo->append("x");
            QTest::keyClick(path, Qt::Key_Return, mods);
            QCOMPARE(PaneText(*f), QByteArray("one\r\n"));
        }
        mmo->append("y");
        QTest::keyClick(path, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(PaneText(*f), QByteArray("one\r\n"));
        // A path without a file leaves the pane as it was, and Enter does not change that.
        path->setText(Path("gone.txt"));
        QTest::keyClick(path, Qt::Key_Return);
        QCOMPARE(f->StatusText(), QString("Invalid path!"));
        QCOMPARE(PaneText(*f), QByteArray("one\r\n"));
    }

    void startInEveryMode() {
        // The last line has no line break and a capital A, so the passes below cover both a text
        // without a final break and the case option.
        WriteAll(Path("in.txt"), "a1\nb\na2\nA3");
        auto f = Started();
        f->show();
        QApplication::setActiveWindow(f.get());
        QVERIFY(QTest::qWaitForWindowActive(f.get()));
        Child<QLineEdit>(*f, "edtPath")->setText(Path("in.txt"));
        Child<QLineEdit>(*f, "edtSearch1")->setText("a");
        Child<QLineEdit>(*f, "edtSearch2")->setText("");
        Child<QLineEdit>(*f, "edtSearch3")->setText("");
        auto* replace = Child<QLineEdit>(*f, "edtReplace");
        auto* go = Child<QPushButton>(*f, "btnGo");

        // With an empty replacement the matching lines are dropped. Case is not considered yet, so
        // a1, a2 and A3 all count and only b is left.
        replace->setText("");
        QTest::mouseClick(go, Qt::LeftButton);
        QCOMPARE(PaneText(*f), QByteArray("b\r\n"));
        QCOMPARE(f->StatusText(), QString("Total replacements: 3"));
        QCOMPARE(QApplication::focusWidget()->objectName(), QString("btnSave"));

        // Undo brings back the text from before the pass, in one step.
        auto* mmo = Child<QsciScintilla>(*f, "mmo");
        mmo->undo();
        QCOMPARE(PaneText(*f), QByteArray("a1\r\nb\r\na2\r\nA3"));

        // The special word is recognised in lower case too, so line breaks stand where the
        // matching lines were. The undo after it brings the original text back for the next pass.
        replace->setText("crlf");
        QTest::mouseClick(go, Qt::LeftButton);
        QCOMPARE(PaneText(*f), QByteArray("\r\n\r\nb\r\n\r\n\r\n\r\n"));
        mmo->undo();

        // Reverse keeps only the matching lines, last one first, and leaves the replacement text
        // unused. With chkCase checked A3 no longer matches "a", so the count is 2 and the result
        // is a2, a1.
        Child<QCheckBox>(*f, "chkReverse")->setChecked(true);
        Child<QCheckBox>(*f, "chkCase")->setChecked(true);
        QTest::mouseClick(go, Qt::LeftButton);
        QCOMPARE(PaneText(*f), QByteArray("a2\r\na1\r\n"));
        QCOMPARE(f->StatusText(), QString("Total replacements: 2"));

        Child<QCheckBox>(*f, "chkReverse")->setChecked(false);
        // A pass without a match still reports its count, so the status does not keep the 2 from
        // the pass before.
        Child<QLineEdit>(*f, "edtSearch1")->setText("zzz");
        QTest::mouseClick(go, Qt::LeftButton);
        QCOMPARE(f->StatusText(), QString("Total replacements: 0"));
    }

    // Each pass that changes the text is one step of the pane's undo history: undoing two
    // passes in a row brings back the text from before the first.
    void everyPassIsOneUndoStep() {
        WriteAll(Path("in.txt"), "a1\nb\na2\na3");
        auto f = Started();
        LoadToDropLinesWithA(*f);
        // A reversed pass changes the text each time it runs: the first gives a3, a2, a1 and loses
        // b, the second turns these round to a1, a2, a3. Both therefore leave a step to undo, and
        // only the second undo can bring b back.
        Child<QCheckBox>(*f, "chkReverse")->setChecked(true);
        auto* go = Child<QPushButton>(*f, "btnGo");
        auto* mmo = Child<QsciScintilla>(*f, "mmo");
        QTest::mouseClick(go, Qt::LeftButton);
        QCOMPARE(PaneText(*f), QByteArray("a3\r\na2\r\na1\r\n"));
        QTest::mouseClick(go, Qt::LeftButton);
        QCOMPARE(PaneText(*f), QByteArray("a1\r\na2\r\na3\r\n"));
        mmo->undo();
        QCOMPARE(PaneText(*f), QByteArray("a3\r\na2\r\na1\r\n"));
        mmo->undo();
        QCOMPARE(PaneText(*f), QByteArray("a1\r\nb\r\na2\r\na3"));
    }

    // Redo after undoing a pass brings the pass's result back.
    void redoAfterUndoingAPass() {
        WriteAll(Path("in.txt"), "a1\nb\n");
        auto f = Started();
        LoadToDropLinesWithA(*f);
        auto* mmo = Child<QsciScintilla>(*f, "mmo");
        QTest::mouseClick(Child<QPushButton>(*f, "btnGo"), Qt::LeftButton);
        QCOMPARE(PaneText(*f), QByteArray("b\r\n"));
        mmo->undo();
        QCOMPARE(PaneText(*f), QByteArray("a1\r\nb\r\n"));
        mmo->redo();
        QCOMPARE(PaneText(*f), QByteArray("b\r\n"));
    }

    void saveWritesNextToTheInputInItsEncoding() {
        // A UTF-16 little-endian file: the byte order mark FF FE and then a, LF and b at two bytes
        // each, 8 bytes in all. The length is given because the zero bytes would end a C string,
        // and the literal is split so that the a is not read as part of the hex escape.
        WriteAll(Path("in.txt"), QByteArray("\xFF\xFE"
                                            "a\0\n\0b\0",
                                            8));
        auto f = Started();
        Child<QLineEdit>(*f, "edtPath")->setText(Path("in.txt"));
        Child<QsciScintilla>(*f, "mmo")->append("c");
        QTest::mouseClick(Child<QPushButton>(*f, "btnSave"), Qt::LeftButton);
        // The mark, the byte order and the two-byte characters are kept, and the LF has become CR
        // LF: 2 bytes for the mark plus 5 characters of 2 bytes make 12.
        QCOMPARE(ReadAll(Path("in.txt.txt")), QByteArray("\xFF\xFE"
                                                         "a\0\r\0\n\0b\0c\0",
                                                         12));
        QCOMPARE(f->StatusText(), "Saved as: " + Path("in.txt") + ".txt");
    }

    // A compressed file loads decompressed, on the worker however small it is (its text may
    // be large), and SAVE writes the text uncompressed.
    void aCompressedFileLoadsDecompressed() {
        WriteAll(Path("log"), "keep\nDrop me\n");
        const QString gzip = "gzip -c '" + Path("log") + "' > '" + Path("log.gz") + "'";
        // Needs a shell and gzip on the machine that runs the tests; the single quotes keep a path
        // with spaces in one piece.
        QCOMPARE(std::system(gzip.toStdString().c_str()), 0);
        auto f = Started();
        Child<QLineEdit>(*f, "edtPath")->setText(Path("log.gz"));
        // Checked without waiting: the file is tiny and the default limit applies, yet the load is
        // already a running task.
        QVERIFY(f->TaskRunning());
        QTRY_COMPARE(PaneText(*f), QByteArray("keep\r\nDrop me\r\n"));
        QTRY_VERIFY(!f->TaskRunning());
        QTest::mouseClick(Child<QPushButton>(*f, "btnSave"), Qt::LeftButton);
        QTRY_COMPARE(ReadAll(Path("log.gz.txt")), QByteArray("keep\r\nDrop me\r\n"));
        QCOMPARE(errors_, QStringList());
    }

    void saveBeforeAnyLoadWritesTheIntro() {
        auto f = Started();
        QTest::mouseClick(Child<QPushButton>(*f, "btnSave"), Qt::LeftButton);
        // The default text of the path box ends in three dots and SAVE adds ".txt", which gives
        // four dots in a row. The name is relative, so the file lands in the directory that init()
        // made current.
        const QString name = "Full path to the file you want to load....txt";
        QCOMPARE(f->StatusText(), "Saved as: " + name);
        const QByteArray saved = ReadAll(Path(name));
        QVERIFY(saved.startsWith("\r\n" + QByteArray(44, ' ') + "-=[ CULVANE ]=-\r\n"));
        QVERIFY(saved.endsWith("\r\n"));
    }

    void saveIntoAMissingFolderShowsTheError() {
        auto f = Started();
        // The load finds no file, which sets the status text, and SAVE then fails on the missing
        // folder. The failed save shows its own message and leaves the status text alone.
        Child<QLineEdit>(*f, "edtPath")->setText(Path("nofolder/x"));
        QTest::mouseClick(Child<QPushButton>(*f, "btnSave"), Qt::LeftButton);
        QCOMPARE(errors_, QStringList({"Cannot create file \"" + Path("nofolder/x.txt") +
                                       "\". No such file or directory."}));
        QCOMPARE(f->StatusText(), QString("Invalid path!"));
    }

    void aFailedLoadEmptiesThePaneAndLeavesStartDisabled() {
        auto f = Started();
        // Exists as a file but cannot be read, whoever runs the test.
        TApplication::Guarded([&] { Child<QLineEdit>(*f, "edtPath")->setText("/proc/self/mem"); });
        QCOMPARE(errors_, QStringList({"Stream read error."}));
        // A file that cannot be read empties the pane, unlike a path that names no file, which
        // keeps the old text. START is disabled along with it.
        QCOMPARE(PaneText(*f), QByteArray());
        QVERIFY(!Child<QPushButton>(*f, "btnGo")->isEnabled());
        QCOMPARE(f->StatusText(), QString("Invalid path!"));
    }

    void bannerOpensTheMakersPage() {
        TMainForm f;
        // Other tests may have counted before this one, so the count starts again here.
        g_opens = 0;
        QTest::mouseClick(Child<QWidget>(f, "imgLogo"), Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(g_opens, 1);
        // The click lands near the right end of the label, which is 803 px wide, so the whole
        // strip reacts and not just the text.
        QTest::mouseClick(Child<QWidget>(f, "InternetLabel"), Qt::LeftButton, {}, QPoint(780, 20));
        QCOMPARE(g_opens, 2);
    }

    void droppingAFileLoadsIt() {
        WriteAll(Path("dropped.txt"), "d\n");
        TMainForm f;
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(Path("dropped.txt"))});
        // In a real drag Qt delivers the drop only if the enter event was accepted, so both are
        // sent and the first one's answer is checked. The dropped path goes into edtPath, which
        // loads it just as typing would.
        QDragEnterEvent enter(QPoint(10, 300), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(&f, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 300), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(&f, &drop);
        QCOMPARE(Child<QLineEdit>(f, "edtPath")->text(), Path("dropped.txt"));
        QCOMPARE(PaneText(f), QByteArray("d\r\n"));
    }

    // Whatever state the window is in, the bounds saved are those of its normal state.
    void savedBoundsFollowTheWindowState_data() {
        QTest::addColumn<QList<int>>("states");
        QTest::newRow("normal") << QList<int>{};
        QTest::newRow("minimised") << QList<int>{Qt::WindowMinimized};
        QTest::newRow("maximised") << QList<int>{Qt::WindowMaximized};
        QTest::newRow("maximised, then minimised")
            << QList<int>{Qt::WindowMaximized, Qt::WindowMinimized};
        QTest::newRow("full screen") << QList<int>{Qt::WindowFullScreen};
    }
    void savedBoundsFollowTheWindowState() {
        QFETCH(QList<int>, states);
        TMainForm f;
        f.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f));
        // Set after the window is shown, so that the platform window takes these bounds as well.
        // setGeometry() gives the inner area, while the bounds compared below include the frame.
        f.setGeometry(100, 120, 700, 580);
        const QRect normal = f.frameGeometry();
        QCOMPARE(normal, f.windowHandle()->frameGeometry());
        culvane::SettingsWindow& w = f;
        const auto saved = [&] {
            const auto b = w.SavedBounds();
            return QRect(b.left, b.top, b.width, b.height);
        };
        QCOMPARE(saved(), normal);
        // The states are entered one after the other in the same window. In the row with two, the
        // window is minimised out of the maximised state, and the bounds from before both still
        // have to come back.
        for (int state : states) {
            f.setWindowState(Qt::WindowState(state));
            // The active flag can come and go by itself, so it is masked out of the comparison.
            QTRY_COMPARE(f.windowState() & ~Qt::WindowActive, Qt::WindowStates(state));
            QTRY_COMPARE(f.geometry(), f.windowHandle()->geometry()); // the new bounds arrived
            QCOMPARE(saved(), normal);
        }
        // Closing hides the window before its destructor writes the settings, so the bounds have
        // to be right for a hidden window too.
        f.hide();
        QCOMPARE(saved(), normal);
    }

    // The outer bounds saved at close are the outer bounds of the next run: the frame is counted
    // when the stored size is applied, when the window is centred and when the bounds are saved.
    void closeAndReopenGivesTheSameWindow_data() {
        QTest::addColumn<QList<int>>("states");
        QTest::newRow("closed normal") << QList<int>{};
        QTest::newRow("closed maximised") << QList<int>{Qt::WindowMaximized};
        QTest::newRow("closed minimised") << QList<int>{Qt::WindowMinimized};
    }
    void closeAndReopenGivesTheSameWindow() {
        QFETCH(QList<int>, states);
        // The stored position lies partly off the screen and is not used; the window is centred by
        // its stored size. In an area 1000 px wide that starts at 0, left would be (1000 - 760) /
        // 2 = 120.
        StoreSettings("[WindowState]\nleft=-30\ntop=-40\nwidth=760\nheight=600\n");
        const QRect wa = QGuiApplication::primaryScreen()->availableGeometry();
        const QRect centred(std::max(0, wa.left() + (wa.width() - 760) / 2),
                            std::max(0, wa.top() + (wa.height() - 600) / 2), 760, 600);
        // From the second run on, each window starts from what the one before it wrote. If the
        // frame were left out in one place, the error would change the size or position in the
        // file and show up here.
        for (int run = 0; run < 3; ++run) {
            auto f = Started();
            f->show();
            QVERIFY(QTest::qWaitForWindowExposed(f.get()));
            // A window closed maximised or minimised opens in its normal state, with the normal
            // bounds.
            QVERIFY(!(f->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized)));
            QCOMPARE(f->windowHandle()->frameGeometry(), centred);
            for (int state : states) {
                f->setWindowState(Qt::WindowState(state));
                QTRY_COMPARE(f->windowState() & ~Qt::WindowActive, Qt::WindowStates(state));
                QTRY_COMPARE(f->geometry(), f->windowHandle()->geometry());
            }
            f->close();
            f.reset(); // writes the settings
            const QByteArray ini = ReadAll(SettingsFile());
            // The line break is part of the search, so width=760 is not found in a longer number
            // such as width=7600.
            for (const QByteArray& key : {"left=" + QByteArray::number(centred.left()),
                                          "top=" + QByteArray::number(centred.top()),
                                          QByteArray("width=760"), QByteArray("height=600")})
                QVERIFY2(ini.contains(key + "\n"), key + " in " + ini);
        }
    }

    // --- Tasks on the worker thread

    void aLoadOnTheWorkerShowsProgressAndEscapeStopsIt() {
        WorkerTasks worker;
        // 200 reads of 64 bytes with 20 ms each take at least 4 s, which leaves time for all the
        // checks made while the load runs.
        WriteAll(Path("big.txt"), QByteArray(64 * 200, 'x')); // 200 slow reads
        auto f = Started(kEveryTaskOnTheWorker);
        QVERIFY(ShownActive(*f));
        Child<QLineEdit>(*f, "edtPath")->setText(Path("big.txt"));
        QVERIFY(f->TaskRunning());
        QCOMPARE(PaneText(*f), QByteArray()); // emptied at once, filled when complete
        auto* bar = Child<QProgressBar>(*f, "Progress");
        QTRY_VERIFY(bar->isVisible());
        QTRY_VERIFY(bar->value() > 0);
        QCOMPARE(bar->text(), QString::number(bar->value()) + "%");
        QCOMPARE(f->StatusText(), QString("Invalid path!")); // the status text stays

        // Controls that would conflict with the load do nothing meanwhile.
        QTest::mouseClick(Child<QPushButton>(*f, "btnSave"), Qt::LeftButton);
        QVERIFY(!QFile::exists(Path("big.txt.txt")));
        auto* mmo = Child<QsciScintilla>(*f, "mmo");
        QTest::keyClicks(mmo, "typed");
        QCOMPARE(PaneText(*f), QByteArray());

        QTest::keyClick(Child<QLineEdit>(*f, "edtPath"), Qt::Key_Escape);
        // Checked without waiting: the task no longer counts as running as soon as the key event
        // returns.
        QVERIFY(!f->TaskRunning());
        QVERIFY(!bar->isVisible());
        QCOMPARE(PaneText(*f), QByteArray());
        // A stopped load leaves the pane empty and START disabled, like a failed one, but shows no
        // message.
        QVERIFY(!Child<QPushButton>(*f, "btnGo")->isEnabled());
        QCOMPARE(errors_, QStringList());
        QCOMPARE(f->StatusText(), QString("Invalid path!"));
        QTest::keyClicks(mmo, "typed"); // editable again
        QCOMPARE(PaneText(*f), QByteArray("typed"));
    }

    // Esc answers at once even while the load is inside a step that cannot be stopped (making
    // a gigabyte document's room takes about a second); that load ends on its own later.
    void escapeDoesNotWaitForTheLoadsStepToEnd() {
        WorkerTasks worker;
        WriteAll(Path("big.txt"), QByteArray(64 * 20, 'x'));
        // Set before the load starts, so that its first read already waits.
        g_holdReads = true;
        worker.calls.read = &HeldRead;
        auto f = Started(kEveryTaskOnTheWorker);
        QVERIFY(ShownActive(*f));
        Child<QLineEdit>(*f, "edtPath")->setText(Path("big.txt"));
        QTRY_VERIFY(g_readHeld);
        QTest::keyClick(Child<QLineEdit>(*f, "edtPath"), Qt::Key_Escape);
        // Taken before the read is let go. If Escape had waited for the worker, the read would
        // have left HeldRead by its time limit, and the flag would be false.
        const bool answeredWhileHeld = g_readHeld;
        // Comes before the checks because a failing QVERIFY leaves the test at once, and the
        // worker would then stay in the read until its time limit.
        g_holdReads = false;
        QVERIFY(answeredWhileHeld);
        QVERIFY(!f->TaskRunning());
        QCOMPARE(PaneText(*f), QByteArray());
        QVERIFY(!Child<QPushButton>(*f, "btnGo")->isEnabled());

        // The next load runs as usual, and the one left ends without a trace.
        worker.calls.read = &SlowRead;
        g_slow = false;
        // Setting the same text again changes nothing and starts no load, so the path is first
        // made to name no file.
        Child<QLineEdit>(*f, "edtPath")->setText(Path("big.txt") + " ");
        Child<QLineEdit>(*f, "edtPath")->setText(Path("big.txt"));
        QTRY_VERIFY(!f->TaskRunning());
        QCOMPARE(PaneText(*f), QByteArray(64 * 20, 'x'));
        QCOMPARE(errors_, QStringList());
    }

    void aKeystrokeDuringALoadLoadsTheNewPath() {
        WorkerTasks worker;
        WriteAll(Path("a.txt"), QByteArray(64 * 200, 'a'));
        WriteAll(Path("a.txt2"), "second\n");
        auto f = Started(kEveryTaskOnTheWorker);
        auto* path = Child<QLineEdit>(*f, "edtPath");
        path->setText(Path("a.txt"));
        QVERIFY(f->TaskRunning());
        // The key turns a.txt into a.txt2 while the first load still has most of its 200 pieces to
        // read. That load is dropped without a message, and only the second file's text reaches
        // the pane.
        QTest::keyClicks(path, "2");
        QVERIFY(f->TaskRunning());
        QTRY_VERIFY(!f->TaskRunning());
        QCOMPARE(PaneText(*f), QByteArray("second\r\n"));
        QVERIFY(Child<QPushButton>(*f, "btnGo")->isEnabled());
        QCOMPARE(errors_, QStringList());
    }

    void aLoadFailingOnTheWorkerShowsTheError() {
        WorkerTasks worker;
        // Set after WorkerTasks, whose constructor clears it. The file takes four pieces, so the
        // failure comes after part of it has been read.
        g_failLaterReads = true;
        WriteAll(Path("in.txt"), QByteArray(64 * 4, 'x'));
        auto f = Started(kEveryTaskOnTheWorker);
        // No Guarded is needed here: the error arises on the worker and is shown once the main
        // thread learns of it, not thrown out of setText().
        Child<QLineEdit>(*f, "edtPath")->setText(Path("in.txt"));
        QTRY_VERIFY(!f->TaskRunning());
        QCOMPARE(errors_, QStringList({"Stream read error."}));
        QCOMPARE(PaneText(*f), QByteArray());
        QVERIFY(!Child<QPushButton>(*f, "btnGo")->isEnabled());
    }

    void closingDuringATaskStopsItAndStillWritesTheSettings() {
        WorkerTasks worker;
        WriteAll(Path("big.txt"), QByteArray(64 * 200, 'x'));
        {
            auto f = Started(kEveryTaskOnTheWorker);
            Child<QLineEdit>(*f, "edtPath")->setText(Path("big.txt"));
            QVERIFY(f->TaskRunning());
        }
        // The path is stored although its load did not finish, so the next start will try it
        // again.
        QVERIFY(ReadAll(SettingsFile()).contains("Path=" + Path("big.txt").toUtf8() + "\n"));

        // A save stopped by the close leaves its target as it was, and no file beside it.
        WriteAll(Path("big.txt.txt"), "old");
        // The load may run at full speed; the delay is switched on again just before SAVE, so that
        // only the save is still running when the window goes.
        g_slow = false;
        {
            auto f = Started(kEveryTaskOnTheWorker);
            Child<QLineEdit>(*f, "edtPath")->setText(Path("big.txt"));
            QTRY_VERIFY(!f->TaskRunning());
            g_slow = true;
            QTest::mouseClick(Child<QPushButton>(*f, "btnSave"), Qt::LeftButton);
            QVERIFY(f->TaskRunning());
            QVERIFY(Child<QLineEdit>(*f, "edtPath")->isReadOnly()); // the path box waits
        }
        QCOMPARE(ReadAll(Path("big.txt.txt")), QByteArray("old"));
        // Lists files only, so the config folder is left out. Anything else beside the two would
        // be left over from the stopped save.
        QCOMPARE(QDir(QString::fromStdString(dir_->Path())).entryList(QDir::Files),
                 QStringList({"big.txt", "big.txt.txt"}));
        QCOMPARE(errors_, QStringList());
    }

    // A close that comes while a save makes its output durable (after the last piece has been
    // written) stops the save too: the target keeps its old content.
    void closingWhileASaveIsBeingSyncedLeavesTheTarget() {
        WorkerTasks worker;
        g_slow = false;
        WriteAll(Path("big.txt"), QByteArray(64 * 200, 'x'));
        WriteAll(Path("big.txt.txt"), "old");
        // Static, so that the lambda below can use it without a capture; only a lambda without
        // captures converts to a plain function pointer. A static keeps its value between runs,
        // hence the reset after it.
        static std::atomic<bool> syncing{false};
        syncing = false;
        worker.calls.fsync = [](int fd) {
            syncing = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the close comes now
            return ::fsync(fd);
        };
        {
            auto f = Started(kEveryTaskOnTheWorker);
            Child<QLineEdit>(*f, "edtPath")->setText(Path("big.txt"));
            QTRY_VERIFY(!f->TaskRunning());
            QTest::mouseClick(Child<QPushButton>(*f, "btnSave"), Qt::LeftButton);
            QVERIFY(f->TaskRunning());
            // Waits until the worker is inside fsync. The window is then destroyed at the end of
            // this block, within the 300 ms that the call still takes.
            QTRY_VERIFY(syncing);
        }
        QCOMPARE(ReadAll(Path("big.txt.txt")), QByteArray("old"));
        QCOMPARE(errors_, QStringList());
    }

    void undoAfterAStartOnTheWorker() {
        WorkerTasks worker;
        g_slow = false;
        WriteAll(Path("in.txt"), "a1\nb\na2\n");
        auto f = Started(kEveryTaskOnTheWorker);
        QVERIFY(ShownActive(*f));
        Child<QLineEdit>(*f, "edtPath")->setText(Path("in.txt"));
        QTRY_VERIFY(!f->TaskRunning());
        auto* mmo = Child<QsciScintilla>(*f, "mmo");
        // The cursor stands at the start of the text after a load, so the 0 goes before a1. This
        // edit is the oldest step in the history and has to outlive the pass made on the worker.
        QTest::keyClicks(mmo, "0"); // an edit made before START
        QCOMPARE(PaneText(*f), QByteArray("0a1\r\nb\r\na2\r\n"));
        Child<QLineEdit>(*f, "edtSearch1")->setText("a");
        Child<QLineEdit>(*f, "edtSearch2")->setText("");
        Child<QLineEdit>(*f, "edtSearch3")->setText("");
        Child<QLineEdit>(*f, "edtReplace")->setText("");
        QTest::mouseClick(Child<QPushButton>(*f, "btnGo"), Qt::LeftButton);
        QVERIFY(f->TaskRunning());
        // The pane is locked while the pass runs, so that no typing gets lost when its text is
        // replaced by the result.
        QVERIFY(mmo->isReadOnly());
        QTRY_VERIFY(!f->TaskRunning());
        QCOMPARE(PaneText(*f), QByteArray("b\r\n"));
        QCOMPARE(f->StatusText(), QString("Total replacements: 2"));
        QCOMPARE(QApplication::focusWidget()->objectName(), QString("btnSave"));

        // Edits typed after START undo first; then the text from before START comes back in
        // one step, and then the edits made before it.
        mmo->setFocus();
        QTest::keyClick(mmo, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(mmo, Qt::Key_Return); // the new document ends lines with CR LF too
        QTest::keyClicks(mmo, "c");
        QCOMPARE(PaneText(*f), QByteArray("b\r\n\r\nc"));
        QTest::keyClick(mmo, Qt::Key_Z, Qt::ControlModifier); // typing is one step
        QCOMPARE(PaneText(*f), QByteArray("b\r\n"));
        // Undoes the whole pass: both dropped lines return together, and the 0 typed before it is
        // still there.
        QTest::keyClick(mmo, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(PaneText(*f), QByteArray("0a1\r\nb\r\na2\r\n"));
        QTest::keyClick(mmo, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(PaneText(*f), QByteArray("a1\r\nb\r\na2\r\n"));

        // SAVE on the worker writes the pane's text.
        QTest::mouseClick(Child<QPushButton>(*f, "btnSave"), Qt::LeftButton);
        QTRY_VERIFY(!f->TaskRunning());
        QCOMPARE(ReadAll(Path("in.txt.txt")), QByteArray("a1\r\nb\r\na2\r\n"));
        QCOMPARE(f->StatusText(), "Saved as: " + Path("in.txt") + ".txt");
    }

    // --- Settings

    // The smallest window is 619 wide outside, its frame counted, and as high as every control
    // needs; a smaller stored size gives that window, and it is stored back as it is.
    void theSmallestWindowCountsTheFrame() {
        // Both stored values are below the minimum. The width of 619 counts the frame, while 562
        // is the height inside it, so the height written back is that of the frame as a whole.
        StoreSettings("[WindowState]\nwidth=400\nheight=100\n");
        auto f = Started();
        f->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.get()));
        const QRect frame = f->windowHandle()->frameGeometry();
        QCOMPARE(frame.width(), 619);
        QCOMPARE(f->height(), 562);
        f.reset();
        const QByteArray ini = ReadAll(SettingsFile());
        QVERIFY2(ini.contains("width=619\nheight=" + QByteArray::number(frame.height()) + "\n"),
                 ini);
    }

    void firstRunAndClose() {
        {
            auto f = Started();
            QCOMPARE(f->StatusText(), QString("Invalid path!"));
            // The boxes hold the sample texts used when a setting is missing, not the design text
            // "INI".
            QCOMPARE(Child<QLineEdit>(*f, "edtSearch3")->text(), QString("OR   third word"));
            // The stored 550 is below the lowest height that shows every control.
            QCOMPARE(f->frameGeometry().size(), QSize(750, 562));
            QCOMPARE(f->Document().GetCount(), std::size_t(16));
        }
        const QByteArray ini = ReadAll(SettingsFile());
        // For left and top only the key is looked for, as their values depend on the screen.
        for (const char* key :
             {"left=", "top=", "width=750", "height=562", "Path=Full path", "SearchStr1=First word",
              "SearchStr2=Second word", "SearchStr3=OR   third word",
              "ReplaceStr=replacement text here", "IgnoreSpaces=1", "CaseSensitiv=0"})
            QVERIFY2(ini.contains(key), key);
    }

    void storedSettingsComeBack() {
        WriteAll(Path("in.txt"), "x\n");
        // Numbers may be given in hexadecimal: 0x320 is 3 * 256 + 2 * 16 = 800. The height of 100
        // is raised to 562. SearchStr2 is stored empty and stays empty, while SearchStr3 is
        // missing and gets its sample text.
        StoreSettings("[WindowState]\nleft=300\ntop=200\nwidth=0x320\nheight=100\n[User]\nPath=" +
                      Path("in.txt").toUtf8() +
                      "\nSearchStr1=w\nSearchStr2=\nIgnoreSpaces=yes\nCaseSensitiv=1\n");
        auto f = Started();
        QCOMPARE(PaneText(*f), QByteArray("x\r\n")); // loaded before the window shows
        QVERIFY(Child<QPushButton>(*f, "btnGo")->isEnabled());
        QCOMPARE(f->StatusText(), QString("Visit Orvello's two web sites for more free software."));
        QCOMPARE(f->size(), QSize(800, 562));
        QCOMPARE(Child<QLineEdit>(*f, "edtSearch1")->text(), QString("w"));
        QCOMPARE(Child<QLineEdit>(*f, "edtSearch2")->text(), QString(""));
        QCOMPARE(Child<QLineEdit>(*f, "edtSearch3")->text(), QString("OR   third word"));
        QVERIFY(Child<QCheckBox>(*f, "chkIgnoreSpaces")->isChecked());
        QVERIFY(Child<QCheckBox>(*f, "chkCase")->isChecked());
        QVERIFY(Child<QRadioButton>(*f, "radioOR")->isChecked());
        f->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.get()));
        // Centred in the available area, whatever left and top were stored.
        const QRect wa = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(f->frameGeometry().left(), std::max(0, wa.left() + (wa.width() - 800) / 2));
    }

    void storedINIRunsNoLoad() {
        // "INI" is already in the box by design, so setting it changes nothing and no load is
        // tried; the status keeps its start text. The lower-case "ini" below does differ, is taken
        // as a path and found invalid.
        StoreSettings("[User]\nPath=INI\n");
        auto f = Started();
        QCOMPARE(f->StatusText(), QString("Visit Orvello's two web sites for more free software."));
        QVERIFY(!Child<QPushButton>(*f, "btnGo")->isEnabled());
        StoreSettings("[User]\nPath=ini\n");
        auto g = Started();
        QCOMPARE(g->StatusText(), QString("Invalid path!"));
    }

    void aLoadErrorAtStartKeepsTheLaterBoxes() {
        // The path is applied before the search words and options. Its load fails, and the error
        // ends the set-up there, so the later boxes keep their design state although the file has
        // values for them.
        StoreSettings("[User]\nPath=/proc/self/mem\nSearchStr1=w\nCaseSensitiv=1\n");
        auto f = Started();
        QCOMPARE(errors_, QStringList({"Stream read error."}));
        QCOMPARE(Child<QLineEdit>(*f, "edtSearch1")->text(), QString("INI"));
        QVERIFY(!Child<QCheckBox>(*f, "chkCase")->isChecked());
    }

    // The options START would use are told once, a pause after the last change, and what
    // says nothing can match agrees with the filter pass on every text.
    void theLiveOptionsFollowThePanelAfterAPause() {
        TMainForm f;
        QSignalSpy told(f.LiveOptions(), &TLiveOptions::changed);
        // Three edits and a change of mode follow each other within one pause. They lead to a
        // single signal, which carries the final state.
        for (const char* typed : {"e", "er", "err"})
            Child<QLineEdit>(f, "edtSearch1")->setText(typed);
        Child<QRadioButton>(f, "radioAND")->setChecked(true);
        QVERIFY(told.wait());
        QCOMPARE(told.size(), 1);
        QCOMPARE(f.LiveOptions()->Current(), f.PanelOptions());
        QCOMPARE(f.LiveOptions()->Current().FirstWord, u"err");
        QCOMPARE(f.LiveOptions()->Current().Mode, culvane::mmAnd);
        // Waits twice the length of the pause, so a second signal set off by one of the earlier
        // changes would be caught.
        QVERIFY(!told.wait(2 * TLiveOptions::kPauseMs)); // nothing changed since

        // Has lines that start with spaces, an empty line and one line holding both "err" and "b",
        // so that the last case, which asks for both words, has something to find.
        const std::u16string text = u"err a\r\n  b err\r\nc\r\n\r\nerr";
        struct {
            std::u16string first, second, start;
            bool both;
        } cases[] = {{u"", u"", u"", false},  {u"", u"", u"", true},     {u"err", u"", u"", true},
                     {u"", u"b", u"", true},  {u"err", u"", u"b", true}, {u"err", u"", u"", false},
                     {u"", u"", u"c", false}, {u"err", u"b", u"", true}};
        for (const auto& c : cases) {
            const culvane::SearchOptions options = culvane::MakeSearchOptions(
                culvane::SearchControls<std::u16string>{.first = c.first,
                                                        .second = c.second,
                                                        .start = c.start,
                                                        .ignoreSpaces = true,
                                                        .bothWords = c.both});
            // A fresh buffer for each case, because a pass changes the text it works on.
            culvane::LineBuffer buffer;
            buffer.SetTextStr(text);
            // NothingToMatch gives an explanation when the options cannot match and an empty text
            // otherwise. A pass that counts 0 must go with an explanation, and one that counts
            // more must go without.
            const bool none = !TLiveOptions::NothingToMatch(options).isEmpty();
            QCOMPARE(culvane::FilterPass(buffer, options) == 0, none);
        }
    }

    void anUnwritableSettingsFileIsReportedAtClose() {
        StoreSettings("[User]\nPath=INI\n");
        // The window can still read its settings but not write them back. The failure shows up
        // when the window is destroyed, as a message, and the old content has to survive.
        QFile::setPermissions(SettingsFile(), QFileDevice::ReadOwner);
        { auto f = Started(); }
        QCOMPARE(errors_, QStringList({"Unable to write to " + SettingsFile() + "."}));
        QCOMPARE(ReadAll(SettingsFile()), QByteArray("[User]\nPath=INI\n"));
    }
};

int main(int argc, char** argv) {
    MainFormTest test;
    // Errors go to the test object, not to a message box that would wait for a click. The test is
    // made before the application so that it outlives the handler that refers to it; its members
    // must therefore need no QApplication.
    TApplication app(argc, argv, [&test](const QString& text) { test.ErrorShown(text); });
    // The result is the number of failed tests, so the process ends with 0 only if all passed.
    return QTest::qExec(&test, argc, argv);
}

#include "MainFormTest.moc"
