// TMemoAccessible: what a screen reader sees of the editor pane: its text, caret and selection in
// UTF-16 offsets, editable through them. Offsets come from the pane's offset index
// (TPaneOffsets), so no answer walks the text from its start. While that index is still being
// made, an answer that needs an offset it does not know yet is none: -1 for an offset or a
// count, an empty text, no edit; the accessible is busy meanwhile, and the pane tells when it
// is not any more. The pane is read through its editor and TAccessiblePane, so this side knows
// nothing else of it.
#pragma once

#include <QAccessibleEditableTextInterface>
#include <QAccessibleTextInterface>
#include <QAccessibleWidget>
#include <optional>
#include <utility>

class QsciScintilla;
class TPaneOffsets;

// What the accessible asks of the pane (TMemo) besides its editor: the offset index, and that
// the edits made through the accessible be told.
class TAccessiblePane {
public:
    virtual TPaneOffsets& Offsets() const = 0;
    virtual void EditsDone() = 0;
    // Whether a line of the pane is marked (TLineMarks).
    virtual bool LineMarked(long line) const = 0;

protected:
    ~TAccessiblePane() = default;
};

// Makes Qt ask TMemoAccessible, not the editor library's own, for the accessible of every
// editor that is also TAccessiblePane (the pane). Qt asks the factories for the most derived
// class first, so the library's, which counts from the text's start on every caret move and
// edit, is never made for a pane. Called by each pane made; installs once.
void InstallMemoAccessible();

class TMemoAccessible : public QAccessibleWidget,
                        public QAccessibleTextInterface,
                        public QAccessibleEditableTextInterface {
public:
    TMemoAccessible(QsciScintilla* editor, TAccessiblePane* pane);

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
    QsciScintilla* Editor() const;
    // The byte positions of two offsets, if both are known.
    std::optional<std::pair<long, long>> Positions(int startOffset, int endOffset) const;
    // The span of the boundary unit at offset, found the way Qt's text widgets find it.
    std::optional<std::pair<int, int>> Boundary(int offset,
                                                QAccessible::TextBoundaryType type) const;
    // The text of a span, and the span (-1, -1 and no text for none).
    QString Around(std::optional<std::pair<int, int>> span, int* startOffset, int* endOffset) const;

    TAccessiblePane* pane_;
};
