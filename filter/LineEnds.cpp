// The lone-line-end scan over bytes, 64 at a time (every x86-64 processor has SSE2).
#include "filter/LineEnds.h"

namespace culvane::scan {

namespace {

// One bit for each of the 64 bytes at p that is a CR (crs) and that is an LF (lfs).
struct LineEndMasks {
    std::uint64_t crs = 0, lfs = 0;
};
LineEndMasks LineEndMasks64(const char* p) {
    LineEndMasks m;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (int k = 0; k < 64; k += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        m.crs |= std::uint64_t(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr))))
                 << k;
        m.lfs |= std::uint64_t(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf))))
                 << k;
    }
#else
    for (int k = 0; k < 64; ++k) {
        m.crs |= std::uint64_t(p[k] == '\r') << k;
        m.lfs |= std::uint64_t(p[k] == '\n') << k;
    }
#endif
    return m;
}

} // namespace

bool HasLoneLineEnd(const char* p, const char* end) {
    // Every LF must stand right after a CR and every CR right before an LF: the LF mask of a
    // block is its CR mask moved up by one, with the CR that ended the block before carried in.
    std::uint64_t carry = 0;
    for (; end - p >= 64; p += 64) {
        const LineEndMasks m = LineEndMasks64(p);
        if (((m.crs << 1) | carry) != m.lfs) return true;
        carry = m.crs >> 63;
    }
    if (carry) {
        if (p == end || *p != '\n') return true;
        ++p;
    }
    return HasLoneLineEnd<char>(p, end); // the rest
}

} // namespace culvane::scan
