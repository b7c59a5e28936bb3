// Huge-page advice and the mapped byte buffer.
#include "base/LargeMemory.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace culvane {

namespace {
constexpr std::size_t kHugePage = std::size_t(2) << 20;
}

void AdviseLargePages(const void* p, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    if (bytes < 2 * kHugePage) return;
    const auto begin = (reinterpret_cast<std::uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kHugePage - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

void PrefaultInBackground(void* p, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    static const unsigned helpers =
        std::min(std::max(std::thread::hardware_concurrency(), 1u) - 1, 7u);
    if (helpers == 0) return;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    const auto end = begin + bytes;
    // Equal shares for the caller and each helper; the caller's is the first.
    const std::size_t share = bytes / (helpers + 1);
    for (unsigned k = 1; k <= helpers; ++k) {
        const std::uintptr_t from = (begin + k * share + page - 1) & ~(page - 1);
        const std::uintptr_t to = k == helpers ? end : ((begin + (k + 1) * share) & ~(page - 1));
        if (to <= from) continue;
        try {
            std::thread([from, to] {
                // In small steps: the call holds the process's memory-map lock, and a thread
                // that maps or unmaps memory meanwhile (the window's painting) waits for it.
                constexpr std::uintptr_t kStep = std::uintptr_t(4) << 20;
                for (std::uintptr_t at = from; at < to; at += kStep)
                    if (::madvise(reinterpret_cast<void*>(at), std::min(kStep, to - at),
                                  MADV_POPULATE_WRITE) != 0)
                        return; // unsupported, or the block is gone
            }).detach();
        } catch (...) {
            return; // no thread to spare: the caller faults the pages in itself
        }
    }
#else
    (void)p;
    (void)bytes;
#endif
}

PageBuffer::~PageBuffer() {
    Release();
}

void PageBuffer::Release() {
    if (data_) ::munmap(data_ + released_, capacity_ - released_);
    data_ = nullptr;
    size_ = capacity_ = released_ = 0;
}

void PageBuffer::ReleaseFront(std::size_t offset) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t upTo = std::min(offset, capacity_) / page * page;
    if (!data_ || upTo <= released_) return;
    ::munmap(data_ + released_, upTo - released_);
    released_ = upTo;
}

void PageBuffer::Reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    if (released_) throw std::bad_alloc(); // the front is gone; growing would move a hole
    capacity = (capacity + kHugePage - 1) & ~(kHugePage - 1);
    void* p = data_ ? ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE) : MAP_FAILED;
    if (p != MAP_FAILED) {
        AdviseLargePages(static_cast<char*>(p) + capacity_, capacity - capacity_);
    } else {
        // A first mapping, or one that cannot be remapped as a whole: the huge-page advice on
        // a part splits the mapping, and mremap refuses a range that spans the parts (EFAULT).
        // Map afresh and move the content over.
        p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        AdviseLargePages(p, capacity);
        if (data_) {
            std::memcpy(p, data_, size_);
            ::munmap(data_, capacity_);
        }
    }
    data_ = static_cast<char*>(p);
    capacity_ = capacity;
}

} // namespace culvane
