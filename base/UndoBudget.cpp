// The undo budget's share of memory or disk.
#include "base/UndoBudget.h"

#include <algorithm>
#include <sys/statvfs.h>
#include <unistd.h>

namespace culvane {

// Leaves the disk share at -1, which is how Bytes knows that the fixed figure applies.
UndoBudget UndoBudget::OfBytes(std::uint64_t bytes) {
    UndoBudget budget;
    budget.bytes_ = bytes;
    return budget;
}

UndoBudget UndoBudget::OfMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf gives -1 for a value it cannot tell; cast to unsigned, that would turn into a huge
    // budget.
    if (pages <= 0 || pageSize <= 0) return OfBytes(std::uint64_t(1) << 30);
    return OfBytes(static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) / 4);
}

UndoBudget UndoBudget::OfFreeDisk(double share) {
    UndoBudget budget;
    budget.freeDiskShare_ = share;
    return budget;
}

std::uint64_t UndoBudget::Bytes(std::uint64_t shownBytes, int shownFd) const {
    std::uint64_t share = bytes_;
    // Zero still counts as a disk share; only a negative value means the fixed bytes.
    if (freeDiskShare_ >= 0) {
        struct statvfs fs {};
        share = 0; // room that cannot be told is none
        // With shownFd at -1 this call fails, so the size of the shown text alone decides.
        if (::fstatvfs(shownFd, &fs) == 0)
            share = static_cast<std::uint64_t>(double(fs.f_bavail) * double(fs.f_frsize) *
                                               freeDiskShare_);
    }
    return std::max(shownBytes, share);
}

} // namespace culvane
