// The program's allocation function: blocks of 4 MiB and more (the editor's document text and
// the line index of a large file, which grows through many such blocks) are backed with huge
// pages, and their later part is faulted in on the other processors while the caller fills
// the block. On virtual machines the first touches of fresh memory otherwise cost seconds a
// gigabyte. Such blocks mostly come fresh from the system, untouched, so the advice is in
// time; one that malloc takes from memory used before just has nothing left to fault in.
// Everything else is the library's own operator new: the memory comes from malloc and goes
// back through the library's operator delete (free). Left out of sanitizer builds, whose
// allocator checks pair its own new and delete.
#include "base/LargeMemory.h"

#include <cstdlib>
#include <new>

#if !defined(__SANITIZE_ADDRESS__)

namespace {

constexpr std::size_t kLargeBlock = std::size_t(4) << 20;

void* Allocate(std::size_t size) {
    if (size == 0) size = 1;
    for (;;) {
        if (void* p = std::malloc(size)) {
            if (size >= kLargeBlock) {
                culvane::AdviseLargePages(p, size);
                // Such a block is filled whole at once (the editor zero-fills a new document
                // buffer, or copies a grown one over); its later part is faulted in meanwhile.
                culvane::PrefaultInBackground(p, size);
            }
            return p;
        }
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

} // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}

#endif
