// Signatures, UTF-16 byte order, the pane form and the ends of pieces.
#include "textfile/format/Encodings.h"

#include "base/Exceptions.h"
#include "base/FileUtil.h"
#include "base/Utf.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace culvane {

// Tells a text's encoding from its first bytes, converts between raw bytes, UTF-16 units and the
// pane form, and finds where raw bytes may be cut into pieces. The encoding that DetectEncoding
// finds, checked by ForceEncoding against one asked for, selects through FormOf a shared TextForm
// that works on the raw bytes. The free PieceEnd functions go through that form, and NextPieceEnd
// and LastLineEndBetween apply them to growing windows or to chunks read backwards. Conversions
// write into strings or scratch space of the caller, so a returned view lasts no longer than these
// or the input.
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

// Needs the first three bytes, or the whole input if it is shorter: EF BB alone matches no
// signature and gives the default encoding with length 0. The caller has to skip signatureLength
// bytes itself before it converts the text.
TextEncoding DetectEncoding(std::string_view bytes, std::size_t& signatureLength) {
    const auto starts = [&](TextEncoding e) { return bytes.starts_with(Signature(e)); };
    if (starts(TextEncoding::UTF8)) {
        signatureLength = 3;
        return TextEncoding::UTF8;
    }
    if (starts(TextEncoding::Unicode)) {
        signatureLength = 2;
        return TextEncoding::Unicode;
    }
    if (starts(TextEncoding::BigEndianUnicode)) {
        signatureLength = 2;
        return TextEncoding::BigEndianUnicode;
    }
    signatureLength = 0;
    return LineBuffer::DefaultEncoding;
}

// A signature outranks the forced encoding, which only decides for input without one. Forcing
// Default on input with a UTF-8 signature is accepted but still gives UTF8, while forcing a UTF-16
// order on it throws.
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
    // When the wanted byte order is the machine's own, the bytes already are the units and one
    // copy does; otherwise each unit is put together singly. Five bytes give two units either way.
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
    // Bytes are placed by shifting, so the result does not depend on the machine: the unit 0x20AC
    // becomes 20 AC in big-endian and AC 20 in little-endian order.
    for (char16_t u : text) {
        const auto v = static_cast<std::uint16_t>(u);
        *d++ = static_cast<char>(bigEndian ? (v >> 8) : (v & 0xFF));
        *d++ = static_cast<char>(bigEndian ? (v & 0xFF) : (v >> 8));
    }
}

// Borrows the memory of text instead of copying it, so text must outlive the view and stay
// unchanged. On nullopt the caller has to convert, for instance with AppendEncoded.
std::optional<std::string_view> NativeBytes(std::u16string_view text, TextEncoding e) {
    const bool native =
        (e == TextEncoding::Unicode && std::endian::native == std::endian::little) ||
        (e == TextEncoding::BigEndianUnicode && std::endian::native == std::endian::big);
    if (!native) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

// Lone surrogates are handled differently by encoding: the two 8-bit cases pass a rule for them to
// the encoder, while UTF-16 copies them through as the units they are.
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

namespace {

// The text form made of a form of units (filter/LineEnds.h).
template <typename Form> class FormOfUnits final : public TextForm {
    static constexpr std::size_t u = Form::kUnitBytes;
    static constexpr bool kUtf16 = u == 2;

public:
    std::size_t UnitBytes() const override { return u; }
    bool PaneUnits() const override { return kUtf16; }
    // True means only that no change of encoding is needed; ToPane may still have to normalise
    // lone line ends.
    bool BytesArePaneForm() const override { return !kUtf16; }
    // Here k counts units, whereas the positions that PieceEnd takes and gives are in bytes.
    char16_t Unit(const char* p, std::size_t k) const override { return Form::At(p, k); }
    std::size_t Find(std::string_view raw, std::size_t from, char c) const override {
        return Form::Find(raw, from, c);
    }
    std::size_t FirstLineEnd(std::string_view raw) const override {
        return line_end::First<Form>(raw);
    }
    std::size_t LineEndAfter(std::string_view raw, std::size_t at, bool last) const override {
        return line_end::After<Form>(raw, at, last);
    }
    void ForEachLine(
        std::string_view raw,
        const std::function<void(std::size_t, std::size_t, std::size_t)>& line) const override {
        line_end::ForEachLine<Form>(raw, line);
    }
    std::uint64_t CountLineEnds(const char* p, std::size_t n) const override {
        return line_end::Count<Form>(p, n);
    }
    std::size_t FindLineEnd(const char* p, std::size_t n, std::uint64_t skip) const override {
        return line_end::Find<Form>(p, n, skip);
    }

    std::size_t PieceEnd(std::string_view raw, PieceEnding ending, std::size_t from,
                         std::uint64_t& searched) const override {
        // The caller has searched the first from bytes in vain, so only the rest is scanned, plus
        // one unit before it: a CR at the old end could not be judged until its next unit was
        // known. With two-byte units, from 7 rounds down to 6 and the scan begins at 4. from must
        // not exceed raw.size().
        const std::size_t whole = from - from % u;
        const std::size_t begin = whole >= u ? whole - u : 0;
        searched += raw.size() - begin;
        if (ending == PieceEnding::WholeLines) return line_end::LastEnd<Form>(raw, begin);
        if (const std::size_t lf = Form::FindLast(raw, begin, raw.size() - raw.size() % u, '\n');
            lf != std::string_view::npos)
            return lf + u;
        // No whole line: whole characters, less a last CR whose LF may follow.
        if constexpr (kUtf16) {
            std::size_t keep = raw.size() / 2;
            if (keep > 0) {
                const char16_t last = Form::At(raw.data(), keep - 1);
                // A high surrogate is held back so that it stays with its low half. Dropping one
                // unit is enough: if a CR stands before that surrogate, its next unit is known not
                // to be LF. The result may be 0, which NextPieceEnd takes as a sign to grow the
                // piece.
                if (last == u'\r' || (last >= 0xD800 && last <= 0xDBFF)) --keep;
            }
            return 2 * keep;
        } else {
            // The CR goes first, then any unfinished character at the end: "abc\r" gives 3.
            return Utf8WholeEnd(raw.substr(0, raw.size() - (!raw.empty() && raw.back() == '\r')));
        }
    }

    // The result views either raw itself or s.out, so it holds only until raw changes or s is used
    // again.
    std::string_view ToPane(std::string_view raw, FormScratch& s) const override {
        s.out.clear();
        if constexpr (kUtf16) {
            s.units.clear();
            AppendUnits(raw, Form::kBigEndian, s.units); // an odd last byte is dropped
            s.normalised.clear();
            scan::AppendNormalisedLineEnds(s.units.data(), s.units.data() + s.units.size(),
                                           s.normalised);
            EncodeUtf8Append(s.normalised, s.out, LoneSurrogate::GeneralizedAll);
        } else {
            if (!scan::HasLoneLineEnd(raw.data(), raw.data() + raw.size())) return raw;
            scan::AppendNormalisedLineEnds(raw.data(), raw.data() + raw.size(), s.out);
        }
        return s.out;
    }

    // Line ends are not turned back into what the raw text had; they stay as the pane has them.
    std::string_view FromPane(std::string_view pane, FormScratch& s) const override {
        if constexpr (kUtf16) {
            s.units.clear();
            DecodeUtf8Append(pane, s.units, DecodeOptions{false, true});
            s.out.clear();
            AppendUtf16(s.units, s.out, Form::kBigEndian);
            return s.out;
        } else {
            return pane; // the pane form of an 8-bit or UTF-8 text is its own bytes
        }
    }

    // Gives the number of raw bytes used up; the caller must offer the rest again in front of the
    // next bytes. Five UTF-16 bytes give 4, or 5 when end is set, since nothing can complete the
    // odd byte any more. A surrogate pair may be split between calls, because its halves meet
    // again in out.
    std::size_t AppendText(std::string_view raw, std::u16string& out, bool end) const override {
        if constexpr (kUtf16) {
            AppendUnits(raw, Form::kBigEndian, out); // an odd last byte is dropped
            return end ? raw.size() : raw.size() - raw.size() % 2;
        } else {
            const std::size_t cut = end ? raw.size() : Utf8WholeEnd(raw);
            DecodeUtf8Append(raw.substr(0, cut), out);
            return cut;
        }
    }

    // A CR and its LF should come in the same call, since the check for lone line ends sees only
    // the units of this one.
    void AppendTextNormalised(std::string_view raw, std::u16string& out) const override {
        if constexpr (kUtf16) {
            const std::size_t units = raw.size() / 2;
            std::u16string text;
            AppendUnits(raw, Form::kBigEndian, text);
            if (!scan::HasLoneLineEnd(text.data(), text.data() + text.size())) {
                // Taking over the buffer spares a second copy of the text when nothing has been
                // gathered yet.
                if (out.empty())
                    out.swap(text);
                else
                    out += text;
                return;
            }
            // Normalising can lengthen the text, so an eighth more is set aside: 800 units reserve
            // room for 916. This is an estimate, not a limit, as the string can still grow.
            out.reserve(out.size() + units + units / 8 + 16);
            scan::AppendNormalisedLineEnds(text.data(), text.data() + text.size(), out);
        } else {
            DecodeOptions o;
            o.normaliseLineEnds = true;
            DecodeUtf8Append(raw, out, o);
        }
    }

    std::uint64_t LeastShownUnits(std::uint64_t units) const override {
        // One for every UTF-16 unit; one for every three bytes otherwise (a UTF-8 character
        // takes at most three bytes a unit, a byte that is no character gives one, a line end
        // two).
        return units / (kUtf16 ? 1 : 3);
    }
};

} // namespace

// The lambda is instantiated once for each form type, so each has its own static object, made on
// first use and kept until the program ends. The reference therefore stays valid, and threads can
// share it because the form has no data of its own.
const TextForm& FormOf(TextEncoding e) {
    return WithForm(e, [](auto units) -> const TextForm& {
        static const FormOfUnits<decltype(units)> form;
        return form;
    });
}

std::size_t PieceEnd(std::string_view raw, TextEncoding e, PieceEnding ending, std::size_t from,
                     std::uint64_t& searched) {
    return FormOf(e).PieceEnd(raw, ending, from, searched);
}

std::size_t PieceEnd(std::string_view raw, TextEncoding e, PieceEnding ending) {
    std::uint64_t searched = 0;
    return PieceEnd(raw, e, ending, 0, searched);
}

std::optional<std::uint64_t> LastLineEndBetween(int fd, TextEncoding e, std::uint64_t low,
                                                std::uint64_t high, std::uint64_t limit,
                                                std::uint64_t chunk) {
    const std::uint64_t unit = FormOf(e).UnitBytes();
    std::string bytes;
    while (high > low) {
        // Offsets and chunk must be whole units, or UTF-16 units would be read split. A chunk of 0
        // would leave from equal to high and the loop would not end.
        const std::uint64_t from = high - std::min(chunk, high - low);
        // One unit past the chunk is read too, unless limit forbids it, so that a CR in the
        // chunk's last unit can be told from the first half of a CR LF. With one-byte units, a
        // chunk from 20 to 60 reads 41 bytes.
        bytes.resize(static_cast<std::size_t>(std::min(limit, high + unit) - from));
        ReadAtOrThrow(fd, bytes.data(), bytes.size(), from);
        const std::size_t cut = PieceEnd(bytes, e, PieceEnding::WholeLines);
        // A line end found in the unit after the chunk belongs to the chunk read before.
        if (cut != std::string_view::npos && from + cut <= high) return from + cut;
        high = from;
    }
    return std::nullopt;
}

std::size_t NextPieceEnd(std::string_view text, TextEncoding e, PieceEnding ending, std::size_t at,
                         std::size_t piece) {
    piece = std::max<std::size_t>(piece, 4); // room for a character, or two UTF-16 units
    std::uint64_t searched = 0;
    // Each round widens the window by piece and passes the old size as from, so a long line is not
    // searched from its start again. With piece 4, whole lines and the first LF at index 6 of ten
    // bytes, the window of 4 finds nothing and the window of 8 gives 7.
    for (std::size_t size = piece, from = 0;; from = size, size += piece) {
        if (text.size() - at <= size) return text.size();
        const std::size_t end = PieceEnd(text.substr(at, size), e, ending, from, searched);
        // An end of 0 would return at unchanged, and a caller stepping from piece to piece would
        // never get on.
        if (end != std::string_view::npos && end > 0) return at + end;
    }
}

} // namespace culvane
