// Where a piece of a file's bytes may end: whole lines for the stream, whole characters and
// line ends for the pane form.
#include "textfile/format/Encodings.h"

#include "base/Utf.h"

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
    // A UTF-8 character whose last bytes are still to come (the euro sign) waits too.
    EXPECT_EQ(PieceEnd("ab\xE2\x82", TextEncoding::UTF8, PieceEnding::WholeCharacters), 2u);
    EXPECT_EQ(PieceEnd("ab\xE2\x82\xAC", TextEncoding::UTF8, PieceEnding::WholeCharacters), 5u);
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

TEST(NextPieceEnd, ThePieceOrTheFirstPlacePastALongLine) {
    const std::string_view text = "ab\ncd\nefghijklmnop\nqrstuvwxyz";
    struct Case {
        std::size_t at, piece, end;
    } cases[] = {
        {0, 4, 3},   // the last line end within the piece
        {0, 6, 6},   //
        {3, 4, 6},   //
        {6, 4, 19},  // a line longer than the piece: the piece grows until a line end is in it
        {25, 4, 29}, // the rest, when no more than a piece is left
        {0, 100, 29},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NextPieceEnd(text, TextEncoding::UTF8, PieceEnding::WholeLines, c.at, c.piece),
                  c.end)
            << "at " << c.at << ", piece " << c.piece;
    // Whole characters need no line end.
    EXPECT_EQ(NextPieceEnd("abcdefgh", TextEncoding::UTF8, PieceEnding::WholeCharacters, 0, 4), 4u);
}

// Each encoding's form reads its own bytes: the same lines, the same pane form (every line end
// CR LF), and the pane form back to the bytes of that encoding, line ends made CR LF.
TEST(TextForm, EachEncodingReadsItsBytesToOnePaneForm) {
    const std::u16string text = u"a\rb\n\xE9\r\n\xD83D\xDE00z\n\r";
    const std::u16string crlf = u"a\r\nb\r\n\xE9\r\n\xD83D\xDE00z\r\n\r\n";
    for (const TextEncoding e : {TextEncoding::Default, TextEncoding::UTF8, TextEncoding::Unicode,
                                 TextEncoding::BigEndianUnicode}) {
        const TextForm& form = FormOf(e);
        std::string raw, back;
        AppendEncoded(text, e, raw);
        AppendEncoded(crlf, e, back);
        FormScratch scratch;
        const std::string pane(form.ToPane(raw, scratch));
        EXPECT_EQ(pane, PaneBytes(crlf, form.PaneUnits())) << EncodingName(e);
        EXPECT_EQ(form.FromPane(pane, scratch), back) << EncodingName(e);
        std::u16string units;
        form.AppendTextNormalised(raw, units);
        EXPECT_EQ(units, crlf) << EncodingName(e);
        std::size_t lines = 0;
        form.ForEachLine(raw, [&](std::size_t, std::size_t, std::size_t) { ++lines; });
        EXPECT_EQ(lines, 5u) << EncodingName(e);
        EXPECT_EQ(form.CountLineEnds(raw.data(), raw.size() / form.UnitBytes() - 1), 4u)
            << EncodingName(e); // the last unit is read as the one after
    }
}

} // namespace
} // namespace culvane
