#include "base/LargeMemory.h"

#include <cstring>
#include <gtest/gtest.h>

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

} // namespace
} // namespace culvane
