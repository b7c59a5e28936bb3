// The file view's caret and selection: moves over lines, surrogate pairs and words.
#include "widgets/CaretModel.h"

#include "widgets/ShownUnits.h"

#include <QChar>
#include <algorithm>

using culvane::TextPlace;

void TCaretModel::Reset() {
    caret_ = anchor_ = {};
    goalX_ = -1;
    atEnd_ = false;
}

void TCaretModel::MoveTo(TextPlace to, bool extend, bool keepGoal) {
    // Any move drops the end mark, so a caller that wants it calls MarkAtEnd after the move, not
    // before.
    atEnd_ = false;
    caret_ = Clamped(to);
    if (!extend) anchor_ = caret_;
    if (!keepGoal) goalX_ = -1;
}

void TCaretModel::SetAnchor(TextPlace anchor) {
    anchor_ = Clamped(anchor);
}

void TCaretModel::Refit() {
    // The end mark survives here, and LastPlace is asked anew because the text may have become
    // shorter or longer.
    caret_ = atEnd_ ? LastPlace() : Clamped(caret_);
    anchor_ = Clamped(anchor_);
}

bool TCaretModel::FollowEnd() {
    if (!atEnd_) return false;
    // The anchor stays, so a selection to the end grows with the text; the mark stays too, for the
    // next lines.
    caret_ = LastPlace();
    return true;
}

TextPlace TCaretModel::Clamped(TextPlace p) const {
    const std::uint64_t known = lines_.Known();
    // Without lines, known - 1 would wrap round to a huge number.
    if (known == 0) return {};
    p.line = std::min(p.line, known - 1);
    const std::u16string* text = lines_.Text(p.line);
    if (!text) {
        p.column = 0;
        return p;
    }
    // The length itself is a valid column, behind the last unit: column 9 in a line of 4 units
    // becomes 4.
    p.column = std::min(p.column, text->size());
    if (InPair(*text, p.column)) --p.column;
    return p;
}

TextPlace TCaretModel::LastPlace() const {
    const std::uint64_t known = lines_.Known();
    if (known == 0) return {};
    return {known - 1, LineLength(known - 1)};
}

std::size_t TCaretModel::LineLength(std::uint64_t n) const {
    const std::u16string* text = lines_.Text(n);
    return text ? text->size() : 0;
}

TextPlace TCaretModel::Before(TextPlace p) const {
    if (p.column > 0) {
        const std::u16string* text = lines_.Text(p.line);
        std::size_t column = p.column - 1;
        // With a pair at columns 1 and 2, Left from 3 lands on 2, inside the pair, and so goes on
        // to 1.
        if (text && InPair(*text, column)) --column;
        return {p.line, column};
    }
    if (p.line > 0) return {p.line - 1, LineLength(p.line - 1)};
    return p;
}

TextPlace TCaretModel::After(TextPlace p) const {
    const std::uint64_t known = lines_.Known();
    const std::uint64_t last = known ? known - 1 : 0;
    // A line without text has length 0, so Right goes straight to the next line.
    if (p.column < LineLength(p.line)) {
        const std::u16string* text = lines_.Text(p.line);
        std::size_t column = p.column + 1;
        if (text && InPair(*text, column)) ++column;
        return {p.line, column};
    }
    if (p.line < last) return {p.line + 1, 0};
    return p;
}

std::pair<std::size_t, std::size_t> TCaretModel::WordAt(TextPlace p) const {
    const std::u16string* line = lines_.Text(p.line);
    if (!line || line->empty()) return {p.column, p.column};
    const std::u16string& t = *line;
    // Word characters, then blanks, then everything else.
    const auto kind = [&t](std::size_t i) {
        const char16_t u = t[i];
        if (u == u' ' || u == u'\t') return 1;
        // Tested before the next rule, which would take an escaped byte (U+DC80 and up) for a word
        // character.
        if (IsEscapedByte(t, i) || u < 0x20 || u == 0x7F) return 2;
        if (u >= 0x80 || u == u'_' || QChar(u).isLetterOrNumber()) return 0;
        return 2;
    };
    // A place at the line's end takes the last unit: in "ab cd" column 5 becomes 4, and the word
    // is [3, 5).
    std::size_t at = std::min(p.column, t.size() - 1);
    const int k = kind(at);
    std::size_t from = at, to = at + 1;
    while (from > 0 && kind(from - 1) == k)
        --from;
    while (to < t.size() && kind(to) == k)
        ++to;
    return {from, to};
}
