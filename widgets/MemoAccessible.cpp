// The editor pane's accessible: offsets from the pane's offset index, text by lines.
#include "widgets/MemoAccessible.h"

#include "widgets/AccessibleFactory.h"
#include "widgets/LineMarks.h"
#include "widgets/PaneOffsets.h"

#include <Qsci/qsciscintilla.h>

#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <climits>
#include <optional>
#include <tuple>
#include <utility>

namespace {

using Sci = QsciScintillaBase;

// Scintilla answers the line just past the last one with the text's end, so callers may ask for
// line + 1 on the last line.
long LineStart(const QsciScintillaBase& editor, long line) {
    return editor.SendScintilla(Sci::SCI_POSITIONFROMLINE, static_cast<unsigned long>(line));
}

// Qt counts in int, the index in long: a place beyond INT_MAX is held at INT_MAX instead of
// wrapping to a negative number, which would read as unknown.
int ClampOffset(long offset) {
    return static_cast<int>(std::clamp(offset, 0L, long(INT_MAX)));
}

// An offset as Qt's interface gives it: -1 while it is not known.
int Told(std::optional<long> offset) {
    return offset ? ClampOffset(*offset) : -1;
}

} // namespace

// The pane is kept as a plain pointer and not owned, so it has to live as long as this accessible
// is asked anything.
TMemoAccessible::TMemoAccessible(QsciScintilla* editor, TAccessiblePane* pane)
    : QAccessibleWidget(editor, QAccessible::EditableText), pane_(pane) {}

void InstallMemoAccessible() {
    InstallAccessible<QsciScintilla, TAccessiblePane, TMemoAccessible>();
}

// The cast holds because the constructor takes nothing but a QsciScintilla as the widget.
QsciScintilla* TMemoAccessible::Editor() const {
    return static_cast<QsciScintilla*>(widget());
}

// Each interface is a separate base with its own address inside the object. The result is a void*,
// so the cast to the exact base must happen here; returning plain this would hand Qt the wrong
// address.
void* TMemoAccessible::interface_cast(QAccessible::InterfaceType t) {
    if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    if (t == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
}

// Busy while the offsets of the whole text are not all known yet: a screen reader waits for
// the change of that state before it reads on.
QAccessible::State TMemoAccessible::state() const {
    QAccessible::State st = QAccessibleWidget::state();
    st.selectableText = true;
    st.multiLine = true;
    // Tests whether a count is known, not its value: an empty text has the count 0 and is not
    // busy. Asking also starts the index if nothing has wanted it yet.
    st.busy = !pane_->Offsets().Count();
    if (Editor()->isReadOnly())
        st.readOnly = true;
    else
        st.editable = true;
    return st;
}

void TMemoAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = 0;
    const QsciScintilla& m = *Editor();
    // An index other than 0, or an empty selection, leaves the span 0, 0.
    if (selectionIndex != 0 || !selectionCount()) return;
    *startOffset = Told(pane_->Offsets().Offset(m.SendScintilla(Sci::SCI_GETSELECTIONSTART)));
    *endOffset = Told(pane_->Offsets().Offset(m.SendScintilla(Sci::SCI_GETSELECTIONEND)));
    // One unknown end makes both unknown, so a caller never gets a half-known span such as 10, -1.
    if (*startOffset < 0 || *endOffset < 0) *startOffset = *endOffset = -1;
}

// Gives 0 or 1. It compares byte positions and needs no offsets, so the answer holds while the
// index is still growing.
int TMemoAccessible::selectionCount() const {
    const QsciScintilla& m = *Editor();
    return m.SendScintilla(Sci::SCI_GETSELECTIONSTART) != m.SendScintilla(Sci::SCI_GETSELECTIONEND);
}

// There is one selection at most, so adding one replaces the current one.
void TMemoAccessible::addSelection(int startOffset, int endOffset) {
    setSelection(0, startOffset, endOffset);
}

void TMemoAccessible::removeSelection(int selectionIndex) {
    if (selectionIndex != 0) return;
    QsciScintilla& m = *Editor();
    // Collapses the selection onto the caret, which stays where it is and is not scrolled into
    // view.
    m.SendScintilla(Sci::SCI_SETEMPTYSELECTION, m.SendScintilla(Sci::SCI_GETCURRENTPOS));
}

// Negative offsets become 0, and once the index is complete those past the end become the end. The
// two are not put in order: a start after the end comes back as given.
std::optional<std::pair<long, long>> TMemoAccessible::Positions(int startOffset,
                                                                int endOffset) const {
    TPaneOffsets& offsets = pane_->Offsets();
    const std::optional<long> start = offsets.Position(startOffset);
    const std::optional<long> end = offsets.Position(endOffset);
    if (!start || !end) return std::nullopt;
    return std::pair(*start, *end);
}

void TMemoAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
    if (selectionIndex != 0) return;
    QsciScintilla& m = *Editor();
    // The caret goes to the end, as in Qt's text widgets.
    if (const auto span = Positions(startOffset, endOffset))
        m.SendScintilla(Sci::SCI_SETSEL, static_cast<unsigned long>(span->first), span->second);
}

int TMemoAccessible::cursorPosition() const {
    const QsciScintilla& m = *Editor();
    return Told(pane_->Offsets().Offset(m.SendScintilla(Sci::SCI_GETCURRENTPOS)));
}

// Moving the caret this way also drops the selection and scrolls the caret into view. An offset
// not known yet leaves everything as it is.
void TMemoAccessible::setCursorPosition(int position) {
    QsciScintilla& m = *Editor();
    if (const std::optional<long> at = pane_->Offsets().Position(position))
        m.SendScintilla(Sci::SCI_GOTOPOS, static_cast<unsigned long>(*at));
}

// The result is a null string both for an unknown place and for an empty span; Around tells the
// two apart by the span.
QString TMemoAccessible::text(int startOffset, int endOffset) const {
    const auto span = Positions(startOffset, endOffset);
    return span ? pane_->Offsets().Text(span->first, span->second) : QString();
}

std::optional<std::pair<int, int>>
TMemoAccessible::Boundary(int offset, QAccessible::TextBoundaryType type) const {
    const QsciScintilla& m = *Editor();
    TPaneOffsets& offsets = pane_->Offsets();
    const std::optional<long> position = offsets.Position(offset);
    if (!position) return std::nullopt;
    // The unit is looked for inside one line, so the cost depends on that line's length and not on
    // the whole text.
    const long line = m.SendScintilla(Sci::SCI_LINEFROMPOSITION, *position);
    const long contentEnd = m.SendScintilla(Sci::SCI_GETLINEENDPOSITION, line);
    const std::optional<long> at = offsets.Offset(*position); // inside a character: its start
    const std::optional<long> lineStart = offsets.Offset(LineStart(m, line));
    const std::optional<long> contentEndAt = offsets.Offset(contentEnd);
    if (!at || !lineStart || !contentEndAt) return std::nullopt;
    const int lineOffset = ClampOffset(*lineStart);
    const int contentEndOffset = ClampOffset(*contentEndAt);
    switch (type) {
    case QAccessible::NoBoundary:
        if (const std::optional<long> count = offsets.Count())
            return std::pair(0, ClampOffset(*count));
        return std::nullopt;
    case QAccessible::LineBoundary: // lines are not wrapped: a line is a paragraph
    case QAccessible::ParagraphBoundary:
        return std::pair(lineOffset, contentEndOffset);
    case QAccessible::CharBoundary:
        // The line end is one character, CR LF too, as the caret takes it.
        if (*position >= contentEnd) {
            // In "ab\r\ncd" offsets 2 and 3 both give 2, 4: the content ends at 2 and the next
            // line starts at 4. At the text's end both numbers are equal and the span is empty.
            if (const std::optional<long> next = offsets.Offset(LineStart(m, line + 1)))
                return std::pair(contentEndOffset, ClampOffset(*next));
            return std::nullopt;
        }
        break;
    default:
        break;
    }
    // Characters, words and sentences never reach over a line end in Qt's text widgets: Qt's
    // own rules on the line's text alone give the same spans.
    QTextDocument doc;
    // The document holds this line alone, so its positions count from lineOffset. That works
    // because Text gives as many UTF-16 units as the index counts, malformed bytes included.
    doc.setPlainText(offsets.Text(LineStart(m, line), contentEnd));
    QTextCursor cursor(&doc);
    // An offset inside the line end is held at the content's end, as the document has no line end.
    // With "ab\r\ncd", offset 5 becomes 5 - 4 = 1, and a span of 0, 2 found there is returned as
    // 4, 6.
    cursor.setPosition(std::min(ClampOffset(*at), contentEndOffset) - lineOffset);
    const QPair<int, int> span = QAccessible::qAccessibleTextBoundaryHelper(cursor, type);
    return std::pair(lineOffset + span.first, lineOffset + span.second);
}

QString TMemoAccessible::Around(std::optional<std::pair<int, int>> span, int* startOffset,
                                int* endOffset) const {
    *startOffset = *endOffset = -1;
    if (!span) return {};
    const QString out = text(span->first, span->second);
    // No text for a span that is not empty means its positions were not known, so the span stays
    // -1, -1. An empty span is a real answer and is passed on.
    if (out.isNull() && span->first < span->second) return {};
    std::tie(*startOffset, *endOffset) = *span;
    return out;
}

// Finds the unit at offset, then the unit holding the character just before it. In "ab\ncd" by
// lines, offset 4 lies in 3, 5; offset 2 then gives 0, 2, which is "ab". A unit starting at 0 has
// none before it.
QString TMemoAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                          int* startOffset, int* endOffset) const {
    const auto at = Boundary(offset, boundaryType);
    if (!at || at->first <= 0) return Around(std::nullopt, startOffset, endOffset);
    return Around(Boundary(at->first - 1, boundaryType), startOffset, endOffset);
}

QString TMemoAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                         int* startOffset, int* endOffset) const {
    const auto at = Boundary(offset, boundaryType);
    return Around(at ? Boundary(at->second, boundaryType) : std::nullopt, startOffset, endOffset);
}

QString TMemoAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                      int* startOffset, int* endOffset) const {
    return Around(Boundary(offset, boundaryType), startOffset, endOffset);
}

// Known only once the whole text is indexed, so it can still be -1 when offsets near the start are
// already answered.
int TMemoAccessible::characterCount() const {
    return Told(pane_->Offsets().Count());
}

QRect TMemoAccessible::characterRect(int offset) const {
    const QsciScintilla& m = *Editor();
    const std::optional<long> at = pane_->Offsets().Position(offset);
    if (!at) return {};
    const long position = *at;
    const long after = m.SendScintilla(Sci::SCI_POSITIONAFTER, position);
    const int x = static_cast<int>(m.SendScintilla(Sci::SCI_POINTXFROMPOSITION, 0UL, position));
    const int y = static_cast<int>(m.SendScintilla(Sci::SCI_POINTYFROMPOSITION, 0UL, position));
    const int xAfter = static_cast<int>(m.SendScintilla(Sci::SCI_POINTXFROMPOSITION, 0UL, after));
    const int height = static_cast<int>(m.SendScintilla(
        Sci::SCI_TEXTHEIGHT,
        static_cast<unsigned long>(m.SendScintilla(Sci::SCI_LINEFROMPOSITION, position))));
    // The width is the distance to the next character. For a line end that lies on the next line,
    // further left: 120 and then 4 would give -116, so the width is held at 0.
    QRect rect(x, y, std::max(0, xAfter - x), height);
    // Scintilla's points are relative to the viewport, while Qt expects screen coordinates; moveTo
    // keeps the size.
    rect.moveTo(m.viewport()->mapToGlobal(rect.topLeft()));
    return rect;
}

int TMemoAccessible::offsetAtPoint(const QPoint& point) const {
    const QsciScintilla& m = *Editor();
    const QPoint p = m.viewport()->mapFromGlobal(point);
    const long position =
        m.SendScintilla(Sci::SCI_POSITIONFROMPOINTCLOSE, static_cast<unsigned long>(p.x()), p.y());
    // Scintilla gives -1 for a point that is not close to a character. It must be caught here,
    // since Offset would clamp it to 0 and name the first character.
    return position < 0 ? -1 : Told(pane_->Offsets().Offset(position));
}

void TMemoAccessible::scrollToSubstring(int startIndex, int endIndex) {
    // Scintilla takes the less important end first: if the range does not fit the view, its start
    // is the part kept visible.
    if (const auto span = Positions(startIndex, endIndex))
        Editor()->SendScintilla(Sci::SCI_SCROLLRANGE, static_cast<unsigned long>(span->second),
                                span->first);
}

// The pane has one style for all its text; a marked line's text, with its line end, carries the
// mark's attributes. While the offsets are not known yet, none is told anywhere.
QString TMemoAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
    *startOffset = 0;
    *endOffset = characterCount();
    const QsciScintilla& m = *Editor();
    TPaneOffsets& offsets = pane_->Offsets();
    const std::optional<long> position = offsets.Position(offset);
    if (!position) return {};
    const long line =
        m.SendScintilla(Sci::SCI_LINEFROMPOSITION, static_cast<unsigned long>(*position));
    // The span runs to the next line's start, so the spans of neighbouring lines meet without a
    // gap: in "ab\ncd" offset 1 gives 0, 3.
    const std::optional<long> start = offsets.Offset(LineStart(m, line));
    const std::optional<long> end = line + 1 < m.SendScintilla(Sci::SCI_GETLINECOUNT)
                                        ? offsets.Offset(LineStart(m, line + 1))
                                        : std::optional<long>(*endOffset);
    if (!start || !end) return {};
    *startOffset = ClampOffset(*start);
    *endOffset = ClampOffset(*end);
    // An unmarked line still reports its own span, with no attributes.
    return pane_->LineMarked(line) ? LineMarkAttributes(m.palette()) : QString();
}

void TMemoAccessible::deleteText(int startOffset, int endOffset) {
    replaceText(startOffset, endOffset, {});
}

// Equal offsets make an empty range, so nothing is removed.
void TMemoAccessible::insertText(int offset, const QString& text) {
    replaceText(offset, offset, text);
}

void TMemoAccessible::replaceText(int startOffset, int endOffset, const QString& text) {
    QsciScintilla& m = *Editor();
    if (m.isReadOnly()) return;
    // The offsets are turned into bytes before the edit, as they refer to the text as it is now.
    // In "aé" the offsets 1, 2 become the bytes 1, 3.
    const auto span = Positions(startOffset, endOffset);
    if (!span) return;
    const QByteArray bytes = text.toUtf8();
    // Working through the target replaces the range without selecting it first.
    m.SendScintilla(Sci::SCI_SETTARGETRANGE, static_cast<unsigned long>(span->first), span->second);
    // The length is passed explicitly, so a NUL inside the text does not cut it short.
    m.SendScintilla(Sci::SCI_REPLACETARGET, static_cast<unsigned long>(bytes.size()),
                    bytes.constData());
    // Told after the replacement, and only when one was made: the returns above skip it.
    pane_->EditsDone();
}
