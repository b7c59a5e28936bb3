// The text rules that carry the matching. They treat text as code units and know nothing of
// locales. Each rule exists for UTF-16 units and for bytes (the filter engine's UTF-8 form);
// both are one implementation: a-z, A-Z and the units up to U+0020 are single bytes in UTF-8,
// and no byte of a multi-byte sequence is one of them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace culvane {

// Whether Trim removes unit c: U+0000 to U+0020 (a byte above 0x7F is never one).
template <typename Char> inline bool IsBlank(Char c) {
    return static_cast<std::make_unsigned_t<Char>>(c) <= 0x20;
}

// Folds the letters a-z to A-Z; every other unit is left alone and the length never changes.
std::u16string UpperCase(std::u16string_view s);
std::string UpperCase(std::string_view s);

// Removes every leading and trailing blank unit (IsBlank).
std::u16string_view Trim(std::u16string_view s);
std::string_view Trim(std::string_view s);

// 1-based position of the leftmost occurrence of w in s; 0 when w is absent, longer than s,
// or empty.
std::size_t Pos(std::u16string_view w, std::u16string_view s);

// Whether Pos(w, UpperCase(s)) > 0 for a w that is already folded (fold == true), or
// Pos(w, s) > 0 (fold == false), without building the folded copy of s.
bool ContainsWord(std::u16string_view s, std::u16string_view w, bool fold);
bool ContainsWord(std::string_view s, std::string_view w, bool fold);

// Position of the leftmost occurrence under the same folding rule, or s.size() when there is
// none (always for an empty w).
std::size_t FindWord(std::u16string_view s, std::u16string_view w, bool fold);
std::size_t FindWord(std::string_view s, std::string_view w, bool fold);

// A word prepared once for many searches under the same folding rule (FindWord prepares it on
// every call). The word is viewed, not copied: it must outlive the object.
template <typename Char> class WordSearch {
public:
    WordSearch(std::basic_string_view<Char> w, bool fold);
    // The same as FindWord(s, w, fold).
    std::size_t Find(std::basic_string_view<Char> s) const;

    // The two positions looked at first (the word's rarest units), their units with the
    // folding bit set, and that bit (0x20 for a letter when folding, else 0).
    std::size_t i = 0, j = 0;
    Char ci = 0, cj = 0, mi = 0, mj = 0;

private:
    std::basic_string_view<Char> word_;
    bool fold_;
};

// Whether s begins with w under the same folding rule; false for an empty w.
bool BeginsWith(std::u16string_view s, std::u16string_view w, bool fold);
bool BeginsWith(std::string_view s, std::string_view w, bool fold);

} // namespace culvane
