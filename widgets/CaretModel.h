// TCaretModel: the caret and the selection of the file view (TFileView), apart from how they are
// painted and scrolled to. A place is a line number and a UTF-16 column; a place the model
// keeps is within the lines known and never inside a surrogate pair. The selection reaches from
// the anchor to the caret. A caret "at the end" stands for the text's end, not for the last line
// known (select all, Shift+Ctrl+End): it follows the end while more lines become known, and
// any move of the caret ends it. The x that Up and Down keep is the view's, in its units.
#pragma once

#include "textfile/view/FileLines.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

class TCaretModel {
public:
    using TextPlace = culvane::TextPlace;

    // The lines the caret moves over: how many are known, and the text of one (nullptr: the
    // source gave none).
    class Lines {
    public:
        virtual std::uint64_t Known() const = 0;
        virtual const std::u16string* Text(std::uint64_t line) const = 0;

    protected:
        ~Lines() = default;
    };

    explicit TCaretModel(const Lines& lines) : lines_(lines) {}

    TextPlace Caret() const { return caret_; }
    TextPlace Anchor() const { return anchor_; }
    // The selection from its start to its end (equal: nothing selected).
    std::pair<TextPlace, TextPlace> Selection() const { return std::minmax(anchor_, caret_); }
    bool AtEnd() const { return atEnd_; }
    // The x Up and Down keep (negative: none yet, the caret's own is taken).
    float GoalX() const { return goalX_; }
    void SetGoalX(float x) { goalX_ = x; }

    // Caret and anchor at the text's start, no goal x, not at the end.
    void Reset();
    // Puts the caret at to (clamped); extend keeps the anchor, else it comes along. keepGoal
    // keeps the goal x of Up and Down.
    void MoveTo(TextPlace to, bool extend, bool keepGoal = false);
    // Puts the anchor at a place (clamped); the caret stays.
    void SetAnchor(TextPlace anchor);
    // The caret, which stands at LastPlace, stands for the text's end from now on.
    void MarkAtEnd() { atEnd_ = true; }
    // After the lines were read again: a caret at the end goes to the new end, other places are
    // clamped to the lines now known.
    void Refit();
    // After more lines became known: a caret at the end goes to the new end. Whether it moved
    // so.
    bool FollowEnd();

    // A place within the lines known, not inside a surrogate pair.
    TextPlace Clamped(TextPlace p) const;
    // The end of the lines known: the text's end once they are all known.
    TextPlace LastPlace() const;
    // Line n's length in code units (0: no such line).
    std::size_t LineLength(std::uint64_t n) const;
    // Where Left and Right take the caret from p: a character back or on, over a line end.
    TextPlace Before(TextPlace p) const;
    TextPlace After(TextPlace p) const;
    // The columns [from, to) of the word at p as the pane counts words (letters, digits, '_'
    // and all beyond ASCII), or of the run of blanks or of other characters there.
    std::pair<std::size_t, std::size_t> WordAt(TextPlace p) const;

private:
    const Lines& lines_;
    TextPlace caret_;
    TextPlace anchor_;
    float goalX_ = -1;
    bool atEnd_ = false;
};
