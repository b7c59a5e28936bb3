// The plain system calls of the program. This file holds nothing else: a test program that
// links a stand-in for these four must never need this object for another name.
#include "base/SystemCalls.h"

namespace culvane::sys {

long Read(int fd, void* data, unsigned long size) {
    return PlainRead(fd, data, size);
}
long Write(int fd, const void* data, unsigned long size) {
    return PlainWrite(fd, data, size);
}
int Fsync(int fd) {
    return PlainFsync(fd);
}
int Allocate(int fd, long length) {
    return PlainAllocate(fd, length);
}

} // namespace culvane::sys
