// Worker thread, progress bar and stopping of the window's long actions.
#include "app/TaskRunner.h"

#include "app/Application.h"

#include <QLoggingCategory>
#include <QMetaObject>
#include <QProgressBar>

// When tasks start, end and show progress, for diagnostics, end-to-end tests and benchmarks;
// off unless enabled through Qt's logging rules (culvane.task.debug=true).
Q_LOGGING_CATEGORY(lcTask, "culvane.task", QtInfoMsg)

namespace {
constexpr int kTickMs = 100;
constexpr qint64 kProgressAfterMs = 500; // shorter tasks show no bar
} // namespace

TTaskRunner::TTaskRunner(QProgressBar* bar, QObject* parent) : QObject(parent), bar_(bar) {
    timer_.setInterval(kTickMs);
    connect(&timer_, &QTimer::timeout, this, &TTaskRunner::Tick);
    bar_->setRange(0, 100);
    bar_->setFormat("%p%");
    bar_->hide();
}

TTaskRunner::~TTaskRunner() {
    Stop();
}

void TTaskRunner::Start(const char* name, const Work& work, const Done& done, bool onWorker) {
    StopRunning();
    JoinLeft(false);
    name_ = name;
    qCDebug(lcTask).noquote() << "task:" << name_
                              << (onWorker ? "started on the worker" : "started");
    if (!onWorker) {
        std::exception_ptr failure;
        try {
            work([](std::uint64_t, std::uint64_t) {});
        } catch (...) {
            failure = std::current_exception();
        }
        qCDebug(lcTask).noquote() << "task:" << name_ << (failure ? "failed" : "finished");
        done(failure);
        return;
    }
    auto state = std::make_shared<State>();
    state_ = state;
    done_ = done;
    const std::uint64_t generation = ++generation_;
    elapsed_.start();
    timer_.start();
    worker_ = std::make_unique<std::thread>([this, state, work, generation] {
        std::exception_ptr failure;
        try {
            work([&state](std::uint64_t done, std::uint64_t total) {
                state->done = done;
                state->total = total;
                if (state->stopped) throw TaskStopped();
            });
        } catch (const TaskStopped&) {
            failure = std::current_exception();
            state->raisedStop = true;
        } catch (...) {
            failure = std::current_exception();
            state->failed = true;
        }
        // A stopped task's thread is waited for by Stop or left by Leave; either drops this
        // call, and the runner may be gone by now.
        if (!state->stopped)
            QMetaObject::invokeMethod(
                this, [this, generation, failure] { Finished(generation, failure); },
                Qt::QueuedConnection);
        state->ended = true;
    });
}

void TTaskRunner::Stop() {
    StopRunning();
    JoinLeft(true);
}

void TTaskRunner::StopRunning() {
    if (!worker_) return;
    state_->stopped = true;
    worker_->join();
    worker_.reset();
    // The work may have ended before it came to a step that takes the stop.
    if (state_->raisedStop)
        Drop();
    else
        Drop(state_->failed ? "failed before it could be stopped"
                            : "finished before it could be stopped");
}

void TTaskRunner::Leave() {
    if (!worker_) return;
    state_->stopped = true;
    left_.push_back({std::move(worker_), state_});
    Drop();
}

void TTaskRunner::Drop(const char* how) {
    state_.reset();
    done_ = nullptr;
    ++generation_; // a completion already queued is dropped
    HideProgress();
    qCDebug(lcTask).noquote() << "task:" << name_ << how;
}

void TTaskRunner::JoinLeft(bool wait) {
    for (auto it = left_.begin(); it != left_.end();) {
        if (wait || it->state->ended) {
            it->thread->join();
            it = left_.erase(it);
        } else {
            ++it;
        }
    }
}

void TTaskRunner::Finished(std::uint64_t generation, std::exception_ptr failure) {
    if (generation != generation_ || !worker_) return;
    worker_->join();
    worker_.reset();
    state_.reset();
    HideProgress();
    qCDebug(lcTask).noquote() << "task:" << name_ << (failure ? "failed" : "finished");
    const Done done = std::move(done_);
    done_ = nullptr;
    TApplication::Guarded([&] { done(failure); });
}

void TTaskRunner::Tick() {
    if (!state_ || elapsed_.elapsed() < kProgressAfterMs) return;
    const std::uint64_t total = state_->total;
    const std::uint64_t done = state_->done;
    bar_->setValue(total ? static_cast<int>(std::min<std::uint64_t>(100, done * 100 / total)) : 0);
    if (bar_->isHidden()) qCDebug(lcTask).noquote() << "task:" << name_ << "progress shown";
    bar_->show();
}

void TTaskRunner::HideProgress() {
    timer_.stop();
    bar_->hide();
    bar_->setValue(0);
}
