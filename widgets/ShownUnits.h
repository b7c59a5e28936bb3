// The UTF-16 code units of a line as the file view holds them: surrogate pairs, no caret stop
// inside one, and the units that stand for bytes that are no character.
#pragma once

#include <cstddef>
#include <string>

inline bool IsHigh(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
inline bool IsLow(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}
// Whether unit i of text is the second half of a surrogate pair (no caret stops there).
inline bool InPair(const std::u16string& text, std::size_t i) {
    return i > 0 && i < text.size() && IsLow(text[i]) && IsHigh(text[i - 1]);
}
// Whether unit i stands for a byte that is no character (U+DC80 + byte, not part of a pair).
inline bool IsEscapedByte(const std::u16string& text, std::size_t i) {
    return text[i] >= 0xDC80 && text[i] <= 0xDCFF && !InPair(text, i);
}
