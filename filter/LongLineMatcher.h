// The search rule of the filter pass for one line that is met in parts, so that a line too long
// to hold can be matched as it is read.
#pragma once

#include "filter/FilterPass.h"
#include "filter/TextRules.h"

#include <string>
#include <string_view>

namespace culvane {

// Fed the units of one line part by part (cut anywhere), it gives the pass's answer for the
// whole line: the line contains the first and/or the second word, or begins with the start
// word (after blanks, with IgnoreSpaces). It holds no more of the line than a word's length,
// whatever the line's length. The answer, once true, stays true however the line goes on, so
// a caller may stop feeding it then.
template <typename Char> class LongLineMatcher {
public:
    using View = std::basic_string_view<Char>;

    explicit LongLineMatcher(const BasicPreparedSearch<Char>& search);
    LongLineMatcher(const LongLineMatcher&) = delete; // the searches view the words
    LongLineMatcher& operator=(const LongLineMatcher&) = delete;

    // The next units of the line; a line holds no CR and no LF.
    void Feed(View units);
    // Whether the line fed so far, taken as whole, matches.
    bool Matched() const;

private:
    void FeedWords(View units);
    void FeedStart(View units);
    bool WordsMatched() const;

    enum class Start { Blanks, Word, TrailingBlank, Yes, No };

    const BasicPreparedSearch<Char> s_;
    const WordSearch<Char> find1_, find2_;
    const std::size_t overlap_;      // units an occurrence may have before a part's start
    std::basic_string<Char> tail_;   // the last overlap_ units fed
    std::basic_string<Char> joined_; // tail_ and the start of the next part
    bool found1_ = false, found2_ = false;
    Start start_;
    std::size_t compared_ = 0; // units of the start word found so far
};

} // namespace culvane
