// Signatures, UTF-16 byte order, the pane form and the ends of pieces.
#include "textfile/Encodings.h"

#include "base/Exceptions.h"
#include "base/Utf.h"
#include "filter/TextScan.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace culvane {

// Converts between a file's raw bytes, UTF-16 units and the UTF-8 based pane form, and decides
// where those bytes may be cut. ToPaneForm and FromPaneForm go through the unit helpers for UTF-16
// texts. NextPieceEnd runs PieceEnd over a growing window until it yields a usable cut. No state
// is kept between calls: results and scratch room belong to the caller, and the Append functions
// add to what their output already holds.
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
    // A UTF-8 signature passes with Default forced and still yields UTF8, because found is
    // returned; a UTF-16 signature passes only when the same byte order is forced.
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
    // Bytes already in the host's order are copied whole; otherwise each unit is built from its
    // two bytes.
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

void ToPaneForm(std::string_view raw, TextEncoding e, std::u16string& units,
                std::u16string& normalised, std::string& out) {
    out.clear();
    if (!IsUtf16(e)) {
        scan::AppendNormalisedLineEnds(raw.data(), raw.data() + raw.size(), out);
        return;
    }
    units.clear();
    AppendUnits(raw, e == TextEncoding::BigEndianUnicode, units); // an odd last byte is dropped
    normalised.clear();
    // Line ends are matched on units, not bytes: little-endian CR LF is 0D 00 0A 00, where a byte
    // scan would see a lone CR and a lone LF.
    scan::AppendNormalisedLineEnds(units.data(), units.data() + units.size(), normalised);
    EncodeUtf8Append(normalised, out, LoneSurrogate::GeneralizedAll);
}

// Any e but BigEndianUnicode is written little-endian, so e must be a UTF-16 encoding.
void FromPaneForm(std::string_view pane, TextEncoding e, std::u16string& units, std::string& out) {
    units.clear();
    DecodeUtf8Append(pane, units, DecodeOptions{false, true});
    out.clear();
    AppendUtf16(units, out, e == TextEncoding::BigEndianUnicode);
}

std::size_t PieceEnd(std::string_view raw, TextEncoding e, PieceEnding ending, std::size_t from,
                     std::uint64_t& searched) {
    const bool lines = ending == PieceEnding::WholeLines;
    const std::size_t unit = IsUtf16(e) ? 2 : 1;
    // from may fall inside a unit: for UTF-16, 7 rounds down to 6 and the search begins at 4. The
    // step back looks again at a CR that was last before and whose next unit may now be known.
    // from must not exceed raw.size().
    const std::size_t whole = from - from % unit;
    const std::size_t begin = whole >= unit ? whole - unit : 0;
    searched += raw.size() - begin;
    if (!IsUtf16(e)) {
        const char* const b = raw.data() + begin;
        const std::size_t n = raw.size() - begin;
        if (const void* lf = ::memrchr(b, '\n', n))
            return static_cast<std::size_t>(static_cast<const char*>(lf) - raw.data()) + 1;
        if (!lines)
            return Utf8WholeEnd(raw.substr(0, raw.size() - (!raw.empty() && raw.back() == '\r')));
        // The last byte is left out because an LF could still follow it. A CR found here is lone,
        // since the LF search failed: "ab\rcd" gives 3.
        if (n >= 2)
            if (const void* cr = ::memrchr(b, '\r', n - 1))
                return static_cast<std::size_t>(static_cast<const char*>(cr) - raw.data()) + 1;
        return std::string_view::npos;
    }
    const bool be = e == TextEncoding::BigEndianUnicode;
    const std::size_t units = raw.size() / 2, first = begin / 2;
    for (std::size_t k = units; k-- > first;)
        if (UnitAt(raw.data(), k, be) == u'\n') return 2 * (k + 1);
    if (!lines) {
        std::size_t keep = units;
        if (keep > 0) {
            const char16_t last = UnitAt(raw.data(), keep - 1, be);
            // At most one unit is held back, so a piece of just a CR gives 0.
            if (last == u'\r' || (last >= 0xD800 && last <= 0xDBFF)) --keep;
        }
        return 2 * keep;
    }
    // Testing unit k - 1 keeps the last unit out: for a, CR, b, k is 2 and the result is byte 4.
    for (std::size_t k = units; k-- > first + 1;)
        if (UnitAt(raw.data(), k - 1, be) == u'\r') return 2 * k;
    return std::string_view::npos;
}

std::size_t PieceEnd(std::string_view raw, TextEncoding e, PieceEnding ending) {
    std::uint64_t searched = 0;
    return PieceEnd(raw, e, ending, 0, searched);
}

std::size_t NextPieceEnd(std::string_view text, TextEncoding e, PieceEnding ending, std::size_t at,
                         std::size_t piece) {
    piece = std::max<std::size_t>(piece, 4); // room for a character, or two UTF-16 units
    std::uint64_t searched = 0;
    // from takes the old size before size grows. For WholeLines with piece 100 and the first line
    // end an LF at offset 250 from at, windows of 100 and 200 fail and 300 gives at + 251,
    // provided more than 300 bytes are left.
    for (std::size_t size = piece, from = 0;; from = size, size += piece) {
        if (text.size() - at <= size) return text.size();
        const std::size_t end = PieceEnd(text.substr(at, size), e, ending, from, searched);
        // An end of 0 would return at itself, an empty piece, so the window grows instead.
        if (end != std::string_view::npos && end > 0) return at + end;
    }
}

} // namespace culvane
