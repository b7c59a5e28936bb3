#include "base/UndoBudget.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

namespace culvane {
namespace {

// The oldest go until the rest fit; a budget met exactly lets nothing go, and the newest stays
// however far over the budget it is alone.
TEST(UndoBudget, TheOldestGoUntilTheRestFitButTheNewestStays) {
    struct Case {
        std::vector<std::uint64_t> kept; // oldest first
        std::uint64_t budget;
        std::size_t letGo;
    };
    const Case cases[] = {
        {{}, 0, 0},         {{5}, 0, 0},         {{5, 5, 5}, 15, 0},
        {{5, 5, 5}, 14, 1}, {{5, 5, 5}, 0, 2},   {{10, 1, 1}, 5, 1},
        {{1, 1, 10}, 5, 2}, {{1, 1, 10}, 11, 1}, {{0, 0, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        const std::size_t n = UndoBudget::OldestToLetGo(
            std::span<const std::uint64_t>(c.kept), [](std::uint64_t bytes) { return bytes; },
            c.budget);
        EXPECT_EQ(n, c.letGo) << "budget " << c.budget << ", " << c.kept.size() << " kept";
    }
}

// The texts kept may hold as much as the text shown, or the share, whichever is more; room
// that cannot be told is no share at all.
TEST(UndoBudget, TheShownTextOrTheShareWhicheverIsMore) {
    EXPECT_EQ(UndoBudget::OfBytes(100).Bytes(10), 100u);
    EXPECT_EQ(UndoBudget::OfBytes(100).Bytes(1000), 1000u);
    EXPECT_EQ(UndoBudget::OfFreeDisk().Bytes(7, -1), 7u);
    const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(UndoBudget::OfFreeDisk(0.0).Bytes(7, fd), 7u);
    EXPECT_GE(UndoBudget::OfFreeDisk(1.0).Bytes(0, fd), UndoBudget::OfFreeDisk(0.5).Bytes(0, fd));
    ::close(fd);
    EXPECT_GT(UndoBudget::OfMemory().Bytes(0), 0u);
}

} // namespace
} // namespace culvane
