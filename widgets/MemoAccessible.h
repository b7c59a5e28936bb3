// TMemoAccessible: what a screen reader sees of the editor pane: its text, caret and selection in
// UTF-16 offsets, editable through them. An offset comes from the shown document's line
// character index (made the first time an offset is wanted) plus a count within its line, so no
// answer walks the text from its start. A character is what the line index counts as one: a
// well-formed UTF-8 sequence (the non-characters U+FFFE, U+FFFF, U+FDD0..U+FDEF and their
// counterparts in the other planes included) or a single byte of a malformed one, which the text
// gives as U+FFFD.
#pragma once

#include <QAccessibleEditableTextInterface>
#include <QAccessibleTextInterface>
#include <QAccessibleWidget>
#include <utility>

class TMemo;

class TMemoAccessible : public QAccessibleWidget,
                        public QAccessibleTextInterface,
                        public QAccessibleEditableTextInterface {
public:
    explicit TMemoAccessible(TMemo* memo);

    // Makes Qt ask this class, not the editor library's own, for every TMemo's accessible. Qt
    // asks the factories for the most derived class first, so the library's, which counts
    // from the text's start on every caret move and edit, is never made for a pane.
    static void Install();

    // The offset of a byte position of the pane's text, and the byte position of an offset
    // (clamped to the text). A position inside a character gives that character's offset.
    static int Offset(const TMemo& memo, long position);
    static long Position(const TMemo& memo, int offset);
    // The text of the bytes [from, to), character for character as the offsets count them.
    static QString Text(const TMemo& memo, long from, long to);

    void* interface_cast(QAccessible::InterfaceType t) override;
    QAccessible::State state() const override;

    // QAccessibleTextInterface
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                             int* startOffset, int* endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                            int* startOffset, int* endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                         int* endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

    // QAccessibleEditableTextInterface
    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString& text) override;
    void replaceText(int startOffset, int endOffset, const QString& text) override;

    // QAccessibleInterface's own text (name, description...), not the pane's text.
    using QAccessibleWidget::text;

private:
    TMemo* Memo() const;
    // The span of the boundary unit at offset, found the way Qt's text widgets find it.
    std::pair<int, int> Boundary(int offset, QAccessible::TextBoundaryType type) const;
};
