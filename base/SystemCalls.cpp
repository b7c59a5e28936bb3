// The plain system calls of the program. This file holds nothing else: a test program that
// links a stand-in for these must never need this object for another name.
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
int Open(const char* path, int flags, unsigned mode) {
    return PlainOpen(path, flags, mode);
}
int Truncate(int fd, long length) {
    return PlainTruncate(fd, length);
}
int Rename(const char* from, const char* to) {
    return PlainRename(from, to);
}
int Unlink(const char* path) {
    return PlainUnlink(path);
}
int Link(const char* from, const char* to) {
    return PlainLink(from, to);
}
std::thread StartThread(std::function<void()> body) {
    return PlainStartThread(std::move(body));
}

} // namespace culvane::sys
