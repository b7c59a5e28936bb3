// The inputs of one filter pass, read from the window's controls when START is pressed.
#pragma once

#include <string>

namespace culvane {

enum MatchMode {
    mmOr,  // a line matches when it contains the first or the second word
    mmAnd, // a line matches when it contains both
};

struct SearchOptions {
    std::u16string FirstWord;   // a word the line may contain
    std::u16string SecondWord;  // a second word the line may contain
    std::u16string StartWord;   // a text the line may begin with
    std::u16string Replacement; // replaces a matching line; empty deletes it; "CRLF" is a break
    bool CaseSensitive = false; // off: a-z compare as A-Z
    bool IgnoreSpaces = true;   // on: units up to U+0020 at both ends do not count for StartWord
    MatchMode Mode = mmOr;
    bool ReverseDelete = false; // keep the matching lines, drop all others
};

} // namespace culvane
