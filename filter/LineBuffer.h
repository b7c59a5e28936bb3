// LineBuffer: the document, the editor pane's whole text seen as numbered lines.
//
// Invariants
// - The text is one UTF-16 string. Lines are the pieces between CR LF pairs, numbered from 0,
//   each without its CR LF. A lone CR or a lone LF is an ordinary character of its line.
// - The piece after a final CR LF is empty and is not a line; the empty text has no line.
//   So 'a' and 'a' CR LF have one line each, CR LF has one empty line.
// - Nothing alters characters besides the line-end normalisation of SetTextStr: U+0000 and
//   unpaired surrogates are held like any other code unit, and whole-text sets keep every unit.
// - Whether the text ends with CR LF is part of the text and is changed only where an
//   operation says so.
// - Setting the text already held (SetTextStr after normalisation, SetText) changes nothing,
//   not even the revision.
// - Revision() grows with every change of the text, so a viewer can tell whether to refresh.
//
// The line index (piece starts) is built lazily and only as far as needed: Put(i) and Delete(i)
// keep the starts of pieces 0..i, so a bottom-up walk never rescans the text. The filter pass
// edits the text in place through EditText and never builds the index.
//
// Beside the text the buffer carries the file state of the last load: Encoding (none until a
// load sets it), DefaultEncoding and WriteBOM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace culvane {

enum class TextEncoding {
    Default,          // the system's 8-bit encoding, no signature
    UTF8,             // EF BB BF
    Unicode,          // UTF-16 little-endian, FF FE
    BigEndianUnicode, // UTF-16 big-endian, FE FF
};

class LineBuffer {
public:
    LineBuffer() = default;

    // Number of lines by the rule above.
    std::size_t GetCount() const;
    // Characters of line i (0 <= i < GetCount()), without its line break, however long.
    std::u16string Get(std::size_t i) const;
    // Replaces the characters of line i, not its line break, by s.
    void Put(std::size_t i, std::u16string_view s);
    // Removes line i with the line break after it; the last line of a text without a final
    // CR LF loses only its characters, and the line break before it stays.
    void Delete(std::size_t i);
    // Appends s as the new last line; gives the line count from before the call.
    std::size_t Add(std::u16string_view s);
    // Makes the text empty.
    void Clear();

    // The whole text exactly as held.
    const std::u16string& GetTextStr() const { return text_; }
    // Normalises lone CR and lone LF to CR LF, then puts the result in place of the text unless
    // it equals the text held. Raises EInvalidOperation "Text exceeds memo capacity" when the
    // text cannot be held; the buffer is then unchanged.
    void SetTextStr(std::u16string t);
    // Puts t in place of the text, unaltered, unless it equals the text held.
    // Gives whether the text changed.
    bool SetText(std::u16string t);

    std::uint64_t Revision() const { return revision_; }

    // Lets edit change the text in place (no second copy of a large text). edit returns
    // whether it changed anything; only then does the buffer count a change.
    template <typename Edit> void EditText(Edit&& edit) {
        if (edit(text_)) Replaced();
    }

    // File state of the last load.
    std::optional<TextEncoding> Encoding() const { return encoding_; }
    void SetEncoding(TextEncoding e) { encoding_ = e; }
    static constexpr TextEncoding DefaultEncoding = TextEncoding::Default;
    static constexpr bool WriteBOM = true;

private:
    // Characters of line i as a view into the text; valid until the next change.
    std::u16string_view GetView(std::size_t i) const;
    // Makes sure the starts of pieces 0..i are known (or the index is complete).
    void IndexUpTo(std::size_t i) const;
    void IndexAll() const;
    // End of piece i (start of its CR LF, or the end of the text); piece i must be indexed.
    std::size_t PieceEnd(std::size_t i) const;
    // Forget every piece start after piece `keep`.
    void Changed(std::size_t keep);
    void Replaced();

    std::u16string text_;
    mutable std::vector<std::size_t> starts_{0}; // starts of the leading pieces, never empty
    mutable bool complete_ = false;              // starts_ holds every piece
    std::uint64_t revision_ = 0;
    std::optional<TextEncoding> encoding_;
};

} // namespace culvane
