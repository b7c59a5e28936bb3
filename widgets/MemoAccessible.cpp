// The editor pane's accessible: offsets from the line character index, text by lines.
#include "widgets/MemoAccessible.h"

#include "widgets/Memo.h"

#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>

namespace {

using Sci = QsciScintillaBase;
constexpr long kUtf16 = Sci::SC_LINECHARACTERINDEX_UTF16;
constexpr char16_t kReplacement = 0xFFFD;

bool IsTrail(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// One character as the editor's line index counts it: its length in bytes, and its UTF-16
// length. The index takes the non-characters (U+FFFE, U+FFFF, U+FDD0..U+FDEF, U+nFFFE, U+nFFFF)
// as whole characters, although the pane draws their bytes one by one; anything else that is
// not a well-formed sequence is a character of one byte.
struct Char {
    int bytes;
    int units;
};

Char Classify(const unsigned char* p, std::size_t available) {
    const unsigned char b = p[0];
    if (b < 0x80) return {1, 1};
    const std::size_t length = (b >= 0xC2 && b <= 0xDF)   ? 2
                               : (b >= 0xE0 && b <= 0xEF) ? 3
                               : (b >= 0xF0 && b <= 0xF4) ? 4
                                                          : 1;
    constexpr Char kByte{1, 1};
    if (length == 1 || length > available) return kByte;
    for (std::size_t i = 1; i < length; ++i)
        if (!IsTrail(p[i])) return kByte;
    if (length == 2) return {2, 1};
    if (length == 3) {
        if ((b == 0xE0 && p[1] < 0xA0) || (b == 0xED && p[1] >= 0xA0)) return kByte;
        return {3, 1};
    }
    // The index takes *FFFE and *FFFF in four bytes as characters before it looks at the range.
    if ((p[1] & 0x0F) == 0x0F && p[2] == 0xBF && (p[3] == 0xBE || p[3] == 0xBF)) return {4, 2};
    if ((b == 0xF0 && p[1] < 0x90) || (b == 0xF4 && p[1] > 0x8F)) return kByte;
    return {4, 2};
}

// Appends the UTF-16 units of the character at p: as many as Classify counts for it.
void AppendChar(QString& out, const unsigned char* p, Char c) {
    if (c.bytes == 1) {
        out += QChar(p[0] < 0x80 ? char16_t(p[0]) : kReplacement);
        return;
    }
    char32_t cp = p[0] & (0x7F >> c.bytes);
    for (int i = 1; i < c.bytes; ++i)
        cp = (cp << 6) | (p[i] & 0x3F);
    if (c.units == 1) {
        out += QChar(char16_t(cp));
    } else if (cp >= 0x10000 && cp <= 0x10FFFF) {
        out += QChar(QChar::highSurrogate(cp));
        out += QChar(QChar::lowSurrogate(cp));
    } else { // *FFFE or *FFFF spelt too long or beyond U+10FFFF: two units still
        out += QChar(kReplacement);
        out += QChar(kReplacement);
    }
}

// Walks the characters that start in bytes[0, limit), each classified with the bytes after it,
// calling step(char, index) until it returns false; gives the index it stopped at. A run of
// eight ASCII bytes below limit comes as one step of Char{8, 8}.
template <typename Step> std::size_t Walk(const std::string& bytes, std::size_t limit, Step step) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    limit = std::min(limit, bytes.size());
    std::size_t i = 0;
    while (i < limit) {
        std::uint64_t word = 0;
        if (limit - i >= 8) std::memcpy(&word, p + i, 8);
        const Char c = limit - i >= 8 && !(word & 0x8080808080808080ULL)
                           ? Char{8, 8}
                           : Classify(p + i, bytes.size() - i);
        if (!step(c, i)) return i;
        i += static_cast<std::size_t>(c.bytes);
    }
    return i;
}

std::string Bytes(const TMemo& memo, long from, long to) {
    std::string bytes(static_cast<std::size_t>(std::max(0L, to - from)) + 1, '\0');
    if (to > from) memo.SendScintilla(Sci::SCI_GETTEXTRANGE, from, to, bytes.data());
    bytes.pop_back();
    return bytes;
}

// The line character index is made the first time an offset is wanted on a document, and the
// editor keeps it up to date through every edit from then on. Making it is one pass over the
// text on the GUI thread (the editor builds it only for the document an editor shows): seconds,
// once per document, for a gigabyte, and some 8 bytes a line. Only a screen reader's questions
// and the events told to it want offsets, so without one no index is ever made.
void EnsureIndex(const TMemo& memo) {
    if (!(memo.SendScintilla(Sci::SCI_GETLINECHARACTERINDEX) & kUtf16))
        memo.SendScintilla(Sci::SCI_ALLOCATELINECHARACTERINDEX, static_cast<unsigned long>(kUtf16));
}

long LineOffset(const TMemo& memo, long line) {
    return memo.SendScintilla(Sci::SCI_INDEXPOSITIONFROMLINE, static_cast<unsigned long>(line),
                              kUtf16);
}

long LineStart(const TMemo& memo, long line) {
    return memo.SendScintilla(Sci::SCI_POSITIONFROMLINE, static_cast<unsigned long>(line));
}

int ClampOffset(long offset) {
    return static_cast<int>(std::clamp(offset, 0L, long(INT_MAX)));
}

QAccessibleInterface* Factory(const QString& key, QObject* object) {
    if (key == QLatin1String(TMemo::staticMetaObject.className()))
        if (auto* memo = qobject_cast<TMemo*>(object)) return new TMemoAccessible(memo);
    return nullptr;
}

} // namespace

TMemoAccessible::TMemoAccessible(TMemo* memo)
    : QAccessibleWidget(memo, QAccessible::EditableText) {}

void TMemoAccessible::Install() {
    static const bool installed = [] {
        QAccessible::installFactory(Factory);
        return true;
    }();
    (void)installed;
}

TMemo* TMemoAccessible::Memo() const {
    return static_cast<TMemo*>(widget());
}

int TMemoAccessible::Offset(const TMemo& memo, long position) {
    EnsureIndex(memo);
    const long length = memo.SendScintilla(Sci::SCI_GETLENGTH);
    position = std::clamp(position, 0L, length);
    const long line = memo.SendScintilla(Sci::SCI_LINEFROMPOSITION, position);
    const long start = LineStart(memo, line);
    // The characters that end by position count; the bytes after it tell a character that
    // position is inside.
    const std::string bytes = Bytes(memo, start, std::min(position + 3, length));
    const auto size = static_cast<std::size_t>(position - start);
    long units = 0;
    Walk(bytes, size, [&](Char c, std::size_t i) {
        if (i + static_cast<std::size_t>(c.bytes) > size) return false;
        units += c.units;
        return true;
    });
    return ClampOffset(LineOffset(memo, line) + units);
}

long TMemoAccessible::Position(const TMemo& memo, int offset) {
    EnsureIndex(memo);
    const long lines = memo.SendScintilla(Sci::SCI_GETLINECOUNT);
    const long wanted = std::clamp(long(offset), 0L, LineOffset(memo, lines));
    const long line = memo.SendScintilla(Sci::SCI_LINEFROMINDEXPOSITION,
                                         static_cast<unsigned long>(wanted), kUtf16);
    const long start = LineStart(memo, line);
    const long end =
        line + 1 < lines ? LineStart(memo, line + 1) : memo.SendScintilla(Sci::SCI_GETLENGTH);
    const std::string bytes = Bytes(memo, start, end);
    long units = LineOffset(memo, line);
    long inRun = 0; // an offset inside a run of ASCII: one byte a unit from the run's start
    const std::size_t walked = Walk(bytes, bytes.size(), [&](Char c, std::size_t) {
        if (units + c.units > wanted) { // a character of two units the offset splits: its start
            if (c.bytes == 8) inRun = wanted - units;
            return false;
        }
        units += c.units;
        return true;
    });
    return start + static_cast<long>(walked) + inRun;
}

QString TMemoAccessible::Text(const TMemo& memo, long from, long to) {
    QString out;
    if (to <= from) return out;
    const long length = memo.SendScintilla(Sci::SCI_GETLENGTH);
    const std::string bytes = Bytes(memo, from, std::min(to + 3, length));
    out.reserve(static_cast<qsizetype>(to - from));
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    Walk(bytes, static_cast<std::size_t>(to - from), [&](Char c, std::size_t i) {
        if (c.bytes == 8)
            out += QLatin1String(bytes.data() + i, 8);
        else
            AppendChar(out, p + i, c);
        return true;
    });
    return out;
}

void* TMemoAccessible::interface_cast(QAccessible::InterfaceType t) {
    if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    if (t == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
}

QAccessible::State TMemoAccessible::state() const {
    QAccessible::State st = QAccessibleWidget::state();
    st.selectableText = true;
    st.multiLine = true;
    if (Memo()->isReadOnly())
        st.readOnly = true;
    else
        st.editable = true;
    return st;
}

void TMemoAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = 0;
    const TMemo& m = *Memo();
    if (selectionIndex != 0 || !selectionCount()) return;
    *startOffset = Offset(m, m.SendScintilla(Sci::SCI_GETSELECTIONSTART));
    *endOffset = Offset(m, m.SendScintilla(Sci::SCI_GETSELECTIONEND));
}

int TMemoAccessible::selectionCount() const {
    const TMemo& m = *Memo();
    return m.SendScintilla(Sci::SCI_GETSELECTIONSTART) != m.SendScintilla(Sci::SCI_GETSELECTIONEND);
}

void TMemoAccessible::addSelection(int startOffset, int endOffset) {
    setSelection(0, startOffset, endOffset);
}

void TMemoAccessible::removeSelection(int selectionIndex) {
    if (selectionIndex != 0) return;
    TMemo& m = *Memo();
    m.SendScintilla(Sci::SCI_SETEMPTYSELECTION, m.SendScintilla(Sci::SCI_GETCURRENTPOS));
}

void TMemoAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
    if (selectionIndex != 0) return;
    TMemo& m = *Memo();
    // The caret goes to the end, as in Qt's text widgets.
    m.SendScintilla(Sci::SCI_SETSEL, static_cast<unsigned long>(Position(m, startOffset)),
                    Position(m, endOffset));
}

int TMemoAccessible::cursorPosition() const {
    const TMemo& m = *Memo();
    return Offset(m, m.SendScintilla(Sci::SCI_GETCURRENTPOS));
}

void TMemoAccessible::setCursorPosition(int position) {
    TMemo& m = *Memo();
    m.SendScintilla(Sci::SCI_GOTOPOS, static_cast<unsigned long>(Position(m, position)));
}

QString TMemoAccessible::text(int startOffset, int endOffset) const {
    const TMemo& m = *Memo();
    return Text(m, Position(m, startOffset), Position(m, endOffset));
}

std::pair<int, int> TMemoAccessible::Boundary(int offset,
                                              QAccessible::TextBoundaryType type) const {
    const TMemo& m = *Memo();
    const long position = Position(m, offset);
    offset = Offset(m, position); // inside a character of two units: the character
    const long line = m.SendScintilla(Sci::SCI_LINEFROMPOSITION, position);
    const int lineOffset = ClampOffset(LineOffset(m, line));
    const long contentEnd = m.SendScintilla(Sci::SCI_GETLINEENDPOSITION, line);
    const int contentEndOffset = Offset(m, contentEnd);
    switch (type) {
    case QAccessible::NoBoundary:
        return {0, characterCount()};
    case QAccessible::LineBoundary: // lines are not wrapped: a line is a paragraph
    case QAccessible::ParagraphBoundary:
        return {lineOffset, contentEndOffset};
    case QAccessible::CharBoundary:
        // The line end is one character, CR LF too, as the caret takes it.
        if (position >= contentEnd) return {contentEndOffset, ClampOffset(LineOffset(m, line + 1))};
        break;
    default:
        break;
    }
    // Characters, words and sentences never reach over a line end in Qt's text widgets: Qt's
    // own rules on the line's text alone give the same spans.
    QTextDocument doc;
    doc.setPlainText(Text(m, LineStart(m, line), contentEnd));
    QTextCursor cursor(&doc);
    cursor.setPosition(std::min(offset, contentEndOffset) - lineOffset);
    const QPair<int, int> span = QAccessible::qAccessibleTextBoundaryHelper(cursor, type);
    return {lineOffset + span.first, lineOffset + span.second};
}

QString TMemoAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                          int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = -1;
    const int start = Boundary(offset, boundaryType).first;
    if (start <= 0) return {};
    std::tie(*startOffset, *endOffset) = Boundary(start - 1, boundaryType);
    return text(*startOffset, *endOffset);
}

QString TMemoAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                         int* startOffset, int* endOffset) const {
    std::tie(*startOffset, *endOffset) =
        Boundary(Boundary(offset, boundaryType).second, boundaryType);
    return text(*startOffset, *endOffset);
}

QString TMemoAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                      int* startOffset, int* endOffset) const {
    std::tie(*startOffset, *endOffset) = Boundary(offset, boundaryType);
    return text(*startOffset, *endOffset);
}

int TMemoAccessible::characterCount() const {
    const TMemo& m = *Memo();
    EnsureIndex(m);
    return ClampOffset(LineOffset(m, m.SendScintilla(Sci::SCI_GETLINECOUNT)));
}

QRect TMemoAccessible::characterRect(int offset) const {
    const TMemo& m = *Memo();
    const long position = Position(m, offset);
    const long after = m.SendScintilla(Sci::SCI_POSITIONAFTER, position);
    const int x = static_cast<int>(m.SendScintilla(Sci::SCI_POINTXFROMPOSITION, 0UL, position));
    const int y = static_cast<int>(m.SendScintilla(Sci::SCI_POINTYFROMPOSITION, 0UL, position));
    const int xAfter = static_cast<int>(m.SendScintilla(Sci::SCI_POINTXFROMPOSITION, 0UL, after));
    const int height = static_cast<int>(m.SendScintilla(
        Sci::SCI_TEXTHEIGHT,
        static_cast<unsigned long>(m.SendScintilla(Sci::SCI_LINEFROMPOSITION, position))));
    QRect rect(x, y, std::max(0, xAfter - x), height);
    rect.moveTo(m.viewport()->mapToGlobal(rect.topLeft()));
    return rect;
}

int TMemoAccessible::offsetAtPoint(const QPoint& point) const {
    const TMemo& m = *Memo();
    const QPoint p = m.viewport()->mapFromGlobal(point);
    const long position =
        m.SendScintilla(Sci::SCI_POSITIONFROMPOINTCLOSE, static_cast<unsigned long>(p.x()), p.y());
    return position < 0 ? -1 : Offset(m, position);
}

void TMemoAccessible::scrollToSubstring(int startIndex, int endIndex) {
    TMemo& m = *Memo();
    m.SendScintilla(Sci::SCI_SCROLLRANGE, static_cast<unsigned long>(Position(m, endIndex)),
                    Position(m, startIndex));
}

// The pane has one style for all its text: no attributes anywhere.
QString TMemoAccessible::attributes(int, int* startOffset, int* endOffset) const {
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}

void TMemoAccessible::deleteText(int startOffset, int endOffset) {
    replaceText(startOffset, endOffset, {});
}

void TMemoAccessible::insertText(int offset, const QString& text) {
    replaceText(offset, offset, text);
}

void TMemoAccessible::replaceText(int startOffset, int endOffset, const QString& text) {
    TMemo& m = *Memo();
    if (m.isReadOnly()) return;
    const QByteArray bytes = text.toUtf8();
    m.SendScintilla(Sci::SCI_SETTARGETRANGE, static_cast<unsigned long>(Position(m, startOffset)),
                    Position(m, endOffset));
    m.SendScintilla(Sci::SCI_REPLACETARGET, static_cast<unsigned long>(bytes.size()),
                    bytes.constData());
    m.EditsDone();
}
