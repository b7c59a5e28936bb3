// Loading, filtering and saving a text in the editor pane's byte form, piece by piece, so that a
// text of any size passes through with no second whole copy and the caller can show progress
// and stop between pieces.
//
// The pane form (PaneBytes) of a default or UTF-8 file is the file's own bytes after its
// signature, with every lone CR and lone LF made CR LF; that of a UTF-16 file is its code units
// in the lossless units form (unitsMode), line ends made CR LF the same way. A load, pass or
// save here gives exactly what LoadFromFile, FilterPass and SaveToFile give on the same text.
#pragma once

#include "filter/LineBuffer.h"
#include "filter/SearchOptions.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace culvane {

// Takes the next piece of a result.
using PaneSink = std::function<void(std::string_view bytes)>;
// Told after every piece how much of the input is done; it may raise to stop the work (the
// exception is passed on, nothing more is read or written).
using PaneStep = std::function<void(std::uint64_t done, std::uint64_t total)>;

// The size of the pieces worked on by default: large enough that each piece's work dwarfs
// its cost, small enough that a stop or a progress step comes soon. Tests pass small ones, so
// that every cut rule is crossed. Reads go through sys::Read.
inline constexpr std::size_t kPanePieceBytes = std::size_t(1) << 20;

// The longest line the pane takes, in pane-form bytes (its CR included): the editor lays a line
// out whole on each paint, about 3 ms per KiB of text.
inline constexpr std::size_t kPaneLineLimit = std::size_t(16) << 10;

// What a line of its text costs the editor pane's memory at its peak, beyond the line's bytes
// (which cost it about one byte each once shown): the editor's index of line starts, grown while
// the text loads. Measured with culvane-pane-cost-bench (QScintilla 2.13, Qt 6.4, Debian 12,
// x86-64, offscreen): texts of 64, 128 and 256 MB in lines of 2 to 16 bytes, shown and painted,
// peak resident memory less that before the load, less the text's bytes, per line: 12.0 to
// 12.5 bytes (8 bytes once the load is done). Lines of 24 bytes and more add about one more
// byte per byte at the peak, whatever their number, which the bytes' own count stands for.
inline constexpr std::uint64_t kPaneLineCost = 12;

// Where a load sends a text: to the editor pane while it costs the pane less than the budget
// (the file-view threshold, in bytes; 0: every text fits) and no line is longer than
// kPaneLineLimit; otherwise to the file view. One rule for every text, plain or compressed:
// fed the text's pane form in order, it tells as soon as the text is past the pane.
class PaneRoute {
public:
    explicit PaneRoute(std::uint64_t budget) : budget_(budget) {}
    // Whether a text of paneBytes bytes in lines lines is past the pane's budget.
    static bool PastBudget(std::uint64_t budget, std::uint64_t paneBytes, std::uint64_t lines);
    // Takes the next pane-form bytes of the text (every line of the pane form ends with CR LF,
    // so LF bytes count them; the CR counts as the line's).
    void Note(std::string_view bytes);
    // Whether the text taken so far is past the pane.
    bool PastPane() const {
        return budget_ > 0 && (longLine_ || PastBudget(budget_, bytes_, lines_));
    }
    std::uint64_t Budget() const { return budget_; }

private:
    void NoteLongLine(std::string_view bytes);
    std::uint64_t budget_;
    std::uint64_t bytes_ = 0;
    std::uint64_t lines_ = 1;     // a text of n line ends has n + 1 lines
    bool longLine_ = false;       // a line longer than kPaneLineLimit was given
    std::uint64_t lineSoFar_ = 0; // bytes of the last line given so far, at most kPaneLineLimit
};

// Whether a text in this encoding travels in the pane in the units form.
bool PaneUnitsMode(std::optional<TextEncoding> encoding);

// The size of a text about to come in pieces.
using PaneSized = std::function<void(std::uint64_t bytes)>;

// Reads the file at path and gives its pane form to sink in pieces; gives the encoding found.
// Before the first piece, sized is told what the pane text's size will be: exact for a file of
// one piece, otherwise estimated from the first piece (a file whose line ends or characters
// change size unevenly may come out larger). Raises what LoadFromFile raises: EFOpenError
// "Cannot open file "<absolute path>". <reason>", EReadError when a read fails part way.
TextEncoding LoadPaneForm(const std::string& path, const PaneSized& sized, const PaneSink& sink,
                          const PaneStep& step, std::size_t pieceBytes = kPanePieceBytes);
// The same from a plain text open at fd, read from its start and never decompressed (a text
// decompressed already, whatever its first bytes).
TextEncoding LoadPlainPaneForm(int fd, const PaneSized& sized, const PaneSink& sink,
                               const PaneStep& step, std::size_t pieceBytes = kPanePieceBytes);

// The filter pass over a pane text, on every processor. A first run over the text finds the
// count and the new text's exact size; when the text changes, sized is told that size (so the
// new text's room is made once, no larger than it needs) and a second run gives the new text
// to sink in pieces, in order. Without a change neither is called and changed is false.
// Every thread has ended when this returns or raises; what sized, sink or step raise is
// passed on, except that running out of memory is EInvalidOperation "Text exceeds memo
// capacity", as for a load.
struct PaneFilterResult {
    std::int64_t count = 0;
    bool changed = false;
};
PaneFilterResult FilterPaneForm(std::string_view pane, bool unitsMode, const SearchOptions& options,
                                const PaneSized& sized, const PaneSink& sink, const PaneStep& step,
                                std::size_t pieceBytes = kPanePieceBytes);

// Told, in the text's order, where a piece of a pane text begins, its bytes and its matching
// lines; it may raise to stop the work (the exception is passed on).
using PaneCounted =
    std::function<void(std::uint64_t begin, std::uint64_t bytes, std::int64_t count)>;

// The count of FilterPaneForm alone, by the same engine on every processor, the text left as it
// is: counted hears of every piece of about pieceBytes, so the caller sees where the matching
// lines lie (smaller pieces: a finer picture) and how far the count is.
std::int64_t CountPaneForm(std::string_view pane, bool unitsMode, const SearchOptions& options,
                           const PaneCounted& counted, std::size_t pieceBytes = kPanePieceBytes);

// Writes a pane text to path in encoding (DefaultEncoding when none), with its signature, by
// the save's rules: created or replaced so that a save that fails or is stopped leaves the old
// file untouched. step is called after every piece and once more just before the new text
// takes the old one's place, so a step that raises up to then stops the save. Raises
// EFCreateError and EWriteError as SaveToFile does.
void SavePaneForm(const std::string& path, std::string_view pane,
                  std::optional<TextEncoding> encoding, const PaneStep& step,
                  std::size_t pieceBytes = kPanePieceBytes);

} // namespace culvane
