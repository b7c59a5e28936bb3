// The search over a shown file against std::search on the text as a whole load shows it: every
// encoding, bytes that are no character, surrogate pairs, hits across the blocks the workers
// read and across the view's cut of a long line, both ways from every place, with and without
// case; and a file cut while it is searched.
#include "textfile/view/ShownSearch.h"

#include "base/Utf.h"
#include "filter/FilterPass.h"
#include "filter/TextRules.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempDir.h"
#include "textfile/format/Encodings.h"
#include "textfile/tests/WholeShownLines.h"
#include "textfile/view/ShownFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <unistd.h>

namespace culvane {
namespace {

using testing::TempDir;
using testing::WriteBytes;

// Folding touches the letters a to z alone: 'b' (98) becomes 66 and equals 'B', while U+00E9 and
// U+00C9 stay different even when case is ignored.
bool SameUnit(char16_t a, char16_t b, bool fold) {
    const auto up = [fold](char16_t c) { return fold && c >= u'a' && c <= u'z' ? c - 32 : c; };
    return up(a) == up(b);
}

// Every place the word is shown at, in order; a hit that would split a surrogate pair is none.
std::vector<TextPlace> Hits(const std::vector<std::u16string>& lines, const std::u16string& w,
                            bool fold) {
    std::vector<TextPlace> hits;
    for (std::size_t l = 0; l < lines.size(); ++l) {
        const std::u16string& s = lines[l];
        // The loop ends at the break below. After a hit it moves on by one unit, not by the word's
        // length, so overlapping hits count too: the word "aa" in "aaa" is found at columns 0 and
        // 1.
        for (auto it = s.begin();; ++it) {
            it = std::search(it, s.end(), w.begin(), w.end(),
                             [fold](char16_t a, char16_t b) { return SameUnit(a, b, fold); });
            if (it == s.end()) break;
            const auto c = static_cast<std::size_t>(it - s.begin());
            // A place splits a pair when a high surrogate stands before it and a low one at it.
            // Escaped bytes such as U+DCFF lie in the low range as well, so the unit before has to
            // be looked at; after an ordinary letter such a place is a proper one.
            const auto splits = [&s](std::size_t i) {
                return i > 0 && i < s.size() && s[i - 1] >= 0xD800 && s[i - 1] <= 0xDBFF &&
                       s[i] >= 0xDC00 && s[i] <= 0xDFFF;
            };
            // Both edges of the hit are tested, since a word may begin with a low surrogate or end
            // with a high one.
            if (!splits(c) && !splits(c + w.size())) hits.push_back({l, c});
        }
    }
    return hits;
}

// What the search should give from a place, by the reference's hits.
ShownSearchResult Expected(const std::vector<TextPlace>& hits, TextPlace from, SearchWay way,
                           std::size_t length) {
    // With no hits the result goes back as it was built, and callers then compare its end alone.
    ShownSearchResult r;
    if (hits.empty()) return r;
    r.end = SearchEnd::Found;
    r.length = length;
    if (way == SearchWay::Forward) {
        // A hit that starts at the place itself counts going forward. With hits at columns 4 and
        // 12 of one line, a search from 4 gives 4, and one from 13 wraps to 4. The binary search
        // needs the rising order in which Hits collects them.
        const auto it = std::lower_bound(hits.begin(), hits.end(), from);
        r.wrapped = it == hits.end();
        r.place = r.wrapped ? hits.front() : *it;
    } else {
        // Going backward the hit has to start before the place, so the one at the place is left
        // out: with hits at 4 and 12, a search from 12 gives 4, and one from 4 wraps to 12.
        const auto it = std::lower_bound(hits.begin(), hits.end(), from);
        r.wrapped = it == hits.begin();
        r.place = r.wrapped ? hits.back() : *(it - 1);
    }
    return r;
}

// The signature has the same byte order as the units after it. Neither of its bytes is NUL, so
// building the string from a plain literal keeps both.
std::string Utf16File(std::u16string_view text, bool bigEndian) {
    std::string bytes(bigEndian ? "\xFE\xFF" : "\xFF\xFE");
    AppendUtf16(text, bytes, bigEndian);
    return bytes;
}

// The word is given as it is shown, not as it is stored: a malformed byte FF in the file is sought
// as the unit U+DCFF.
struct Case {
    const char* name;
    std::string bytes; // the file
    std::u16string word;
};

std::vector<Case> Cases() {
    // The word starts three units before kShownUnits, so "nee" lies before that mark and "dle"
    // after it.
    const std::string longLine = std::string(LineSource::kShownUnits - 3, 'x') + "needle" + "\n";
    // The second line has two pairs side by side, which gives hits at columns 1 and 3, each two
    // units long.
    std::u16string pairs = u"a\U0001F600b\nz\U0001F600\U0001F600";
    std::u16string lone = u"a";
    lone += char16_t(0xD800); // an unpaired surrogate, shown as three escaped bytes
    lone += u"b\nab";
    // Some literals are written in two parts because a hex escape takes every hex digit that
    // follows: "\xFF" and "b" in one literal would be read as a single escape. The text with NULs
    // passes its length, 7, since a string built from a bare pointer would end at the first NUL.
    return {
        {"default", "One fish\ntwo fish\r\nred FISH\rblue fish", u"fish"},
        {"default case", "One fish\ntwo fish\r\nred FISH\rblue fish", u"FISH"},
        {"utf8 signature", "\xEF\xBB\xBF\xC3\xA9t\xC3\xA9 \xC3\xA9t\xC3\xA9\n\xC3\xA9t",
         u"\u00e9t"},
        {"malformed bytes",
         "a\xFF"
         "b\n\xE2\x82\xAC\xE2\x82 x\xFF"
         "b\xC0\x80",
         u"\xDCFF"
         u"b"},
        {"escaped lead byte",
         "\xE2\x82\xAC \xE2\x82"
         "a\n",
         u"\xDCE2\xDC82"},
        {"nul", std::string("a\0b\na\0b", 7), std::u16string(u"\0b", 2)},
        {"utf16le", Utf16File(u"Alpha beta\nALPHA\r\nalpha", false), u"alpha"},
        {"utf16be", Utf16File(u"Alpha beta\nALPHA\r\nalpha", true), u"ALPHA"},
        {"utf16 pairs", Utf16File(pairs, false), u"\U0001F600"},
        {"utf16 lone surrogate", Utf16File(lone, true),
         u"\xDCED\xDCA0\xDC80"
         u"b"},
        {"across the cut", longLine + longLine, u"needle"},
        {"absent", "nothing here\n", u"needles"},
    };
}

TEST(ShownSearchTest, FindsWhatTheTextShowsFromEveryPlaceBothWays) {
    TempDir dir;
    for (const Case& c : Cases()) {
        const std::string path = WriteBytes(dir / "in", c.bytes);
        const ShownFile shown = OpenShownFile(path, 2);
        // Waiting here keeps the searches below from starting on a half-built index, so a mismatch
        // speaks of the search and not of timing.
        shown.lines->WaitIndexed();
        const std::vector<std::u16string> lines = testing::WholeShownLines(path);
        // Places are taken near both ends of a line: of 100 units, columns 0 to 7 and 93 to 100,
        // the last being the place after the final unit. Short lines are covered whole, and in the
        // long lines the word starts six units before the end, so places before, at and inside it
        // are all tried.
        std::vector<TextPlace> places;
        for (std::size_t l = 0; l < lines.size(); ++l)
            for (std::size_t col = 0; col <= lines[l].size(); ++col)
                if (col < 8 || col + 8 > lines[l].size()) places.push_back({l, col});
        for (const bool matchCase : {true, false}) {
            // The reference gets the word in upper case when case is ignored, while the search
            // below is handed c.word unchanged and has to fold it by itself.
            const std::u16string folded = matchCase ? c.word : UpperCase(c.word);
            const std::vector<TextPlace> hits = Hits(lines, folded, !matchCase);
            // Blocks of a few bytes put block edges everywhere in a small text.
            const bool small = c.bytes.size() < 1000;
            // The odd sizes 7 and 4099 are no multiple of a two-byte unit, so with UTF-16 text
            // they test edges that 4 and 65536 do not.
            for (const std::size_t block :
                 {small ? std::size_t(4) : std::size_t(4099),
                  small ? std::size_t(7) : std::size_t(65536), kSearchBlockBytes})
                for (const SearchWay way : {SearchWay::Forward, SearchWay::Backward})
                    for (const TextPlace from : places) {
                        // The unit before is checked as well, so a column at a lone escaped byte,
                        // also in the low surrogate range, is still searched from.
                        if (from.column > 0 && from.column < lines[from.line].size() &&
                            lines[from.line][from.column] >= 0xDC00 &&
                            lines[from.line][from.column] <= 0xDFFF &&
                            lines[from.line][from.column - 1] >= 0xD800 &&
                            lines[from.line][from.column - 1] <= 0xDBFF)
                            continue; // no caret stops inside a pair
                        // The expected length is in UTF-16 units, so the single emoji of the pairs
                        // case counts as 2.
                        const ShownSearchResult want = Expected(hits, from, way, c.word.size());
                        const ShownSearchResult got = SearchShownText(
                            *shown.lines, c.word, matchCase, from, way, {}, 2, block);
                        SCOPED_TRACE(::testing::Message()
                                     << c.name << " case " << matchCase << " block " << block
                                     << " way " << int(way) << " from " << from.line << ":"
                                     << from.column);
                        // A wrong end stops the whole test at once, as place and length would mean
                        // nothing after it and thousands more combinations would repeat the
                        // failure.
                        ASSERT_EQ(got.end, want.end);
                        // Without a hit the other fields are not compared.
                        if (want.end != SearchEnd::Found) continue;
                        EXPECT_EQ(got.place.line, want.place.line);
                        EXPECT_EQ(got.place.column, want.place.column);
                        EXPECT_EQ(got.length, want.length);
                        EXPECT_EQ(got.wrapped, want.wrapped);
                    }
        }
    }
}

// The pane's bytes searched from every character's start, against the hits in their decoded
// text, told as bytes.
TEST(ShownSearchTest, FindsInThePanesBytesAsTheyDecode) {
    for (const Case& c : Cases()) {
        // The bytes are decoded as UTF-8 below, so the cases that begin with a UTF-16 signature
        // have no place here.
        if (c.bytes.starts_with("\xFF\xFE") || c.bytes.starts_with("\xFE\xFF")) continue;
        const std::string& bytes = c.bytes;
        const std::u16string text = DecodeUtf8(bytes);
        // Turns a unit's index into a byte offset by encoding the text before it back. This relies
        // on a malformed byte's escape encoding to that one byte again: in the malformed case the
        // units 'a' and U+DCFF put unit 2 at byte 2.
        const auto byteAt = [&text](std::size_t unit) {
            return EncodeUtf8(std::u16string_view(text).substr(0, unit)).size();
        };
        for (const bool matchCase : {true, false}) {
            const std::u16string word = matchCase ? c.word : UpperCase(c.word);
            const std::vector<TextPlace> hits = Hits({text}, word, !matchCase);
            // Starts are units 0 to 64 one by one, then 4157, 8250 and so on, because byteAt
            // encodes the whole beginning of the text anew for each one.
            for (const SearchWay way : {SearchWay::Forward, SearchWay::Backward})
                for (std::size_t unit = 0; unit <= text.size(); unit += unit < 64 ? 1 : 4093) {
                    if (unit > 0 && unit < text.size() && text[unit] >= 0xDC00 &&
                        text[unit] <= 0xDFFF && text[unit - 1] >= 0xD800 &&
                        text[unit - 1] <= 0xDBFF)
                        continue;
                    const ShownSearchResult want = Expected(hits, {0, unit}, way, c.word.size());
                    const TextHit got =
                        SearchTextBytes(bytes, c.word, matchCase, byteAt(unit), way, {}, 2, 5);
                    SCOPED_TRACE(::testing::Message() << c.name << " case " << matchCase << " way "
                                                      << int(way) << " from " << unit);
                    ASSERT_EQ(got.found, want.end == SearchEnd::Found);
                    if (!got.found) continue;
                    EXPECT_EQ(got.begin, byteAt(want.place.column));
                    // The end is worked out from the unit after the word, as units and bytes
                    // differ: U+00E9 and 't' are two units but three bytes.
                    EXPECT_EQ(got.end, byteAt(want.place.column + c.word.size()));
                    EXPECT_EQ(got.wrapped, want.wrapped);
                }
        }
    }
}

// Whether the pass matches the line: it counts it when the line is the whole text.
bool PassMatches(const std::u16string& line, const SearchOptions& options) {
    LineBuffer buffer;
    buffer.SetTextStr(line);
    // The buffer holds this one line, so the count answers yes or no.
    return FilterPass(buffer, options) == 1;
}

// The lines START would touch, found from every line both ways in the view's file and in the
// pane's bytes, against the pass run on each line alone.
TEST(ShownSearchTest, FindsTheLinesThePassMatches) {
    TempDir dir;
    // Six lines over LF, CR LF and a lone CR, the last without a line end. On the fifth, "beta"
    // stands past kShownUnits units, so it is found only when the line is matched beyond that
    // mark.
    const std::string bytes = "alpha\nbeta ALPHA\r\n  gamma x\rdelta alpha beta\n" +
                              std::string(LineSource::kShownUnits + 10, 'y') + " beta\nzeta";
    const std::string path = WriteBytes(dir / "in", bytes);
    const ShownFile shown = OpenShownFile(path, 2);
    shown.lines->WaitIndexed();
    const std::vector<std::u16string> lines = testing::WholeShownLines(path);
    // The pane's index of the same lines.
    std::vector<std::size_t> starts{0};
    // A CR with an LF after it is passed over, so CR LF gives one start, after the LF: with the CR
    // at byte 16 and the LF at 17, the next line starts at 18.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\n' ||
            (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')))
            starts.push_back(i + 1);
    const TextLineIndex index{starts.size(), [&](std::uint64_t l) { return starts[l]; },
                              [&](std::size_t at) {
                                  return std::uint64_t(
                                      std::upper_bound(starts.begin(), starts.end(), at) -
                                      starts.begin() - 1);
                              }};
    const auto options = [](std::u16string first, std::u16string second, std::u16string start,
                            bool caseSensitive, MatchMode mode) {
        SearchOptions o;
        o.FirstWord = std::move(first);
        o.SecondWord = std::move(second);
        o.StartWord = std::move(start);
        o.CaseSensitive = caseSensitive;
        o.Mode = mode;
        return o;
    };
    // The last word, "omega", is in no line, which tests the answer when nothing matches.
    for (const SearchOptions& o :
         {options(u"alpha", u"", u"", false, mmOr), options(u"alpha", u"", u"", true, mmOr),
          options(u"alpha", u"beta", u"", false, mmAnd), options(u"", u"", u"gamma", false, mmOr),
          options(u"beta", u"", u"", true, mmOr), options(u"omega", u"", u"", false, mmOr)}) {
        // Filled in rising order, which the two binary searches below depend on.
        std::vector<std::uint64_t> matched;
        for (std::size_t l = 0; l < lines.size(); ++l)
            if (PassMatches(lines[l], o)) matched.push_back(l);
        for (const SearchWay way : {SearchWay::Forward, SearchWay::Backward})
            for (std::uint64_t from = 0; from < lines.size(); ++from) {
                // When no line matches, this stays as built, and the results must equal it in line
                // and wrapped too.
                LineHit want;
                if (!matched.empty()) {
                    want.end = SearchEnd::Found;
                    const auto after = std::upper_bound(matched.begin(), matched.end(), from);
                    const auto before = std::lower_bound(matched.begin(), matched.end(), from);
                    if (way == SearchWay::Forward) {
                        want.wrapped = after == matched.end();
                        want.line = want.wrapped ? matched.front() : *after;
                    } else {
                        want.wrapped = before == matched.begin();
                        want.line = want.wrapped ? matched.back() : *(before - 1);
                    }
                }
                // The index a worker walks, anchored at the line searched from.
                const TextLineIndex walked =
                    WalkedLineIndex(bytes, starts.size(), from, starts[from]);
                // One expected answer serves three searches: the view's file, the bytes with the
                // full index, and the bytes with the walked index. A failure in the last alone
                // points to WalkedLineIndex.
                for (const LineHit got : {SearchShownLines(*shown.lines, o, from, way, {}),
                                          SearchTextLines(bytes, index, o, from, way, {}),
                                          SearchTextLines(bytes, walked, o, from, way, {})}) {
                    SCOPED_TRACE(::testing::Message() << "word " << o.FirstWord.size() << " way "
                                                      << int(way) << " from " << from);
                    ASSERT_EQ(got.end, want.end);
                    EXPECT_EQ(got.line, want.line);
                    EXPECT_EQ(got.wrapped, want.wrapped);
                }
            }
    }
}

// The walked index tells every line's start and every byte's line as the editor's index does,
// whatever the order it is asked in and wherever it is anchored, over every kind of line end,
// a CR LF, a lone CR or LF at the end, and an empty text.
TEST(ShownSearchTest, AWalkedIndexTellsTheLinesAsTheEditorDoes) {
    // The fixed seed makes a failing round come back the same on each run.
    std::mt19937 random(7);
    // Parts set side by side make further cases: "\r" followed by "\n" becomes one CR LF, not two
    // line ends.
    const std::string parts[] = {"\r\n", "\r", "\n", "ab", "x", "\r\r\n", "\n\r"};
    for (int round = 0; round < 300; ++round) {
        std::string bytes;
        // Between 0 and 11 parts; with 0 the text is empty and has the single start 0.
        for (int n = static_cast<int>(random() % 12); n > 0; --n)
            bytes += parts[random() % std::size(parts)];
        std::vector<std::size_t> starts{0};
        for (std::size_t i = 0; i < bytes.size(); ++i)
            if (bytes[i] == '\n' ||
                (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')))
                starts.push_back(i + 1);
        const std::uint64_t anchor = random() % starts.size();
        const TextLineIndex walked = WalkedLineIndex(bytes, starts.size(), anchor, starts[anchor]);
        ASSERT_EQ(walked.count, starts.size());
        // All twenty questions go to the same index object, so anything it keeps from one answer
        // must not spoil the next.
        for (int ask = 0; ask < 20; ++ask) {
            SCOPED_TRACE(::testing::Message() << "round " << round << " ask " << ask);
            if (random() % 2) {
                const std::uint64_t line = random() % starts.size();
                ASSERT_EQ(walked.start(line), starts[line]);
            } else {
                // The range takes in bytes.size() itself, the place after the last byte, which
                // belongs to the last line.
                const std::size_t at = random() % (bytes.size() + 1);
                const auto want = std::uint64_t(std::upper_bound(starts.begin(), starts.end(), at) -
                                                starts.begin() - 1);
                ASSERT_EQ(walked.lineOf(at), want);
            }
        }
    }
}

// A text whose end is open (a file that grew) does not show the line still being written after
// its last line end: a hit there is passed by, the search going on to the hits shown, both ways,
// whether that line is short or longer than a search block.
TEST(ShownSearchTest, AHitInTheLineStillBeingWrittenIsPassedBy) {
    TempDir dir;
    // The searches use blocks of 4096 bytes, so 20 stays below one block and 9000 runs over more
    // than two.
    for (const std::size_t partial : {std::size_t(20), std::size_t(9000)}) {
        SCOPED_TRACE(partial);
        std::string bytes = "a needle\nb\n";
        const std::string path = WriteBytes(dir / "grows", bytes);
        const ShownFile shown = OpenShownFile(path, 1);
        shown.lines->WaitIndexed();
        ASSERT_TRUE(shown.lines->OpenEnd());
        // The added part completes a third line and then leaves a fourth without a line end, with
        // the word in both.
        bytes += "c needle\r\n" + std::string(partial, 'x') + " needle, no line end yet";
        WriteBytes(path, bytes);
        // Grow is given the file's whole new size, not the number of bytes added.
        shown.lines->Grow(bytes.size());
        shown.lines->WaitIndexed();
        // Three lines are known: the unfinished one is not counted, though its bytes are already
        // in the file.
        ASSERT_EQ(shown.lines->LinesKnown(), 3u);
        const auto find = [&](TextPlace from, SearchWay way) {
            return SearchShownText(*shown.lines, u"needle", true, from, way, {}, 2, 4096);
        };
        const ShownSearchResult forward = find({2, 8}, SearchWay::Forward);
        ASSERT_EQ(forward.end, SearchEnd::Found);
        EXPECT_EQ(forward.place.line, 0u);
        EXPECT_TRUE(forward.wrapped);
        const ShownSearchResult backward = find({0, 0}, SearchWay::Backward);
        ASSERT_EQ(backward.end, SearchEnd::Found);
        EXPECT_EQ(backward.place.line, 2u);
        EXPECT_TRUE(backward.wrapped);
    }
}

TEST(ShownSearchTest, FindsNothingForAnEmptyTextOrALineEnd) {
    TempDir dir;
    const ShownFile shown = OpenShownFile(WriteBytes(dir / "in", "a\nb\n"), 1);
    shown.lines->WaitIndexed();
    // "a\nb" does stand in the file's bytes, yet it runs over two lines, so it counts as no hit,
    // like the empty word.
    for (const std::u16string word : {u"", u"a\nb", u"a\r"})
        EXPECT_EQ(SearchShownText(*shown.lines, word, true, {}, SearchWay::Forward, {}).end,
                  SearchEnd::NotFound);
}

TEST(ShownSearchTest, AFileCutWhileSearchedStopsTheSearch) {
    TempDir dir;
    const std::string path = WriteBytes(dir / "in", std::string(1 << 20, 'a') + "\nneedle\n");
    const ShownFile shown = OpenShownFile(path, 1);
    shown.lines->WaitIndexed();
    // The file is cut after it was indexed, so the search still expects over a megabyte and finds
    // 1000 bytes. That has to be told as Changed, because NotFound would claim that the whole text
    // was searched.
    ASSERT_EQ(::truncate(path.c_str(), 1000), 0);
    EXPECT_EQ(
        SearchShownText(*shown.lines, u"needle", true, {}, SearchWay::Forward, {}, 2, 4096).end,
        SearchEnd::Changed);
}

TEST(ShownSearchTest, AStepThatRaisesStopsTheSearchAndGoesOn) {
    TempDir dir;
    // The text does hold the word, so a search that swallowed the exception would end without a
    // throw and fail the test.
    const std::string path = WriteBytes(dir / "in", std::string(8 << 20, 'a') + "\nneedle\n");
    const ShownFile shown = OpenShownFile(path, 1);
    shown.lines->WaitIndexed();
    const auto stop = [](std::uint64_t, std::uint64_t) { throw std::runtime_error("stop"); };
    // Blocks this small take the workers far longer than the step's first call.
    EXPECT_THROW(SearchShownText(*shown.lines, u"needle", true, {}, SearchWay::Forward, stop, 2, 1),
                 std::runtime_error);
}

} // namespace
} // namespace culvane
