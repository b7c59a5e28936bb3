// The ordered parallel map: uses in order, never more made ahead than outputs, the first
// failure passed on with every thread ended.
#include "textfile/Pieces.h"

#include "base/Exceptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <vector>

namespace culvane {
namespace {

TEST(MapInOrder, UsesEveryPieceInOrderAndMakesFewAhead) {
    for (const unsigned threads : {1u, 3u, 8u}) {
        std::vector<std::size_t> outputs(4);
        std::atomic<std::size_t> made{0};
        std::size_t used = 0;
        std::vector<std::size_t> order;
        MapInOrder(
            threads, 1000, outputs,
            [&](std::size_t i, std::size_t& out) {
                out = i * i;
                ++made;
            },
            [&](std::size_t i, const std::size_t& out) {
                EXPECT_EQ(out, i * i);
                EXPECT_LE(made.load(), used + outputs.size() + 1);
                order.push_back(i);
                ++used;
            });
        ASSERT_EQ(order.size(), 1000u);
        for (std::size_t i = 0; i < order.size(); ++i)
            EXPECT_EQ(order[i], i);
    }
}

TEST(MapInOrder, TheFirstFailureEndsTheRunAndIsPassedOn) {
    std::vector<int> outputs(3);
    std::size_t used = 0;
    EXPECT_THROW(MapInOrder(
                     4, 100, outputs,
                     [](std::size_t i, int& out) {
                         if (i == 50) throw EReadError();
                         out = static_cast<int>(i);
                     },
                     [&](std::size_t, const int&) { ++used; }),
                 EReadError);
    EXPECT_LE(used, 50u);
    EXPECT_THROW(MapInOrder(
                     2, 10, outputs, [](std::size_t, int&) {},
                     [](std::size_t i, const int&) {
                         if (i == 3) throw EWriteError();
                     }),
                 EWriteError);
}

} // namespace
} // namespace culvane
