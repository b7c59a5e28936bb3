// UTF-8 <-> UTF-16 conversion that never loses a byte.
//
// Decoding: every well-formed UTF-8 sequence becomes its code point; every byte that is not
// part of one becomes the reserved code unit U+DC00 + byte (U+DC80..U+DCFF). Encoding turns
// those code units back into the same bytes, so Encode(Decode(b)) == b for every byte string b.
// Other unpaired surrogates cannot be written as UTF-8; the encoder puts a replacement there.
#pragma once

#include <string>
#include <string_view>

namespace culvane {

struct DecodeOptions {
    // Turn every lone CR and every lone LF into CR LF while decoding (CR LF stays CR LF),
    // so a loaded text needs no second pass and no second copy for its line ends.
    bool normaliseLineEnds = false;
    // Read the three-byte forms ED A0..BF 80..BF as the surrogate code unit they spell
    // (generalised UTF-8) instead of as three escaped bytes.
    bool surrogateUnits = false;
};

// Appends the decoded text of bytes to out.
void DecodeUtf8Append(std::string_view bytes, std::u16string& out, DecodeOptions options = {});

// Convenience: the decoded text of bytes.
std::u16string DecodeUtf8(std::string_view bytes, DecodeOptions options = {});

// Where UTF-8 bytes may be cut so that what comes before decodes alone as it does within the
// whole, whatever follows: before a last sequence that may still be missing bytes, else at the
// end. Bytes that are no character count as one each, as the decoder takes them.
std::size_t Utf8WholeEnd(std::string_view bytes);

// What an unpaired surrogate outside U+DC80..U+DCFF becomes when encoding.
enum class LoneSurrogate {
    QuestionMark,   // "?", for the system's 8-bit encoding
    Replacement,    // U+FFFD, for UTF-8 files with a signature
    Generalized,    // its three-byte generalised UTF-8 form (escapes still become their byte)
    GeneralizedAll, // its three-byte form, escapes included
};

// Appends the UTF-8 bytes of text to out; U+DC80..U+DCFF become the byte they stand for.
void EncodeUtf8Append(std::u16string_view text, std::string& out,
                      LoneSurrogate lone = LoneSurrogate::Replacement);

// Convenience: the encoded bytes of text.
std::string EncodeUtf8(std::u16string_view text, LoneSurrogate lone = LoneSurrogate::Replacement);

// The editor pane holds UTF-8 bytes; these move a text into it and back without loss.
// For a text read from a UTF-16 file (unitsMode) every unpaired surrogate travels in its
// generalised three-byte form. Otherwise escaped bytes travel as the raw bytes they stand for
// (the pane shows them as byte marks) and other unpaired surrogates, which no 8-bit save can
// keep, come back as escaped bytes.
std::string PaneBytes(std::u16string_view text, bool unitsMode);
std::u16string PaneText(std::string_view bytes, bool unitsMode);

// Number of UTF-16 code units that EncodeUtf8Append may consume for every byte it writes is at
// least 1/3, so callers can size buffers: bytes <= 3 * units.
constexpr std::size_t MaxUtf8BytesPerUnit = 3;

} // namespace culvane
