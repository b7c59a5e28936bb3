// Test seam for the end-to-end test, preloaded into the real program: every read from a file
// whose name ends in ".slow.txt" takes at most 64 KiB and waits 5 ms first, so that a load of
// such a file runs long enough to be stopped, replaced or closed on; writes to the file a save
// builds before it takes its name (unnamed, "#inode (deleted)", or a hidden temporary name of
// such a file's ".txt") are slowed the same way, so that a SAVE can be signalled while it
// writes. Other reads and writes are left alone.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string_view>
#include <sys/types.h>
#include <unistd.h>

namespace {

// The name of the file open at fd, or an empty view.
std::string_view NameOf(int fd, char (&name)[4096]) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = ::readlink(link, name, sizeof name);
    return length > 0 ? std::string_view(name, static_cast<std::size_t>(length))
                      : std::string_view();
}

void SlowDown(std::size_t& size) {
    ::usleep(5000);
    if (size > 65536) size = 65536;
}

} // namespace

extern "C" ssize_t read(int fd, void* data, std::size_t size) {
    using ReadFunction = ssize_t (*)(int, void*, std::size_t);
    static const auto real = reinterpret_cast<ReadFunction>(dlsym(RTLD_NEXT, "read"));
    char buf[4096];
    if (NameOf(fd, buf).ends_with(".slow.txt")) SlowDown(size);
    return real(fd, data, size);
}

extern "C" ssize_t write(int fd, const void* data, std::size_t size) {
    using WriteFunction = ssize_t (*)(int, const void*, std::size_t);
    static const auto real = reinterpret_cast<WriteFunction>(dlsym(RTLD_NEXT, "write"));
    char buf[4096];
    const std::string_view name = NameOf(fd, buf);
    const bool unnamed = name.find("/#") != name.npos && name.ends_with(" (deleted)");
    if (unnamed || (name.find(".slow.txt.txt.") != name.npos && name.ends_with(".tmp")))
        SlowDown(size);
    return real(fd, data, size);
}
