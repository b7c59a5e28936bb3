/*
 * Checks the exact message texts of the exception types, which types can be caught as which base,
 * and what WithinCapacity and CutTrailingNoise make of what they are given.
 */
#include "base/Exceptions.h"
#include "testsupport/ExpectThrow.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace culvane {
namespace {

TEST(Exceptions, AssertionMessageNamesTextUnitAndLine) {
    EXPECT_STREQ(EAssertionFailed("Assertion failure", "QuibrelIO", 57).what(),
                 "Assertion failure (QuibrelIO, line 57)");
    // The assertion must start on the very next line: the expected number is this line's plus one,
    // so nothing may be put between them.
    const int line = __LINE__ + 1;
    EXPECT_THROW_MESSAGE(CULVANE_ASSERT(1 + 1 == 3, "Unit"), EAssertionFailed,
                         "Assertion failure (Unit, line " + std::to_string(line) + ")");
}

TEST(Exceptions, FixedMessages) {
    EXPECT_STREQ(EWriteError().what(), "Stream write error");
    EXPECT_THROW(throw EFOpenError("x"), EStreamError);
    EXPECT_THROW(throw EInvalidOperation("x"), Exception);
}

TEST(Exceptions, RunningOutOfMemoryIsATextBeyondCapacity) {
    EXPECT_THROW_MESSAGE(WithinCapacity([] { throw std::bad_alloc(); }), EInvalidOperation,
                         "Text exceeds memo capacity");
    // Reserving past max_size throws std::length_error, not std::bad_alloc; both must end in the
    // same message.
    EXPECT_THROW_MESSAGE(
        WithinCapacity([] { std::string().reserve(std::string().max_size() + 1); }),
        EInvalidOperation, "Text exceeds memo capacity");
    // Other exceptions pass through with their own type.
    EXPECT_THROW(WithinCapacity([] { throw EWriteError(); }), EWriteError);
    EXPECT_EQ(WithinCapacity([] { return 7; }), 7);
}

TEST(Exceptions, TrailingNoiseIsCutFromSystemTexts) {
    EXPECT_EQ(CutTrailingNoise("No such file or directory.\r\n "), "No such file or directory");
    EXPECT_EQ(CutTrailingNoise("..."), "");
    // A dot inside the text stays; only the tail is cut.
    EXPECT_EQ(CutTrailingNoise("a.b"), "a.b");
    EXPECT_EQ(SystemErrorText(ENOENT), "No such file or directory");
}

} // namespace
} // namespace culvane
