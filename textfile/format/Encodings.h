// The byte-level pieces of the four encodings shared by loading, saving, streaming and the
// pane form: signatures, UTF-16 code units in either byte order, and where a piece of a file's
// bytes may end.
#pragma once

#include "filter/LineBuffer.h" // TextEncoding
#include "filter/LineEnds.h"   // UnitAt, the forms

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace culvane {

inline bool IsUtf16(TextEncoding e) {
    return e == TextEncoding::Unicode || e == TextEncoding::BigEndianUnicode;
}

// The signature written before a saved text of encoding e (none for Default).
std::string_view Signature(TextEncoding e);

// The encoding's name in messages ("UTF-16 little-endian").
const char* EncodingName(TextEncoding e);

// The encoding raw file content starts with by its signature, and the signature's length in
// bytes; the default 8-bit encoding when it has none. The one place a signature is told.
TextEncoding DetectEncoding(std::string_view bytes, std::size_t& signatureLength);

// The encoding a text is read and written in, given the one its start shows (found, from a
// signature when hasSignature) and the one the user asked for (forced, for text without a
// signature: a piece cut from the middle of a file). A signature decides; one that contradicts
// forced raises EStreamError "The input's signature is that of <found>, not of the <forced>
// asked for". The UTF-8 signature agrees with both default and UTF-8.
TextEncoding ForceEncoding(TextEncoding found, bool hasSignature,
                           std::optional<TextEncoding> forced);

// The code units of UTF-16 bytes appended to out; an odd last byte is dropped.
void AppendUnits(std::string_view bytes, bool bigEndian, std::u16string& out);

// The UTF-16 bytes of text appended to out in the byte order asked for.
void AppendUtf16(std::u16string_view text, std::string& out, bool bigEndian);

// The bytes of text in encoding e when they are its code units as held, with no conversion:
// UTF-16 in the machine's byte order; else nothing (AppendEncoded makes them).
std::optional<std::string_view> NativeBytes(std::u16string_view text, TextEncoding e);

// The bytes of text in encoding e appended to out, as a save writes them: an unpaired surrogate
// that no byte stands for becomes "?" in the system's 8-bit encoding and U+FFFD in UTF-8.
void AppendEncoded(std::u16string_view text, TextEncoding e, std::string& out);

// What a piece of a file's bytes, worked on alone, must not split.
enum class PieceEnding {
    // A line: the piece is whole lines, and filters alone as within the whole text.
    WholeLines,
    // A line end or a character: the piece converts and decodes alone as within the whole text
    // (the pane form, which holds lines across pieces; a line's bytes read in parts).
    WholeCharacters,
};

// Where the bytes of a text in encoding e read so far (raw, after the signature) may end a
// piece so that it works alone as within the whole text: after its last LF; failing that, for
// WholeLines, after its last CR whose next unit is known, or npos when there is no such place;
// for WholeCharacters, less a last CR (whose LF may follow), at the end of its whole
// characters: for UTF-16 a last high surrogate waits for its partner, for the others a last
// UTF-8 sequence that may still grow waits (Utf8WholeEnd). The pane form is cut as UTF-8.
// The bytes before from are known to hold no LF, and no CR but as their last unit: the search
// starts at the unit before from, so that each byte of a growing piece is looked at about once.
// searched grows by the bytes looked at.
std::size_t PieceEnd(std::string_view raw, TextEncoding e, PieceEnding ending, std::size_t from,
                     std::uint64_t& searched);
// The same for bytes of which nothing is known yet.
std::size_t PieceEnd(std::string_view raw, TextEncoding e, PieceEnding ending);

// Past the last line end among the bytes [low, high) of a text in encoding e held in the file
// fd (byte offsets of whole units, after any signature), read back from high `chunk` bytes at a
// time, each chunk with the unit after it when that lies before limit (so that a CR at a
// chunk's end is told to end a line or not); nothing when there is none. A line of any length
// costs a chunk of memory. Raises EReadError when the bytes cannot be read.
std::optional<std::uint64_t> LastLineEndBetween(int fd, TextEncoding e, std::uint64_t low,
                                                std::uint64_t high, std::uint64_t limit,
                                                std::uint64_t chunk);

// The end of the piece of text that begins at `at` and takes about `piece` bytes, by PieceEnd:
// the text's end when no more than piece bytes are left; else the last place within piece
// bytes where a piece may end or, when there is none (a line longer than a piece), the first
// one after them, found by growing the piece a piece at a time.
std::size_t NextPieceEnd(std::string_view text, TextEncoding e, PieceEnding ending, std::size_t at,
                         std::size_t piece);

// Room a TextForm's conversions use again from call to call.
struct FormScratch {
    std::u16string units, normalised;
    std::string out;
};

// What working on a text needs of its encoding, told once where the text is opened (FormOf) and
// asked no more: how its bytes hold code units, where its lines end (filter/LineEnds.h), where a
// piece of it may end, and how it becomes the pane's form and back. There is one for each form a
// text's bytes come in: bytes (an 8-bit or UTF-8 text), UTF-16 little-endian and big-endian
// units; what differs between the two byte encodings (their signature, how a save writes a
// lone surrogate) stays with the encoding (Signature, AppendEncoded).
class TextForm {
public:
    virtual ~TextForm() = default;
    // Bytes per code unit: 1, or 2 for UTF-16.
    virtual std::size_t UnitBytes() const = 0;
    // Whether the text travels in the pane in the lossless units form (PaneBytes' unitsMode).
    virtual bool PaneUnits() const = 0;
    // Whether the text's own bytes, their line ends made CR LF, are its pane form (and the byte
    // engine's): no conversion is needed.
    virtual bool BytesArePaneForm() const = 0;
    // The unit at unit index k of bytes p.
    virtual char16_t Unit(const char* p, std::size_t k) const = 0;
    // The first unit of raw at or after from that is c (ASCII), or raw.size().
    virtual std::size_t Find(std::string_view raw, std::size_t from, char c) const = 0;
    // line_end::First: the first CR or LF unit of raw, or raw.size().
    virtual std::size_t FirstLineEnd(std::string_view raw) const = 0;
    // line_end::After: where the line end that begins at at ends; npos when a last CR waits
    // for its next unit (last: raw is the text's end, no unit follows).
    virtual std::size_t LineEndAfter(std::string_view raw, std::size_t at, bool last) const = 0;
    // line_end::ForEachLine: line(begin, lineEnd, next) for every line of raw.
    virtual void
    ForEachLine(std::string_view raw,
                const std::function<void(std::size_t, std::size_t, std::size_t)>& line) const = 0;
    // line_end::Count and line_end::Find over the n units at p, the unit after them at p + n.
    virtual std::uint64_t CountLineEnds(const char* p, std::size_t n) const = 0;
    virtual std::size_t FindLineEnd(const char* p, std::size_t n, std::uint64_t skip) const = 0;
    // PieceEnd below, for a text of this form.
    virtual std::size_t PieceEnd(std::string_view raw, PieceEnding ending, std::size_t from,
                                 std::uint64_t& searched) const = 0;
    // The pane form of raw, a piece of the text's bytes after its signature (whole lines, or the
    // text's end): the bytes themselves when they are that already (an 8-bit or UTF-8 text with
    // no lone line end), else their conversion in scratch.out: the code units of UTF-16 in the
    // lossless units form (an odd last byte is dropped), every lone CR and lone LF made CR LF.
    virtual std::string_view ToPane(std::string_view raw, FormScratch& scratch) const = 0;
    // The way back: the bytes of a piece of pane form (whole characters) in this form.
    virtual std::string_view FromPane(std::string_view pane, FormScratch& scratch) const = 0;
    // The text's units of raw, decoded losslessly as a load decodes them, line ends as they are,
    // appended to out; gives the bytes taken: all of them at the text's end (end), else those
    // before a last character (or half a unit) that may still grow, which wait for more bytes.
    virtual std::size_t AppendText(std::string_view raw, std::u16string& out, bool end) const = 0;
    // The same with every line end made CR LF, for raw of whole lines or the text's end.
    virtual void AppendTextNormalised(std::string_view raw, std::u16string& out) const = 0;
    // The fewest units of shown (decoded, CR LF) text that units units of the file make.
    virtual std::uint64_t LeastShownUnits(std::uint64_t units) const = 0;
};

// Calls f with the form of units (filter/LineEnds.h) of a text in encoding e: ByteUnits,
// Utf16LeUnits or Utf16BeUnits, for a scan that runs a call per line and is chosen once, as a
// template, where a virtual call per line would cost it. The one place that asks which form an
// encoding is.
template <typename F> decltype(auto) WithForm(TextEncoding e, F&& f) {
    switch (e) {
    case TextEncoding::Unicode:
        return f(Utf16LeUnits{});
    case TextEncoding::BigEndianUnicode:
        return f(Utf16BeUnits{});
    case TextEncoding::Default:
    case TextEncoding::UTF8:
        break;
    }
    return f(ByteUnits{});
}

// The form of a text in encoding e (WithForm).
const TextForm& FormOf(TextEncoding e);

} // namespace culvane
