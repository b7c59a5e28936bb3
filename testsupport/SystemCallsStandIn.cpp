// The stand-in for the core's system calls that every test program links in place of the
// plain ones: each call goes to the innermost SystemCallsScope, or is made plainly.
#include "testsupport/SystemCallsStandIn.h"

#include "base/SystemCalls.h"

#include <atomic>

namespace culvane::testing {

namespace {

constexpr SystemCalls kPlain{&sys::PlainRead, &sys::PlainWrite, &sys::PlainFsync,
                             &sys::PlainAllocate};

// Worker threads make calls while a test's thread opens and closes scopes.
std::atomic<const SystemCalls*> inForce{&kPlain};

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

} // namespace culvane::testing

namespace culvane::sys {

long Read(int fd, void* data, unsigned long size) {
    return testing::inForce.load()->read(fd, data, size);
}
long Write(int fd, const void* data, unsigned long size) {
    return testing::inForce.load()->write(fd, data, size);
}
int Fsync(int fd) {
    return testing::inForce.load()->fsync(fd);
}
int Allocate(int fd, long length) {
    return testing::inForce.load()->allocate(fd, length);
}

} // namespace culvane::sys
