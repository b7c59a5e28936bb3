// Where a piece of a file's bytes may end: whole lines for the stream, whole characters and
// line ends for the pane form.
#include "textfile/Encodings.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace culvane {
namespace {

constexpr auto npos = std::string_view::npos;

TEST(PieceEnd, AfterTheLastLf) {
    for (const PieceEnding ending : {PieceEnding::WholeLines, PieceEnding::WholeCharacters}) {
        EXPECT_EQ(PieceEnd("a\nb\r\nc", TextEncoding::UTF8, ending), 5u);
        EXPECT_EQ(PieceEnd(std::string("a\0\n\0b\0", 6), TextEncoding::Unicode, ending), 4u);
        EXPECT_EQ(PieceEnd(std::string("\0a\0\n\0b", 6), TextEncoding::BigEndianUnicode, ending),
                  4u);
    }
}

TEST(PieceEnd, WholeLinesEndAfterACrWhoseNextUnitIsKnown) {
    EXPECT_EQ(PieceEnd("a\rb", TextEncoding::Default, PieceEnding::WholeLines), 2u);
    EXPECT_EQ(PieceEnd("ab\r", TextEncoding::Default, PieceEnding::WholeLines), npos);
    EXPECT_EQ(PieceEnd("abc", TextEncoding::Default, PieceEnding::WholeLines), npos);
    EXPECT_EQ(PieceEnd(std::string("a\0\r\0", 4), TextEncoding::Unicode, PieceEnding::WholeLines),
              npos);
}

TEST(PieceEnd, WholeCharactersKeepACrAndAHighSurrogateForTheNextPiece) {
    EXPECT_EQ(PieceEnd("ab\r", TextEncoding::Default, PieceEnding::WholeCharacters), 2u);
    EXPECT_EQ(PieceEnd("abc", TextEncoding::Default, PieceEnding::WholeCharacters), 3u);
    EXPECT_EQ(PieceEnd(std::string("a\0\x3D\xD8", 4), TextEncoding::Unicode,
                       PieceEnding::WholeCharacters),
              2u);
    EXPECT_EQ(
        PieceEnd(std::string("a\0b\0c", 5), TextEncoding::Unicode, PieceEnding::WholeCharacters),
        4u);
}

TEST(PieceEnd, AGrowingPieceIsSearchedAboutOnce) {
    std::uint64_t searched = 0;
    const std::string raw(100, 'x');
    EXPECT_EQ(PieceEnd(raw, TextEncoding::Default, PieceEnding::WholeLines, 90, searched), npos);
    EXPECT_EQ(searched, 11u); // from the byte before 90 on
}

} // namespace
} // namespace culvane
