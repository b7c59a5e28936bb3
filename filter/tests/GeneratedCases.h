// Generated texts and options for the equivalence tests of the byte engine (filter) and of the
// streaming filter (textfile): the same pieces, words and replacements, drawn by a seeded
// generator, so that every failure can be replayed from its round number.
#pragma once

#include "base/Utf.h"
#include "filter/SearchOptions.h"

#include <random>
#include <string>
#include <string_view>

namespace culvane::generated {

using namespace std::string_view_literals;

// The tables are laid out by hand, several entries a line.
// clang-format off

// Pieces of UTF-8 file bytes: ASCII, line ends of every kind (lone, doubled, reversed), NUL,
// well-formed characters whose bytes share leads and continuations, bytes that are not
// well-formed, and an encoded surrogate (ED A0 80), which is three malformed bytes in UTF-8.
inline constexpr std::string_view kBytePieces[] = {
    "a", "b", "A", "B", "ab", " ", "\t", "\r\n", "\r\n", "\r\n", "\r", "\n", "\n\r", "\r\r\n", "crlf",
    "ini", "x", "\0"sv, "\xC3\xA9", "\xC3\x89", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xE2", "\x82",
    "\xAC", "\xFF", "\xC3", "\xED\xA0\x80", "\xED\xB2\x82", "\xC0\xAF", "\xF4\x90\x80\x80"};

// Pieces of UTF-16 units: the same kinds, plus unpaired surrogates of every range (U+DC80 to
// U+DCFF is where the UTF-8 escapes live), pairs, a high surrogate before an escape, and units
// whose bytes hold a CR or an LF byte.
inline constexpr std::u16string_view kUnitPieces[] = {
    u"a", u"b", u"A", u"ab", u" ", u"\t", u"\r\n", u"\r\n", u"\r", u"\n", u"crlf", u"x", u"\0"sv,
    u"\u00e9", u"\u00c9", u"\u20ac", u"\U0001F600", u"\xD800", u"\xDBFF", u"\xDC00", u"\xDCE2",
    u"\xDFFF", u"\xD83D", u"\xDE00", u"\xDC82", u"\u00ff", u"\u0a0d", u"\u0d0a"};

// Words as a command line gives them: bytes, some not well-formed UTF-8.
inline constexpr std::string_view kWordBytes[] = {
    "", "a", "b", "A", " a", "ab", "x", "ini", " ", "B", "a ", "\r", "a\n", "\r\nb", "bA",
    "\xC3\xA9", "\xC3\x89", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xE2", "\x82\xAC", "\xFF",
    "\xED\xA0\x80", "a\0"sv, "\xC3\xA9" "a"};

inline constexpr std::string_view kReplacementBytes[] = {
    "", "", "R", " ", "crlf", "CRLF", "cRlF", "a", "x\r\ny", "CRLF ", "\xC3\xA9", "\xFF",
    "\xED\xB2\x82", "\xF0\x9F\x98\x80"};

// clang-format on

template <typename T, std::size_t N> const T& Pick(std::mt19937& rng, const T (&from)[N]) {
    return from[rng() % N];
}

// Up to maxPieces pieces of bytes.
inline std::string Bytes(std::mt19937& rng, unsigned maxPieces) {
    std::string s;
    for (unsigned k = rng() % maxPieces; k > 0; --k)
        s += Pick(rng, kBytePieces);
    return s;
}

// Up to maxPieces pieces of units.
inline std::u16string Units(std::mt19937& rng, unsigned maxPieces) {
    std::u16string s;
    for (unsigned k = rng() % maxPieces; k > 0; --k)
        s += Pick(rng, kUnitPieces);
    return s;
}

// The bytes or units of s without its CRs and LFs: the text of one line.
template <typename Char> std::basic_string<Char> WithoutLineEnds(std::basic_string<Char> s) {
    std::erase_if(s, [](Char c) { return c == Char('\r') || c == Char('\n'); });
    return s;
}

// Options as culvane-cli makes them from its arguments.
inline SearchOptions Options(std::mt19937& rng) {
    const auto word = [&] { return DecodeUtf8(Pick(rng, kWordBytes)); };
    SearchOptions o;
    o.FirstWord = word();
    o.SecondWord = word();
    // Half without a start word: the pass then searches the words through the whole text.
    o.StartWord = rng() % 2 ? std::u16string() : word();
    o.Replacement = DecodeUtf8(Pick(rng, kReplacementBytes));
    o.CaseSensitive = rng() % 2;
    o.IgnoreSpaces = rng() % 2;
    o.Mode = rng() % 2 ? mmAnd : mmOr;
    o.ReverseDelete = rng() % 4 == 0;
    return o;
}

} // namespace culvane::generated
