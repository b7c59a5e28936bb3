// Test seam for the end-to-end test, preloaded into the real program: every read from a file
// whose name ends in ".slow.txt" takes at most 64 KiB and waits 5 ms first, so that a load of
// such a file runs long enough to be stopped, replaced or closed on. Other reads are left alone.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

extern "C" ssize_t read(int fd, void* data, std::size_t size) {
    using ReadFunction = ssize_t (*)(int, void*, std::size_t);
    static const auto real = reinterpret_cast<ReadFunction>(dlsym(RTLD_NEXT, "read"));
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char name[4096];
    const ssize_t length = ::readlink(link, name, sizeof name);
    constexpr char kSuffix[] = ".slow.txt";
    constexpr std::size_t kSuffixLength = sizeof kSuffix - 1;
    if (length > static_cast<ssize_t>(kSuffixLength) &&
        std::memcmp(name + length - kSuffixLength, kSuffix, kSuffixLength) == 0) {
        ::usleep(5000);
        if (size > 65536) size = 65536;
    }
    return real(fd, data, size);
}
