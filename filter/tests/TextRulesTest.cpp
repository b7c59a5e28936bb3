#include "filter/TextRules.h"
#include "filter/LineEnds.h"
#include "filter/TextScan.h"

#include <gtest/gtest.h>
#include <random>

namespace culvane {
namespace {

TEST(TextRules, UpperCaseFoldsOnlyAsciiLetters) {
    EXPECT_EQ(UpperCase(u"abz{`@AZ"), u"ABZ{`@AZ");
    EXPECT_EQ(UpperCase(u"\u00e9\u03b1\u0436\u00ff"), u"\u00e9\u03b1\u0436\u00ff");
    EXPECT_EQ(UpperCase(u""), u"");
}

TEST(TextRules, TrimRemovesControlsAndBlanksOnly) {
    EXPECT_EQ(Trim(u" \t\r\n\x01 a b \0"), u"a b");
    EXPECT_EQ(Trim(std::u16string_view(u"\0x\0", 3)), u"x");
    EXPECT_EQ(Trim(u"\u00a0a\u00a0"), u"\u00a0a\u00a0");
    EXPECT_EQ(Trim(u" \t "), u"");
}

TEST(TextRules, PosIsOneBasedAndZeroForEmptyOrAbsent) {
    struct {
        std::u16string_view w, s;
        std::size_t pos;
    } cases[] = {
        {u"b", u"abc", 2}, {u"abc", u"abc", 1}, {u"c", u"abcc", 3}, {u"x", u"abc", 0},
        {u"", u"abc", 0},  {u"", u"", 0},       {u"a", u"", 0},     {u"abcd", u"abc", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Pos(c.w, c.s), c.pos) << std::string(c.w.begin(), c.w.end());
}

TEST(TextRules, FoldedContainsAgreesWithPosOfUpperCase) {
    const std::u16string_view lines[] = {u"Config.INI",    u"ini",   u"xxINIxx", u"In", u"iNi iNI",
                                         u"\u00e9t\u00e9", u"[ini]", u"n",       u"iin"};
    const std::u16string_view words[] = {u"INI", u"IN", u"\u00c9T\u00c9", u"[", u"N", u"IIN", u""};
    for (auto l : lines)
        for (auto w : words) {
            EXPECT_EQ(ContainsWord(l, w, true), Pos(w, UpperCase(l)) > 0);
            EXPECT_EQ(ContainsWord(l, w, false), Pos(w, l) > 0);
            EXPECT_EQ(BeginsWith(l, w, true), Pos(w, UpperCase(l)) == 1);
        }
}

} // namespace
} // namespace culvane

namespace culvane {
namespace {

// Long lines exercise the block-wise search; it must agree with the plain rule everywhere.
TEST(TextRules, ContainsWordOnLongLinesAgreesWithPos) {
    std::mt19937 rng(5);
    const char16_t alphabet[] = u"aAbBinIN \u00e9\u00c9";
    const std::u16string_view words[] = {u"AB",      u"ABA", u"INI", u"BBBBBBBBBBB",
                                         u"\u00c9A", u"A B", u"NIN"};
    for (int round = 0; round < 3000; ++round) {
        std::u16string line;
        const auto len = rng() % 90;
        for (unsigned k = 0; k < len; ++k)
            line += alphabet[rng() % (std::size(alphabet) - 1)];
        for (auto w : words) {
            ASSERT_EQ(ContainsWord(line, w, true), Pos(w, UpperCase(line)) > 0);
            ASSERT_EQ(ContainsWord(line, w, false), Pos(w, line) > 0);
        }
    }
}

// The byte search (32 or 16 bytes a step, looking for the word's rarest bytes first) against
// the plain rule, on lines long enough for every block path, with the neighbours of the letters
// under the folding bit ('@' and '`', '[' and '{') and bytes above 0x7F.
TEST(TextRules, ByteSearchAgreesWithFindOnTheFoldedLine) {
    std::mt19937 rng(11);
    const std::string_view alphabet = "aAbBzZ@`[{ 0q\xC3\xA9\x80\xFF";
    const std::string longWord(36, 'B'); // longer than one block
    const std::string_view words[] = {"AB",  "ABA", "Z",     "@",   "`",      "[A",      "{",
                                      "A B", "Q0",  "\xFFZ", "ZA@", longWord, "\xC3\xA9"};
    for (int round = 0; round < 4000; ++round) {
        std::string line;
        const auto len = rng() % 200;
        for (unsigned k = 0; k < len; ++k)
            line += alphabet[rng() % alphabet.size()];
        const std::string folded = UpperCase(line);
        for (auto w : words) {
            const auto expect = [&](const std::string& in) {
                const auto at = in.find(w);
                return at == std::string::npos ? line.size() : at;
            };
            ASSERT_EQ(FindWord(line, w, true), expect(folded)) << round << " " << w;
            ASSERT_EQ(FindWord(line, w, false), expect(line)) << round << " " << w;
        }
    }
}

// The 16-byte scan for lone line ends against the normalisation it decides about, with CR and
// LF at every block position and a CR LF split across two blocks.
TEST(TextScan, LoneLineEndScanAgreesWithNormalising) {
    std::mt19937 rng(7);
    const char units[] = {'a', '\r', '\n', 'b', '\r', '\n'};
    for (int round = 0; round < 20000; ++round) {
        std::string s;
        const auto len = rng() % 40;
        for (unsigned k = 0; k < len; ++k)
            s += rng() % 3 ? std::string("x\r\n") : std::string(1, units[rng() % 6]);
        std::string normalised;
        scan::AppendNormalisedLineEnds(s.data(), s.data() + s.size(), normalised);
        ASSERT_EQ(scan::HasLoneLineEnd(s.data(), s.data() + s.size()), normalised != s) << round;
        const std::u16string wide(s.begin(), s.end());
        ASSERT_EQ(scan::HasLoneLineEnd(wide.data(), wide.data() + wide.size()), normalised != s)
            << round;
    }
}

} // namespace
} // namespace culvane
