// The main window with texts shown read-only from their files (a threshold of one byte puts
// every file there): the same lines and the same saved bytes as the pane, undo and redo of
// passes, stops, files changed while shown, a copy of all while the file is indexed, the
// long-line route and the threshold setting.
#include "app/Application.h"
#include "app/FormMain.h"
#include "app/tests/TestFiles.h"
#include "app/tests/WindowTest.h"
#include "base/Utf.h"
#include "testsupport/Descriptors.h"
#include "testsupport/SystemCallsStandIn.h"
#include "widgets/FileView.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <Qsci/qsciscintilla.h>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <dlfcn.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The descriptors this process has open: a staged result that is let go closes its own.
using culvane::testing::OpenDescriptors;

// Test seam: slow reads and writes, so that a task is still running when the test acts.
std::atomic<bool> g_slow{false};
long SlowRead(int fd, void* data, unsigned long size) {
    if (g_slow) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return ::read(fd, data, size);
}
long SlowWrite(int fd, const void* data, unsigned long size) {
    if (g_slow) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return ::write(fd, data, size);
}

constexpr std::uint64_t kEveryTaskOnTheWorker = 0;

// Test seam: while set, a write to an unnamed file (a staged text) that holds 3 MiB or more
// waits, so that a decompression is held part way while the test looks at what is shown.
std::atomic<bool> g_holdStaging{false};
// Holds staging while it lives (and lets it go on however a test ends).
struct HoldStaging {
    HoldStaging() { g_holdStaging = true; }
    ~HoldStaging() { g_holdStaging = false; }
};
long HeldWrite(int fd, const void* data, unsigned long size) {
    struct stat st {};
    while (g_holdStaging && ::fstat(fd, &st) == 0 && st.st_nlink == 0 && st.st_size >= (3 << 20))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return ::write(fd, data, size);
}

// Test seam: while set, every positional read takes at most 64 KiB and waits 5 ms first, as
// from a slow disk, so that a shown file's index is still being built when the test acts.
std::atomic<bool> g_slowPread{false};

} // namespace

extern "C" ssize_t pread(int fd, void* data, std::size_t size, off_t offset) {
    using Pread = ssize_t (*)(int, void*, std::size_t, off_t);
    static const auto real = reinterpret_cast<Pread>(dlsym(RTLD_NEXT, "pread"));
    if (g_slowPread) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        size = std::min<std::size_t>(size, 65536);
    }
    return real(fd, data, size, offset);
}

namespace {

struct Pass {
    const char* first;
    const char* replacement;
    bool reverse;
};

} // namespace

class FileViewFormTest : public WindowTest {
    Q_OBJECT

    std::unique_ptr<TMainForm> Started(std::uint64_t threshold,
                                       std::uint64_t inlineTaskBytes = 1 << 20) {
        auto f = std::make_unique<TMainForm>(nullptr, inlineTaskBytes);
        TApplication::Guarded([&] { f->FormCreate(); });
        f->SetFileViewThreshold(threshold);
        // The path stored by the window before names no file now: the next one set loads.
        Child<QLineEdit>(*f, "edtPath")->setText("");
        return f;
    }
    static void SetWords(TMainForm& f, const Pass& p) {
        Child<QLineEdit>(f, "edtSearch1")->setText(p.first);
        Child<QLineEdit>(f, "edtSearch2")->setText("");
        Child<QLineEdit>(f, "edtSearch3")->setText("");
        Child<QLineEdit>(f, "edtReplace")->setText(p.replacement);
        Child<QCheckBox>(f, "chkReverse")->setChecked(p.reverse);
    }
    static void Start(TMainForm& f) {
        QTest::mouseClick(Child<QPushButton>(f, "btnGo"), Qt::LeftButton);
        QTRY_VERIFY(!f.TaskRunning());
    }
    static void Save(TMainForm& f) {
        QTest::mouseClick(Child<QPushButton>(f, "btnSave"), Qt::LeftButton);
        QTRY_VERIFY(!f.TaskRunning());
    }
    static bool ViewShown(TMainForm& f) {
        return !Child<TFileView>(f, "FileView")->isHidden() &&
               Child<QsciScintilla>(f, "mmo")->isHidden();
    }
    // The document's lines as the pane holds them, joined by LF: what the view shows.
    static QString DocumentLines(TMainForm& f) {
        const std::u16string text = f.Document().GetTextStr();
        return QString::fromStdU16String(text).replace("\r\n", "\n");
    }
    // Writes content to name, compressed with gzip when asked; gives the path to load.
    QString Written(const QString& name, const QByteArray& content, bool gzipped) {
        WriteAll(Path(name), content);
        if (!gzipped) return Path(name);
        const QString gzip = "gzip -c '" + Path(name) + "' > '" + Path(name) + ".gz'";
        if (std::system(gzip.toStdString().c_str()) != 0) qFatal("gzip failed");
        return Path(name) + ".gz";
    }
    // Loads in.txt (or in.txt.gz, gzipped) with a threshold, runs passes and saves; gives the
    // saved bytes.
    QByteArray LoadPassSave(std::uint64_t threshold, const QByteArray& content,
                            const std::vector<Pass>& passes, std::uint64_t inlineTaskBytes,
                            bool gzipped = false) {
        const QString path = Written("in.txt", content, gzipped);
        QFile::remove(path + ".txt");
        auto f = Started(threshold, inlineTaskBytes);
        Child<QLineEdit>(*f, "edtPath")->setText(path);
        if (!QTest::qWaitFor([&] { return !f->TaskRunning(); })) return "<load not ended>";
        if (ViewShown(*f) != (threshold > 0)) return "<wrong kind>";
        for (const Pass& p : passes) {
            SetWords(*f, p);
            Start(*f);
        }
        Save(*f);
        return ReadAll(path + ".txt");
    }

private slots:
    // The same bytes through the view as through the pane, for texts of every encoding and
    // line end, inline and on the worker.
    void theViewSavesThePanesBytes_data() {
        QTest::addColumn<QByteArray>("content");
        const QByteArray body("ab\r\ncd\ref\ngh\n\r\r\n\xC3\xA9x\xFF\xED\xA0\x80\0A a b\r", 28);
        QTest::newRow("UTF-8 and malformed bytes") << body;
        QTest::newRow("UTF-8 signature") << QByteArray("\xEF\xBB\xBF") + body;
        QTest::newRow("UTF-16 LE") << QByteArray("\xFF\xFE"
                                                 "a\0\r\0\n\0\x3D\xD8\x00\xDE\n\0\x00\xD8"
                                                 "b\0\r\0A\0",
                                                 22);
        QTest::newRow("UTF-16 BE") << QByteArray("\xFE\xFF\0a\0\n\xD8\x3D\xDE\x00\0\r\0b", 14);
        QTest::newRow("lone LF") << QByteArray("a1\nb\na2\n");
        QTest::newRow("long line") << QByteArray(300000, 'a') + "\nb\n" + QByteArray(70000, 'c');
    }
    void theViewSavesThePanesBytes() {
        QFETCH(QByteArray, content);
        const std::vector<std::vector<Pass>> chains = {
            {}, {{"a", "", false}}, {{"a", "CRLF", false}, {"b", "x", false}}, {{"a", "", true}}};
        for (const auto& chain : chains)
            for (std::uint64_t inlineBytes : {std::uint64_t(1) << 20, kEveryTaskOnTheWorker}) {
                const QByteArray pane = LoadPassSave(0, content, chain, inlineBytes);
                const QByteArray view = LoadPassSave(1, content, chain, inlineBytes);
                QCOMPARE(view, pane);
                // A compressed text goes to the view by the same rule, from its staged text.
                const QByteArray packed = LoadPassSave(1, content, chain, inlineBytes, true);
                QCOMPARE(packed, pane);
            }
        QCOMPARE(errors_, QStringList());
    }

    // A pass's result that begins with the bytes of a signature (an 8-bit text's first line
    // deleted) is read by the next pass as the text it is, as the pane holds it.
    void aChainOfPassesGivesThePanesBytes_data() {
        QTest::addColumn<QByteArray>("content");
        for (const QByteArray& signature :
             {QByteArray("\xFF\xFE"), QByteArray("\xFE\xFF"), QByteArray("\xEF\xBB\xBF")})
            QTest::newRow(signature.toHex().constData())
                << "first warning\n" + signature + "beta second\ngamma\n";
    }
    void aChainOfPassesGivesThePanesBytes() {
        QFETCH(QByteArray, content);
        for (const char* second : {"gamma", "second"}) {
            const std::vector<Pass> chain = {{"warning", "", false}, {second, "", false}};
            const QByteArray pane = LoadPassSave(0, content, chain, kEveryTaskOnTheWorker);
            const QByteArray view = LoadPassSave(1, content, chain, kEveryTaskOnTheWorker);
            QCOMPARE(view, pane);
        }
        QCOMPARE(errors_, QStringList());
    }

    // The view shows the lines the pane holds (a line past what the view shows, cut there).
    void theViewShowsThePanesLines_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("UTF-8, lone CR and LF, malformed bytes, NUL")
            << QByteArray("ab\r\ncd\ref\ngh\n\r\r\n\xC3\xA9x\xFF\0A\r", 24);
        QTest::newRow("UTF-16 LE") << QByteArray("\xFF\xFE"
                                                 "a\0\r\0\n\0\x3D\xD8\x00\xDE\n\0\x00\xD8"
                                                 "b\0\r\0A\0",
                                                 22);
        QTest::newRow("UTF-16 BE") << QByteArray("\xFE\xFF\0a\0\n\xD8\x3D\xDE\x00\0\r\0b", 14);
        QTest::newRow("over-long line")
            << "short\n" + QByteArray(int(culvane::LineSource::kShownUnits) + 100, 'x') + "\nend";
    }
    void theViewShowsThePanesLines() {
        QFETCH(QByteArray, content);
        WriteAll(Path("in.txt"), content);
        auto f = Started(1);
        Child<QLineEdit>(*f, "edtPath")->setText(Path("in.txt"));
        QVERIFY(ViewShown(*f));
        auto* view = Child<TFileView>(*f, "FileView");
        view->resize(400, 400);
        // The pane holds a UTF-16 text's lone surrogate in its three-byte form, and shows
        // those bytes as it shows any that are no character.
        const culvane::LineBuffer document = f->Document();
        const bool units = document.Encoding() == culvane::TextEncoding::Unicode ||
                           document.Encoding() == culvane::TextEncoding::BigEndianUnicode;
        QStringList lines =
            QString::fromStdU16String(
                culvane::DecodeUtf8(culvane::PaneBytes(document.GetTextStr(), units)))
                .replace("\r\n", "\n")
                .split('\n');
        for (QString& line : lines)
            line.truncate(int(culvane::LineSource::kShownUnits));
        QTRY_COMPARE(view->ShownText(), lines.join('\n'));
        auto* label = Child<QLabel>(*f, "ViewLabel");
        QVERIFY(!label->isHidden());
        QVERIFY2(label->text().startsWith("Read-only view: "), qPrintable(label->text()));
        // A file below the threshold goes to the pane again, and the label goes.
        f->SetFileViewThreshold(1 << 30);
        Child<QLineEdit>(*f, "edtPath")->setText(Path("in.txt") + " ");
        Child<QLineEdit>(*f, "edtPath")->setText(Path("in.txt"));
        QCOMPARE(ViewShown(*f), content.size() > 20000); // a long line stays in the view
        QCOMPARE(label->isHidden(), !ViewShown(*f));
        QCOMPARE(errors_, QStringList());
    }

    // Ctrl+Z in the view shows the text from before the last START, Ctrl+Y goes forward; SAVE
    // writes what is shown.
    void undoAndRedoStepThroughPasses() {
        WriteAll(Path("in.txt"), "a1\nb\na2\nc\n");
        auto f = Started(1);
        Child<QLineEdit>(*f, "edtPath")->setText(Path("in.txt"));
        auto* view = Child<TFileView>(*f, "FileView");
        SetWords(*f, {"a", "", false});
        Start(*f);
        QCOMPARE(f->StatusText(), QString("Total replacements: 2"));
        SetWords(*f, {"b", "", false});
        Start(*f);
        QCOMPARE(DocumentLines(*f), QString("c\n"));
        view->setFocus();
        QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(DocumentLines(*f), QString("b\nc\n"));
        QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(DocumentLines(*f), QString("a1\nb\na2\nc\n"));
        QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier); // nothing before the load
        QCOMPARE(DocumentLines(*f), QString("a1\nb\na2\nc\n"));
        QTest::keyClick(view, Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(DocumentLines(*f), QString("b\nc\n"));
        Save(*f);
        QCOMPARE(ReadAll(Path("in.txt.txt")), QByteArray("b\r\nc\r\n"));
        // A pass after an undo drops what redo could bring back.
        SetWords(*f, {"c", "", false});
        Start(*f);
        QTest::keyClick(view, Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(DocumentLines(*f), QString("b\n"));
        QCOMPARE(errors_, QStringList());
    }

    // Staged results are let go with the texts that hold them: on a new load, and when the
    // window closes, also in the middle of START; Escape during START does not stop it.
    void stagedResultsAreGoneAfterEachEnd() {
        const QByteArray big = QByteArray("a line\nb line\n").repeated(600000);
        WriteAll(Path("big.txt"), big);
        const std::size_t before = OpenDescriptors();
        const QStringList files = QDir(QString::fromStdString(dir_->Path())).entryList(QDir::Files);
        culvane::testing::SystemCallsScope calls;
        calls.read = &SlowRead;
        calls.write = &SlowWrite;
        {
            auto f = Started(1, kEveryTaskOnTheWorker);
            Child<QLineEdit>(*f, "edtPath")->setText(Path("big.txt"));
            SetWords(*f, {"a", "", false});
            Start(*f);
            Start(*f); // no line left to drop: no new text
            g_slow = true;
            QTest::mouseClick(Child<QPushButton>(*f, "btnGo"), Qt::LeftButton);
            QVERIFY(f->TaskRunning());
            QTest::keyClick(f.get(), Qt::Key_Escape);
            QVERIFY(f->TaskRunning());
            g_slow = false;
            QTRY_VERIFY(!f->TaskRunning());
            QCOMPARE(f->StatusText(), QString("Total replacements: 0"));
            Child<QLineEdit>(*f, "edtPath")->setText(Path("big.txt")); // a new load
            SetWords(*f, {"b", "", false});
            g_slow = true;
            QTest::mouseClick(Child<QPushButton>(*f, "btnGo"), Qt::LeftButton);
            QVERIFY(f->TaskRunning());
        } // closed during START
        g_slow = false;
        calls.Restore();
        QCOMPARE(OpenDescriptors(), before);
        QCOMPARE(QDir(QString::fromStdString(dir_->Path())).entryList(QDir::Files), files);
        QCOMPARE(errors_, QStringList());
    }

    // Ctrl+A, Ctrl+C while the file is still indexed copies the whole text once the index is
    // done, its progress in the status line meanwhile; Escape stops such a copy.
    void aCopyOfAllWaitsForTheIndex() {
        QByteArray text;
        for (int i = 0; text.size() < (12 << 20); ++i)
            text += "line " + QByteArray::number(i) + "\n";
        WriteAll(Path("in.txt"), text);
        const QString whole = QString::fromLatin1(text).replace("\n", "\r\n");
        for (const bool stop : {false, true}) {
            auto f = Started(1);
            auto* view = Child<TFileView>(*f, "FileView");
            g_slowPread = true;
            Child<QLineEdit>(*f, "edtPath")->setText(Path("in.txt"));
            QVERIFY(ViewShown(*f));
            QGuiApplication::clipboard()->setText("before");
            view->setFocus();
            QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
            QVERIFY(!view->Source()->Complete());
            QVERIFY2(f->StatusText().startsWith("Copying:"), qPrintable(f->StatusText()));
            if (stop) QTest::keyClick(view, Qt::Key_Escape);
            g_slowPread = false;
            QTRY_VERIFY_WITH_TIMEOUT(view->Source()->Complete(), 30000);
            QTRY_COMPARE(f->StatusText(), stop
                                              ? QString("The copy was stopped: nothing was copied.")
                                              : QString("Copied."));
            QCOMPARE(QGuiApplication::clipboard()->text(), stop ? QString("before") : whole);
        }
        QCOMPARE(errors_, QStringList());
    }

    // Escape stops a compressed file's decompression at once: the window is idle, its staged
    // text is let go once the worker sees the stop, and nothing is left behind.
    void escapeStopsADecompression() {
        const QString path =
            Written("big.txt", QByteArray("a line\nb line\n").repeated(600000), true);
        auto f = Started(1, kEveryTaskOnTheWorker);
        f->show(); // Escape is a key of the active window
        QApplication::setActiveWindow(f.get());
        QVERIFY(QTest::qWaitForWindowActive(f.get()));
        const std::size_t before = OpenDescriptors();
        const std::string namesBefore = culvane::testing::DescriptorNames();
        const QStringList files = QDir(QString::fromStdString(dir_->Path())).entryList(QDir::Files);
        culvane::testing::SystemCallsScope calls;
        calls.read = &SlowRead;
        calls.write = &SlowWrite;
        g_slow = true;
        Child<QLineEdit>(*f, "edtPath")->setText(path);
        QVERIFY(f->TaskRunning());
        QTest::keyClick(Child<QLineEdit>(*f, "edtPath"), Qt::Key_Escape);
        QVERIFY(!f->TaskRunning());
        QVERIFY(!ViewShown(*f));
        QCOMPARE(f->Document().GetTextStr(), std::u16string());
        g_slow = false;
        // The worker sees the stop at its first step, after a piece of the text: under the
        // sanitizers with other tests running that was seen to take half a minute.
        QTRY_VERIFY2_WITH_TIMEOUT(
            OpenDescriptors() == before,
            qPrintable(QString::fromStdString("before:\n" + namesBefore + "now:\n" +
                                              culvane::testing::DescriptorNames())),
            120000);
        calls.Restore();
        QCOMPARE(QDir(QString::fromStdString(dir_->Path())).entryList(QDir::Files), files);
        QCOMPARE(errors_, QStringList());
    }

    // A compressed text past the pane is shown while it is decompressed: whole lines only, the
    // label saying so with its progress, START, SAVE and undo waiting; once it is complete the
    // view shows it on, from where it was, and it is the text a load of the plain file gives.
    void aCompressedTextIsShownWhileItIsDecompressed() {
        QByteArray text;
        for (int i = 0; text.size() < (8 << 20); ++i)
            text += "line " + QByteArray::number(i) + (i % 3 ? "\n" : "\r\n");
        const QStringList lines = QString::fromLatin1(text).replace("\r\n", "\n").split('\n');
        const std::vector<Pass> chain = {{"7", "", false}};
        const QByteArray paneSaved = LoadPassSave(0, text, {}, kEveryTaskOnTheWorker);
        const QByteArray paneFiltered = LoadPassSave(0, text, chain, kEveryTaskOnTheWorker);
        const QString path = Written("big.txt", text, true);
        auto f = Started(1 << 20, kEveryTaskOnTheWorker);
        auto* view = Child<TFileView>(*f, "FileView");
        auto* label = Child<QLabel>(*f, "ViewLabel");
        culvane::testing::SystemCallsScope calls;
        calls.write = &HeldWrite;
        std::optional<HoldStaging> hold(std::in_place);
        Child<QLineEdit>(*f, "edtPath")->setText(path);
        QTRY_VERIFY(ViewShown(*f) && view->LinesKnown() > 0);
        QVERIFY(f->TaskRunning());
        const std::shared_ptr<const culvane::LineSource> source = view->Source();
        const std::uint64_t known = source->LinesKnown();
        QVERIFY(known < std::uint64_t(lines.size() - 1));
        const std::vector<culvane::ShownLine> shown = source->Lines(0, std::size_t(known) + 1);
        QCOMPARE(shown.size(), std::size_t(known));
        for (std::size_t i = 0; i < shown.size(); ++i)
            QCOMPARE(QString::fromStdU16String(shown[i].text), lines[int(i)]);
        QTRY_VERIFY2(label->text().contains("still being decompressed ("),
                     qPrintable(label->text()));
        QVERIFY2(label->text().startsWith("Read-only view: "), qPrintable(label->text()));
        // START and SAVE wait, as during any load.
        SetWords(*f, chain[0]);
        QTest::mouseClick(Child<QPushButton>(*f, "btnGo"), Qt::LeftButton);
        QTest::mouseClick(Child<QPushButton>(*f, "btnSave"), Qt::LeftButton);
        QVERIFY(!QFile::exists(path + ".txt"));
        hold.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!f->TaskRunning(), 30000);
        calls.Restore();
        QCOMPARE(view->Source(), source); // shown on from where it was
        QTRY_VERIFY(source->Complete());
        QCOMPARE(source->LinesKnown(), std::uint64_t(lines.size()));
        QVERIFY2(!label->text().contains("decompressed"), qPrintable(label->text()));
        QCOMPARE(DocumentLines(*f), lines.join('\n'));
        Save(*f);
        QCOMPARE(ReadAll(path + ".txt"), paneSaved);
        Start(*f);
        Save(*f);
        QCOMPARE(ReadAll(path + ".txt"), paneFiltered);
        view->setFocus();
        QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
        Save(*f);
        QCOMPARE(ReadAll(path + ".txt"), paneSaved);
        QCOMPARE(errors_, QStringList());
    }

    // A load of a compressed text shown while it is decompressed is stopped as any load is: by
    // Escape, a new load or the window's close; a corrupt one fails as before. The view then shows
    // nothing, and nothing is left behind.
    void aTextShownWhileDecompressedIsStoppedAsALoad() {
        QByteArray text;
        for (int i = 0; text.size() < (8 << 20); ++i)
            text += "line " + QByteArray::number(i) + "\n";
        const QString path = Written("big.txt", text, true);
        const QByteArray packed = ReadAll(path);
        WriteAll(Path("cut.txt.gz"), packed.left(packed.size() - 100));
        WriteAll(Path("other.txt"), "other\n");
        const QStringList files = QDir(QString::fromStdString(dir_->Path())).entryList(QDir::Files);
        {
            // A first window opens what the process keeps for every window.
            auto f = Started(1 << 20);
            f->show();
            QVERIFY(QTest::qWaitForWindowExposed(f.get()));
        }
        for (const char* how : {"Escape", "a new load", "close", "corrupt"}) {
            const std::size_t beforeWindow = OpenDescriptors();
            auto f = Started(1 << 20, kEveryTaskOnTheWorker);
            f->show(); // Escape is a key of the active window
            QApplication::setActiveWindow(f.get());
            QVERIFY(QTest::qWaitForWindowActive(f.get()));
            culvane::testing::SystemCallsScope calls;
            calls.write = &HeldWrite;
            std::optional<HoldStaging> hold(std::in_place);
            const bool corrupt = QByteArray(how) == "corrupt";
            Child<QLineEdit>(*f, "edtPath")->setText(corrupt ? Path("cut.txt.gz") : path);
            auto* view = Child<TFileView>(*f, "FileView");
            QTRY_VERIFY2(ViewShown(*f) && view->LinesKnown() > 0, how);
            if (QByteArray(how) == "Escape") {
                QTest::keyClick(Child<QLineEdit>(*f, "edtPath"), Qt::Key_Escape);
                QVERIFY(!f->TaskRunning());
                QVERIFY(!ViewShown(*f));
                QVERIFY(!view->Source());
                QCOMPARE(f->Document().GetTextStr(), std::u16string());
            } else if (QByteArray(how) == "a new load") {
                Child<QLineEdit>(*f, "edtPath")->setText(Path("other.txt"));
                QTRY_VERIFY(!f->TaskRunning());
                QVERIFY(!ViewShown(*f));
                QCOMPARE(DocumentLines(*f), QString("other\n"));
            } else if (corrupt) {
                hold.reset();
                QTRY_VERIFY_WITH_TIMEOUT(!f->TaskRunning(), 30000);
                QVERIFY(!ViewShown(*f));
                QVERIFY(!view->Source());
                QCOMPARE(errors_.size(), 1);
                errors_.clear();
            }
            // The window closed while the decompression still runs (let go: it waits no more).
            hold.reset();
            if (QByteArray(how) != "close") QTRY_VERIFY(!f->TaskRunning());
            f.reset();
            calls.Restore();
            QTRY_VERIFY2(OpenDescriptors() == beforeWindow,
                         qPrintable(QString("%1: %2 descriptors, not %3")
                                        .arg(how)
                                        .arg(OpenDescriptors())
                                        .arg(beforeWindow)));
            QCOMPARE(QDir(QString::fromStdString(dir_->Path())).entryList(QDir::Files), files);
        }
        QCOMPARE(errors_, QStringList());
    }

    // A file cut while shown: the label says so, START and SAVE raise the load's read error
    // and leave the target as it was.
    void aFileCutWhileShown() {
        WriteAll(Path("in.txt"), QByteArray("a line\n").repeated(10000));
        WriteAll(Path("in.txt.txt"), "old");
        auto f = Started(1);
        Child<QLineEdit>(*f, "edtPath")->setText(Path("in.txt"));
        auto* view = Child<TFileView>(*f, "FileView");
        view->resize(400, 400);
        QVERIFY(::truncate(Path("in.txt").toLocal8Bit().constData(), 100) == 0);
        auto* label = Child<QLabel>(*f, "ViewLabel");
        QTRY_VERIFY2(label->text().contains("shrank on disk"), qPrintable(label->text()));
        view->repaint(); // what can still be read is shown, the rest is not
        SetWords(*f, {"a", "", false});
        QTest::mouseClick(Child<QPushButton>(*f, "btnGo"), Qt::LeftButton);
        QTest::mouseClick(Child<QPushButton>(*f, "btnSave"), Qt::LeftButton);
        QCOMPARE(errors_, QStringList({"Stream read error.", "Stream read error."}));
        QCOMPARE(ReadAll(Path("in.txt.txt")), QByteArray("old"));
    }

    // A text with a line longer than the pane lays out quickly goes to the view whatever its
    // size; a threshold of 0 keeps every text in the pane.
    void aLongLineGoesToTheView() {
        WriteAll(Path("in.txt"), "short\n" + QByteArray(20000, 'x') + "\nshort\n");
        auto f = Started(culvane::kDefaultFileViewThreshold);
        Child<QLineEdit>(*f, "edtPath")->setText(Path("in.txt"));
        QVERIFY(ViewShown(*f));
        f->SetFileViewThreshold(0);
        QTest::keyClick(Child<QLineEdit>(*f, "edtPath"), Qt::Key_Return);
        QVERIFY(!ViewShown(*f));
        QCOMPARE(errors_, QStringList());
    }

    // A line goes to the view only once it passes the limit (its bytes before the LF, the CR
    // included), wherever it lies and however the load's pieces cut it.
    void aLineJustPastTheLimitGoesToTheView() {
        const int limit = static_cast<int>(TDocumentController::kPaneLineLimit);
        const QByteArray shortLines = QByteArray("short\r\n").repeated(5000);
        const struct {
            QByteArray text;
            bool view;
        } cases[] = {
            {shortLines + QByteArray(limit - 1, 'x') + "\r\n" + shortLines, false},
            {shortLines + QByteArray(limit, 'x') + "\r\n" + shortLines, true},
            {QByteArray(limit, 'x') + "\n" + shortLines, true}, // the pane form adds a CR
            {shortLines + QByteArray(limit, 'x'), false},       // the last line, no line end
            {shortLines + QByteArray(limit + 1, 'x'), true},
        };
        for (const std::size_t pieces : {std::size_t(64), culvane::kPanePieceBytes})
            for (const auto& c : cases) {
                WriteAll(Path("in.txt"), c.text);
                auto f = std::make_unique<TMainForm>(nullptr, 1 << 20, pieces);
                TApplication::Guarded([&] { f->FormCreate(); });
                f->SetFileViewThreshold(culvane::kDefaultFileViewThreshold);
                Child<QLineEdit>(*f, "edtPath")->setText("");
                Child<QLineEdit>(*f, "edtPath")->setText(Path("in.txt"));
                QCOMPARE(ViewShown(*f), c.view);
            }
        QCOMPARE(errors_, QStringList());
    }

    // Plain and compressed texts take the same route: the view once the pane would cost the
    // threshold (its bytes, and a cost for each line) or a line passes the pane's limit; the
    // pane otherwise. A compressed file of empty lines, however far it unpacks, goes to the
    // view from its staged text.
    void compressedAndPlainTextsTakeTheSameRoute() {
        const std::uint64_t threshold = 1 << 20;
        const int lines = int(threshold / (2 + culvane::kPaneLineCost)); // of CR LF each
        const struct {
            const char* name;
            QByteArray text;
            bool view;
        } cases[] = {
            {"small", "keep\nDrop me\n", false},
            {"bytes past the threshold", QByteArray("a line of a text\n").repeated(70000), true},
            {"a long line", "short\n" + QByteArray(20000, 'x') + "\nshort\n", true},
            {"empty lines just short", QByteArray(lines - 1, '\n'), false},
            {"empty lines costing the threshold", QByteArray(lines, '\n'), true},
            {"a bomb of empty lines", QByteArray(8 << 20, '\n'), true},
        };
        QStringList wrongRoutes;
        for (const auto& c : cases)
            for (const bool gzipped : {false, true}) {
                const QString path = Written("in.txt", c.text, gzipped);
                auto f = Started(threshold, kEveryTaskOnTheWorker);
                Child<QLineEdit>(*f, "edtPath")->setText(path);
                QTRY_VERIFY_WITH_TIMEOUT(!f->TaskRunning(), 30000); // 8 MiB under the sanitizers
                if (ViewShown(*f) != c.view) {
                    wrongRoutes << QString(c.name) + (gzipped ? ", gzipped" : "");
                    continue;
                }
                if (c.view) {
                    auto* view = Child<TFileView>(*f, "FileView");
                    QTRY_COMPARE(view->Source()->Complete(), true);
                    QCOMPARE(qint64(view->Source()->LinesKnown()), qint64(c.text.count('\n') + 1));
                } else {
                    QCOMPARE(DocumentLines(*f), QString::fromUtf8(c.text));
                }
            }
        QCOMPARE(wrongRoutes, QStringList());
        QCOMPARE(errors_, QStringList());
    }

    // The threshold comes from the settings file, in MiB, and a file at it is shown read-only.
    void theThresholdIsASetting() {
        WriteAll(Path("in.txt"), QByteArray(1 << 20, 'x'));
        QDir().mkpath(Path("config/Culvane"));
        WriteAll(Path("config/Culvane/settings.ini"),
                 "[User]\nPath=" + Path("in.txt").toUtf8() + "\n[FileView]\nThresholdMiB=1\n");
        {
            auto f = std::make_unique<TMainForm>();
            TApplication::Guarded([&] { f->FormCreate(); });
            QVERIFY(ViewShown(*f));
        }
        QVERIFY(ReadAll(Path("config/Culvane/settings.ini")).contains("ThresholdMiB=1"));
    }
};

int main(int argc, char** argv) {
    FileViewFormTest test;
    TApplication app(argc, argv, [&test](const QString& text) { test.ErrorShown(text); });
    return QTest::qExec(&test, argc, argv);
}

#include "FileViewFormTest.moc"
