// The stand-in for the core's system calls that every test program links in place of the
// plain ones: each call goes to the innermost SystemCallsScope, or is made plainly.
#include "testsupport/SystemCallsStandIn.h"

#include "base/SystemCalls.h"

#include <atomic>
#include <unistd.h>

namespace culvane::testing {

namespace {

constexpr SystemCalls kPlain{&sys::PlainRead,       &sys::PlainWrite,  &sys::PlainFsync,
                             &sys::PlainAllocate,   &sys::PlainOpen,   &sys::PlainTruncate,
                             &sys::PlainRename,     &sys::PlainUnlink, &sys::PlainLink,
                             &sys::PlainStartThread};

// Worker threads make calls while a test's thread opens and closes scopes.
std::atomic<const SystemCalls*> inForce{&kPlain};

std::atomic<long> counted{0};
std::atomic<long> stopAt{0};

// Passes on what a call gave, counting it first; the count's last call ends the process.
template <typename Result> Result Counted(Result result) {
    const long n = counted.fetch_add(1) + 1;
    if (n == stopAt.load()) ::_exit(kStoppedByCount);
    return result;
}

} // namespace

SystemCallsScope::SystemCallsScope() : SystemCalls(*inForce.load()), outer_(inForce.load()) {
    inForce.store(this);
}

SystemCallsScope::~SystemCallsScope() {
    inForce.store(outer_);
}

void SystemCallsScope::Restore() {
    static_cast<SystemCalls&>(*this) = *outer_;
}

void CountSystemCalls(long stopAfter) {
    counted.store(0);
    stopAt.store(stopAfter);
}

long CountedSystemCalls() {
    return counted.load();
}

} // namespace culvane::testing

namespace culvane::sys {

using testing::Counted;
using testing::inForce;

long Read(int fd, void* data, unsigned long size) {
    return Counted(inForce.load()->read(fd, data, size));
}
long Write(int fd, const void* data, unsigned long size) {
    return Counted(inForce.load()->write(fd, data, size));
}
int Fsync(int fd) {
    return Counted(inForce.load()->fsync(fd));
}
int Allocate(int fd, long length) {
    return Counted(inForce.load()->allocate(fd, length));
}
int Open(const char* path, int flags, unsigned mode) {
    return Counted(inForce.load()->open(path, flags, mode));
}
int Truncate(int fd, long length) {
    return Counted(inForce.load()->truncate(fd, length));
}
int Rename(const char* from, const char* to) {
    return Counted(inForce.load()->rename(from, to));
}
int Unlink(const char* path) {
    return Counted(inForce.load()->unlink(path));
}
int Link(const char* from, const char* to) {
    return Counted(inForce.load()->link(from, to));
}
// Not counted: a thread's start is no step of a save.
std::thread StartThread(std::function<void()> body) {
    return inForce.load()->startThread(std::move(body));
}

} // namespace culvane::sys
