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

#include "LineBuffer.h"
#include "SearchOptions.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace culvane {

// The working values of one pass.
struct PreparedSearch {
    std::u16string W1, W2, W3; // search words, folded unless case sensitive
    std::u16string R;          // effective replacement: CR LF for "CRLF" in any letter case
    bool Fold = true;
    bool IgnoreSpaces = true;
    MatchMode Mode = mmOr;
    bool ReverseDelete = false;
};

PreparedSearch PrepareSearch(const SearchOptions& options);

// Whether one line (as held, unfolded and untrimmed) matches the prepared words.
bool LineMatches(std::u16string_view line, const PreparedSearch& search);

// Runs the pass over buffer and gives the number of matching lines. The count is 64-bit:
// a text of more than 2^31 lines must not wrap it.
std::int64_t FilterPass(LineBuffer& buffer, const SearchOptions& options);

// "Total replacements: " followed by the count in decimal digits.
std::string TotalReplacementsText(std::int64_t count);

} // namespace culvane
