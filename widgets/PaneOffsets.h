// TPaneOffsets: the UTF-16 offsets in which a screen reader counts the editor pane's text, and
// back. A character is what the editor's line character index would count as one: a
// well-formed UTF-8 sequence (the non-characters U+FFFE, U+FFFF, U+FDD0..U+FDEF and their
// counterparts in the other planes included) or a single byte of a malformed one, which the
// text gives as U+FFFD.
//
// An offset comes from a sparse index, a mark about every 64 KiB of text (the count of units
// before a character start), plus a count from the nearest mark: some 16 bytes per 64 KiB,
// whatever the lines, where the editor's own index takes 8 bytes a line and is made in one pass
// on the GUI thread (seconds per gigabyte). The index is made the first time an offset is
// wanted, in pieces of some milliseconds at the turns of the event loop, so the window never
// freezes while it grows. Until it reaches a place, an answer about that place is not known
// (nullopt), never guessed; a place a little beyond the marks made so far is counted at once.
// An edit keeps the marks before it, and moves those after it by the bytes and units it
// changed, counted around it; a large one drops the marks after it, which are made again.
#pragma once

#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QsciScintillaBase;

class TPaneOffsets {
public:
    // ready is called once the index is complete after it was made at the event loop's turns:
    // answers not known before are known from then on.
    TPaneOffsets(const QsciScintillaBase& editor, std::function<void()> ready);

    // The offset of a byte position (clamped to the text); a position inside a character gives
    // that character's offset.
    std::optional<long> Offset(long position);
    // The byte position of an offset, clamped to the text; an offset inside a character of two
    // units gives its start.
    std::optional<long> Position(long offset);
    // The text's length in UTF-16 units.
    std::optional<long> Count();
    // Whether every offset is known.
    bool Complete() const { return complete_ && !pending_; }
    // The text of the bytes [from, to), character for character as the offsets count them.
    QString Text(long from, long to) const;

    // Another document is shown: the index starts again (at once if it was wanted before).
    void Reset();
    // Called just before the text changes: removed bytes at position, or inserted ones.
    void BeforeEdit(long position, long removed, long inserted);

private:
    struct Mark {
        long position; // a character's start, or the text's end
        long units;    // before it
    };
    // Starts the index if it is not made yet; the rest of a short text is counted at once.
    void Want();
    // Moves the marks after the last edit noted by BeforeEdit, which is made by now.
    void FinishEdit();
    // Adds marks until the text's end or until budgetMs have passed; true once complete.
    bool Grow(long budgetMs);
    void Truncate(std::size_t last);
    long Length() const;
    // The index of the last mark at or before position.
    std::size_t MarkAt(long position) const;
    // Walks the characters starting in [from, to) (from: a character's start), the bytes past
    // to read for their classification; step(bytes, units, at) as in the walk of a byte string.
    template <typename Step> long WalkText(long from, long to, Step step) const;

    const QsciScintillaBase& editor_;
    std::function<void()> ready_;
    QTimer timer_;
    std::vector<Mark> marks_{{0, 0}};
    bool complete_ = false; // the last mark is the text's end
    bool wanted_ = false;
    struct Pending {
        std::size_t before; // the last mark the edit leaves as it is
        std::size_t after;  // the first mark it moves
        long bytes;         // by how many bytes
        long unitsBefore;   // units between the two marks before the edit
    };
    std::optional<Pending> pending_;
    mutable std::string buffer_;
};
