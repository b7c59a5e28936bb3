// Signatures and UTF-16 byte order.
#include "textfile/Encodings.h"

#include "base/Exceptions.h"
#include "base/Utf.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace culvane {

std::string_view Signature(TextEncoding e) {
    switch (e) {
    case TextEncoding::UTF8:
        return "\xEF\xBB\xBF";
    case TextEncoding::Unicode:
        return "\xFF\xFE";
    case TextEncoding::BigEndianUnicode:
        return "\xFE\xFF";
    case TextEncoding::Default:
        break;
    }
    return {};
}

const char* EncodingName(TextEncoding e) {
    switch (e) {
    case TextEncoding::UTF8:
        return "UTF-8";
    case TextEncoding::Unicode:
        return "UTF-16 little-endian";
    case TextEncoding::BigEndianUnicode:
        return "UTF-16 big-endian";
    case TextEncoding::Default:
        break;
    }
    return "default 8-bit text";
}

TextEncoding ForceEncoding(TextEncoding found, bool hasSignature,
                           std::optional<TextEncoding> forced) {
    if (!forced) return found;
    if (!hasSignature) return *forced;
    const bool agrees = found == *forced || (found == TextEncoding::UTF8 && !IsUtf16(*forced));
    if (!agrees)
        throw EStreamError(std::string("The input's signature is that of ") + EncodingName(found) +
                           ", not of the " + EncodingName(*forced) + " asked for");
    return found;
}

void AppendUnits(std::string_view bytes, bool bigEndian, std::u16string& out) {
    const std::size_t units = bytes.size() / 2;
    const std::size_t at = out.size();
    out.resize(at + units);
    if (bigEndian == (std::endian::native == std::endian::big)) {
        std::memcpy(out.data() + at, bytes.data(), units * 2);
        return;
    }
    for (std::size_t k = 0; k < units; ++k)
        out[at + k] = UnitAt(bytes.data(), k, bigEndian);
}

void AppendUtf16(std::u16string_view text, std::string& out, bool bigEndian) {
    const std::size_t at = out.size();
    out.resize(at + text.size() * 2);
    char* d = out.data() + at;
    if (bigEndian == (std::endian::native == std::endian::big)) {
        std::memcpy(d, text.data(), text.size() * 2);
        return;
    }
    for (char16_t u : text) {
        const auto v = static_cast<std::uint16_t>(u);
        *d++ = static_cast<char>(bigEndian ? (v >> 8) : (v & 0xFF));
        *d++ = static_cast<char>(bigEndian ? (v & 0xFF) : (v >> 8));
    }
}

void AppendEncoded(std::u16string_view text, TextEncoding e, std::string& out) {
    switch (e) {
    case TextEncoding::Default:
        EncodeUtf8Append(text, out, LoneSurrogate::QuestionMark);
        break;
    case TextEncoding::UTF8:
        EncodeUtf8Append(text, out, LoneSurrogate::Replacement);
        break;
    case TextEncoding::Unicode:
    case TextEncoding::BigEndianUnicode:
        AppendUtf16(text, out, e == TextEncoding::BigEndianUnicode);
        break;
    }
}

} // namespace culvane
