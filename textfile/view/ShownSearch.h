// Finding a literal text in a text shown from its file (FileLines), as the view shows it: a
// default or UTF-8 text is searched in its bytes, a byte that is no character standing for the
// unit U+DC80 + byte it is shown as; a UTF-16 text in its code units. Letters fold a-z to A-Z
// only when case is not matched (the filter's rule, WordSearch).
//
// The file is read in blocks on worker threads, each block once (with the few units a match may
// run past its end), the workers taking the blocks in the order they are searched and dropping
// those after the first hit; memory is a block a worker whatever the file's size. The hit is
// told as the place the view shows it at, which needs the line index to have reached it.
#pragma once

#include "filter/SearchOptions.h"
#include "textfile/memory/PaneForm.h" // PaneStep
#include "textfile/view/FileLines.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace culvane {

enum class SearchWay { Forward, Backward };

// How a search ended.
enum class SearchEnd {
    Found,
    NotFound,
    Changed, // the file could no longer be read as it was opened (cut, or written over)
};

struct ShownSearchResult {
    SearchEnd end = SearchEnd::NotFound;
    TextPlace place;        // where the hit begins
    std::size_t length = 0; // its length in shown units (the text's)
    bool wrapped = false;   // it was found past the text's end (or start, backward)
};

// The bytes of a block a worker reads at once.
inline constexpr std::size_t kSearchBlockBytes = std::size_t(4) << 20;

// Finds text in lines: forward, the first hit that begins at or after from, going on from the
// text's start up to from (wrapped); backward, the last hit that begins before from, going on
// from the text's end. An empty text, or one holding a line end, is not found. step is told the
// units searched and their total on the calling thread and may raise to stop the search (the
// workers are stopped and waited for, and what it raised goes on). threads: 0 for one a
// processor.
ShownSearchResult SearchShownText(const FileLines& lines, std::u16string_view text, bool matchCase,
                                  TextPlace from, SearchWay way, const PaneStep& step,
                                  unsigned threads = 0, std::size_t blockBytes = kSearchBlockBytes);

// A hit in a UTF-8 text held in memory: its bytes [begin, end).
struct TextHit {
    bool found = false;
    std::uint64_t begin = 0, end = 0;
    bool wrapped = false;
};

// The same search over the editor pane's bytes (UTF-8, a byte that is no character standing for
// U+DC80 + byte, a lone surrogate for its three-byte form), from the byte offset from. The bytes
// must stay as they are until it returns; they are read a block at a time, not copied whole.
TextHit SearchTextBytes(std::string_view bytes, std::u16string_view text, bool matchCase,
                        std::uint64_t from, SearchWay way, const PaneStep& step,
                        unsigned threads = 0, std::size_t blockBytes = kSearchBlockBytes);

// A line found by the filter's rule (the line START would touch).
struct LineHit {
    SearchEnd end = SearchEnd::NotFound;
    std::uint64_t line = 0;
    bool wrapped = false;
};

// The next line after from (forward) or the last one before it (backward) that the filter pass
// with options matches, going on from the other end (wrapped); each line is fed to the pass's
// own rule for a line met in parts (LongLineMatcher) as it is shown, so a line of any length
// costs a block of memory. step is told the lines looked at and may raise to stop.
LineHit SearchShownLines(const FileLines& lines, const SearchOptions& options, std::uint64_t from,
                         SearchWay way, const PaneStep& step);
// Where the lines of a text in memory lie: the editor pane's own index of its lines.
struct TextLineIndex {
    std::uint64_t count = 0;                               // lines (at least 1)
    std::function<std::size_t(std::uint64_t line)> start;  // a line's first byte
    std::function<std::uint64_t(std::size_t byte)> lineOf; // the line that holds a byte
};

// The index of count lines of bytes (ended by CR LF, lone CR or lone LF) told by walking the
// bytes from the nearest line whose start is known: the first, the line anchorLine starting at
// anchorByte, or the last one told. For a search on a thread where the editor's own index may
// not be asked: the search walks forward from a place, so each byte is walked about once, and
// the index holds three places whatever the text's size. The bytes must stay as they are while
// it is used; one thread at a time.
TextLineIndex WalkedLineIndex(std::string_view bytes, std::uint64_t count, std::uint64_t anchorLine,
                              std::size_t anchorByte);

// The same over the editor pane's bytes (UTF-8, lines ended by CR LF, lone CR or lone LF, as
// index tells them), by line number. Without a start word only the lines that hold one of the
// words are fed to the rule.
LineHit SearchTextLines(std::string_view bytes, const TextLineIndex& index,
                        const SearchOptions& options, std::uint64_t from, SearchWay way,
                        const PaneStep& step);

} // namespace culvane
