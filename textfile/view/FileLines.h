// A text file shown by position, for texts too large for the editor pane: its lines are read
// with pread when they are asked for, found through a sparse index of line ends that worker
// threads build while the text is already in use. The file is never read whole and never
// mapped (a file cut under a mapping would end the process); the index holds one number per
// 64 KiB block (128 KiB per GB), its memory taken as indexing reaches the blocks.
//
// Lines are as the pane shows them: each CR LF, lone CR and lone LF ends one, so a text with n
// line ends has n + 1 lines. Shown text is the pane's, losslessly decoded: a default or UTF-8
// text's bytes that are no character become U+DC80 + byte; a UTF-16 text's unpaired surrogate
// becomes the three such units of its generalised UTF-8 form, as the pane holds it.
#pragma once

#include "base/FileDescriptor.h"
#include "filter/LineBuffer.h" // TextEncoding
#include "textfile/source/TextSource.h"

#include <atomic>
#include <compare>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace culvane {

// A place in a shown text: a line, and a code unit of that line's shown text.
struct TextPlace {
    std::uint64_t line = 0;
    std::size_t column = 0;
    auto operator<=>(const TextPlace&) const = default;
};

// One line as shown: at most LineSource::kShownUnits code units, and whether it was cut there.
struct ShownLine {
    std::u16string text;
    bool cut = false;
};

// What a read-only view of a large text asks of it. All of it is called on the view's (GUI)
// thread and returns quickly whatever the text's size: at most a few blocks are read per call.
class LineSource {
public:
    // A line longer than this is shown cut here (for display only: a copy takes it whole).
    static constexpr std::size_t kShownUnits = std::size_t(64) << 10;

    virtual ~LineSource() = default;
    // The lines known so far: grows while the index is built, up to the text's line count.
    virtual std::uint64_t LinesKnown() const = 0;
    // Whether no more lines become known: every line is, or the file was found changed (then
    // Changed(), and a view stops waiting for the rest).
    virtual bool Complete() const = 0;
    // Whether every line of the text as it stands now is known: Complete(), or, for a text
    // whose end is open (a file followed as it grows), all of it given so far is indexed. What
    // waits for the whole text (a copy to its end, a search by line from the end) waits for
    // this, not for Complete(), which a growing text never is.
    virtual bool Indexed() const { return Complete(); }
    // Lines [first, first + count) as shown; fewer past LinesKnown(), none when the file can
    // no longer be read (Changed()).
    virtual std::vector<ShownLine> Lines(std::uint64_t first, std::size_t count) const = 0;
    // The text from one place to another, lines joined by CR LF; a cut line is taken whole from
    // a place at or past its cut on. Nothing when it would hold more than limitUnits code units
    // or the file can no longer be read.
    virtual std::optional<std::u16string> Text(TextPlace from, TextPlace to,
                                               std::size_t limitUnits) const = 0;
    // Whether a read found the file shorter than when it was opened, or failed.
    virtual bool Changed() const = 0;
    // At least how many code units Text gives from a known line's place to the text's end,
    // told without reading the text or waiting for its index; 0 when that cannot be told.
    virtual std::uint64_t LeastUnitsToEnd(TextPlace from) const {
        (void)from;
        return 0;
    }
    // The share of the text indexed so far, from 0 to 1.
    virtual double IndexedShare() const { return Complete() ? 1 : 0; }
    // A known line's whole text, however long, in the pane's byte form (the form the filter
    // engine reads; PaneUnits tells which), given to piece a modest piece at a time, cut only
    // between characters, until piece returns false. False when the line cannot be read.
    virtual bool LineBytes(std::uint64_t line,
                           const std::function<bool(std::string_view)>& piece) const {
        (void)line;
        (void)piece;
        return false;
    }
    // Whether the pane's byte form of the text is the lossless units form (a UTF-16 text).
    virtual bool PaneUnits() const { return false; }
};

// Whether more text may follow a file's size at its open (a file being written at its end).
enum class TextEnd { Fixed, Open };

// A file's text shown through the index. The descriptor is read with pread only, so others
// may share it (its offset is not used).
//
// A text whose end is open grows: Grow indexes the same file's bytes up to a new length, and
// EndAt fixes its end. While the end is open only whole lines are shown: the line after the last
// line end is not, nor is a last CR taken for a line end until the unit after it is known (it
// may be the first half of a CR LF); a last odd byte of UTF-16 is no unit, and no line end lies
// inside a character, so a line shown never holds part of one. Lines once known stay known.
class FileLines final : public LineSource {
public:
    static constexpr std::uint64_t kBlockBytes = std::uint64_t(64) << 10;

    // Shows the text of a file read by position, its encoding told (its signature skipped),
    // size bytes long (its size at open; bytes past it are not shown unless the end is open and
    // the text grows). Indexing starts at once on threads worker threads (0: one per processor).
    FileLines(TextSource text, std::uint64_t size, unsigned threads = 0,
              TextEnd end = TextEnd::Fixed);
    // The same for the open file fd in encoding, its first signatureBytes skipped.
    FileLines(FileDescriptor fd, TextEncoding encoding, std::size_t signatureBytes,
              std::uint64_t size, unsigned threads = 0, TextEnd end = TextEnd::Fixed);
    // Stops the indexing and waits for its threads.
    ~FileLines() override;
    FileLines(const FileLines&) = delete;
    FileLines& operator=(const FileLines&) = delete;

    int Descriptor() const { return text_.Fd(); }
    TextEncoding Encoding() const { return text_.Encoding(); }
    std::uint64_t Size() const { return size_; }
    // Waits until the index is complete (or the file found changed), or, while the end is open,
    // until it holds all that was given; for tests and tasks.
    void WaitIndexed() const;
    // For a text whose end is open: indexes the bytes of the same file up to size, which it has
    // grown to (its bytes before the old size unchanged); nothing when size is no more than
    // Size() or the end is fixed. EndAt(size) does the same and fixes the text's end at size:
    // its last line is shown then, with or without a line end. Both are called on the thread
    // that reads the lines (the view's) and return quickly: the new bytes are indexed by the
    // worker threads.
    void Grow(std::uint64_t size);
    void EndAt(std::uint64_t size);
    // For a text whose end is fixed (a file shown as it stood at its open, which then grew):
    // opens its end again at Size(), so that it may Grow, once its index is complete. False
    // while it is still being indexed (ask again later) or once the file was found changed.
    // The lines known stay known, the last of them too (it may have no line end, and goes on
    // as more of it is written); past them only whole lines are shown, as for any open end.
    // Called on the thread that reads the lines.
    bool OpenEnd();

    std::uint64_t LinesKnown() const override;
    bool Complete() const override;
    bool Indexed() const override;
    std::vector<ShownLine> Lines(std::uint64_t first, std::size_t count) const override;
    std::optional<std::u16string> Text(TextPlace from, TextPlace to,
                                       std::size_t limitUnits) const override;
    bool Changed() const override;
    std::uint64_t LeastUnitsToEnd(TextPlace from) const override;
    double IndexedShare() const override;
    bool LineBytes(std::uint64_t line,
                   const std::function<bool(std::string_view)>& piece) const override;
    bool PaneUnits() const override;

    // The text's code units (after the signature) known so far, and the signature's bytes.
    std::uint64_t Units() const;
    std::size_t SignatureBytes() const { return text_.SignatureBytes(); }
    // The unit where line `line` starts, for a line < LinesKnown(); nothing when the file can
    // no longer be read (then Changed()).
    std::optional<std::uint64_t> LineStart(std::uint64_t line) const;
    // The line that holds unit `unit` (< Units()), read from the index once it reaches that
    // unit's block, or, while the end is open, once it has every whole block for a unit after
    // them (one block is read); nothing before then or when the file can no longer be read
    // (then Changed()).
    std::optional<std::uint64_t> LineOfUnit(std::uint64_t unit) const;

private:
    struct Index;
    // The units of the text when the file is size bytes long.
    std::uint64_t UnitsIn(std::uint64_t size) const;
    TextSource text_;
    std::uint64_t size_;
    std::unique_ptr<Index> index_;
};

} // namespace culvane
