// Text rules; ContainsWord is on the filter pass's hot path.
#include "TextRules.h"

#include "TextScan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace culvane {

namespace {
inline char16_t Fold(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

inline bool EqualFolded(const char16_t* s, const char16_t* w, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k)
        if (Fold(s[k]) != w[k]) return false;
    return true;
}
} // namespace

std::u16string UpperCase(std::u16string_view s) {
    std::u16string r(s);
    for (auto& c : r) c = Fold(c);
    return r;
}

std::u16string_view Trim(std::u16string_view s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && s[b] <= 0x20) ++b;
    while (e > b && s[e - 1] <= 0x20) --e;
    return s.substr(b, e - b);
}

std::size_t Pos(std::u16string_view w, std::u16string_view s) {
    if (w.empty()) return 0;
    const auto at = s.find(w);
    return at == std::u16string_view::npos ? 0 : at + 1;
}

bool ContainsWord(std::u16string_view s, std::u16string_view w, bool fold) {
    return FindWord(s, w, fold) != s.size();
}

std::size_t FindWord(std::u16string_view s, std::u16string_view w, bool fold) {
    if (w.empty() || w.size() > s.size()) return s.size();
    const std::size_t m = w.size();
    // A folded word holds no a-z, so each of its units matches itself or, for A-Z, its lower
    // case. Candidates must match the word's first and last unit at once, which leaves few
    // false ones even for common letters.
    const auto lower = [fold](char16_t c) { return (fold && c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; };
    const char16_t first = w[0], firstAlt = lower(w[0]);
    const char16_t last = w[m - 1], lastAlt = lower(w[m - 1]);
    const auto matchesAt = [&](const char16_t* c) {
        return fold ? EqualFolded(c, w.data(), m)
                    : std::char_traits<char16_t>::compare(c, w.data(), m) == 0;
    };
    const char16_t* p = s.data();
    const char16_t* const limit = s.data() + (s.size() - m) + 1; // candidates lie before this
#if defined(__SSE2__)
    const __m128i f1 = _mm_set1_epi16(static_cast<short>(first));
    const __m128i f2 = _mm_set1_epi16(static_cast<short>(firstAlt));
    const __m128i l1 = _mm_set1_epi16(static_cast<short>(last));
    const __m128i l2 = _mm_set1_epi16(static_cast<short>(lastAlt));
    while (limit - p >= 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + m - 1));
        const __m128i hit = _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi16(a, f1), _mm_cmpeq_epi16(a, f2)),
                                          _mm_or_si128(_mm_cmpeq_epi16(b, l1), _mm_cmpeq_epi16(b, l2)));
        unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(hit)) & 0x5555u;
        while (bits) {
            const char16_t* c = p + __builtin_ctz(bits) / 2;
            if (matchesAt(c)) return static_cast<std::size_t>(c - s.data());
            bits &= bits - 1;
        }
        p += 8;
    }
#endif
    for (; p < limit; ++p) {
        const char16_t c = *p;
        if ((c == first || c == firstAlt) && matchesAt(p)) return static_cast<std::size_t>(p - s.data());
    }
    return s.size();
}

bool BeginsWith(std::u16string_view s, std::u16string_view w, bool fold) {
    if (w.empty() || w.size() > s.size()) return false;
    return fold ? EqualFolded(s.data(), w.data(), w.size()) : s.substr(0, w.size()) == w;
}

} // namespace culvane
