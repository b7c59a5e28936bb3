// The pass's line rule over a line met in parts: each word is searched in every part and across
// every seam, the start word is compared as the line's first units arrive.
#include "filter/LongLineMatcher.h"

#include <algorithm>

namespace culvane {

template <typename Char>
LongLineMatcher<Char>::LongLineMatcher(const BasicPreparedSearch<Char>& search)
    : s_(search), find1_(s_.W1, s_.Fold), find2_(s_.W2, s_.Fold),
      overlap_(std::max<std::size_t>(std::max(s_.W1.size(), s_.W2.size()), 1) - 1),
      start_(s_.W3.empty()     ? Start::No
             : s_.IgnoreSpaces ? Start::Blanks
                               : Start::Word) {}

template <typename Char> bool LongLineMatcher<Char>::WordsMatched() const {
    return s_.Mode == mmAnd ? found1_ && found2_ : found1_ || found2_;
}

template <typename Char> bool LongLineMatcher<Char>::Matched() const {
    return WordsMatched() || start_ == Start::Yes;
}

template <typename Char> void LongLineMatcher<Char>::Feed(View units) {
    if (Matched()) return;
    FeedWords(units);
    FeedStart(units);
}

template <typename Char> void LongLineMatcher<Char>::FeedWords(View units) {
    // An empty word is found nowhere: with AND, one of them empty makes the words never match.
    if (s_.Mode == mmAnd && (s_.W1.empty() || s_.W2.empty())) return;
    const auto search = [&](View text) {
        if (!found1_ && !s_.W1.empty()) found1_ = find1_.Find(text) != text.size();
        if (!found2_ && !s_.W2.empty()) found2_ = find2_.Find(text) != text.size();
    };
    // An occurrence across the seam begins in the tail and ends within the part's first
    // overlap_ units.
    if (!tail_.empty()) {
        joined_.assign(tail_);
        joined_.append(units.substr(0, overlap_));
        search(joined_);
    }
    search(units);
    if (units.size() >= overlap_) {
        tail_.assign(units.substr(units.size() - overlap_));
    } else {
        tail_.append(units);
        if (tail_.size() > overlap_) tail_.erase(0, tail_.size() - overlap_);
    }
}

// The start word is compared against the line's first units after its blanks (with
// IgnoreSpaces). Trimming also takes blanks off the line's end: a start word that ends in a
// blank then matches only when a unit that is not blank comes after it.
template <typename Char> void LongLineMatcher<Char>::FeedStart(View units) {
    const View word(s_.W3);
    std::size_t p = 0;
    while (p < units.size()) {
        switch (start_) {
        case Start::Blanks:
        case Start::TrailingBlank:
            while (p < units.size() && IsBlank(units[p]))
                ++p;
            if (p == units.size()) return;
            start_ = start_ == Start::Blanks ? Start::Word : Start::Yes;
            break;
        case Start::Word: {
            const std::size_t n = std::min(word.size() - compared_, units.size() - p);
            if (!BeginsWith(units.substr(p, n), word.substr(compared_, n), s_.Fold)) {
                start_ = Start::No;
                return;
            }
            compared_ += n;
            p += n;
            if (compared_ == word.size())
                start_ =
                    s_.IgnoreSpaces && IsBlank(word.back()) ? Start::TrailingBlank : Start::Yes;
            break;
        }
        case Start::Yes:
        case Start::No:
            return;
        }
    }
}

template class LongLineMatcher<char>;
template class LongLineMatcher<char16_t>;

} // namespace culvane
