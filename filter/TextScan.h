// Fast scanning primitives over UTF-16 text, shared by the line buffer and the filter pass.
// They look at code units only; no allocation, no locale.
#pragma once

#include <cstddef>

namespace culvane::scan {

// First position in [p, end) holding c, or end.
const char16_t* FindUnit(const char16_t* p, const char16_t* end, char16_t c);

// First position in [p, end) holding a or b, or end.
const char16_t* FindEither(const char16_t* p, const char16_t* end, char16_t a, char16_t b);

// Last position in [begin, p) holding c, or nullptr.
const char16_t* FindLastUnit(const char16_t* begin, const char16_t* p, char16_t c);

// Position of the CR of the first CR LF pair lying wholly in [p, end), or end.
const char16_t* FindCrLf(const char16_t* p, const char16_t* end);

// Position of the CR of the last CR LF pair lying wholly in [begin, p), or nullptr.
const char16_t* FindLastCrLf(const char16_t* begin, const char16_t* p);

} // namespace culvane::scan
