/*
 * Checks the filter passes against fixed cases and against slower or separate implementations of
 * the same rules. ReferencePass edits a LineBuffer line by line and is the measure for FilterPass
 * on generated input; FilterPass is then the measure for the byte engine, so a mistake in the
 * first comparison would weaken the second. RunPass wraps each call on a fresh buffer and also
 * checks the revision counter. The generated tests draw from fixed seeds and name the round in a
 * failure.
 */
#include "filter/FilterPass.h"

#include "base/Utf.h"
#include "filter/TextRules.h"
#include "filter/tests/GeneratedCases.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace culvane {
namespace {

// The pass exactly as the window's START describes it: bottom-up over the line operations.
std::int64_t ReferencePass(LineBuffer& b, const SearchOptions& o) {
    // The keyword is compared folded whatever CaseSensitive says, and as a whole: "crlf" becomes a
    // line break, while "CRLF " with a blank stays literal text.
    const std::u16string r =
        UpperCase(o.Replacement) == u"CRLF" ? std::u16string(u"\r\n") : o.Replacement;
    // Pos compares units exactly, so without case sensitivity both sides must be folded: the words
    // once here, each line inside the loop.
    const auto prep = [&](const std::u16string& w) { return o.CaseSensitive ? w : UpperCase(w); };
    const std::u16string w1 = prep(o.FirstWord), w2 = prep(o.SecondWord), w3 = prep(o.StartWord);
    std::int64_t count = 0;
    std::vector<std::u16string> kept;
    const std::size_t n = b.GetCount();
    // Going from the last line up, a Delete or a Put that adds line breaks moves only lines
    // already visited. So n can be read once, the remaining indexes stay valid and inserted text
    // is not searched.
    for (std::size_t k = n; k-- > 0;) {
        std::u16string l = b.Get(k);
        if (!o.CaseSensitive) l = UpperCase(l);
        // Both words are looked up before trimming, so blanks at the ends of a line still count
        // for them. Pos gives 0 for an empty word, which therefore matches no line.
        const bool c1 = Pos(w1, l) > 0;
        const bool c2 = Pos(w2, l) > 0;
        if (o.IgnoreSpaces) l = std::u16string(Trim(l));
        // Positions are 1-based and leftmost, so 1 means that the line, trimmed or not, begins
        // with the start word.
        const bool s3 = Pos(w3, l) == 1;
        const bool match = o.Mode == mmAnd ? ((c1 && c2) || s3) : (c1 || c2 || s3);
        if (!match) continue;
        // The line is read from the buffer again because l may be folded and trimmed by now.
        // Reverse mode keeps matching lines as they were and makes no use of the replacement.
        if (o.ReverseDelete)
            kept.push_back(b.Get(k));
        else if (r.empty())
            b.Delete(k);
        else
            b.Put(k, r);
        // In reverse mode this counts the lines kept, not those removed.
        ++count;
    }
    // The lines were collected from the bottom up, so they come out in reverse order, and each
    // gets a break even if the last one had none: "l1\r\nl2" with both kept becomes
    // "l2\r\nl1\r\n". With nothing kept the text becomes empty.
    if (o.ReverseDelete) {
        std::u16string t;
        for (const auto& s : kept)
            t += s + u"\r\n";
        b.SetText(t);
    }
    return count;
}

struct Outcome {
    std::int64_t count;
    std::u16string text;
};

// The caller's view must stay valid through the call, since it is compared with the buffer's text
// after the pass.
Outcome RunPass(std::u16string_view text, const SearchOptions& o) {
    LineBuffer b;
    b.SetText(std::u16string(text));
    const auto before = b.Revision();
    const auto count = FilterPass(b, o);
    // The buffer counts a change exactly when its text differs.
    EXPECT_EQ(b.Revision() != before, b.GetTextStr() != text);
    return {count, b.GetTextStr()};
}

// Trimming is switched off here, so a case about ignored spaces has to switch it on itself.
SearchOptions First(std::u16string w) {
    SearchOptions o;
    o.FirstWord = std::move(w);
    o.IgnoreSpaces = false;
    return o;
}

// Several options below are copies of earlier ones, so a field set on the source after the copy
// would not reach them.
TEST(FilterPass, EdgeCases) {
    SearchOptions replaceX = First(u"b");
    replaceX.Replacement = u"X";
    SearchOptions reverse = First(u"b");
    reverse.ReverseDelete = true;
    SearchOptions reverseA = First(u"a");
    reverseA.ReverseDelete = true;
    SearchOptions nothing = First(u"zzz");
    SearchOptions all = First(u"l");
    SearchOptions allX = all;
    allX.Replacement = u"X";
    SearchOptions allRev = all;
    allRev.ReverseDelete = true;
    SearchOptions nothingRev = nothing;
    nothingRev.ReverseDelete = true;
    SearchOptions crlf = First(u"b");
    crlf.Replacement = u"crlf";
    SearchOptions crlfBlank = First(u"b");
    crlfBlank.Replacement = u"CRLF ";
    SearchOptions blank = First(u"b");
    blank.Replacement = u" ";
    SearchOptions caseOn = First(u"ini");
    caseOn.CaseSensitive = true;
    SearchOptions start = First(u"");
    start.StartWord = u"INI";
    SearchOptions startTrim = start;
    startTrim.IgnoreSpaces = true;
    SearchOptions startBlank = First(u"");
    startBlank.StartWord = u" INI";
    // A trimmed line cannot begin with a blank, so this start word matches " INI=1" only while
    // spaces are kept.
    SearchOptions startBlankTrim = startBlank;
    startBlankTrim.IgnoreSpaces = true;
    // Only the line is trimmed, not the word: "abc def" still begins with "abc ", but the line
    // "abc " shrinks to "abc" and no longer does.
    SearchOptions trailing = First(u"");
    trailing.StartWord = u"abc ";
    trailing.IgnoreSpaces = true;
    // And mode joins the first two words only; the start word matches by itself. Of "ab", "b a",
    // "a" and "zz" the first two match by both words and "zz" by its start, which gives 3 and
    // leaves "a".
    SearchOptions both = First(u"a");
    both.SecondWord = u"b";
    both.Mode = mmAnd;
    both.StartWord = u"z";
    SearchOptions blanks = First(u"  ");
    SearchOptions grows = First(u"a");
    grows.Replacement = u"XYZ";
    // The replacement contains the searched word on two lines, so a pass that searched its own
    // output would count more than 1.
    SearchOptions selfRepl = First(u"a");
    selfRepl.Replacement = u"aa\r\na";

    // The views point at literals. The case with a NUL gives its lengths, 6 and 5, because a view
    // made from a bare pointer would end at the NUL.
    struct {
        const char* name;
        std::u16string_view in;
        SearchOptions o;
        std::int64_t count;
        std::u16string_view out;
    } cases[] = {
        {"empty editor", u"", First(u"b"), 0, u""},
        {"empty editor, reverse", u"", reverse, 0, u""},
        {"single line deleted", u"abc", First(u"b"), 1, u""},
        {"single line replaced", u"abc", replaceX, 1, u"X"},
        {"single line kept", u"abc", reverse, 1, u"abc\r\n"},
        {"nothing matches", u"l1\r\nl2", nothing, 0, u"l1\r\nl2"},
        {"nothing matches, reverse", u"l1\r\nl2", nothingRev, 0, u""},
        {"every line deleted", u"l1\r\nl2\r\n", all, 2, u""},
        {"every line replaced, trailing break", u"l1\r\nl2\r\n", allX, 2, u"X\r\nX\r\n"},
        {"every line replaced, no trailing break", u"l1\r\nl2", allX, 2, u"X\r\nX"},
        {"every line kept, reversed", u"l1\r\nl2", allRev, 2, u"l2\r\nl1\r\n"},
        {"deleted last line keeps break before", u"keep\r\ndrop", First(u"drop"), 1, u"keep\r\n"},
        {"reverse order", u"a1\r\nb\r\na2\r\na3", reverseA, 3, u"a3\r\na2\r\na1\r\n"},
        {"reverse twice restores", u"a3\r\na2\r\na1\r\n", reverseA, 3, u"a1\r\na2\r\na3\r\n"},
        {"case folding", u"Config.INI\r\nini\r\nx", First(u"ini"), 2, u"x"},
        {"no folding beyond ascii", u"\u00e9t\u00e9", First(u"\u00c9T\u00c9"), 0, u"\u00e9t\u00e9"},
        {"case sensitive", u"Config.INI\r\nini", caseOn, 1, u"Config.INI\r\n"},
        {"blank replacement", u"a\r\nb\r\nc", blank, 1, u"a\r\n \r\nc"},
        {"crlf replacement", u"a\r\nb\r\nc", crlf, 1, u"a\r\n\r\n\r\nc"},
        {"crlf replacement on last line", u"a\r\nb", crlf, 1, u"a\r\n\r\n"},
        {"CRLF with blank is literal", u"b", crlfBlank, 1, u"CRLF "},
        {"starts-with needs ignore spaces", u"   INI=1", start, 0, u"   INI=1"},
        {"starts-with ignoring spaces", u"   INI=1", startTrim, 1, u""},
        {"leading blank word, spaces kept", u" INI=1", startBlank, 1, u""},
        {"leading blank word, spaces ignored", u" INI=1", startBlankTrim, 0, u" INI=1"},
        {"trailing blank trimmed away", u"abc def\r\nabc ", trailing, 1, u"abc "},
        {"and mode", u"ab\r\nb a\r\na\r\nzz", both, 3, u"a\r\n"},
        {"empty lines never match", u"\r\n\r\n", blanks, 0, u"\r\n\r\n"},
        {"blank lines match blank words", u"   \r\nx", blanks, 1, u"x"},
        {"replacement outgrows the lines it replaces", u"aaaa\r\nab\r\nab\r\nc", grows, 3,
         u"XYZ\r\nXYZ\r\nXYZ\r\nc"},
        {"replacement is not searched again", u"a\r\nb", selfRepl, 1, u"aa\r\na\r\nb"},
        {"all words empty, reverse empties", u"x",
         [] {
             // With no word to find, no line matches, so reverse mode keeps nothing: the count is
             // 0 and yet the text changes.
             SearchOptions o;
             o.ReverseDelete = true;
             return o;
         }(),
         0, u""},
        {"NUL inside a line", std::u16string_view(u"a\0b\r\nc", 6), First(u"c"), 1,
         std::u16string_view(u"a\0b\r\n", 5)},
    };
    for (const auto& c : cases) {
        const Outcome got = RunPass(c.in, c.o);
        EXPECT_EQ(got.count, c.count) << c.name;
        EXPECT_EQ(got.text, c.out) << c.name;
    }
}

// A match is counted even when replacing it changes nothing: "X" matches the folded "x" and is
// replaced by "X", so the count is 1 and the revision stays.
TEST(FilterPass, UnchangedTextIsNotSetAgain) {
    LineBuffer b;
    b.SetText(u"X\r\nY");
    const auto rev = b.Revision();
    SearchOptions o = First(u"x");
    o.Replacement = u"X";
    EXPECT_EQ(FilterPass(b, o), 1);
    EXPECT_EQ(b.Revision(), rev);

    // Reverse mode gives back the same text when every line is kept and the lines read the
    // same from both ends.
    SearchOptions keepAll = First(u"x");
    keepAll.ReverseDelete = true;
    for (std::u16string_view same : {u"x\r\n", u"x1\r\nx2\r\nx1\r\n", u"x\r\nx\r\n"}) {
        b.SetText(std::u16string(same));
        const auto before = b.Revision();
        FilterPass(b, keepAll);
        EXPECT_EQ(b.GetTextStr(), same);
        EXPECT_EQ(b.Revision(), before);
    }
    // Each of these changes for its own reason: "x" gains a line break, x1 and x2 swap places, and
    // the other three lose the line y. The last one reads the same from both ends, but y does not
    // match.
    for (std::u16string_view changed :
         {u"x", u"x1\r\nx2\r\n", u"x\r\nx\r\ny\r\n", u"y\r\nx\r\n", u"x\r\ny\r\nx\r\n"}) {
        b.SetText(std::u16string(changed));
        const auto before = b.Revision();
        FilterPass(b, keepAll);
        EXPECT_GT(b.Revision(), before);
    }
}

// The number is written in plain digits, without grouping.
TEST(FilterPass, StatusText) {
    EXPECT_EQ(TotalReplacementsText(0), "Total replacements: 0");
    EXPECT_EQ(TotalReplacementsText(1234567), "Total replacements: 1234567");
}

// Generated texts and options, compared with the literal bottom-up walk.
TEST(FilterPass, AgreesWithTheLineByLineWalk) {
    std::mt19937 rng(20261215);
    // The pair stands three times among 20 pieces, so that texts often have several lines. A lone
    // CR followed by a lone LF also forms a pair, across two pieces.
    const std::u16string_view pieces[] = {
        u"a",   u"b",   u"A",    u"B",      u"ab",
        u" ",   u"\t",  u"\r\n", u"\r\n",   u"\r\n",
        u"\r",  u"\n",  u"crlf", u"\u00e9", u"\u00c9",
        u"ini", u"INI", u"x",    u"  a",    std::u16string_view(u"\0", 1)};
    // Some words touch line ends. "\r\nb" can never lie within one line, and "\r" must not match
    // the CR of a break, so a search through the whole text has to reject such hits.
    const std::u16string_view words[] = {u"",   u"a",   u"b",     u"A",      u" a", u"ab",
                                         u"x",  u"ini", u" ",     u"\u00e9", u"B",  u"a ",
                                         u"\r", u"a\n", u"\r\nb", u"bA"};
    const std::u16string_view replacements[] = {u"",     u"",  u"R",      u" ",    u"crlf",
                                                u"CRLF", u"a", u"x\r\ny", u"CRLF "};
    int cases = 0;
    for (int round = 0; round < 6000; ++round) {
        std::u16string text;
        // Gives 0 to 23 pieces, so empty texts are drawn too.
        const auto len = rng() % 24;
        for (unsigned k = 0; k < len; ++k)
            text += pieces[rng() % std::size(pieces)];
        SearchOptions o;
        o.FirstWord = words[rng() % std::size(words)];
        o.SecondWord = words[rng() % std::size(words)];
        // Half the cases without a start word: the pass then searches the words through the
        // whole text instead of testing line by line.
        o.StartWord = rng() % 2 ? std::u16string_view() : words[rng() % std::size(words)];
        o.Replacement = replacements[rng() % std::size(replacements)];
        o.CaseSensitive = rng() % 2;
        o.IgnoreSpaces = rng() % 2;
        o.Mode = rng() % 2 ? mmAnd : mmOr;
        o.ReverseDelete = rng() % 4 == 0;

        LineBuffer expected;
        expected.SetText(text);
        // The walk edits its buffer in place, so expected holds the result from here on; RunPass
        // starts again from the untouched text.
        const auto expectedCount = ReferencePass(expected, o);
        const Outcome got = RunPass(text, o);
        ASSERT_EQ(got.count, expectedCount) << "round " << round;
        ASSERT_EQ(got.text, expected.GetTextStr()) << "round " << round;
        ++cases;
    }
    EXPECT_EQ(cases, 6000);
}

// The byte engine against the UTF-16 pass over LineBuffer. A text of a default or UTF-8 file
// is worked on as its own bytes and the UTF-16 pass sees its lossless decoding; a text of a
// UTF-16 file is worked on in the pane's units form. The answer must be the same count and the
// same bytes written back; words that bytes cannot answer for must be refused.
TEST(FilterPass, ByteEngineAgreesWithTheUtf16Pass) {
    std::mt19937 rng(20261216);
    int compared = 0, refused = 0;
    for (int round = 0; round < 8000; ++round) {
        // Values 2 and 3 take the same path below, as only unitsMode tells them from the rest; 0
        // and 1 differ only in how lone surrogates are encoded for the final comparison.
        const int encoding = static_cast<int>(rng() % 4); // default, UTF-8, UTF-16 LE, UTF-16 BE
        const bool unitsMode = encoding >= 2;
        std::u16string text;
        std::string bytes;
        if (unitsMode) {
            text = generated::Units(rng, 24);
            bytes = PaneBytes(text, true);
        } else {
            bytes = generated::Bytes(rng, 24);
            text = DecodeUtf8(bytes);
        }
        const SearchOptions o = generated::Options(rng);

        const auto byteSearch = PrepareByteSearch(o, unitsMode);
        // The words are encoded under two surrogate policies, and a difference reveals a lone
        // surrogate in one of them. The preparation must give a search exactly when there is no
        // difference.
        const bool wellFormed =
            EncodeUtf8(o.FirstWord) + EncodeUtf8(o.SecondWord) + EncodeUtf8(o.StartWord) ==
            EncodeUtf8(o.FirstWord, LoneSurrogate::GeneralizedAll) +
                EncodeUtf8(o.SecondWord, LoneSurrogate::GeneralizedAll) +
                EncodeUtf8(o.StartWord, LoneSurrogate::GeneralizedAll);
        ASSERT_EQ(byteSearch.has_value(), wellFormed) << "round " << round;
        if (!byteSearch) {
            ++refused;
            continue;
        }
        LineBuffer expected;
        expected.SetText(text);
        const auto expectedCount = FilterPass(expected, o);
        const ByteFilterOutput got = FilterBytes(bytes, *byteSearch);
        ASSERT_EQ(got.count, expectedCount) << "round " << round;
        if (unitsMode) {
            // The result is compared as text and then as bytes, so a different byte form that
            // decodes to the same text would still fail.
            ASSERT_EQ(PaneText(got.text, true), expected.GetTextStr()) << "round " << round;
            ASSERT_EQ(got.text, PaneBytes(expected.GetTextStr(), true)) << "round " << round;
        } else {
            // What a save in the file's encoding writes.
            const LoneSurrogate lone =
                encoding == 0 ? LoneSurrogate::QuestionMark : LoneSurrogate::Replacement;
            ASSERT_EQ(got.text, EncodeUtf8(expected.GetTextStr(), lone)) << "round " << round;
        }
        ++compared;
    }
    // Both kinds of word are drawn often enough to matter.
    EXPECT_GT(compared, 4000);
    // Each finished round raises just one of the two counters, so here they add up to 8000.
    EXPECT_GT(refused, 1000);
}

TEST(FilterPass, ByteEngineEdgeCases) {
    // A word that is one byte of a character must not match inside that character.
    SearchOptions partial = First(DecodeUtf8("\xE2"));
    EXPECT_FALSE(PrepareByteSearch(partial, false));
    // Letters fold in a-z only, also in bytes: é does not match É.
    SearchOptions accent = First(u"\u00e9");
    const auto s = PrepareByteSearch(accent, false);
    // The optional is dereferenced next, which is undefined when it is empty, so the test has to
    // stop here on failure.
    ASSERT_TRUE(s);
    // Only the line with C3 A9 goes; C3 89 is left alone by folding and stays. A hex escape takes
    // in every hex digit after it, so a letter from a to f in place of the y would change the
    // byte.
    EXPECT_EQ(FilterBytes("\xC3\x89\r\nx\xC3\xA9y\r\n", *s).text, "\xC3\x89\r\n");
    // Trimming stops at bytes above 0x7F.
    SearchOptions start = First(u"");
    start.StartWord = u"\u00e9";
    start.IgnoreSpaces = true;
    const auto t = PrepareByteSearch(start, false);
    ASSERT_TRUE(t);
    // The first line begins with the word once its blank and tab are trimmed, so it is deleted. In
    // the second, A0 is not a blank and stays in front of the word, so the line is kept.
    const ByteFilterOutput out = FilterBytes(" \t\xC3\xA9 \r\n\xA0\xC3\xA9\r\n", *t);
    EXPECT_EQ(out.count, 1);
    EXPECT_EQ(out.text, "\xA0\xC3\xA9\r\n");
}

} // namespace
} // namespace culvane
