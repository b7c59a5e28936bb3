// The system calls behind the core's file reads and writes: the one place where tests make
// reads, writes, fsyncs and space reservations fail, or change a file under way, without a
// full disk or a second process.
//
// The seam is chosen when a program is linked, not at run time. base/SystemCalls.cpp, an
// object of the base library of its own, makes the plain calls; a test program links the
// stand-in of testsupport/SystemCallsStandIn.h as an object file of its own, so the linker
// never takes the plain one from the library. The program and culvane-cli hold no table of
// calls that could be changed.
#pragma once

namespace culvane::sys {

long Read(int fd, void* data, unsigned long size);
long Write(int fd, const void* data, unsigned long size);
int Fsync(int fd);
// Reserves the first length bytes of a file; gives 0 or an error number, as posix_fallocate
// does.
int Allocate(int fd, long length);

// The same calls, made plainly: what the program links, and what a stand-in starts from.
long PlainRead(int fd, void* data, unsigned long size);
long PlainWrite(int fd, const void* data, unsigned long size);
int PlainFsync(int fd);
int PlainAllocate(int fd, long length);

} // namespace culvane::sys
