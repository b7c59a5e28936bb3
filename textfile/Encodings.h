// The byte-level pieces of the four encodings shared by loading, saving, streaming and the
// pane form: signatures, UTF-16 code units in either byte order, and where a piece of a file's
// bytes may end.
#pragma once

#include "filter/LineBuffer.h" // TextEncoding

#include <cstddef>
#include <cstdint>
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

// The encoding a text is read and written in, given the one its start shows (found, from a
// signature when hasSignature) and the one the user asked for (forced, for text without a
// signature: a piece cut from the middle of a file). A signature decides; one that contradicts
// forced raises EStreamError "The input's signature is that of <found>, not of the <forced>
// asked for". The UTF-8 signature agrees with both default and UTF-8.
TextEncoding ForceEncoding(TextEncoding found, bool hasSignature,
                           std::optional<TextEncoding> forced);

// The code unit at unit index k of UTF-16 bytes p.
inline char16_t UnitAt(const char* p, std::size_t k, bool bigEndian) {
    const auto* b = reinterpret_cast<const unsigned char*>(p) + 2 * k;
    return bigEndian ? char16_t((b[0] << 8) | b[1]) : char16_t(b[0] | (b[1] << 8));
}

// The code units of UTF-16 bytes appended to out; an odd last byte is dropped.
void AppendUnits(std::string_view bytes, bool bigEndian, std::u16string& out);

// The UTF-16 bytes of text appended to out in the byte order asked for.
void AppendUtf16(std::u16string_view text, std::string& out, bool bigEndian);

// The bytes of text in encoding e appended to out, as a save writes them: an unpaired surrogate
// that no byte stands for becomes "?" in the system's 8-bit encoding and U+FFFD in UTF-8.
void AppendEncoded(std::u16string_view text, TextEncoding e, std::string& out);

// The pane form of a piece of a file's bytes after the signature (whole lines, or the text's
// end) in encoding e, in out: the bytes themselves for a default or UTF-8 text, the code units
// in the lossless units form for UTF-16 (an odd last byte is dropped), every lone CR and lone
// LF made CR LF either way. units and normalised are room used again from call to call.
void ToPaneForm(std::string_view raw, TextEncoding e, std::u16string& units,
                std::u16string& normalised, std::string& out);

// The bytes in UTF-16 encoding e of a piece of pane form (whole characters of the units form),
// in out: the way back of ToPaneForm. units is room used again from call to call.
void FromPaneForm(std::string_view pane, TextEncoding e, std::u16string& units, std::string& out);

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

// The end of the piece of text that begins at `at` and takes about `piece` bytes, by PieceEnd:
// the text's end when no more than piece bytes are left; else the last place within piece
// bytes where a piece may end or, when there is none (a line longer than a piece), the first
// one after them, found by growing the piece a piece at a time.
std::size_t NextPieceEnd(std::string_view text, TextEncoding e, PieceEnding ending, std::size_t at,
                         std::size_t piece);

} // namespace culvane
