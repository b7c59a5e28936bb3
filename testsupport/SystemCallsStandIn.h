// The test programs' stand-in for the core's system calls (base/SystemCalls.h): a test that
// makes reads, writes, fsyncs, space reservations or a thread's start fail, or change a file
// under way, sets them on a SystemCallsScope for as long as it lives.
#pragma once

#include <functional>
#include <thread>

namespace culvane::testing {

// The calls the core makes through the seam.
struct SystemCalls {
    long (*read)(int fd, void* data, unsigned long size);
    long (*write)(int fd, const void* data, unsigned long size);
    int (*fsync)(int fd);
    int (*allocate)(int fd, long length);
    int (*open)(const char* path, int flags, unsigned mode);
    int (*truncate)(int fd, long length);
    int (*rename)(const char* from, const char* to);
    int (*unlink)(const char* path);
    int (*link)(const char* from, const char* to);
    std::thread (*startThread)(std::function<void()> body);
};

// While a scope lives, the core makes its calls: at first the ones in force when it began
// (the plain calls, outside any other scope), then what the test sets on it. When it ends, the
// ones before it come back. Scopes nest and end in the reverse order of their start; the calls
// are set before the work that makes them starts, as worker threads read them.
class SystemCallsScope : public SystemCalls {
public:
    SystemCallsScope();
    ~SystemCallsScope();
    SystemCallsScope(const SystemCallsScope&) = delete;
    SystemCallsScope& operator=(const SystemCallsScope&) = delete;

    // Back to the calls in force when the scope began.
    void Restore();

private:
    const SystemCalls* outer_;
};

// Counts the calls made through the seam from now on, whichever calls are in force. With
// stopAfter > 0 the process ends (_exit with kStoppedByCount) as soon as the stopAfter-th call
// has returned: for a save in a forked child, what a process stopped at that moment leaves.
void CountSystemCalls(long stopAfter = 0);
// The calls counted since CountSystemCalls.
long CountedSystemCalls();
constexpr int kStoppedByCount = 86;

} // namespace culvane::testing
