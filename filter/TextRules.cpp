// Text rules, written once for any code unit; ContainsWord is on the filter's hot path.
#include "TextRules.h"

#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace culvane {

namespace {
template <typename Char> inline Char Fold(Char c) {
    return (c >= Char('a') && c <= Char('z')) ? Char(c - 32) : c;
}

template <typename Char> inline bool EqualFolded(const Char* s, const Char* w, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k)
        if (Fold(s[k]) != w[k]) return false;
    return true;
}

#if defined(__SSE2__)
// One 16-byte block of units compared for equality, as a bit mask with one bit per unit.
template <typename Char> struct Lanes;
template <> struct Lanes<char16_t> {
    static constexpr std::size_t kCount = 8;
    static __m128i Splat(char16_t c) { return _mm_set1_epi16(static_cast<short>(c)); }
    static __m128i Equal(__m128i a, __m128i b) { return _mm_cmpeq_epi16(a, b); }
    // Keep one bit of each two-byte lane; the unit index is then the bit index / 2.
    static unsigned Bits(__m128i m) {
        return static_cast<unsigned>(_mm_movemask_epi8(m)) & 0x5555u;
    }
    static constexpr unsigned kShift = 1;
};
template <> struct Lanes<char> {
    static constexpr std::size_t kCount = 16;
    static __m128i Splat(char c) { return _mm_set1_epi8(c); }
    static __m128i Equal(__m128i a, __m128i b) { return _mm_cmpeq_epi8(a, b); }
    static unsigned Bits(__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); }
    static constexpr unsigned kShift = 0;
};
#endif

template <typename Char> std::basic_string<Char> UpperCaseT(std::basic_string_view<Char> s) {
    std::basic_string<Char> r(s);
    for (auto& c : r)
        c = Fold(c);
    return r;
}

// Unsigned comparison: a byte above 0x7F is never trimmed.
template <typename Char> inline bool IsTrimmed(Char c) {
    return static_cast<std::make_unsigned_t<Char>>(c) <= 0x20;
}

template <typename Char> std::basic_string_view<Char> TrimT(std::basic_string_view<Char> s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && IsTrimmed(s[b]))
        ++b;
    while (e > b && IsTrimmed(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

template <typename Char>
std::size_t FindWordT(std::basic_string_view<Char> s, std::basic_string_view<Char> w, bool fold) {
    if (w.empty() || w.size() > s.size()) return s.size();
    const std::size_t m = w.size();
    // A folded word holds no a-z, so each of its units matches itself or, for A-Z, its lower
    // case. Candidates must match the word's first and last unit at once, which leaves few
    // false ones even for common letters.
    const auto lower = [fold](Char c) {
        return (fold && c >= Char('A') && c <= Char('Z')) ? Char(c + 32) : c;
    };
    const Char first = w[0], firstAlt = lower(w[0]);
    const Char last = w[m - 1], lastAlt = lower(w[m - 1]);
    const auto matchesAt = [&](const Char* c) {
        return fold ? EqualFolded(c, w.data(), m)
                    : std::char_traits<Char>::compare(c, w.data(), m) == 0;
    };
    const Char* p = s.data();
    const Char* const limit = s.data() + (s.size() - m) + 1; // candidates lie before this
#if defined(__SSE2__)
    using L = Lanes<Char>;
    const __m128i f1 = L::Splat(first), f2 = L::Splat(firstAlt);
    const __m128i l1 = L::Splat(last), l2 = L::Splat(lastAlt);
    while (static_cast<std::size_t>(limit - p) >= L::kCount) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + m - 1));
        const __m128i hit = _mm_and_si128(_mm_or_si128(L::Equal(a, f1), L::Equal(a, f2)),
                                          _mm_or_si128(L::Equal(b, l1), L::Equal(b, l2)));
        unsigned bits = L::Bits(hit);
        while (bits) {
            const Char* c = p + (__builtin_ctz(bits) >> L::kShift);
            if (matchesAt(c)) return static_cast<std::size_t>(c - s.data());
            bits &= bits - 1;
        }
        p += L::kCount;
    }
#endif
    for (; p < limit; ++p) {
        const Char c = *p;
        if ((c == first || c == firstAlt) && matchesAt(p))
            return static_cast<std::size_t>(p - s.data());
    }
    return s.size();
}

template <typename Char>
bool BeginsWithT(std::basic_string_view<Char> s, std::basic_string_view<Char> w, bool fold) {
    if (w.empty() || w.size() > s.size()) return false;
    return fold ? EqualFolded(s.data(), w.data(), w.size()) : s.substr(0, w.size()) == w;
}
} // namespace

std::u16string UpperCase(std::u16string_view s) {
    return UpperCaseT(s);
}
std::string UpperCase(std::string_view s) {
    return UpperCaseT(s);
}

std::u16string_view Trim(std::u16string_view s) {
    return TrimT(s);
}
std::string_view Trim(std::string_view s) {
    return TrimT(s);
}

std::size_t Pos(std::u16string_view w, std::u16string_view s) {
    if (w.empty()) return 0;
    const auto at = s.find(w);
    return at == std::u16string_view::npos ? 0 : at + 1;
}

bool ContainsWord(std::u16string_view s, std::u16string_view w, bool fold) {
    return FindWordT(s, w, fold) != s.size();
}
bool ContainsWord(std::string_view s, std::string_view w, bool fold) {
    return FindWordT(s, w, fold) != s.size();
}

std::size_t FindWord(std::u16string_view s, std::u16string_view w, bool fold) {
    return FindWordT(s, w, fold);
}
std::size_t FindWord(std::string_view s, std::string_view w, bool fold) {
    return FindWordT(s, w, fold);
}

bool BeginsWith(std::u16string_view s, std::u16string_view w, bool fold) {
    return BeginsWithT(s, w, fold);
}
bool BeginsWith(std::string_view s, std::string_view w, bool fold) {
    return BeginsWithT(s, w, fold);
}

} // namespace culvane
