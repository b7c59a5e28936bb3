// The document controller on the offscreen platform: what waits in each state, and that every
// task, whatever its end, gives the document back to the Idle state.
#include "app/DocumentController.h"
#include "app/Application.h"
#include "app/TaskRunner.h"
#include "app/tests/WindowTest.h"
#include "base/Exceptions.h"
#include "filter/FilterPass.h"
#include "testsupport/SystemCallsStandIn.h"
#include "textfile/memory/PaneForm.h"
#include "widgets/FileView.h"
#include "widgets/Memo.h"

#include <QFile>
#include <QLoggingCategory>
#include <QProgressBar>
#include <QSignalSpy>
#include <QtTest>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

// Writes wait while held (10 s at most), so that a SAVE is still running when the test acts.
std::atomic<bool> g_holdWrites{false};
long HeldWrite(int fd, const void* data, unsigned long size) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (g_holdWrites && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return ::write(fd, data, size);
}

long FailingRead(int, void*, unsigned long) {
    errno = EIO;
    return -1;
}

} // namespace

class DocumentControllerTest : public WindowTest {
    Q_OBJECT

    static void Write(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

private slots:
    void whatWaitsInEachState() {
        struct {
            DocumentState state;
            bool paneEditable, actionsWait, pathBoxWaits, loadStoppable;
        } const rules[] = {
            {DocumentState::Idle, true, false, false, false},
            {DocumentState::Loading, false, true, false, true},
            {DocumentState::Filtering, false, true, true, false},
            {DocumentState::Saving, false, true, true, false},
        };
        for (const auto& r : rules) {
            QCOMPARE(PaneEditable(r.state), r.paneEditable);
            QCOMPARE(ActionsWait(r.state), r.actionsWait);
            QCOMPARE(PathBoxWaits(r.state), r.pathBoxWaits);
            QCOMPARE(LoadStoppable(r.state), r.loadStoppable);
        }
    }

    // While a SAVE runs on the worker, a load, a pass, another save and a stop of a load do
    // nothing, and report nothing; the SAVE then ends as usual.
    void duringASaveEveryOtherRequestWaits() {
        Write(Path("in.txt"), "a\nb\n");
        TMemo pane;
        TFileView view;
        QProgressBar progress;
        TDocumentController document(&pane, &view, &progress, 0, nullptr);
        QSignalSpy states(&document, &TDocumentController::stateChanged);
        QSignalSpy status(&document, &TDocumentController::statusReported);
        document.Load(Path("in.txt"));
        QTRY_VERIFY(!document.TaskRunning());
        QCOMPARE(pane.View(), std::string_view("a\r\nb\r\n"));

        culvane::testing::SystemCallsScope calls;
        g_holdWrites = true;
        calls.write = &HeldWrite;
        document.Save(Path("in.txt"));
        QCOMPARE(document.State(), DocumentState::Saving);
        QVERIFY(pane.isReadOnly());
        document.Load(Path("missing.txt"));
        document.Filter(culvane::SearchOptions{});
        document.Save(Path("other.txt"));
        document.StopLoad();
        QCOMPARE(document.State(), DocumentState::Saving);
        QVERIFY(document.TaskRunning());
        QCOMPARE(status.count(), 0);
        g_holdWrites = false;
        QTRY_VERIFY(!document.TaskRunning());

        QCOMPARE(document.State(), DocumentState::Idle);
        QVERIFY(!pane.isReadOnly());
        QCOMPARE(status.count(), 1);
        QCOMPARE(status.at(0).at(0).toString(), "Saved as: " + Path("in.txt") + ".txt");
        QVERIFY(!QFile::exists(Path("other.txt.txt")));
        const QList<DocumentState> seen = {DocumentState::Loading, DocumentState::Idle,
                                           DocumentState::Saving, DocumentState::Idle};
        QCOMPARE(states.count(), seen.count());
        for (qsizetype i = 0; i < seen.count(); ++i)
            QCOMPARE(states.at(i).at(0).value<DocumentState>(), seen.at(i));
        QCOMPARE(errors_, QStringList());
    }

    // The results of passes kept for undo in the file view take no more disk than the policy
    // allows (here: as much as the text shown): the oldest go, the text the last pass replaced
    // always stays, and so does the loaded file, which takes no room: undo always reaches it.
    void theFileViewKeepsOnlyWhatItsDiskBudgetAllows() {
        Write(Path("in.txt"), "a 1\nb 2\nc 3\nd 4\n");
        TMemo pane;
        TFileView view;
        QProgressBar progress;
        TDocumentController document(&pane, &view, &progress, 1 << 20, nullptr,
                                     culvane::UndoBudget::OfFreeDisk(0.0));
        document.SetFileViewThreshold(1);
        document.Load(Path("in.txt"));
        QVERIFY(document.ShownFromFile());
        const auto pass = [&](const char16_t* word) {
            culvane::SearchOptions o;
            o.FirstWord = word;
            document.Filter(o);
        };
        const auto shown = [&] {
            return QString::fromStdU16String(document.Document().GetTextStr());
        };
        const QString loaded = "a 1\r\nb 2\r\nc 3\r\nd 4\r\n";
        pass(u"a"); // 15 bytes staged; the loaded file takes no room
        pass(u"b"); // 10 bytes shown, 15 kept: over the budget, but the 15 the pass replaced stay
        document.Undo();
        document.Undo();
        QCOMPARE(shown(), loaded);
        document.Save(Path("in.txt"));
        QFile saved(Path("in.txt.txt"));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(saved.readAll()), loaded);

        document.Redo();
        document.Redo();
        pass(u"c"); // 5 bytes shown, 25 kept: the 15 go, the 10 the pass replaced stay
        QCOMPARE(shown(), QString("d 4\r\n"));
        document.Undo();
        QCOMPARE(shown(), QString("c 3\r\nd 4\r\n"));
        document.Undo(); // the 15 bytes are gone: back to the loaded file
        QCOMPARE(shown(), loaded);
        document.Undo(); // nothing is before it
        QCOMPARE(shown(), loaded);
        document.Redo();
        document.Redo();
        QCOMPARE(shown(), QString("d 4\r\n"));
        QCOMPARE(errors_, QStringList());
    }

    // Undo and redo reach the document shown, of either kind, one pass at a time, and wait
    // while a task runs (a SAVE reads the text shown).
    void undoAndRedoReachTheDocumentOfEitherKind() {
        Write(Path("in.txt"), "a 1\nb 2\n");
        for (const std::uint64_t threshold : {std::uint64_t(0), std::uint64_t(1)}) {
            TMemo pane;
            TFileView view;
            QProgressBar progress;
            TDocumentController document(&pane, &view, &progress, 0, nullptr);
            document.SetFileViewThreshold(threshold);
            document.Load(Path("in.txt"));
            QTRY_VERIFY(!document.TaskRunning());
            QCOMPARE(document.ShownFromFile(), threshold != 0);
            const auto shown = [&] {
                return QString::fromStdU16String(document.Document().GetTextStr());
            };
            culvane::SearchOptions o;
            o.FirstWord = u"a";
            document.Filter(o);
            QTRY_VERIFY(!document.TaskRunning());
            QCOMPARE(shown(), QString("b 2\r\n"));
            {
                culvane::testing::SystemCallsScope calls;
                g_holdWrites = true;
                calls.write = &HeldWrite;
                document.Save(Path("in.txt"));
                QCOMPARE(document.State(), DocumentState::Saving);
                document.Undo();
                g_holdWrites = false;
                QTRY_VERIFY(!document.TaskRunning());
            }
            QCOMPARE(shown(), QString("b 2\r\n"));
            document.Undo();
            QCOMPARE(shown(), QString("a 1\r\nb 2\r\n"));
            document.Redo();
            QCOMPARE(shown(), QString("b 2\r\n"));
        }
        QCOMPARE(errors_, QStringList());
    }

    // A task that fails on the GUI thread raises to its caller, with the document back in Idle
    // and the pane editable; one that fails on the worker is reported and ends the same way.
    // A stop waits for the task's work, which may end otherwise than by the stop (a write in
    // place takes none): the log says how it ended.
    void aStopLogsHowTheTaskEnded() {
        static QStringList logged;
        logged.clear();
        QLoggingCategory::setFilterRules("culvane.task.debug=true");
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
                if (text.startsWith("task: SAVE")) logged << text;
            });
        QProgressBar bar;
        TTaskRunner tasks(&bar);
        const struct {
            const char* end;
            QString log;
        } cases[] = {
            {"at a step", "task: SAVE stopped"},
            {"finished", "task: SAVE finished before it could be stopped"},
            {"failed", "task: SAVE failed before it could be stopped"},
        };
        for (const auto& c : cases) {
            std::atomic<bool> begun{false};
            const std::string end = c.end;
            tasks.Start(
                "SAVE",
                [&begun, end](const culvane::PaneStep& step) {
                    begun = true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    if (end == "failed") throw culvane::EWriteError();
                    if (end == "at a step")
                        for (;;) {
                            step(0, 1);
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        }
                },
                [](std::exception_ptr) {}, true);
            // No events meanwhile: the end of a work that ended first would be taken then.
            while (!begun)
                std::this_thread::yield();
            tasks.Stop();
            QVERIFY(!logged.isEmpty());
            QCOMPARE(logged.last(), c.log);
        }
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules("culvane.task.debug=false");
    }

    void aFailedTaskEndsIdle() {
        Write(Path("in.txt"), "a\nb\n");
        culvane::testing::SystemCallsScope calls;
        calls.read = &FailingRead;
        for (const std::uint64_t inlineBytes : {std::uint64_t(1) << 20, std::uint64_t(0)}) {
            TMemo pane;
            TFileView view;
            QProgressBar progress;
            TDocumentController document(&pane, &view, &progress, inlineBytes, nullptr);
            bool raised = false;
            try {
                document.Load(Path("in.txt"));
            } catch (const std::exception&) {
                raised = true;
            }
            QTRY_VERIFY(!document.TaskRunning());
            QCOMPARE(raised, inlineBytes != 0);
            QCOMPARE(errors_, inlineBytes != 0 ? QStringList() : QStringList{"Stream read error."});
            QCOMPARE(document.State(), DocumentState::Idle);
            QVERIFY(!pane.isReadOnly());
            QCOMPARE(pane.View(), std::string_view());
            errors_.clear();
        }
    }
};

int main(int argc, char** argv) {
    DocumentControllerTest test;
    TApplication app(argc, argv, [&test](const QString& text) { test.ErrorShown(text); });
    return QTest::qExec(&test, argc, argv);
}

#include "DocumentControllerTest.moc"
