// Fast scanning primitives over text code units (UTF-16 units or bytes), shared by the line
// buffer and the filter engine. They look at code units only; no allocation, no locale.
#pragma once

#include <cstddef>
#include <string>

namespace culvane::scan {

// First position in [p, end) holding c, or end.
const char16_t* FindUnit(const char16_t* p, const char16_t* end, char16_t c);
const char* FindUnit(const char* p, const char* end, char c);

// First position in [p, end) holding a or b, or end.
const char16_t* FindEither(const char16_t* p, const char16_t* end, char16_t a, char16_t b);
const char* FindEither(const char* p, const char* end, char a, char b);

// Last position in [begin, p) holding c, or nullptr.
const char16_t* FindLastUnit(const char16_t* begin, const char16_t* p, char16_t c);
const char* FindLastUnit(const char* begin, const char* p, char c);

// Position of the CR of the first CR LF pair lying wholly in [p, end), or end.
template <typename Char> const Char* FindCrLf(const Char* p, const Char* end) {
    if (end - p < 2) return end;
    // Look for the LF; the pair counts when a CR stands right before it inside the range.
    const Char* q = p + 1;
    for (;;) {
        q = FindUnit(q, end, Char('\n'));
        if (q == end) return end;
        if (q[-1] == Char('\r')) return q - 1;
        ++q;
    }
}

// Position of the CR of the last CR LF pair lying wholly in [begin, p), or nullptr.
template <typename Char> const Char* FindLastCrLf(const Char* begin, const Char* p) {
    if (p - begin < 2) return nullptr;
    const Char* q = p;
    for (;;) {
        q = FindLastUnit(begin + 1, q, Char('\n'));
        if (!q) return nullptr;
        if (q[-1] == Char('\r')) return q - 1;
    }
}

// Whether [p, end) holds a CR not followed by LF or an LF not after a CR.
bool HasLoneLineEnd(const char* p, const char* end); // 16 bytes at a time
template <typename Char> bool HasLoneLineEnd(const Char* p, const Char* end) {
    for (;;) {
        p = FindEither(p, end, Char('\r'), Char('\n'));
        if (p == end) return false;
        if (*p == Char('\n')) return true;                   // LF not completing a CR LF
        if (p + 1 == end || p[1] != Char('\n')) return true; // CR alone
        p += 2;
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
        p = (*q == Char('\r') && q + 1 < end && q[1] == Char('\n')) ? q + 2 : q + 1;
    }
}

} // namespace culvane::scan
