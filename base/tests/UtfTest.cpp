/*
 * Checks that UTF-8 bytes survive decoding to UTF-16 and encoding back, first on chosen sequences
 * and then on random ones. The random tests use fixed seeds and draw from bytes at the edges of
 * the UTF-8 ranges, so that nearly valid sequences come up often and a failing round can be
 * repeated. Other tests cover line ends, unpaired surrogates, cutting a text with Utf8WholeEnd and
 * decoding it in two parts, and the trip through PaneBytes and PaneText, where both calls must be
 * given the same mode.
 */
#include "base/Utf.h"

#include <gtest/gtest.h>
#include <random>

namespace culvane {
namespace {

// Takes ints because a braced value such as 0xC3 does not fit a signed char and would be rejected
// as narrowing.
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int x : b)
        s.push_back(static_cast<char>(x));
    return s;
}

TEST(Utf, DecodesWellFormedAndEscapesEveryOtherByte) {
    struct Case {
        std::string in;
        std::u16string out;
    } cases[] = {
        {"abc", u"abc"},
        {Bytes({0xC3, 0xA9}), u"\u00E9"},
        {Bytes({0xE2, 0x82, 0xAC}), u"\u20AC"},
        {Bytes({0xF0, 0x9F, 0x98, 0x80}), u"\U0001F600"},
        {Bytes({0xFF}), u"\xDCFF"},
        {Bytes({0xC3}), u"\xDCC3"},                                     // truncated at the end
        {Bytes({0xC0, 0x80}), u"\xDCC0\xDC80"},                         // overlong NUL
        {Bytes({0xED, 0xA0, 0x80}), u"\xDCED\xDCA0\xDC80"},             // encoded surrogate
        {Bytes({0xF4, 0x90, 0x80, 0x80}), u"\xDCF4\xDC90\xDC80\xDC80"}, // above U+10FFFF
        {Bytes({0xE2, 0x82, 'x'}), u"\xDCE2\xDC82x"},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeUtf8(c.in), c.out);
        EXPECT_EQ(EncodeUtf8(c.out), c.in);
    }
}

TEST(Utf, NormalisesLineEndsWhileDecoding) {
    // Set by position: the first field is normaliseLineEnds, so reordering DecodeOptions would
    // change what this tests.
    const DecodeOptions norm{true};
    EXPECT_EQ(DecodeUtf8("a\nb\rc\r\nd", norm), u"a\r\nb\r\nc\r\nd");
    // LF followed by CR is two line ends; only CR followed by LF counts as one.
    EXPECT_EQ(DecodeUtf8("a\n\rb", norm), u"a\r\n\r\nb");
    EXPECT_EQ(DecodeUtf8("\r\r\n", norm), u"\r\n\r\n");
    EXPECT_EQ(DecodeUtf8("\r", norm), u"\r\n");
    // Across the 16-byte blocks of the fast path.
    const std::string longLine(40, 'x');
    // With SSE2, two whole blocks are taken, then the third stops after 8 units at the LF (index
    // 40), which the byte-by-byte path turns into CR LF.
    EXPECT_EQ(DecodeUtf8(longLine + "\n" + longLine + "\r", norm),
              std::u16string(40, u'x') + u"\r\n" + std::u16string(40, u'x') + u"\r\n");
}

TEST(Utf, LoneSurrogatesOutsideTheEscapeRangeAreReplaced) {
    // The literal is split because b is a hex digit and would be read as part of the escape.
    // U+DC10 lies below U+DC80, so it stands for no byte.
    const std::u16string text = u"a\xD800"
                                u"b\xDC10";
    EXPECT_EQ(EncodeUtf8(text, LoneSurrogate::QuestionMark), "a?b?");
    EXPECT_EQ(EncodeUtf8(text, LoneSurrogate::Replacement),
              Bytes({'a', 0xEF, 0xBF, 0xBD, 'b', 0xEF, 0xBF, 0xBD}));
}

TEST(Utf, RandomBytesRoundTripExactly) {
    std::mt19937 rng(12345);
    const int alphabet[] = {'a',  'Z',  ' ',  '\r', '\n', 0,    0x7F, 0x80, 0xBF, 0xC2,
                            0xC3, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xFF, 0xA0, 0x9F, 0x90};
    // Lengths run from 0 to 79, so both the 16-byte blocks and the remainder after them are
    // reached.
    for (int round = 0; round < 2000; ++round) {
        std::string in;
        const auto len = rng() % 80;
        for (unsigned i = 0; i < len; ++i)
            in.push_back(static_cast<char>(alphabet[rng() % std::size(alphabet)]));
        ASSERT_EQ(EncodeUtf8(DecodeUtf8(in)), in) << "round " << round;
    }
}

TEST(Utf, WholeEndLeavesOnlyASequenceThatMayStillGrow) {
    EXPECT_EQ(Utf8WholeEnd(""), 0u);
    EXPECT_EQ(Utf8WholeEnd("abc"), 3u);
    // E2 asks for three bytes and only two are there, so the cut goes back to its index, 1.
    EXPECT_EQ(Utf8WholeEnd(Bytes({'a', 0xE2, 0x82})), 1u);             // the euro sign, cut
    EXPECT_EQ(Utf8WholeEnd(Bytes({'a', 0xE2, 0x82, 0xAC})), 4u);       // and whole
    EXPECT_EQ(Utf8WholeEnd(Bytes({0xF0, 0x9F, 0x98})), 0u);            // four bytes, three here
    // The last byte that is no continuation is x, which is complete, so the broken sequence before
    // it holds nothing back.
    EXPECT_EQ(Utf8WholeEnd(Bytes({0xE2, 0x82, 'x'})), 3u);             // no character anyway
    EXPECT_EQ(Utf8WholeEnd(Bytes({0xC0})), 1u);                        // never starts one
    // The search gives up after four continuation bytes, since no sequence has that many, and
    // keeps them all.
    EXPECT_EQ(Utf8WholeEnd(Bytes({'a', 0x80, 0x80, 0x80, 0x80})), 5u); // stray bytes
}

TEST(Utf, BytesCutAtTheirWholeEndDecodeAsTheWhole) {
    // Every cut of random bytes, taken back to its whole end, gives two parts that decode to
    // the whole's units, generalised surrogates or not; and no more than three bytes wait.
    std::mt19937 rng(777);
    const int alphabet[] = {'a',  '\r', '\n', 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                            0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
    for (int round = 0; round < 1000; ++round) {
        std::string in;
        const auto len = rng() % 24;
        for (unsigned i = 0; i < len; ++i)
            in.push_back(static_cast<char>(alphabet[rng() % std::size(alphabet)]));
        // Line ends are not normalised here: a cut between CR and LF would make two line ends out
        // of one.
        for (const DecodeOptions options : {DecodeOptions{}, DecodeOptions{false, true}}) {
            const std::u16string whole = DecodeUtf8(in, options);
            for (std::size_t cut = 0; cut <= in.size(); ++cut) {
                const std::size_t end = Utf8WholeEnd(std::string_view(in).substr(0, cut));
                ASSERT_LE(end, cut);
                // The longest wait is a four-byte sequence that lacks its last byte.
                ASSERT_LE(cut - end, 3u);
                std::u16string parts = DecodeUtf8(std::string_view(in).substr(0, end), options);
                // The second part starts at end, not at cut, so the bytes held back are decoded
                // with those that follow.
                DecodeUtf8Append(std::string_view(in).substr(end), parts, options);
                ASSERT_EQ(parts, whole) << "round " << round << ", cut " << cut;
            }
        }
    }
}

} // namespace
} // namespace culvane

namespace culvane {
namespace {

TEST(Utf, PaneTransferKeepsEveryUnit) {
    // From UTF-16 files: every unit, lone surrogates and escape-range units included.
    const std::u16string units(u"a\0\xD800\xDCED\xDCA0\xDC80\xDFFF\U0001F600\u00e9\r\n", 12);
    // D800 and DCED stand side by side and travel as one four-byte pair; DCA0, DC80 and DFFF are
    // unpaired and take three bytes each.
    EXPECT_EQ(PaneText(PaneBytes(units, true), true), units);
    // From 8-bit files: escaped bytes travel as themselves, whatever they spell.
    const std::u16string escapes(u"x\xDCED\xDCA0\xDC80\xDCFF\0y", 7);
    EXPECT_EQ(PaneBytes(escapes, false), std::string("x\xED\xA0\x80\xFF\0y", 7));
    // ED A0 80 spells the surrogate D800, so reading it back with unitsMode on would give one unit
    // instead of three escapes.
    EXPECT_EQ(PaneText(PaneBytes(escapes, false), false), escapes);
}

} // namespace
} // namespace culvane
