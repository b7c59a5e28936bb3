#include "base/LargeMemory.h"

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace culvane {
namespace {

// Growing step by step, as a read of unknown length does, keeps every byte: the huge-page
// advice on each new part splits the mapping, which a plain remap cannot move.
TEST(PageBuffer, GrowingByDoublingKeepsTheContent) {
    PageBuffer buffer;
    buffer.Reserve(65536);
    std::size_t filled = 0;
    while (buffer.Capacity() < (std::size_t(64) << 20)) {
        for (; filled < buffer.Capacity(); ++filled)
            buffer.Data()[filled] = static_cast<char>(filled % 251);
        buffer.SetSize(filled);
        ASSERT_NO_THROW(buffer.Reserve(buffer.Capacity() * 2)) << buffer.Capacity();
        ASSERT_EQ(buffer.Size(), filled);
    }
    for (std::size_t k = 0; k < filled; ++k)
        ASSERT_EQ(buffer.Data()[k], static_cast<char>(k % 251)) << k;
}

// The helpers fault a fresh block's later part in while the caller fills it from the start,
// and never change what the block holds.
TEST(PrefaultInBackground, FaultsInTheLaterPartAndKeepsTheContent) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t size = std::size_t(64) << 20;
    const auto map = [&] {
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(p, MAP_FAILED);
        return static_cast<char*>(p);
    };
    char* filled = map();
    char* fresh = map();
    PrefaultInBackground(filled, size);
    PrefaultInBackground(fresh, size);
    for (std::size_t k = 0; k < size; ++k)
        filled[k] = static_cast<char>(k % 251);

    const bool helps =
        std::thread::hardware_concurrency() > 1 && ::madvise(fresh, page, MADV_POPULATE_WRITE) == 0;
    if (helps) {
        // The last page is in the helpers' share only.
        unsigned char resident = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            ASSERT_EQ(::mincore(fresh + size - page, page, &resident), 0);
            if (resident & 1) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(resident & 1);
    }
    for (std::size_t k = 0; k < size; k += 4093)
        ASSERT_EQ(filled[k], static_cast<char>(k % 251)) << k;
    for (std::size_t k = 0; k < size; k += page)
        ASSERT_EQ(fresh[k], 0) << k;
    ::munmap(filled, size);
    ::munmap(fresh, size);
}

} // namespace
} // namespace culvane
