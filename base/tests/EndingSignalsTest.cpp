// The ending signals: held back while a step must not be cut short, then taking effect; in a
// program that ends in order, the first one only noted.
#include "base/EndingSignals.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using culvane::EndingSignalsHeld;
using culvane::HandleEndingSignals;

struct ChildEnd {
    int signal = 0;    // the signal that ended the child, or 0
    int exitCode = -1; // its exit code when it exited
    std::string said;  // what it wrote to its pipe
};

// Runs body in a forked child that writes what it wants to say to the descriptor it gets.
ChildEnd RunChild(const std::function<void(int out)>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        body(fds[1]);
        ::_exit(0);
    }
    ::close(fds[1]);
    ChildEnd end;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        end.said.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    if (WIFEXITED(status)) end.exitCode = WEXITSTATUS(status);
    return end;
}

void Say(int out, const char* text) {
    [[maybe_unused]] const ssize_t n = ::write(out, text, std::strlen(text));
}

// A signal sent while a step is held ends the process only once the step is done, whichever
// thread the signal reaches; with no step held it ends the process at once.
TEST(EndingSignalsTest, HeldStepsFinishBeforeTheSignalEndsTheProcess) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        const ChildEnd sameThread = RunChild([&](int out) {
            HandleEndingSignals();
            {
                const EndingSignalsHeld held;
                ::kill(::getpid(), sig);
                Say(out, "finished;");
            }
            Say(out, "went on");
        });
        EXPECT_EQ(sameThread.signal, sig);
        EXPECT_EQ(sameThread.said, "finished;");

        const ChildEnd otherThread = RunChild([&](int out) {
            HandleEndingSignals();
            std::atomic<bool> holding{false}, signalled{false};
            std::thread step([&] {
                const EndingSignalsHeld held;
                holding = true;
                while (!signalled)
                    std::this_thread::yield();
                ::usleep(20000);
                Say(out, "finished;");
            });
            // The signal reaches this thread, which holds nothing, while the step runs.
            while (!holding)
                std::this_thread::yield();
            ::raise(sig);
            signalled = true;
            step.join();
            ::pause();
        });
        EXPECT_EQ(otherThread.signal, sig);
        EXPECT_EQ(otherThread.said, "finished;");

        const ChildEnd unheld = RunChild([&](int out) {
            HandleEndingSignals();
            ::raise(sig);
            Say(out, "went on");
        });
        EXPECT_EQ(unheld.signal, sig);
        EXPECT_EQ(unheld.said, "");
    }
}

// A program that ends in order hears of the first signal through its descriptor and goes on;
// a second one ends it, once no step is held.
TEST(EndingSignalsTest, TheFirstSignalIsNotedWhereTheProgramEndsInOrder) {
    const ChildEnd end = RunChild([](int out) {
        int notify[2];
        if (::pipe(notify) != 0) return;
        HandleEndingSignals(notify[1]);
        ::raise(SIGTERM);
        unsigned char got = 0;
        if (::read(notify[0], &got, 1) == 1 && got == SIGTERM) Say(out, "noted;");
        {
            const EndingSignalsHeld held;
            ::raise(SIGINT);
            Say(out, "finished;");
        }
        Say(out, "went on");
    });
    EXPECT_EQ(end.signal, SIGINT);
    EXPECT_EQ(end.said, "noted;finished;");
}

} // namespace
