// SSE2 versions of the scans (every x86-64 processor has SSE2), with plain loops elsewhere.
#include "TextScan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace culvane::scan {

const char16_t* FindUnit(const char16_t* p, const char16_t* end, char16_t c) {
#if defined(__SSE2__)
    const __m128i needle = _mm_set1_epi16(static_cast<short>(c));
    while (end - p >= 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int m = _mm_movemask_epi8(_mm_cmpeq_epi16(v, needle));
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
        const int m = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(v, na), _mm_cmpeq_epi16(v, nb)));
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

const char16_t* FindCrLf(const char16_t* p, const char16_t* end) {
    if (end - p < 2) return end;
    // Look for the LF; the pair counts when a CR stands right before it inside the range.
    const char16_t* q = p + 1;
    for (;;) {
        q = FindUnit(q, end, u'\n');
        if (q == end) return end;
        if (q[-1] == u'\r') return q - 1;
        ++q;
    }
}

const char16_t* FindLastCrLf(const char16_t* begin, const char16_t* p) {
    if (p - begin < 2) return nullptr;
    const char16_t* q = p;
    for (;;) {
        q = FindLastUnit(begin + 1, q, u'\n');
        if (!q) return nullptr;
        if (q[-1] == u'\r') return q - 1;
    }
}

} // namespace culvane::scan
