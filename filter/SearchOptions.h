// The inputs of one filter pass, and how a front end makes them from its controls: the window
// from its boxes and check boxes when START is pressed, culvane-cli from its arguments.
#pragma once

#include <string>

namespace culvane {

enum MatchMode {
    mmOr,  // a line matches when it contains the first or the second word
    mmAnd, // a line matches when it contains both
};

struct SearchOptions {
    std::u16string FirstWord{};   // a word the line may contain
    std::u16string SecondWord{};  // a second word the line may contain
    std::u16string StartWord{};   // a text the line may begin with
    std::u16string Replacement{}; // replaces a matching line; empty deletes it; "CRLF" is a break
    bool CaseSensitive = false;   // off: a-z compare as A-Z
    bool IgnoreSpaces = true;     // on: units up to U+0020 at both ends do not count for StartWord
    MatchMode Mode = mmOr;
    bool ReverseDelete = false; // keep the matching lines, drop all others
    bool operator==(const SearchOptions&) const = default;
};

// What a front end's controls say: the four boxes' texts, as UTF-16 units (the window's boxes)
// or as UTF-8 bytes (a command line), and the four choices, each off unless given.
template <typename Text> struct SearchControls {
    Text first{}, second{}, start{}, replacement{};
    bool caseSensitive = false;
    bool ignoreSpaces = false;
    bool bothWords = false; // AND: a line must contain both words
    bool reverse = false;   // keep the matching lines
};

// The options the controls give. UTF-8 texts are decoded without loss: a byte that is not
// part of well-formed UTF-8 stays that byte (base/Utf.h), and is searched for as such.
SearchOptions MakeSearchOptions(const SearchControls<std::u16string>& controls);
SearchOptions MakeSearchOptions(const SearchControls<std::string>& controls);

} // namespace culvane
