// Closing an owned file descriptor.
#include "base/FileDescriptor.h"

#include <unistd.h>

namespace culvane {

int FileDescriptor::Close() noexcept {
    const int fd = Release();
    return fd >= 0 ? ::close(fd) : 0;
}

} // namespace culvane
