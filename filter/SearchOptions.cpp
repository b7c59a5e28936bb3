// The one place where a front end's controls become the options of a filter pass.
#include "filter/SearchOptions.h"

#include "base/Utf.h"

namespace culvane {

// Every option is assigned, so the defaults of SearchOptions never show through: IgnoreSpaces, on
// by default there, ends up off unless the control sets it.
SearchOptions MakeSearchOptions(const SearchControls<std::u16string>& c) {
    SearchOptions o;
    o.FirstWord = c.first;
    o.SecondWord = c.second;
    o.StartWord = c.start;
    o.Replacement = c.replacement;
    o.CaseSensitive = c.caseSensitive;
    o.IgnoreSpaces = c.ignoreSpaces;
    // With mmAnd an empty word is not waived: the two words then never match, leaving only
    // StartWord.
    o.Mode = c.bothWords ? mmAnd : mmOr;
    o.ReverseDelete = c.reverse;
    return o;
}

SearchOptions MakeSearchOptions(const SearchControls<std::string>& c) {
    // Naming the UTF-16 type picks the overload above, so both forms share one mapping.
    return MakeSearchOptions(SearchControls<std::u16string>{
        .first = DecodeUtf8(c.first),
        .second = DecodeUtf8(c.second),
        .start = DecodeUtf8(c.start),
        .replacement = DecodeUtf8(c.replacement),
        .caseSensitive = c.caseSensitive,
        .ignoreSpaces = c.ignoreSpaces,
        .bothWords = c.bothWords,
        .reverse = c.reverse,
    });
}

} // namespace culvane
