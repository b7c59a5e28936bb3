// The line-end rule of every text read: CR LF, a lone CR and a lone LF each end a line (so
// LF CR is two line ends, and CR CR LF two). It is decided here and nowhere else, for code units
// held as such (bytes, char16_t) and for a file's raw bytes in each of the three forms a text
// comes in: bytes (an 8-bit or UTF-8 text), UTF-16 little-endian and UTF-16 big-endian units.
// The index, the scans, the stream, the pane form, LF output and the pane's long-line check
// all ask it; each form's scans are chosen once, where the text's encoding is known
// (textfile/format/Encodings.h, FormOf).
#pragma once

#include "filter/TextScan.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace culvane {

// The rule itself, on one unit u that is CR or LF.
namespace line_end {

// Whether u ends a line, next being the unit after it (anything but LF when none follows): an
// LF, or a CR that no LF follows. Each line end has exactly one such unit, its last.
constexpr bool Ends(char16_t u, char16_t next) {
    return u == u'\n' || (u == u'\r' && next != u'\n');
}

// The units of the line end that begins with u, next being the unit after it: CR LF is one line
// end of two units, a lone CR or a lone LF one of one unit.
constexpr std::size_t Units(char16_t u, char16_t next) {
    return u == u'\r' && next == u'\n' ? 2 : 1;
}

} // namespace line_end

// The code unit at unit index k of UTF-16 bytes p.
inline char16_t UnitAt(const char* p, std::size_t k, bool bigEndian) {
    const auto* b = reinterpret_cast<const unsigned char*>(p) + 2 * k;
    return bigEndian ? char16_t((b[0] << 8) | b[1]) : char16_t(b[0] | (b[1] << 8));
}

// The forms of a text's raw bytes. Offsets into raw bytes are byte offsets of whole units.
// Bytes: an 8-bit or UTF-8 text, one byte a unit.
struct ByteUnits {
    static constexpr std::size_t kUnitBytes = 1;
    static constexpr bool kBigEndian = false;
    static char16_t At(const char* p, std::size_t k) {
        return static_cast<char16_t>(static_cast<unsigned char>(p[k]));
    }
    // The first unit of raw at or after from that is a or b (ASCII), or raw.size().
    static std::size_t FindEither(std::string_view raw, std::size_t from, char a, char b) {
        const char* const p = raw.data();
        return static_cast<std::size_t>(scan::FindEither(p + from, p + raw.size(), a, b) - p);
    }
    static std::size_t Find(std::string_view raw, std::size_t from, char c) {
        const char* const p = raw.data();
        return static_cast<std::size_t>(scan::FindUnit(p + from, p + raw.size(), c) - p);
    }
    // The last unit of raw in [from, to) that is c, or npos.
    static std::size_t FindLast(std::string_view raw, std::size_t from, std::size_t to, char c) {
        const char* const p = raw.data();
        const char* q = scan::FindLastUnit(p + from, p + to, c);
        return q ? static_cast<std::size_t>(q - p) : std::string_view::npos;
    }
};

// UTF-16 code units in the byte order given.
template <bool BigEndian> struct Utf16Units {
    static constexpr std::size_t kUnitBytes = 2;
    static constexpr bool kBigEndian = BigEndian;
    static char16_t At(const char* p, std::size_t k) { return UnitAt(p, k, BigEndian); }
    static std::size_t FindEither(std::string_view raw, std::size_t from, char a, char b) {
        // The bytes are searched for a or b, which is the unit only as its low byte.
        const char* const p = raw.data();
        const char* const end = p + raw.size();
        for (const char* q = p + from;;) {
            q = scan::FindEither(q, end, a, b);
            if (q == end) return raw.size();
            const std::size_t at = static_cast<std::size_t>(q - p) & ~std::size_t(1);
            if (at + 2 > raw.size()) return raw.size(); // half a unit at the end
            const char16_t u = At(p, at / 2);
            if (u == char16_t(a) || u == char16_t(b)) return at;
            q = p + at + 2;
        }
    }
    static std::size_t Find(std::string_view raw, std::size_t from, char c) {
        return FindEither(raw, from, c, c);
    }
    static std::size_t FindLast(std::string_view raw, std::size_t from, std::size_t to, char c) {
        for (std::size_t k = to / 2; k-- > from / 2;)
            if (At(raw.data(), k) == char16_t(c)) return 2 * k;
        return std::string_view::npos;
    }
};

using Utf16LeUnits = Utf16Units<false>;
using Utf16BeUnits = Utf16Units<true>;

namespace scan {

// Whether [p, end) holds a CR not followed by LF or an LF not after a CR.
bool HasLoneLineEnd(const char* p, const char* end); // 64 bytes at a time (SSE2)
template <typename Char> bool HasLoneLineEnd(const Char* p, const Char* end) {
    for (;;) {
        p = FindEither(p, end, Char('\r'), Char('\n'));
        if (p == end) return false;
        const std::size_t n = line_end::Units(*p, p + 1 < end ? p[1] : Char(0));
        if (n == 1) return true; // an LF not completing a CR LF, or a CR alone
        p += n;
    }
}

// Appends [p, end) to out with every lone CR and every lone LF turned into CR LF (CR LF stays
// CR LF, so LF CR and CR CR LF become two line breaks each).
template <typename Char>
void AppendNormalisedLineEnds(const Char* p, const Char* end, std::basic_string<Char>& out) {
    while (p < end) {
        const Char* q = FindEither(p, end, Char('\r'), Char('\n'));
        out.append(p, q);
        if (q == end) break;
        out.push_back(Char('\r'));
        out.push_back(Char('\n'));
        p = q + line_end::Units(*q, q + 1 < end ? q[1] : Char(0));
    }
}

} // namespace scan

// The same rule over raw bytes of a form.
namespace line_end {

// The first CR or LF unit of raw (whole units, a last half unit aside), or raw.size().
template <typename Form> std::size_t First(std::string_view raw, std::size_t from = 0) {
    return Form::FindEither(raw, from, '\r', '\n');
}

// Where the line end that begins at at (a CR or LF unit of raw) ends: past its LF or past a
// lone CR. A CR as raw's last whole unit ends there when raw is the text's end (last), else its
// next unit is yet unknown: npos.
template <typename Form> std::size_t After(std::string_view raw, std::size_t at, bool last) {
    constexpr std::size_t u = Form::kUnitBytes;
    if (at + 2 * u > raw.size())
        return Form::At(raw.data(), at / u) == u'\n' || last ? at + u : std::string_view::npos;
    return at + u * Units(Form::At(raw.data(), at / u), Form::At(raw.data(), at / u + 1));
}

// Calls line(begin, lineEnd, next) for every line of raw (whole units, up to the text's end):
// its units are [begin, lineEnd), its line end [lineEnd, next) (empty for a last line without
// one).
template <typename Form, typename Line> void ForEachLine(std::string_view raw, Line&& line) {
    for (std::size_t p = 0; p < raw.size();) {
        const std::size_t at = First<Form>(raw, p);
        const std::size_t next = at < raw.size() ? After<Form>(raw, at, true) : at;
        line(p, at, next);
        p = next;
    }
}

// Past the last line end among the units of raw from from on whose every unit is known: after
// the last LF, else after the last CR that a unit follows; npos when there is none.
template <typename Form> std::size_t LastEnd(std::string_view raw, std::size_t from) {
    constexpr std::size_t u = Form::kUnitBytes;
    const std::size_t whole = raw.size() - raw.size() % u;
    if (const std::size_t lf = Form::FindLast(raw, from, whole, '\n'); lf != std::string_view::npos)
        return lf + u;
    if (whole >= from + 2 * u)
        if (const std::size_t cr = Form::FindLast(raw, from, whole - u, '\r');
            cr != std::string_view::npos)
            return cr + u;
    return std::string_view::npos;
}

// One bit for each of the 64 bytes at p that ends a line (Ends); reads p[64], the byte after.
// The rule in vector form: an LF, or a CR whose next byte is no LF.
inline std::uint64_t EndBits64(const char* p) {
    std::uint64_t bits = 0;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (int k = 0; k < 64; k += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k + 1));
        const __m128i loneCr = _mm_andnot_si128(_mm_cmpeq_epi8(next, lf), _mm_cmpeq_epi8(v, cr));
        const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(v, lf), loneCr);
        bits |= std::uint64_t(static_cast<std::uint32_t>(_mm_movemask_epi8(ends))) << k;
    }
#else
    for (int k = 0; k < 64; ++k)
        bits |= std::uint64_t(Ends(char16_t(static_cast<unsigned char>(p[k])),
                                   char16_t(static_cast<unsigned char>(p[k + 1]))))
                << k;
#endif
    return bits;
}

// The line ends (Ends) among the n units at p; the unit after them is read at p + n (anything
// but LF at the text's end).
template <typename Form> std::uint64_t Count(const char* p, std::size_t n) {
    std::uint64_t count = 0;
    std::size_t k = 0;
    if constexpr (Form::kUnitBytes == 1)
        for (; k + 64 <= n; k += 64)
            count += static_cast<std::uint64_t>(std::popcount(EndBits64(p + k)));
    for (; k < n; ++k)
        count += Ends(Form::At(p, k), Form::At(p, k + 1));
    return count;
}

// The unit of the line end after skip others among the n units at p (the unit after them at
// p + n, as for Count), or n.
template <typename Form> std::size_t Find(const char* p, std::size_t n, std::uint64_t skip) {
    std::size_t k = 0;
    if constexpr (Form::kUnitBytes == 1)
        for (; k + 64 <= n; k += 64) {
            std::uint64_t bits = EndBits64(p + k);
            const auto count = static_cast<std::uint64_t>(std::popcount(bits));
            if (skip >= count) {
                skip -= count;
                continue;
            }
            for (; skip > 0; --skip)
                bits &= bits - 1;
            return k + static_cast<std::size_t>(std::countr_zero(bits));
        }
    for (; k < n; ++k)
        if (Ends(Form::At(p, k), Form::At(p, k + 1)) && skip-- == 0) return k;
    return n;
}

} // namespace line_end

} // namespace culvane
