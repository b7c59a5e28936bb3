// Text rules, written once for any code unit; ContainsWord is on the filter's hot path.
#include "filter/TextRules.h"

#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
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

template <typename Char> std::basic_string_view<Char> TrimT(std::basic_string_view<Char> s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// How common a unit is in text, roughly: candidates are sought by the word's two rarest units,
// which leaves few false ones. Blanks, then digits and letters by their frequency in English,
// then punctuation; everything else counts as rare.
struct CommonnessTable {
    unsigned char rank[128] = {};
    constexpr CommonnessTable() {
        constexpr std::string_view kByFrequency = " 0123456789etaoinsrhldcumfpgwybvkxjqz";
        for (int c = 0x21; c < 0x7F; ++c)
            rank[c] = 50; // punctuation
        for (std::size_t k = 0; k < kByFrequency.size(); ++k) {
            const char c = kByFrequency[k];
            rank[static_cast<unsigned char>(c)] = static_cast<unsigned char>(100 - k);
            if (c >= 'a' && c <= 'z')
                rank[static_cast<unsigned char>(c - 32)] = static_cast<unsigned char>(100 - k);
        }
    }
};
constexpr CommonnessTable kCommonness;

template <typename Char> int Commonness(Char c) {
    const auto u = static_cast<std::make_unsigned_t<Char>>(c);
    return u < 128 ? kCommonness.rank[u] : 0;
}

template <typename Char>
inline bool MatchesAt(const Char* c, std::basic_string_view<Char> w, bool fold) {
    return fold ? EqualFolded(c, w.data(), w.size())
                : std::char_traits<Char>::compare(c, w.data(), w.size()) == 0;
}

#if defined(__x86_64__)
// 32 bytes a step where the processor has AVX2. Gives the match, or nullptr with p moved to
// where the rest of the search goes on.
__attribute__((target("avx2"))) const char* FindAvx2(const char*& p, const char* limit,
                                                     std::string_view w, bool fold,
                                                     const WordSearch<char>& probe) {
    const __m256i ci = _mm256_set1_epi8(probe.ci), cj = _mm256_set1_epi8(probe.cj);
    const __m256i mi = _mm256_set1_epi8(probe.mi), mj = _mm256_set1_epi8(probe.mj);
    while (limit - p >= 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + probe.i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + probe.j));
        const __m256i hit = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a, mi), ci),
                                             _mm256_cmpeq_epi8(_mm256_or_si256(b, mj), cj));
        auto bits = static_cast<unsigned>(_mm256_movemask_epi8(hit));
        while (bits) {
            const char* c = p + __builtin_ctz(bits);
            if (MatchesAt(c, w, fold)) return c;
            bits &= bits - 1;
        }
        p += 32;
    }
    return nullptr;
}

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

template <typename Char>
bool BeginsWithT(std::basic_string_view<Char> s, std::basic_string_view<Char> w, bool fold) {
    if (w.empty() || w.size() > s.size()) return false;
    return fold ? EqualFolded(s.data(), w.data(), w.size()) : s.substr(0, w.size()) == w;
}
} // namespace

// The two positions of the word to look for first are its rarest units; the bit that folding
// ignores there is 0x20 for a letter when folding: (x | 0x20) == (A | 0x20) holds for a and A.
template <typename Char>
WordSearch<Char>::WordSearch(std::basic_string_view<Char> w, bool fold) : word_(w), fold_(fold) {
    const std::size_t m = w.size();
    if (m == 0) return;
    for (std::size_t k = 1; k < m; ++k)
        if (Commonness(w[k]) < Commonness(w[i])) i = k;
    j = i == 0 ? m - 1 : 0;
    for (std::size_t k = 0; k < m; ++k)
        if (k != i && w[k] != w[i] && Commonness(w[k]) < Commonness(w[j])) j = k;
    const auto mask = [fold](Char c) {
        return Char(fold && c >= Char('A') && c <= Char('Z') ? 0x20 : 0);
    };
    mi = mask(w[i]);
    mj = mask(w[j]);
    ci = Char(w[i] | mi);
    cj = Char(w[j] | mj);
}

template <typename Char> std::size_t WordSearch<Char>::Find(std::basic_string_view<Char> s) const {
    const std::basic_string_view<Char> w = word_;
    const bool fold = fold_;
    if (w.empty() || w.size() > s.size()) return s.size();
    const std::size_t m = w.size();
    // A folded word holds no a-z, so each of its units matches itself or, for A-Z, its lower
    // case. Candidates must match the word's two rarest units at once.
    const WordSearch& probe = *this;
    const Char* p = s.data();
    const Char* const limit = s.data() + (s.size() - m) + 1; // candidates lie before this
#if defined(__x86_64__)
    if constexpr (sizeof(Char) == 1) {
        if (HasAvx2())
            if (const Char* c = FindAvx2(p, limit, w, fold, probe))
                return static_cast<std::size_t>(c - s.data());
    }
#endif
#if defined(__SSE2__)
    using L = Lanes<Char>;
    const __m128i ci = L::Splat(probe.ci), cj = L::Splat(probe.cj);
    const __m128i mi = L::Splat(probe.mi), mj = L::Splat(probe.mj);
    while (static_cast<std::size_t>(limit - p) >= L::kCount) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + probe.i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + probe.j));
        const __m128i hit =
            _mm_and_si128(L::Equal(_mm_or_si128(a, mi), ci), L::Equal(_mm_or_si128(b, mj), cj));
        unsigned bits = L::Bits(hit);
        while (bits) {
            const Char* c = p + (__builtin_ctz(bits) >> L::kShift);
            if (MatchesAt(c, w, fold)) return static_cast<std::size_t>(c - s.data());
            bits &= bits - 1;
        }
        p += L::kCount;
    }
#endif
    for (; p < limit; ++p)
        if (Char(p[probe.i] | probe.mi) == probe.ci && MatchesAt(p, w, fold))
            return static_cast<std::size_t>(p - s.data());
    return s.size();
}

template class WordSearch<char>;
template class WordSearch<char16_t>;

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
    return WordSearch<char16_t>(w, fold).Find(s) != s.size();
}
bool ContainsWord(std::string_view s, std::string_view w, bool fold) {
    return WordSearch<char>(w, fold).Find(s) != s.size();
}

std::size_t FindWord(std::u16string_view s, std::u16string_view w, bool fold) {
    return WordSearch<char16_t>(w, fold).Find(s);
}
std::size_t FindWord(std::string_view s, std::string_view w, bool fold) {
    return WordSearch<char>(w, fold).Find(s);
}

bool BeginsWith(std::u16string_view s, std::u16string_view w, bool fold) {
    return BeginsWithT(s, w, fold);
}
bool BeginsWith(std::string_view s, std::string_view w, bool fold) {
    return BeginsWithT(s, w, fold);
}

} // namespace culvane
