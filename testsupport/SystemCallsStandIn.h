// The test programs' stand-in for the core's system calls (base/SystemCalls.h): a test that
// makes reads, writes, fsyncs or space reservations fail, or change a file under way, sets
// them on a SystemCallsScope for as long as it lives.
#pragma once

namespace culvane::testing {

// The four calls the core makes.
struct SystemCalls {
    long (*read)(int fd, void* data, unsigned long size);
    long (*write)(int fd, const void* data, unsigned long size);
    int (*fsync)(int fd);
    int (*allocate)(int fd, long length);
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

} // namespace culvane::testing
