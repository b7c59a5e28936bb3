// The system calls behind the core's file reads and writes and its saves' steps: the one place
// where tests make reads, writes, fsyncs and space reservations fail, change a file under way,
// or stop a save after any of its steps, without a full disk, a second process or a kill.
//
// The seam is chosen when a program is linked, not at run time. base/SystemCalls.cpp, an
// object of the base library of its own, makes the plain calls; a test program links the
// stand-in of testsupport/SystemCallsStandIn.h as an object file of its own, so the linker
// never takes the plain one from the library. The program and culvane-cli hold no table of
// calls that could be changed.
#pragma once

#include <functional>
#include <thread>

namespace culvane::sys {

long Read(int fd, void* data, unsigned long size);
long Write(int fd, const void* data, unsigned long size);
int Fsync(int fd);
// Reserves the first length bytes of a file; gives 0 or an error number, as posix_fallocate
// does.
int Allocate(int fd, long length);
// The steps of a save that change names and lengths, as open, ftruncate, rename, unlink and
// linkat (following a link in from, for a name given through /proc) make them.
int Open(const char* path, int flags, unsigned mode = 0);
int Truncate(int fd, long length);
int Rename(const char* from, const char* to);
int Unlink(const char* path);
int Link(const char* from, const char* to);
// Starts a thread that runs body, as std::thread does (std::system_error when the system starts
// none): the decompressing worker's start, which must leave nothing open when it fails.
std::thread StartThread(std::function<void()> body);

// The same calls, made plainly: what the program links, and what a stand-in starts from.
long PlainRead(int fd, void* data, unsigned long size);
long PlainWrite(int fd, const void* data, unsigned long size);
int PlainFsync(int fd);
int PlainAllocate(int fd, long length);
int PlainOpen(const char* path, int flags, unsigned mode);
int PlainTruncate(int fd, long length);
int PlainRename(const char* from, const char* to);
int PlainUnlink(const char* path);
int PlainLink(const char* from, const char* to);
std::thread PlainStartThread(std::function<void()> body);

} // namespace culvane::sys
