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

} // namespace culvane::scan
