// The read-only view of a large text: reading the lines on screen, laying them out, painting,
// scrolling, keys and mouse, copy, and what a screen reader is told of the caret.
#include "widgets/FileView.h"

#include "widgets/ContextActions.h"
#include "widgets/LineMarks.h"
#include "widgets/ShownUnits.h"
#include "widgets/TextInput.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <cmath>

using culvane::ShownLine;
using culvane::TextPlace;

namespace {

// Lines are drawn this far from the frame's left edge, as the pane draws them.
constexpr int kPad = 2;
// Up to this many lines the scroll bar counts lines; past it, it is scaled to kScaledSteps.
constexpr std::uint64_t kExactLines = std::uint64_t(1) << 30;
constexpr int kScaledSteps = 1 << 30;
// Plain text is drawn in pieces of about this many code units, each at its measured place, so
// that what the font's shaping changes within a piece cannot move the text far from the caret.
constexpr std::size_t kPieceUnits = 32;
// A tab moves to the next multiple of this many space widths.
constexpr int kTabSpaces = 8;

// The label of a unit drawn as a box, as the pane draws it: control characters by their
// mnemonic, bytes that are no character as "x" and their value; empty: drawn as text.
QString BoxLabel(const std::u16string& text, std::size_t i) {
    static constexpr std::array<const char*, 32> kControls = {
        "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
        "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
        "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
    const char16_t u = text[i];
    if (u < 0x20 && u != u'\t') return QString::fromLatin1(kControls[u]);
    if (u == 0x7F) return QStringLiteral("DEL");
    if (IsEscapedByte(text, i))
        return QLatin1Char('x') + QString::number(unsigned(u - 0xDC00), 16).toUpper();
    return {};
}

QString ToQString(const std::u16string& s) {
    return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
}

// A copied text: bytes that are no character become U+FFFD, as any other program would show
// them.
QString ClipboardText(const std::u16string& s) {
    QString out = ToQString(s);
    QChar* d = out.data();
    for (std::size_t i = 0; i < s.size(); ++i)
        if (IsEscapedByte(s, i)) d[i] = QChar(0xFFFD);
    return out;
}

} // namespace

// ---- The view.

TFileView::TFileView(QWidget* parent, TellUser tellUser)
    : QAbstractScrollArea(parent), tellUser_(std::move(tellUser)) {
    InstallFileViewAccessible();
    if (!tellUser_)
        tellUser_ = [](QWidget* parent, const QString& message) {
            QMessageBox::information(parent, QStringLiteral("CULVANE"), message);
        };
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);

    poll_.setInterval(100);
    connect(&poll_, &QTimer::timeout, this, &TFileView::PollSource);
    connect(&blink_, &QTimer::timeout, this, [this] {
        caretOn_ = !caretOn_;
        // Only the caret is painted again (its line stays laid out).
        const Window& w = Shown();
        const TextPlace caret = caret_.Caret();
        if (caret.line < w.first || caret.line - w.first >= w.lines.size()) return;
        const int x = kPad - hscroll_ + static_cast<int>(CaretX(caret));
        const int y = static_cast<int>(caret.line - w.first) * LineHeight();
        viewport()->update(QRect(x - 1, y, 3, LineHeight()));
    });
    FontChanged();
    UpdateScrollBar();
}

TFileView::~TFileView() = default;

void TFileView::SetSource(std::shared_ptr<const culvane::LineSource> source) {
    StopCopyWait();
    source_ = std::move(source);
    window_ = {};
    lone_.reset();
    first_ = 0;
    hscroll_ = 0;
    caret_.Reset();
    linesKnown_ = source_ ? source_->LinesKnown() : 0;
    painted_ = false;
    linesAdded_ = false;
    const bool complete = source_ && source_->Complete();
    if (source_ && !complete)
        poll_.start();
    else
        poll_.stop();
    // A text of one line (an empty log among them) is followed from the start; a longer one
    // once the user goes to its end. Lines still being indexed are no lines being added.
    SetFollowing(complete && linesKnown_ <= 1);
    UpdateScrollBar();
    viewport()->update();
    TellAccessibleCaret();
    if (complete) emit sourceComplete();
}

void TFileView::Refresh() {
    window_ = {};
    lone_.reset();
    linesKnown_ = source_ ? source_->LinesKnown() : 0;
    if (source_ && !source_->Complete()) poll_.start();
    caret_.Refit();
    first_ = std::min(first_, MaxFirst());
    UpdateScrollBar();
    viewport()->update();
}

void TFileView::SetUndoRedo(bool canUndo, bool canRedo) {
    canUndo_ = canUndo;
    canRedo_ = canRedo;
}

void TFileView::PollSource() {
    if (!source_) {
        poll_.stop();
        return;
    }
    // Complete and Indexed are asked first: lines known after them are all of them.
    const bool complete = source_->Complete();
    const bool indexed = complete || source_->Indexed();
    const std::uint64_t known = source_->LinesKnown();
    if (known != linesKnown_) {
        linesKnown_ = known;
        // A screen that ran past the lines known then has more to show now.
        if (window_.valid && window_.lines.size() < window_.asked) window_ = {};
        first_ = std::min(first_, MaxFirst());
        // A caret at the text's end stays there; the view stays where it is, unless it follows
        // the end: then the caret goes on to the last line and the view shows it.
        // Lines that a source still being indexed tells are no lines added: a caret left
        // behind by them follows no more.
        const bool keep = follow_ && linesAdded_;
        if (caret_.FollowEnd()) {
            TellAccessibleCaret();
        } else if (keep) {
            caret_.MoveTo(LastPlace(), caret_.Anchor() != caret_.Caret());
            TellAccessibleCaret();
        }
        if (keep) first_ = MaxFirst();
        SetFollowing(follow_);
        UpdateScrollBar();
        viewport()->update();
    }
    if (complete) {
        poll_.stop();
        emit sourceComplete();
    }
    // A copy to the end waits for the text as it stands, not for a growing text's end.
    if (copyWaits_ && indexed) {
        copyWaits_ = false;
        const QString refused = CopySelection();
        emit copyStatus(refused.isEmpty() ? tr("Copied.") : refused);
    } else if (copyWaits_) {
        TellCopyProgress();
    }
}

int TFileView::FullLines() const {
    return std::max(1, viewport()->height() / LineHeight());
}

std::uint64_t TFileView::MaxFirst() const {
    const auto full = static_cast<std::uint64_t>(FullLines());
    return linesKnown_ > full ? linesKnown_ - full : 0;
}

void TFileView::UpdateScrollBar() {
    const std::uint64_t maxFirst = MaxFirst();
    QScrollBar* bar = verticalScrollBar();
    syncingBar_ = true;
    if (maxFirst <= kExactLines) {
        bar->setRange(0, static_cast<int>(maxFirst));
        bar->setPageStep(FullLines());
    } else {
        bar->setRange(0, kScaledSteps);
        const auto page = static_cast<long double>(FullLines()) * kScaledSteps / maxFirst;
        bar->setPageStep(std::max(1, static_cast<int>(page)));
    }
    bar->setSingleStep(1);
    syncingBar_ = false;
    SyncScrollBarValue();
}

void TFileView::SyncScrollBarValue() {
    const std::uint64_t maxFirst = MaxFirst();
    int value = static_cast<int>(first_);
    if (maxFirst > kExactLines)
        value = first_ >= maxFirst
                    ? kScaledSteps
                    : static_cast<int>(static_cast<long double>(first_) * kScaledSteps / maxFirst);
    syncingBar_ = true;
    verticalScrollBar()->setValue(value);
    syncingBar_ = false;
}

void TFileView::scrollContentsBy(int, int) {
    if (syncingBar_) return;
    const std::uint64_t maxFirst = MaxFirst();
    const auto value = static_cast<std::uint64_t>(std::max(0, verticalScrollBar()->value()));
    if (maxFirst <= kExactLines)
        first_ = std::min(value, maxFirst);
    else if (value >= std::uint64_t(kScaledSteps))
        first_ = maxFirst; // the ends are exact
    else
        first_ = std::min(maxFirst, static_cast<std::uint64_t>(static_cast<long double>(value) *
                                                               maxFirst / kScaledSteps));
    viewport()->update();
}

void TFileView::ScrollTo(std::uint64_t first) {
    first_ = std::min(first, MaxFirst());
    SyncScrollBarValue();
    viewport()->update();
}

const TFileView::Window& TFileView::Shown() const {
    const auto asked = static_cast<std::size_t>(FullLines()) + 1;
    if (window_.valid && window_.first == first_ && window_.asked == asked) return window_;
    Window w;
    w.first = first_;
    w.asked = asked;
    w.valid = true;
    if (source_ && first_ < linesKnown_) {
        std::vector<ShownLine> lines = source_->Lines(first_, asked);
        const std::uint64_t room = linesKnown_ - first_;
        if (lines.size() > room) lines.resize(static_cast<std::size_t>(room));
        w.lines.reserve(lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            Line line{std::move(lines[i]), nullptr, std::nullopt};
            // A line still on screen keeps its layout when its text is the same.
            const std::uint64_t n = first_ + i;
            if (window_.valid && n >= window_.first && n - window_.first < window_.lines.size()) {
                Line& old = window_.lines[static_cast<std::size_t>(n - window_.first)];
                if (old.shown.text == line.shown.text) {
                    line.layout = std::move(old.layout);
                    line.marked = old.marked;
                }
            }
            w.lines.push_back(std::move(line));
        }
    }
    window_ = std::move(w);
    return window_;
}

const TFileView::Line* TFileView::LineAt(std::uint64_t n) const {
    if (!source_ || n >= linesKnown_) return nullptr;
    const Window& w = Shown();
    if (n >= w.first && n - w.first < w.lines.size())
        return &w.lines[static_cast<std::size_t>(n - w.first)];
    if (lone_ && loneNumber_ == n) return lone_.get();
    std::vector<ShownLine> lines = source_->Lines(n, 1);
    if (lines.empty()) return nullptr;
    lone_ = std::make_unique<Line>(Line{std::move(lines.front()), nullptr, std::nullopt});
    loneNumber_ = n;
    return lone_.get();
}

const std::u16string* TFileView::Text(std::uint64_t line) const {
    const Line* l = LineAt(line);
    return l ? &l->shown.text : nullptr;
}

void TFileView::FontChanged() {
    drawFont_ = font();
    // Glyphs are drawn where they are measured one by one: no kerning or ligatures between
    // them.
    drawFont_.setKerning(false);
    drawFont_.setStyleStrategy(QFont::PreferNoShaping);
    const QFontMetricsF fm(drawFont_);
    ascent_ = static_cast<int>(std::ceil(fm.ascent()));
    lineHeight_ = std::max(1, ascent_ + static_cast<int>(std::ceil(fm.descent())));
    spaceWidth_ = std::max<float>(1, static_cast<float>(fm.horizontalAdvance(QLatin1Char(' '))));
    tabWidth_ = kTabSpaces * spaceWidth_;
    advances_.assign(0x10000, -1.0f);
    wideAdvances_.clear();
    window_ = {};
    lone_.reset();
    UpdateScrollBar();
    viewport()->update();
}

float TFileView::Advance(char32_t c) const {
    if (c < 0x10000) {
        float& a = advances_[c];
        if (a < 0) {
            const QFontMetricsF fm(drawFont_);
            const auto u = static_cast<char16_t>(c);
            if (u < 0x20 || u == 0x7F || (u >= 0xDC80 && u <= 0xDCFF)) {
                // Drawn as a box (a lone U+DC80.. is always an escaped byte here).
                const std::u16string one(1, u);
                a = static_cast<float>(fm.horizontalAdvance(BoxLabel(one, 0))) + 6;
            } else if (u >= 0xD800 && u <= 0xDFFF) { // a lone surrogate: drawn as U+FFFD
                a = static_cast<float>(fm.horizontalAdvance(QChar(0xFFFD)));
            } else {
                a = static_cast<float>(fm.horizontalAdvance(QChar(u)));
            }
        }
        return a;
    }
    for (const auto& [wide, a] : wideAdvances_)
        if (wide == c) return a;
    const char32_t units[] = {c};
    const float a =
        static_cast<float>(QFontMetricsF(drawFont_).horizontalAdvance(QString::fromUcs4(units, 1)));
    wideAdvances_.emplace_back(c, a);
    return a;
}

const TFileView::Layout& TFileView::LayoutOf(const Line& line) const {
    if (line.layout) return *line.layout;
    const std::u16string& t = line.shown.text;
    auto layout = std::make_unique<Layout>();
    std::vector<float>& x = layout->x;
    x.resize(t.size() + 1);
    x[0] = 0;
    for (std::size_t i = 0; i < t.size();) {
        const char16_t u = t[i];
        if (u == u'\t') {
            x[i + 1] = (std::floor(x[i] / tabWidth_) + 1) * tabWidth_;
            ++i;
        } else if (IsHigh(u) && i + 1 < t.size() && IsLow(t[i + 1])) {
            const char32_t c = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (t[i + 1] - 0xDC00);
            x[i + 1] = x[i]; // no caret inside the pair
            x[i + 2] = x[i] + Advance(c);
            i += 2;
        } else {
            x[i + 1] = x[i] + Advance(u);
            ++i;
        }
    }
    line.layout = std::move(layout);
    return *line.layout;
}

float TFileView::CaretX(TextPlace p) const {
    const Line* line = LineAt(p.line);
    if (!line) return 0;
    return LayoutOf(*line).x[std::min(p.column, line->shown.text.size())];
}

std::size_t TFileView::ColumnAtX(const Line& line, float x) const {
    const std::vector<float>& xs = LayoutOf(line).x;
    if (x <= 0) return 0;
    const auto it = std::upper_bound(xs.begin(), xs.end(), x);
    if (it == xs.end()) return xs.size() - 1;
    const auto hi = static_cast<std::size_t>(it - xs.begin());
    std::size_t lo = hi - 1;
    if (InPair(line.shown.text, lo)) --lo;
    return x - xs[lo] <= xs[hi] - x ? lo : hi;
}

TextPlace TFileView::PlaceAt(QPoint pos) const {
    if (linesKnown_ == 0) return {};
    const int row = pos.y() >= 0 ? pos.y() / LineHeight() : -1 - (-pos.y() - 1) / LineHeight();
    std::uint64_t line = first_;
    if (row < 0)
        line = first_ >= std::uint64_t(-row) ? first_ - std::uint64_t(-row) : 0;
    else
        line = std::min(first_ + std::uint64_t(row), linesKnown_ - 1);
    const Line* l = LineAt(line);
    if (!l) return {line, 0};
    return {line, ColumnAtX(*l, static_cast<float>(pos.x() - kPad + hscroll_))};
}

QRect TFileView::UnitRect(TextPlace p) const {
    const Line* line = LineAt(p.line);
    if (!line || p.line < first_) return {};
    const std::vector<float>& x = LayoutOf(*line).x;
    const std::size_t next = std::min(p.column + 1, line->shown.text.size());
    const int left = kPad - hscroll_ + static_cast<int>(x[p.column]);
    const int width = std::max(1, static_cast<int>(x[next] - x[p.column]));
    const int top = static_cast<int>(p.line - first_) * LineHeight();
    return QRect(viewport()->mapToGlobal(QPoint(left, top)), QSize(width, LineHeight()));
}

std::optional<TextPlace> TFileView::PlaceAtPoint(const QPoint& global) const {
    const QPoint local = viewport()->mapFromGlobal(global);
    if (!viewport()->rect().contains(local)) return std::nullopt;
    return PlaceAt(local);
}

void TFileView::MoveCaret(TextPlace to, bool extend, bool keepGoal, bool scroll) {
    // A new selection is not the one a waiting copy was asked for.
    StopCopyWait();
    caret_.MoveTo(to, extend, keepGoal);
    SetFollowing(true);
    if (scroll) EnsureCaretVisible();
    RestartBlink();
    viewport()->update();
    TellAccessibleCaret();
}

void TFileView::SetFollowing(bool follow) {
    follow = follow && source_ && caret_.Caret().line + 1 >= linesKnown_;
    if (follow == follow_) return;
    follow_ = follow;
    emit followingChanged(follow_);
}

void TFileView::FollowEnd() {
    if (!source_) return;
    linesAdded_ = true;
    MoveCaret(LastPlace(), false);
    ScrollTo(MaxFirst());
}

void TFileView::SourceGrew() {
    if (!source_) return;
    linesAdded_ = true;
    // The last line known may have had no line end, and goes on now: read again.
    window_ = {};
    lone_.reset();
    viewport()->update();
    if (!source_->Complete() && !poll_.isActive()) poll_.start();
    PollSource();
}

void TFileView::Select(TextPlace anchor, TextPlace caret) {
    caret_.SetAnchor(anchor);
    MoveCaret(caret, true);
}

void TFileView::SelectAll() {
    if (linesKnown_ == 0) return;
    caret_.SetAnchor({});
    // As the pane: the caret goes to the end, the view stays where it is.
    MoveCaret(LastPlace(), true, false, false);
    caret_.MarkAtEnd();
}

void TFileView::EnsureCaretVisible() {
    const auto full = static_cast<std::uint64_t>(FullLines());
    const TextPlace caret = caret_.Caret();
    if (caret.line < first_)
        first_ = caret.line;
    else if (caret.line >= first_ + full)
        first_ = caret.line - full + 1;
    first_ = std::min(first_, MaxFirst());
    SyncScrollBarValue();
    const int width = std::max(1, viewport()->width() - 2 * kPad);
    const float x = CaretX(caret);
    if (x < static_cast<float>(hscroll_))
        hscroll_ = std::max(0, static_cast<int>(x) - width / 3);
    else if (x > static_cast<float>(hscroll_ + width - 1))
        hscroll_ = static_cast<int>(std::ceil(x)) - width * 2 / 3;
}

void TFileView::RestartBlink() {
    caretOn_ = true;
    const int flash = QApplication::cursorFlashTime();
    if (hasFocus() && flash > 0)
        blink_.start(flash / 2);
    else
        blink_.stop();
}

void TFileView::TellAccessibleCaret() {
    if (!QAccessible::isActive()) return;
    const int caret = TFileViewAccessible::Offset(*this, caret_.Caret());
    if (caret_.Anchor() != caret_.Caret()) {
        QAccessibleTextSelectionEvent selection(
            this, TFileViewAccessible::Offset(*this, caret_.Anchor()), caret);
        QAccessible::updateAccessibility(&selection);
    }
    QAccessibleTextCursorEvent event(this, caret);
    QAccessible::updateAccessibility(&event);
}

QString TFileView::ShownText() const {
    const Window& w = Shown();
    QString out;
    for (std::size_t i = 0; i < w.lines.size(); ++i) {
        if (i) out += QLatin1Char('\n');
        out += ToQString(w.lines[i].shown.text);
    }
    return out;
}

void TFileView::Copy() {
    if (!source_ || copyWaits_) return;
    if (caret_.AtEnd() && !source_->Indexed()) {
        // The selection holds lines not known yet: the copy waits for them, unless what is
        // certain of their size refuses it already.
        if (source_->LeastUnitsToEnd(Selection().first) > kCopyLimitUnits) {
            RefuseCopy();
            return;
        }
        copyWaits_ = true;
        copyPercent_ = -1;
        TellCopyProgress();
        return;
    }
    CopySelection();
}

QString TFileView::CopySelection() {
    const auto [from, to] = Selection();
    if (from == to) return {};
    const std::optional<std::u16string> text = source_->Text(from, to, kCopyLimitUnits);
    if (!text) return RefuseCopy();
    QGuiApplication::clipboard()->setText(ClipboardText(*text));
    return {};
}

QString TFileView::RefuseCopy() {
    const QString message =
        source_->Changed()
            ? tr("The text could not be copied: the file can no longer be read (it was "
                 "changed or shortened, or a read failed).")
            : tr("The selection is too large to copy: it holds more than %1 Mi characters. "
                 "Select less, or keep the lines you want with a filter and save them.")
                  .arg(kCopyLimitUnits >> 20);
    emit copyRefused(message);
    tellUser_(this, message);
    return message;
}

void TFileView::TellCopyProgress() {
    const int percent = static_cast<int>(std::clamp(source_->IndexedShare(), 0.0, 1.0) * 100);
    if (percent == copyPercent_) return;
    copyPercent_ = percent;
    emit copyStatus(
        tr("Copying: the file is read to its end first, %1% done (Esc stops)").arg(percent));
}

void TFileView::StopCopyWait() {
    if (!copyWaits_) return;
    copyWaits_ = false;
    emit copyStatus(tr("The copy was stopped: nothing was copied."));
}

QMenu* TFileView::ContextMenu() {
    auto* menu = new QMenu(this);
    QAction* undo = menu->addAction(tr("&Undo"), this, &TFileView::undoRequested);
    undo->setEnabled(canUndo_);
    QAction* redo = menu->addAction(tr("&Redo"), this, &TFileView::redoRequested);
    redo->setEnabled(canRedo_);
    menu->addSeparator();
    QAction* copy = menu->addAction(tr("&Copy"), this, &TFileView::Copy);
    copy->setEnabled(caret_.Anchor() != caret_.Caret() || caret_.AtEnd());
    menu->addSeparator();
    QAction* all = menu->addAction(tr("Select &All"), this, &TFileView::SelectAll);
    all->setEnabled(linesKnown_ > 0);
    AppendWidgetActions(menu, this);
    return menu;
}

void TFileView::SetLineMarker(LineMarker marker) {
    marker_ = std::move(marker);
    for (const Line& line : window_.lines)
        line.marked.reset();
    lone_.reset();
    viewport()->update();
}

bool TFileView::Marked(const Line& line, std::uint64_t number) const {
    if (!marker_) return false;
    if (!line.marked) line.marked = marker_(number, line.shown);
    return line.marked.value_or(false);
}

bool TFileView::LineMarked(std::uint64_t number) const {
    const Window& w = Shown();
    if (number < w.first || number - w.first >= w.lines.size()) return false;
    return Marked(w.lines[static_cast<std::size_t>(number - w.first)], number);
}

bool TFileView::ShownLineMarked(std::size_t row) const {
    const Window& w = Shown();
    return row < w.lines.size() && Marked(w.lines[row], w.first + row);
}

void TFileView::contextMenuEvent(QContextMenuEvent* e) {
    QMenu* menu = ContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPos());
}

// ---- Input.

namespace {

bool IsMoveKey(int key) {
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        return true;
    default:
        return false;
    }
}

} // namespace

bool TFileView::event(QEvent* e) {
    // The view's keys go to it before any shortcut of the window that uses them.
    if (e->type() == QEvent::ShortcutOverride) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->matches(QKeySequence::Copy) || k->matches(QKeySequence::SelectAll) || IsUndoKey(k) ||
            IsRedoKey(k) || (IsMoveKey(k->key()) && !(k->modifiers() & Qt::AltModifier)) ||
            (k->key() == Qt::Key_Escape && copyWaits_)) {
            e->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(e);
}

void TFileView::keyPressEvent(QKeyEvent* e) {
    if (e->matches(QKeySequence::Copy)) return Copy();
    if (e->matches(QKeySequence::SelectAll)) return SelectAll();
    if (IsUndoKey(e)) return emit undoRequested();
    if (IsRedoKey(e)) return emit redoRequested();
    if (e->key() == Qt::Key_Escape && copyWaits_) return StopCopyWait();

    const bool shift = e->modifiers() & Qt::ShiftModifier;
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    const std::uint64_t last = linesKnown_ ? linesKnown_ - 1 : 0;
    const TextPlace c = caret_.Caret();
    const auto vertical = [&](std::uint64_t line) {
        if (caret_.GoalX() < 0) caret_.SetGoalX(CaretX(c));
        const Line* l = LineAt(line);
        MoveCaret({line, l ? ColumnAtX(*l, caret_.GoalX()) : 0}, shift, true);
    };
    switch (e->key()) {
    case Qt::Key_Left:
        return MoveCaret(caret_.Before(c), shift);
    case Qt::Key_Right:
        return MoveCaret(caret_.After(c), shift);
    case Qt::Key_Up:
        return vertical(c.line > 0 ? c.line - 1 : 0);
    case Qt::Key_Down:
        return vertical(std::min(c.line + 1, last));
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        // A page is the lines on screen but one, and the view scrolls with the caret.
        const auto page = static_cast<std::uint64_t>(std::max(1, FullLines() - 1));
        if (e->key() == Qt::Key_PageDown) {
            first_ = std::min(first_ + page, MaxFirst());
            return vertical(std::min(c.line + page, last));
        }
        first_ = first_ > page ? first_ - page : 0;
        return vertical(c.line > page ? c.line - page : 0);
    }
    case Qt::Key_Home:
        return MoveCaret(ctrl ? TextPlace{} : TextPlace{c.line, 0}, shift);
    case Qt::Key_End:
        MoveCaret(ctrl ? LastPlace() : TextPlace{c.line, LineLength(c.line)}, shift);
        // Selected so, the end is the text's, not the last line known.
        if (ctrl && shift) caret_.MarkAtEnd();
        return;
    default:
        break;
    }
    // Typing changes nothing here; other keys go on to the window.
    if (!ctrl && !e->text().isEmpty() && e->text().front().isPrint())
        e->accept();
    else
        e->ignore();
}

void TFileView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(e);
    setFocus(Qt::MouseFocusReason);
    MoveCaret(PlaceAt(e->position().toPoint()), e->modifiers() & Qt::ShiftModifier);
}

void TFileView::mouseMoveEvent(QMouseEvent* e) {
    // A drag past the top or bottom scrolls a line a move, the caret following the pointer.
    if (e->buttons() & Qt::LeftButton) MoveCaret(PlaceAt(e->position().toPoint()), true);
}

void TFileView::mouseReleaseEvent(QMouseEvent* e) {
    e->setAccepted(e->button() == Qt::LeftButton);
}

void TFileView::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const TextPlace at = PlaceAt(e->position().toPoint());
    const auto [from, to] = caret_.WordAt(at);
    Select({at.line, from}, {at.line, to});
}

void TFileView::wheelEvent(QWheelEvent* e) {
    const QPoint delta = e->angleDelta();
    if (delta.x() != 0 && delta.y() == 0) {
        hscroll_ = std::max(0, hscroll_ - delta.x() * 3 * static_cast<int>(spaceWidth_) / 120);
        viewport()->update();
        e->accept();
        return;
    }
    wheelRest_ += delta.y();
    const int steps = wheelRest_ / 120;
    wheelRest_ -= steps * 120;
    const auto lines = static_cast<std::uint64_t>(std::abs(steps)) *
                       static_cast<std::uint64_t>(std::max(1, QApplication::wheelScrollLines()));
    if (steps > 0)
        ScrollTo(first_ > lines ? first_ - lines : 0);
    else if (steps < 0)
        ScrollTo(first_ + lines);
    e->accept();
}

void TFileView::focusInEvent(QFocusEvent* e) {
    RestartBlink();
    viewport()->update();
    QAbstractScrollArea::focusInEvent(e);
}

void TFileView::focusOutEvent(QFocusEvent* e) {
    blink_.stop();
    viewport()->update();
    QAbstractScrollArea::focusOutEvent(e);
}

void TFileView::changeEvent(QEvent* e) {
    if (e->type() == QEvent::FontChange) FontChanged();
    if (e->type() == QEvent::PaletteChange) viewport()->update();
    QAbstractScrollArea::changeEvent(e);
}

void TFileView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    first_ = std::min(first_, MaxFirst());
    UpdateScrollBar();
}

void TFileView::dragEnterEvent(QDragEnterEvent* e) {
    AcceptFileDrop(e);
}

void TFileView::dragMoveEvent(QDragMoveEvent* e) {
    AcceptFileDrop(e);
}

void TFileView::dropEvent(QDropEvent* e) {
    const QString file = AcceptFileDrop(e);
    if (!file.isEmpty()) emit fileDropped(file);
}

// ---- Painting: only the lines on screen, and of a long line only the part on screen.

void TFileView::paintEvent(QPaintEvent* e) {
    QPainter p(viewport());
    p.fillRect(e->rect(), palette().color(QPalette::Base));
    p.setFont(drawFont_);
    const Window& w = Shown();
    const int lh = LineHeight();
    for (std::size_t i = 0; i < w.lines.size(); ++i) {
        const int y = static_cast<int>(i) * lh;
        if (y >= e->rect().bottom() + 1 || y + lh <= e->rect().top()) continue;
        PaintLine(p, w.lines[i], w.first + i, y);
    }
    if (!painted_ && !w.lines.empty()) {
        painted_ = true;
        emit linesPainted();
    }
    const TextPlace caret = caret_.Caret();
    if (hasFocus() && caretOn_ && caret.line >= w.first && caret.line - w.first < w.lines.size()) {
        const int x = kPad - hscroll_ + static_cast<int>(CaretX(caret));
        const int y = static_cast<int>(caret.line - w.first) * lh;
        p.fillRect(QRect(x, y, 1, lh), palette().color(QPalette::Text));
    }
}

void TFileView::PaintLine(QPainter& p, const Line& line, std::uint64_t number, int y) const {
    const std::u16string& t = line.shown.text;
    const std::vector<float>& x = LayoutOf(line).x;
    const std::size_t n = t.size();
    const float left = static_cast<float>(kPad - hscroll_);
    const QPalette& pal = palette();

    // The selected columns of this line, and whether its end is selected too.
    const auto [from, to] = Selection();
    const bool selected = from != to && from.line <= number && number <= to.line;
    const std::size_t selFrom = selected && from.line == number ? std::min(from.column, n) : 0;
    const std::size_t selTo = !selected ? 0 : to.line == number ? std::min(to.column, n) : n;
    if (Marked(line, number))
        p.fillRect(QRect(0, y, viewport()->width(), LineHeight()), LineMarkTint(pal));
    if (selected) {
        const float end = left + x[selTo] + (number < to.line ? spaceWidth_ : 0);
        p.fillRect(QRectF(left + x[selFrom], y, end - (left + x[selFrom]), LineHeight()),
                   pal.color(QPalette::Highlight));
    }

    // The units on screen: [a, b).
    const float lo = static_cast<float>(hscroll_ - kPad);
    const float hi = lo + static_cast<float>(viewport()->width());
    std::size_t a = static_cast<std::size_t>(std::upper_bound(x.begin(), x.end(), lo) - x.begin());
    a = a > 0 ? a - 1 : 0;
    if (InPair(t, a)) --a;
    std::size_t b =
        std::min(n, static_cast<std::size_t>(std::lower_bound(x.begin(), x.end(), hi) - x.begin()));
    if (InPair(t, b)) ++b;

    const int baseline = y + ascent_;
    QString piece;
    for (std::size_t i = a; i < b;) {
        const bool inSelection = selected && i >= selFrom && i < selTo;
        const QColor ink = pal.color(inSelection ? QPalette::HighlightedText : QPalette::Text);
        if (t[i] == u'\t') {
            ++i;
            continue;
        }
        const QString label = BoxLabel(t, i);
        if (!label.isEmpty()) {
            // An inverted box: the label in the background's colour on the text's.
            const QRectF box(left + x[i] + 1, y + 1, x[i + 1] - x[i] - 2, LineHeight() - 2);
            p.fillRect(box, ink);
            p.setPen(pal.color(inSelection ? QPalette::Highlight : QPalette::Base));
            p.drawText(box, Qt::AlignCenter, label);
            ++i;
            continue;
        }
        // A piece of plain text, of one selection state, not split inside a character.
        std::size_t j = i + 1;
        while (j < b && t[j] != u'\t' && BoxLabel(t, j).isEmpty() &&
               (selected && j >= selFrom && j < selTo) == inSelection &&
               (j - i < kPieceUnits || InPair(t, j) || QChar(t[j]).isMark()))
            ++j;
        piece.resize(static_cast<qsizetype>(j - i));
        for (std::size_t k = i; k < j; ++k) {
            const bool lone =
                (IsHigh(t[k]) && !(k + 1 < n && IsLow(t[k + 1]))) || (IsLow(t[k]) && !InPair(t, k));
            piece[static_cast<qsizetype>(k - i)] = QChar(lone ? char16_t(0xFFFD) : t[k]);
        }
        p.setPen(ink);
        p.drawText(QPointF(left + x[i], baseline), piece);
        i = j;
    }

    // A cut line ends in a dim marker: the rest is not shown (a copy takes it whole).
    if (line.shown.cut && left + x[n] < static_cast<float>(viewport()->width())) {
        p.setPen(pal.color(QPalette::PlaceholderText));
        p.drawText(QPointF(left + x[n] + spaceWidth_ / 2, baseline), QStringLiteral("\u2026"));
    }
}
