// The file view's accessible: the lines on screen as its text.
#include "widgets/FileViewAccessible.h"

#include "widgets/AccessibleFactory.h"
#include "widgets/LineMarks.h"

#include <QAccessible>
#include <QWidget>
#include <algorithm>

using culvane::TextPlace;

void InstallFileViewAccessible() {
    InstallAccessible<QWidget, TAccessibleLines, TFileViewAccessible>();
}

TFileViewAccessible::TFileViewAccessible(QWidget* view, TAccessibleLines* lines)
    : QAccessibleWidget(view, QAccessible::EditableText), lines_(lines) {}

// Walks the shown lines as ShownText joins them, with one unit for the break between two lines and
// none after the last. With "ab" and "cde" shown, column 2 of the second line gives 2 + 1 + 2 = 5.
// A place above the screen gives 0, one below it the end of the text.
int TFileViewAccessible::Offset(const TAccessibleLines& lines, TextPlace p) {
    const std::size_t count = lines.ShownCount();
    const std::uint64_t first = lines.ShownFirst();
    // This check has to precede the unsigned subtraction below, which would wrap for a line above
    // the first one shown.
    if (count == 0 || p.line < first) return 0;
    int offset = 0;
    const std::uint64_t row = p.line - first;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t n = lines.ShownLineText(i).size();
        if (i == row) return offset + static_cast<int>(std::min(p.column, n));
        offset += static_cast<int>(n) + (i + 1 < count ? 1 : 0);
    }
    return offset;
}

// The inverse of Offset for places on screen: with "ab" and "cde" shown, 2 is the end of the first
// line and 3 the start of the second. Offsets out of range go to the nearer end of the shown text.
TextPlace TFileViewAccessible::Place(const TAccessibleLines& lines, int offset) {
    const std::size_t count = lines.ShownCount();
    if (count == 0) return {};
    const std::uint64_t first = lines.ShownFirst();
    std::size_t rest = static_cast<std::size_t>(std::max(offset, 0));
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t n = lines.ShownLineText(i).size();
        if (rest <= n || i + 1 == count) return lines.Clamped({first + i, std::min(rest, n)});
        // rest is greater than n here, so taking off the line and its break cannot wrap.
        rest -= n + 1;
    }
    return {};
}

void* TFileViewAccessible::interface_cast(QAccessible::InterfaceType t) {
    // The caller gets a void pointer and casts it back to the interface, so it must hold the
    // address of that base, not of the whole object.
    if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
}

QAccessible::State TFileViewAccessible::state() const {
    QAccessible::State s = QAccessibleWidget::state();
    s.readOnly = true;
    s.editable = false;
    s.multiLine = true;
    s.selectableText = true;
    return s;
}

QString TFileViewAccessible::text(QAccessible::Text t) const {
    if (t == QAccessible::Value) return lines_->ShownText();
    return QAccessibleWidget::text(t);
}

void TFileViewAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = 0;
    if (selectionIndex != 0 || !selectionCount()) return;
    const auto [from, to] = lines_->Selection();
    *startOffset = Offset(*lines_, from);
    *endOffset = Offset(*lines_, to);
}

int TFileViewAccessible::selectionCount() const {
    const auto [from, to] = lines_->Selection();
    // A selection wholly above or wholly below the screen has equal offsets at both ends and
    // counts as none.
    return from != to && Offset(*lines_, from) != Offset(*lines_, to) ? 1 : 0;
}

void TFileViewAccessible::addSelection(int startOffset, int endOffset) {
    // The view has a single selection, so adding one replaces it.
    setSelection(0, startOffset, endOffset);
}

void TFileViewAccessible::removeSelection(int selectionIndex) {
    if (selectionIndex == 0) lines_->Select(lines_->Caret(), lines_->Caret());
}

void TFileViewAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
    if (selectionIndex != 0) return;
    // Both places are worked out before Select runs, which may scroll and so change what the
    // offsets count from. The caret goes to endOffset.
    lines_->Select(Place(*lines_, startOffset), Place(*lines_, endOffset));
}

int TFileViewAccessible::cursorPosition() const {
    return Offset(*lines_, lines_->Caret());
}

void TFileViewAccessible::setCursorPosition(int position) {
    const TextPlace p = Place(*lines_, position);
    lines_->Select(p, p);
}

QString TFileViewAccessible::text(int startOffset, int endOffset) const {
    const QString all = lines_->ShownText();
    startOffset = std::clamp(startOffset, 0, static_cast<int>(all.size()));
    // The lower bound is the clamped start, so a reversed range gives an empty text.
    endOffset = std::clamp(endOffset, startOffset, static_cast<int>(all.size()));
    return all.mid(startOffset, endOffset - startOffset);
}

int TFileViewAccessible::characterCount() const {
    const std::size_t lines = lines_->ShownCount();
    // One break fewer than lines; without the test for zero the unsigned count would wrap.
    std::size_t count = lines == 0 ? 0 : lines - 1;
    for (std::size_t i = 0; i < lines; ++i)
        count += lines_->ShownLineText(i).size();
    return static_cast<int>(count);
}

QRect TFileViewAccessible::characterRect(int offset) const {
    return lines_->UnitRect(Place(*lines_, offset));
}

int TFileViewAccessible::offsetAtPoint(const QPoint& point) const {
    const std::optional<TextPlace> p = lines_->PlaceAtPoint(point);
    return p ? Offset(*lines_, *p) : -1;
}

// A marked line's text, with the line break after it, carries the mark's attributes; the rest
// of the text none.
QString TFileViewAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
    const std::size_t count = lines_->ShownCount();
    int start = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const int end =
            start + static_cast<int>(lines_->ShownLineText(i).size()) + (i + 1 < count ? 1 : 0);
        // An offset at a line's end value belongs to the next line; the last line also takes
        // offsets at or past the text's end.
        if (offset < end || i + 1 == count) {
            *startOffset = start;
            *endOffset = end;
            return lines_->ShownLineMarked(i) ? LineMarkAttributes(widget()->palette()) : QString();
        }
        start = end;
    }
    *startOffset = *endOffset = offset;
    return {};
}
