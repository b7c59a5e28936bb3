// An open file descriptor with one owner: it is closed when its owner goes, whatever ends the
// scope, unless it was closed or handed on before.
#pragma once

#include <utility>

namespace culvane {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) noexcept : fd_(fd) {}
    ~FileDescriptor() { Close(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            Close();
            fd_ = other.Release();
        }
        return *this;
    }

    // The descriptor, -1 when there is none.
    int Get() const noexcept { return fd_; }
    // Closes the descriptor now and gives what close gave (0 when there was none): for a file
    // just written, a failed close is a failed write, which the caller reports.
    int Close() noexcept;
    // Hands the descriptor on; this object no longer closes it.
    int Release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_;
};

} // namespace culvane
