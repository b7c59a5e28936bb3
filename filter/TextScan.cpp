// SSE2 versions of the UTF-16 scans (every x86-64 processor has SSE2), with plain loops
// elsewhere; the byte scans use the C library's memchr and memrchr, which are vectorised.
#include "filter/TextScan.h"

#include <cstdint>
#include <cstring>
#include <string.h> // memrchr

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace culvane::scan {

// Scans a range of text units for one or two values, forwards or backwards. The SSE2 loops compare
// a whole block at once, turn the result into a bit mask and take its lowest set bit for the first
// hit or its highest for the last. A loop runs only while a full block remains, so no load reaches
// outside the range, and a plain loop handles the rest.
const char16_t* FindUnit(const char16_t* p, const char16_t* end, char16_t c) {
#if defined(__SSE2__)
    const __m128i needle = _mm_set1_epi16(static_cast<short>(c));
    while (end - p >= 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int m = _mm_movemask_epi8(_mm_cmpeq_epi16(v, needle));
        // The mask has two bits for each 16-bit unit, hence the halving: a match in unit 3 sets
        // bits 6 and 7, the lowest is 6, and 6 / 2 gives 3.
        if (m) return p + __builtin_ctz(static_cast<unsigned>(m)) / 2;
        p += 8;
    }
#endif
    for (; p < end; ++p)
        if (*p == c) return p;
    return end;
}

const char16_t* FindEither(const char16_t* p, const char16_t* end, char16_t a, char16_t b) {
#if defined(__SSE2__)
    const __m128i na = _mm_set1_epi16(static_cast<short>(a));
    const __m128i nb = _mm_set1_epi16(static_cast<short>(b));
    while (end - p >= 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int m =
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(v, na), _mm_cmpeq_epi16(v, nb)));
        if (m) return p + __builtin_ctz(static_cast<unsigned>(m)) / 2;
        p += 8;
    }
#endif
    for (; p < end; ++p)
        if (*p == a || *p == b) return p;
    return end;
}

const char16_t* FindLastUnit(const char16_t* begin, const char16_t* p, char16_t c) {
#if defined(__SSE2__)
    const __m128i needle = _mm_set1_epi16(static_cast<short>(c));
    while (p - begin >= 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 8));
        const int m = _mm_movemask_epi8(_mm_cmpeq_epi16(v, needle));
        // The highest set bit marks the last match in the block: unit 3 sets bits 6 and 7, clz
        // gives 24, and (31 - 24) / 2 gives 3.
        if (m) return p - 8 + (31 - __builtin_clz(static_cast<unsigned>(m))) / 2;
        p -= 8;
    }
#endif
    while (p > begin) {
        --p;
        if (*p == c) return p;
    }
    return nullptr;
}

const char* FindUnit(const char* p, const char* end, char c) {
    const void* q = std::memchr(p, c, static_cast<std::size_t>(end - p));
    return q ? static_cast<const char*>(q) : end;
}

const char* FindEither(const char* p, const char* end, char a, char b) {
#if defined(__SSE2__)
    const __m128i na = _mm_set1_epi8(a);
    const __m128i nb = _mm_set1_epi8(b);
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int m = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, na), _mm_cmpeq_epi8(v, nb)));
        // Here the mask has one bit for each byte, so the bit number is already the offset.
        if (m) return p + __builtin_ctz(static_cast<unsigned>(m));
        p += 16;
    }
#endif
    for (; p < end; ++p)
        if (*p == a || *p == b) return p;
    return end;
}

const char* FindLastUnit(const char* begin, const char* p, char c) {
    // Without this test a negative distance would become a huge size_t length below.
    if (p <= begin) return nullptr;
    const void* q = ::memrchr(begin, c, static_cast<std::size_t>(p - begin));
    return static_cast<const char*>(q);
}

} // namespace culvane::scan
