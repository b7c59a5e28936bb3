// The ordered parallel map: uses in order, never more made ahead than outputs, the first
// failure passed on with every thread ended; counted up front or read until the source ends.
#include "textfile/format/Pieces.h"

#include "base/Exceptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <stop_token>
#include <thread>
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

// A source read until it ends, as a stream: next is called one piece at a time in order, some
// pieces are whole once next has them (make passes them by), and the run ends with the source.
TEST(MapInOrder, ReadsTheSourceInOrderUntilItEnds) {
    struct Piece {
        std::size_t input = 0;
        std::size_t output = 0;
        bool whole = false; // made by next alone
    };
    for (const unsigned threads : {1u, 2u, 5u})
        for (const std::size_t count : {0u, 1u, 7u, 500u}) {
            std::vector<Piece> outputs(3);
            std::atomic<int> inNext{0};
            std::size_t nexts = 0;
            std::atomic<std::size_t> had{0};
            std::atomic<std::size_t> used{0};
            MapInOrder(
                threads, outputs,
                [&](std::size_t i, Piece& p, const std::stop_token&) {
                    EXPECT_EQ(++inNext, 1); // one at a time
                    EXPECT_EQ(i, nexts++);  // in order, each once
                    EXPECT_LE(i, count);    // never asked again once it has ended
                    EXPECT_LT(i, used + outputs.size());
                    --inNext;
                    if (i == count) return false;
                    p.input = i;
                    p.whole = i % 3 == 1;
                    if (p.whole) p.output = i + 1000;
                    ++had;
                    return true;
                },
                [&](std::size_t i, Piece& p) {
                    EXPECT_EQ(p.input, i);
                    if (!p.whole) p.output = 2 * i;
                },
                [&](std::size_t i, const Piece& p) {
                    EXPECT_EQ(i, used);
                    EXPECT_EQ(p.output, p.whole ? i + 1000 : 2 * i);
                    EXPECT_LE(had.load(), used + outputs.size());
                    ++used;
                });
            EXPECT_EQ(used.load(), count) << threads << " threads";
            EXPECT_EQ(nexts, count + 1) << threads << " threads";
        }
}

// A failure anywhere ends the run and is passed on, the first of them; a next that takes long
// is told to stop and gives up.
TEST(MapInOrder, AFailureStopsASourceThatReadsOn) {
    for (const unsigned threads : {1u, 2u, 4u}) {
        std::vector<int> outputs(2);
        std::atomic<bool> reading{false}, stopped{false};
        // Piece 3 reads on until it is told to stop; the use of piece 2 fails meanwhile.
        EXPECT_THROW(MapInOrder(
                         threads, outputs,
                         [&](std::size_t i, int& out, const std::stop_token& stop) {
                             if (i == 3) {
                                 reading = true;
                                 while (!stop.stop_requested())
                                     std::this_thread::yield();
                                 stopped = true;
                                 return false;
                             }
                             out = static_cast<int>(i);
                             return true;
                         },
                         [](std::size_t, int&) {},
                         [&](std::size_t i, const int&) {
                             if (i != 2) return;
                             while (!reading)
                                 std::this_thread::yield();
                             throw EWriteError();
                         }),
                     EWriteError);
        EXPECT_TRUE(stopped.load()) << threads << " threads";
        // A source that fails: what was had before is used, nothing after.
        std::size_t used = 0;
        EXPECT_THROW(MapInOrder(
                         threads, outputs,
                         [](std::size_t i, int&, const std::stop_token&) {
                             if (i == 5) throw EReadError();
                             return true;
                         },
                         [](std::size_t, int&) {}, [&](std::size_t, const int&) { ++used; }),
                     EReadError);
        EXPECT_LE(used, 5u);
    }
}

} // namespace
} // namespace culvane
