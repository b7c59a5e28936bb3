// The text rules that carry the matching. They treat text as code units and know nothing of
// locales. Each rule exists for UTF-16 units and for bytes (the filter engine's UTF-8 form);
// both are one implementation: a-z, A-Z and the units up to U+0020 are single bytes in UTF-8,
// and no byte of a multi-byte sequence is one of them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace culvane {

// Folds the letters a-z to A-Z; every other unit is left alone and the length never changes.
std::u16string UpperCase(std::u16string_view s);
std::string UpperCase(std::string_view s);

// Removes every leading and trailing unit from U+0000 to U+0020.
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

// Whether s begins with w under the same folding rule; false for an empty w.
bool BeginsWith(std::u16string_view s, std::u16string_view w, bool fold);
bool BeginsWith(std::string_view s, std::string_view w, bool fold);

} // namespace culvane
