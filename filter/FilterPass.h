// The filter pass run by START: every line of the buffer that matches the search rule is
// deleted, replaced, or (reverse mode) kept while all others go.
//
// The result is exactly that of walking the lines from the last to the first with
// Get/Put/Delete and, in reverse mode, one SetText of the kept lines (lowest line first, each
// followed by CR LF). It is computed in one linear scan whatever share of lines match, and in
// place: delete and replace write the new text over the old one (a replacement longer than the
// lines it replaces moves the rest into one new text); reverse keeps the matching lines at the
// front and turns their order round. Without a start word the words are searched through the
// whole text, so lines without them are never looked at one by one. The buffer counts a
// change only when its text differs.
#pragma once

#include "base/LargeMemory.h"
#include "filter/LineBuffer.h"
#include "filter/SearchOptions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace culvane {

// The working values of one pass, in UTF-16 units or in the bytes of the engine's UTF-8 form.
template <typename Char> struct BasicPreparedSearch {
    std::basic_string<Char> W1, W2, W3; // search words, folded unless case sensitive
    std::basic_string<Char> R; // effective replacement: CR LF for "CRLF" in any letter case
    bool Fold = true;
    bool IgnoreSpaces = true;
    MatchMode Mode = mmOr;
    bool ReverseDelete = false;
};

using PreparedSearch = BasicPreparedSearch<char16_t>;
using BytePreparedSearch = BasicPreparedSearch<char>;

PreparedSearch PrepareSearch(const SearchOptions& options);

// The same options for the byte engine, which works on UTF-8 bytes: the text of a UTF-8 or
// default file as its own bytes (malformed bytes stay as they are), or with unitsMode the
// pane's lossless form of a UTF-16 text (PaneBytes). Gives nothing when bytes cannot give the
// UTF-16 pass's answer: a search word holding an unpaired surrogate (such as a byte that is not
// well-formed UTF-8), or outside unitsMode a replacement holding one that no byte stands for.
// The caller then runs the pass over UTF-16 text.
std::optional<BytePreparedSearch> PrepareByteSearch(const SearchOptions& options, bool unitsMode);

struct FilterResult {
    std::int64_t count = 0; // matching lines
    bool changed = false;   // whether the text differs from before
};

// The pass over a whole text, edited in place: lines split at CR LF only, the same rules over
// UTF-16 units or over bytes. A text cut after any CR LF can be filtered piece by piece: the
// pieces' results joined give the whole text's result, except in reverse mode, where the
// pieces' results are joined from the last piece to the first.
FilterResult FilterText(std::u16string& text, const PreparedSearch& search);
FilterResult FilterText(std::string& text, const BytePreparedSearch& search);
// The same over bytes held in a PageBuffer (a stream's piece), which is never zero-filled.
FilterResult FilterText(PageBuffer& text, const BytePreparedSearch& search);

// The byte engine over a contiguous range (such as the pane's bytes): the new bytes and the
// count; the range itself is not touched.
struct ByteFilterOutput {
    std::string text;
    std::int64_t count = 0;
};
ByteFilterOutput FilterBytes(std::string_view bytes, const BytePreparedSearch& search);

// Runs the pass over buffer and gives the number of matching lines. The count is 64-bit:
// a text of more than 2^31 lines must not wrap it.
std::int64_t FilterPass(LineBuffer& buffer, const SearchOptions& options);

// "Total replacements: " followed by the count in decimal digits.
std::string TotalReplacementsText(std::int64_t count);

} // namespace culvane
