// The ending signals' handler and the steps that hold them back.
#include "base/EndingSignals.h"

#include "base/FileUtil.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace culvane {

namespace {

// The number of EndingSignalsHeld alive, with kEnding set once a handler has begun to end the
// process: from then on no new held step starts. One word, so that a handler and a step
// deciding at the same moment see each other.
constexpr int kEnding = 1 << 30;
std::atomic<int> g_state{0};
// A signal that arrived while steps were held, to be raised again by the last step to end.
std::atomic<int> g_pending{0};
std::atomic<int> g_notifyFd{-1};
std::atomic<bool> g_notified{false};

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Ends the process as sig would have, the temporary files removed first. Signal-safe.
[[noreturn]] void EndBySignal(int sig) {
    RemoveUnfinishedTemporaryFiles();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
    ::raise(sig); // pending while this handler runs; delivered when it returns
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::_exit(128 + sig); // not reached: the default action ends the process
}

void OnEndingSignal(int sig) {
    const int savedErrno = errno;
    const int fd = g_notifyFd.load();
    if (fd >= 0 && !g_notified.exchange(true)) {
        const unsigned char byte = static_cast<unsigned char>(sig);
        [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1);
        errno = savedErrno;
        return;
    }
    // Noted first, looked at after: a held step that ends meanwhile finds it and raises it again.
    g_pending.store(sig);
    int state = g_state.load();
    for (;;) {
        if (state & kEnding) break; // another thread's handler is ending the process
        if (state != 0) {
            errno = savedErrno;
            return; // held: the last step to end raises it again
        }
        if (g_state.compare_exchange_weak(state, kEnding)) EndBySignal(sig);
    }
    errno = savedErrno;
}

} // namespace

void HandleEndingSignals(int notifyFd) {
    g_notifyFd.store(notifyFd);
    struct sigaction action {};
    action.sa_handler = &OnEndingSignal;
    // A read or write that the signal interrupts goes on; the handler only notes or ends.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int sig : kEndingSignals)
        sigaddset(&action.sa_mask, sig); // one handler at a time in a thread
    for (const int sig : kEndingSignals)
        ::sigaction(sig, &action, nullptr);
}

EndingSignalsHeld::EndingSignalsHeld() {
    int state = g_state.load();
    for (;;) {
        // The process is ending: starting the step now would be cut off part way.
        while (state & kEnding) {
            ::pause();
            state = g_state.load();
        }
        if (g_state.compare_exchange_weak(state, state + 1)) return;
    }
}

EndingSignalsHeld::~EndingSignalsHeld() {
    if (g_state.fetch_sub(1) != 1) return;
    if (const int sig = g_pending.exchange(0)) ::raise(sig);
}

} // namespace culvane
