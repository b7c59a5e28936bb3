// The line rule fed in parts against the pass over the whole line.
#include "filter/LongLineMatcher.h"

#include "base/Utf.h"
#include "filter/tests/GeneratedCases.h"

#include <gtest/gtest.h>
#include <random>

namespace culvane {
namespace {

// Whether the pass counts line (one line, no line end) as a match.
template <typename Char>
bool PassMatches(std::basic_string<Char> line, const BasicPreparedSearch<Char>& s) {
    return FilterText(line, s).count == 1;
}

// Feeds line in parts of random length (empty ones among them).
template <typename Char>
bool FedInParts(std::basic_string_view<Char> line, const BasicPreparedSearch<Char>& s,
                std::mt19937& rng) {
    LongLineMatcher<Char> m(s);
    for (std::size_t at = 0; at <= line.size();) {
        const std::size_t n = rng() % 5;
        m.Feed(line.substr(at, n));
        at += n;
        if (at >= line.size()) break;
    }
    return m.Matched();
}

// Generated lines and options, in units and as bytes, with words met across every seam and
// start words after blanks, the same answer as the pass gives for the whole line.
TEST(LongLineMatcherTest, AgreesWithThePassOverTheWholeLine) {
    std::mt19937 rng(20261216);
    for (int round = 0; round < 20000; ++round) {
        SearchOptions o = generated::Options(rng);
        std::u16string units = generated::WithoutLineEnds(generated::Units(rng, 12));
        // Blanks before the line's text and after it, for the start word.
        if (rng() % 3 == 0) units.insert(0, rng() % 6, u" \t\0"[rng() % 3]);
        if (rng() % 3 == 0) units.append(rng() % 3, u' ');
        const PreparedSearch s = PrepareSearch(o);
        ASSERT_EQ(FedInParts<char16_t>(units, s, rng), PassMatches(units, s)) << "round " << round;

        const std::string bytes = generated::WithoutLineEnds(generated::Bytes(rng, 12));
        if (const auto b = PrepareByteSearch(o, false)) {
            ASSERT_EQ(FedInParts<char>(bytes, *b, rng), PassMatches(bytes, *b))
                << "round " << round;
        }
    }
}

// The cases the generated ones meet rarely: a start word ending in a blank needs a unit that
// is not blank after it, long blank runs before the start word, words longer than a part.
TEST(LongLineMatcherTest, StartWordAndLongWordsAcrossParts) {
    struct Case {
        const char* line;
        const char16_t* first;
        const char16_t* start;
        bool ignoreSpaces;
        bool matched;
    } cases[] = {
        {"   ab ", u"", u"AB ", true, false},
        {"   ab c", u"", u"AB ", true, true},
        {"   ab \t", u"", u"AB \t", true, false},
        {"ab ", u"", u"AB ", false, true},
        {"          ab", u"", u"AB", true, true},
        {"          ab", u"", u"AB", false, false},
        {"  ab", u"", u"  AB", false, true},
        {"  ab", u"", u"  AB", true, false},
        {"x", u"", u"XY", true, false},
        {"xyz-long-word-xyz", u"LONG-WORD", u"", true, true},
        {"xyz-long-wor", u"LONG-WORD", u"", true, false},
    };
    for (const Case& c : cases) {
        SearchOptions o;
        o.FirstWord = c.first;
        o.StartWord = c.start;
        o.IgnoreSpaces = c.ignoreSpaces;
        const auto b = PrepareByteSearch(o, false);
        ASSERT_TRUE(b);
        const std::string_view line(c.line);
        for (std::size_t part = 1; part <= 3; ++part) {
            LongLineMatcher<char> m(*b);
            for (std::size_t at = 0; at < line.size(); at += part)
                m.Feed(line.substr(at, part));
            EXPECT_EQ(m.Matched(), c.matched) << c.line << " in parts of " << part;
        }
        EXPECT_EQ(PassMatches(std::string(line), *b), c.matched) << c.line;
    }
}

} // namespace
} // namespace culvane
