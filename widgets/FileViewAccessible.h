// TFileViewAccessible: what a screen reader sees of the file view (TFileView): the lines on
// screen as its text, joined by "\n", with offsets counted from the first of them; the caret
// and the selection in those offsets, and a selection set through them. A place before the
// lines on screen has offset 0, one after them the end. The view is read through
// TAccessibleLines, so this side knows nothing of reading, painting or scrolling.
#pragma once

#include "textfile/view/FileLines.h"

#include <QAccessibleTextInterface>
#include <QAccessibleWidget>
#include <QPoint>
#include <QRect>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

// What the accessible asks of the view.
class TAccessibleLines {
public:
    using TextPlace = culvane::TextPlace;

    // The number of the first line on screen, how many lines are on screen, and the text of
    // one of them (row 0: the first).
    virtual std::uint64_t ShownFirst() const = 0;
    virtual std::size_t ShownCount() const = 0;
    virtual const std::u16string& ShownLineText(std::size_t row) const = 0;
    // Whether a line on screen is marked (TLineMarks).
    virtual bool ShownLineMarked(std::size_t row) const = 0;
    // The lines on screen, joined by "\n".
    virtual QString ShownText() const = 0;
    virtual TextPlace Caret() const = 0;
    virtual std::pair<TextPlace, TextPlace> Selection() const = 0;
    virtual void Select(TextPlace anchor, TextPlace caret) = 0;
    // A place within the lines known, not inside a character.
    virtual TextPlace Clamped(TextPlace p) const = 0;
    // Where the unit at p is drawn, in global coordinates; an empty rectangle where it is not on
    // screen.
    virtual QRect UnitRect(TextPlace p) const = 0;
    // The place at a point in global coordinates; none off the lines' area.
    virtual std::optional<TextPlace> PlaceAtPoint(const QPoint& global) const = 0;

protected:
    ~TAccessibleLines() = default;
};

// Makes Qt ask TFileViewAccessible for the accessible of every widget that is also
// TAccessibleLines (the file view). Called by each view made; installs once.
void InstallFileViewAccessible();

class TFileViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    using TextPlace = culvane::TextPlace;

    TFileViewAccessible(QWidget* view, TAccessibleLines* lines);

    // The offset of a place among the lines on screen, and the place of an offset (clamped).
    static int Offset(const TAccessibleLines& lines, TextPlace p);
    static TextPlace Place(const TAccessibleLines& lines, int offset);

    void* interface_cast(QAccessible::InterfaceType t) override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text t) const override;

    // QAccessibleTextInterface
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    // The text is what is on screen already.
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

    // QAccessibleInterface's own text (name, description...), besides the shown text.
    using QAccessibleWidget::text;

private:
    TAccessibleLines* lines_;
};
