// Text rules; ContainsWord is on the filter pass's hot path.
#include "TextRules.h"

#include "TextScan.h"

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
    if (w.empty() || w.size() > s.size()) return false;
    const char16_t first = w[0];
    // A folded word holds no a-z, so its first unit matches itself or, for A-Z, its lower case.
    const char16_t alt = (fold && first >= u'A' && first <= u'Z') ? char16_t(first + 32) : first;
    const char16_t* p = s.data();
    const char16_t* const last = s.data() + (s.size() - w.size()) + 1; // candidates before this
    const std::size_t rest = w.size() - 1;
    while (p < last) {
        p = (alt == first) ? scan::FindUnit(p, last, first) : scan::FindEither(p, last, first, alt);
        if (p == last) return false;
        if (fold ? EqualFolded(p + 1, w.data() + 1, rest)
                 : std::char_traits<char16_t>::compare(p + 1, w.data() + 1, rest) == 0)
            return true;
        ++p;
    }
    return false;
}

bool BeginsWith(std::u16string_view s, std::u16string_view w, bool fold) {
    if (w.empty() || w.size() > s.size()) return false;
    return fold ? EqualFolded(s.data(), w.data(), w.size()) : s.substr(0, w.size()) == w;
}

} // namespace culvane
