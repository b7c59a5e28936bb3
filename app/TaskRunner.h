// TTaskRunner: runs the window's long actions (load, START, SAVE) one at a time on a worker
// thread, so the window keeps painting and answering while they run; shows their progress in
// a bar once they take longer than about half a second; and stops them on request.
//
// A task's work gets a step function to call after every piece; once the task is stopped that
// call raises TaskStopped, so the work ends within one piece. The task's completion runs on
// the GUI thread, never for a stopped task.
#pragma once

#include "textfile/memory/PaneForm.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class QProgressBar;

// The tasks' reports, for diagnostics, end-to-end tests and benchmarks ("task: load started on
// the worker", ...); off unless enabled through Qt's logging rules (culvane.task.debug=true).
Q_DECLARE_LOGGING_CATEGORY(lcTask)

// Raised inside a task's work when the task has been stopped.
class TaskStopped : public std::exception {
public:
    const char* what() const noexcept override { return "task stopped"; }
};

class TTaskRunner : public QObject {
    Q_OBJECT
public:
    using Work = std::function<void(const culvane::PaneStep& step)>;
    // Runs on the GUI thread with what the work raised, or null. It may raise.
    using Done = std::function<void(std::exception_ptr failure)>;

    explicit TTaskRunner(QProgressBar* bar, QObject* parent = nullptr);
    // Stops a running task and waits for its thread.
    ~TTaskRunner() override;

    // Runs work, on a worker thread when onWorker is set, and then done. Run on the calling
    // thread, work and done run to their end before this returns, and what done raises is
    // passed on. name ("load", "START", "SAVE") is for the diagnostics log only.
    void Start(const char* name, const Work& work, const Done& done, bool onWorker);
    bool Busy() const { return worker_ != nullptr; }
    // Stops the running task, if any, and waits for its thread (and for those of tasks left
    // before); its done does not run.
    void Stop();
    // Stops the running task, if any, without waiting for its thread, which ends on its own once
    // the step it is in is done (making a gigabyte document's room takes a second that no stop
    // can cut short); its done does not run. For a task whose work touches nothing but what it
    // owns and whose end need not be waited for: a load, whose result is thrown away.
    void Leave();

private:
    struct State {
        std::atomic<bool> stopped{false};
        std::atomic<bool> ended{false}; // the thread is about to return
        // How the work ended, once ended: a work may end otherwise than by the stop (a write
        // in place takes none), and the log says which.
        std::atomic<bool> raisedStop{false};
        std::atomic<bool> failed{false};
        std::atomic<std::uint64_t> done{0};
        std::atomic<std::uint64_t> total{0};
    };
    void Finished(std::uint64_t generation, std::exception_ptr failure);
    // Stops the running task and waits for its thread.
    void StopRunning();
    // Forgets the running task; its done does not run. how is what the log says of its end.
    void Drop(const char* how = "stopped");
    // Joins the threads of left tasks that have ended, or all of them with wait.
    void JoinLeft(bool wait);
    void Tick();
    void HideProgress();

    QProgressBar* bar_;
    QTimer timer_;
    QElapsedTimer elapsed_;
    std::unique_ptr<std::thread> worker_;
    std::shared_ptr<State> state_;
    struct Left {
        std::unique_ptr<std::thread> thread;
        std::shared_ptr<State> state;
    };
    std::vector<Left> left_; // stopped tasks whose threads are still ending
    Done done_;
    std::uint64_t generation_ = 0;
    const char* name_ = "";
};
