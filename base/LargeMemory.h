// Helpers for buffers of hundreds of megabytes and more. On virtual machines a first touch of
// fresh memory can cost more than the work done in it; backing large buffers with huge pages
// cuts the number of those first touches by a factor of 512.
#pragma once

#include <cstddef>

namespace culvane {

// Asks the system to back [p, p + bytes) with huge pages where it can. Only advice: small or
// unaligned parts and systems without the feature are left as they are. Call it before the
// memory is first written.
void AdviseLargePages(const void* p, std::size_t bytes);

// Starts faulting in the later part of [p, p + bytes) on helper threads, one per further
// processor, and returns at once: for a block the caller is about to fill from its start (a
// buffer being zero-filled or copied into). The first touches of fresh memory then run on
// every processor instead of one. Content is never changed: the helpers only ask the system
// to map the pages writable (where it cannot, nothing happens). The block may be freed while
// they run; they then fault in nothing or pages of whatever reuses the addresses, which is
// harmless.
void PrefaultInBackground(void* p, std::size_t bytes);

// A growable byte buffer in its own anonymous mapping (never zero-filled by hand, backed by
// huge pages where possible). Throws std::bad_alloc when memory cannot be had.
class PageBuffer {
public:
    PageBuffer() = default;
    ~PageBuffer();
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;

    char* Data() { return data_; }
    const char* Data() const { return data_; }
    std::size_t Size() const { return size_; }
    std::size_t Capacity() const { return capacity_; }
    // Makes room for at least `capacity` bytes, keeping the first Size() bytes.
    void Reserve(std::size_t capacity);
    void SetSize(std::size_t size) { size_ = size; }
    // Gives the memory back at once.
    void Release();
    // Gives back the whole pages before Data() + offset; the bytes there must not be read again.
    void ReleaseFront(std::size_t offset);

private:
    char* data_ = nullptr;
    std::size_t released_ = 0; // bytes at the front already given back
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

} // namespace culvane
