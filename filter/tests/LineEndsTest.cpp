// The one line-end rule, in each form a text's bytes come in: the same lines whichever form
// holds them, the index's vector count and search agreeing with the rule unit by unit around
// its 64-byte blocks, and UTF-16 bytes that spell CR or LF inside another unit ending nothing.
#include "filter/LineEnds.h"

#include <gtest/gtest.h>

#include <random>
#include <tuple>
#include <vector>

namespace culvane {
namespace {

// The units of text (each below U+0100 or given whole) as bytes of Form.
template <typename Form> std::string Bytes(const std::u16string& text) {
    std::string s;
    for (const char16_t u : text) {
        const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        if constexpr (Form::kUnitBytes == 1)
            s += lo;
        else
            s += Form::kBigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return s;
}

using Line = std::tuple<std::size_t, std::size_t, std::size_t>; // in units

template <typename Form> std::vector<Line> Lines(const std::string& raw) {
    constexpr std::size_t u = Form::kUnitBytes;
    std::vector<Line> lines;
    line_end::ForEachLine<Form>(raw, [&](std::size_t begin, std::size_t end, std::size_t next) {
        lines.emplace_back(begin / u, end / u, next / u);
    });
    return lines;
}

template <typename Form>
void ExpectLines(const std::u16string& text, const std::vector<Line>& want) {
    EXPECT_EQ(Lines<Form>(Bytes<Form>(text)), want) << Bytes<ByteUnits>(text);
}

TEST(LineEnds, EachFormSplitsTheSameLines) {
    const struct {
        std::u16string text;
        std::vector<Line> lines;
    } cases[] = {
        {u"", {}},
        {u"a", {{0, 1, 1}}},
        {u"a\r\nb", {{0, 1, 3}, {3, 4, 4}}},
        {u"a\rb\nc", {{0, 1, 2}, {2, 3, 4}, {4, 5, 5}}},
        {u"\n\r", {{0, 0, 1}, {1, 1, 2}}},   // LF CR: two line ends
        {u"\r\r\n", {{0, 0, 1}, {1, 1, 3}}}, // CR CR LF: two
        {u"a\r", {{0, 1, 2}}},               // a last CR ends its line
        {u"\x0D41\x0A0D", {{0, 2, 2}}},      // CR and LF bytes inside other units
    };
    for (const auto& c : cases) {
        if (c.text.find(u'\x0D41') == std::u16string::npos) ExpectLines<ByteUnits>(c.text, c.lines);
        ExpectLines<Utf16LeUnits>(c.text, c.lines);
        ExpectLines<Utf16BeUnits>(c.text, c.lines);
    }
}

TEST(LineEnds, ALastCrWaitsForItsNextUnitUnlessTheTextEndsThere) {
    EXPECT_EQ(line_end::After<ByteUnits>("a\r", 1, false), std::string_view::npos);
    EXPECT_EQ(line_end::After<ByteUnits>("a\r", 1, true), 2u);
    EXPECT_EQ(line_end::After<ByteUnits>("a\n", 1, false), 2u);
    EXPECT_EQ(line_end::After<ByteUnits>("a\r\n", 1, false), 3u);
    EXPECT_EQ(line_end::After<Utf16LeUnits>(std::string("\r\0", 2), 0, false),
              std::string_view::npos);
    EXPECT_EQ(line_end::After<Utf16BeUnits>(std::string("\0\r\0\n", 4), 0, false), 4u);
    // After the last LF, else after the last CR whose next unit is there.
    EXPECT_EQ(line_end::LastEnd<ByteUnits>("a\nb\rc\r", 0), 2u);
    EXPECT_EQ(line_end::LastEnd<ByteUnits>("ab\rc\r", 0), 3u);
    EXPECT_EQ(line_end::LastEnd<ByteUnits>("abc\r", 0), std::string_view::npos);
    EXPECT_EQ(line_end::LastEnd<Utf16LeUnits>(std::string("\r\0a\0\r\0", 6), 0), 2u);
}

// The reference: the rule applied unit by unit.
std::vector<std::size_t> EndUnits(const std::u16string& text) {
    std::vector<std::size_t> ends;
    for (std::size_t k = 0; k < text.size(); ++k)
        if (line_end::Ends(text[k], k + 1 < text.size() ? text[k + 1] : u'\0')) ends.push_back(k);
    return ends;
}

template <typename Form> void ExpectCountAndFind(const std::u16string& text, int round) {
    // The unit after the text is read: none follows, so it is no LF.
    const std::string raw = Bytes<Form>(text + u'\0');
    const std::vector<std::size_t> ends = EndUnits(text);
    ASSERT_EQ(line_end::Count<Form>(raw.data(), text.size()), ends.size()) << round;
    for (std::size_t skip = 0; skip <= ends.size(); ++skip)
        ASSERT_EQ(line_end::Find<Form>(raw.data(), text.size(), skip),
                  skip < ends.size() ? ends[skip] : text.size())
            << round << " " << skip;
}

TEST(LineEnds, CountAndFindAgreeWithTheRuleAroundBlockEdges) {
    std::mt19937 rng(11);
    const char16_t units[] = {u'a', u'\r', u'\n', u'\r', u'\n', 0x0D0A};
    for (int round = 0; round < 3000; ++round) {
        std::u16string text(rng() % 200, u'x');
        for (char16_t& c : text)
            c = units[rng() % (rng() % 2 ? 5 : 6)];
        std::u16string bytesText = text;
        for (char16_t& c : bytesText)
            c = c == 0x0D0A ? u'b' : c;
        ExpectCountAndFind<ByteUnits>(bytesText, round);
        ExpectCountAndFind<Utf16LeUnits>(text, round);
        ExpectCountAndFind<Utf16BeUnits>(text, round);
    }
}

} // namespace
} // namespace culvane
