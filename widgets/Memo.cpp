// Editor pane set-up and whole-text transfer.
#include "widgets/Memo.h"

#include "widgets/ContextActions.h"
#include "widgets/LineMarks.h"
#include "widgets/PaneOffsets.h"
#include "widgets/TextInput.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <climits>
#include <new>
#include <optional>
#include <utility>

namespace {
// Every document of the pane is made for large texts and without styling, which keeps gigabyte
// files cheap.
constexpr long kDocumentOptions = QsciScintillaBase::SC_DOCUMENTOPTION_TEXT_LARGE |
                                  QsciScintillaBase::SC_DOCUMENTOPTION_STYLES_NONE;
// Every kind of modification notification but those after an insertion or a deletion: on each of
// those the editor library's accessibility counts the characters before the edit from the text's
// start, screen reader or not (seconds at the end of a gigabyte). The ones before an insertion or
// a deletion tell the same edits. The editor sends a notification whose bits meet the mask
// anywhere, so the mask holds none of the bits that say how an edit came about (by the user, an
// undo, a redo, a step of several...): every insertion carries one of those.
using Base = QsciScintillaBase;
constexpr unsigned long kModificationEvents =
    Base::SC_MODEVENTMASKALL &
    ~(Base::SC_MOD_INSERTTEXT | Base::SC_MOD_DELETETEXT | Base::SC_PERFORMED_USER |
      Base::SC_PERFORMED_UNDO | Base::SC_PERFORMED_REDO | Base::SC_MULTISTEPUNDOREDO |
      Base::SC_LASTSTEPINUNDOREDO | Base::SC_MULTILINEUNDOREDO | Base::SC_STARTACTION);
// An input method is given at most this many bytes on each side of the caret.
constexpr long kInputContextBytes = 4096;
// Insertions and deletions longer than this are not told as text to a screen reader (a whole
// text replaced or cleared): only the caret that moves with them is.
constexpr long kMaxTextEventBytes = 1 << 20;
} // namespace

TMemo::TMemo(QWidget* parent, culvane::UndoBudget undoMemory)
    : QsciScintilla(parent),
      offsets_(std::make_unique<TPaneOffsets>(*this, [this] { OffsetsReady(); })),
      undoMemory_(undoMemory) {
    InstallMemoAccessible();
    SendScintilla(SCI_SETMODEVENTMASK, kModificationEvents);
    document_ = reinterpret_cast<void*>(SendScintilla(SCI_CREATEDOCUMENT, 0UL, kDocumentOptions));
    SendScintilla(SCI_SETDOCPOINTER, 0UL, document_);
    ApplyDocumentSettings();
    setWrapMode(QsciScintilla::WrapNone);
    SendScintilla(SCI_SETHSCROLLBAR, 0UL);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMarginWidth(0, 0);
    setMarginWidth(1, 0);
    // The pane shows no annotations. With their display on, the editor walks every line of a
    // document it is given to size them: about 0.2 s of a frozen window for 20 M lines.
    setAnnotationDisplay(QsciScintilla::AnnotationHidden);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    connect(this, &QsciScintillaBase::SCN_MODIFIED, this, &TMemo::Modified);
    // A caret moved by the keys or the mouse, told once it is shown; not while edits are still
    // to be told, which EditsDone tells first.
    connect(this, &QsciScintillaBase::SCN_UPDATEUI, this, [this] {
        if (!editsPending_) UpdateAccessibleCaret();
    });
}

TMemo::~TMemo() {
    DropPrevious();
    if (document_) SendScintilla(SCI_RELEASEDOCUMENT, 0UL, document_);
}

// Code page, line-end mode and line-end kinds belong to the document, so every document shown
// gets them.
void TMemo::ApplyDocumentSettings() {
    setUtf8(true);
    setEolMode(QsciScintilla::EolWindows);
    SendScintilla(SCI_SETLINEENDTYPESALLOWED, 0UL); // only CR LF, CR and LF end lines
}

void TMemo::DropPrevious() {
    for (const Kept& kept : previous_)
        SendScintilla(SCI_RELEASEDOCUMENT, 0UL, kept.doc);
    previous_.clear();
    DropNext();
}

void TMemo::DropNext() {
    for (const Kept& kept : next_)
        SendScintilla(SCI_RELEASEDOCUMENT, 0UL, kept.doc);
    next_.clear();
}

std::uint64_t TMemo::ShownBytes() const {
    // A large document's line index takes a 64-bit position a line.
    return static_cast<std::uint64_t>(SendScintilla(SCI_GETLENGTH)) +
           8 * static_cast<std::uint64_t>(SendScintilla(SCI_GETLINECOUNT));
}

void TMemo::TrimPrevious() {
    const std::size_t drop = culvane::UndoBudget::OldestToLetGo(
        std::span<const Kept>(previous_), [](const Kept& kept) { return kept.bytes; },
        undoMemory_.Bytes(ShownBytes()));
    for (std::size_t k = 0; k < drop; ++k)
        SendScintilla(SCI_RELEASEDOCUMENT, 0UL, previous_[k].doc);
    previous_.erase(previous_.begin(), previous_.begin() + static_cast<std::ptrdiff_t>(drop));
}

// Called just before each insertion and deletion (the only notifications of edits the pane
// asks for). An edit of the text (not an undo or redo of one) ends the way forward, as in any
// history.
void TMemo::Modified(int position, int modificationType, const char*, int length) {
    const bool insertion = modificationType & SC_MOD_BEFOREINSERT;
    if (!insertion && !(modificationType & SC_MOD_BEFOREDELETE)) return;
    emit bytesChanging();
    if (!(modificationType & (SC_PERFORMED_UNDO | SC_PERFORMED_REDO))) DropNext();
    // An edit drops the document's own redo steps; after an undo the redo steps are no longer
    // only those from before the replacement, and the editor's redo goes first (those from
    // before it then come before the document undo left: a rare order, kept simple).
    if (!(modificationType & SC_PERFORMED_REDO)) staleRedo_ = false;

    if (!editsPending_) linesBefore_ = SendScintilla(SCI_GETLINECOUNT);
    ++editsPending_;
    if (QAccessible::isActive()) NoteTextEvent(insertion, position, length);
    offsets_->BeforeEdit(position, insertion ? 0 : length, insertion ? length : 0);
    // Whatever made the edit, it is told by the next turn of the event loop at the latest.
    if (!editsDoneQueued_) {
        editsDoneQueued_ = true;
        QMetaObject::invokeMethod(this, &TMemo::EditsDone, Qt::QueuedConnection);
    }
}

// Offsets are taken before the edit: the text before it is the same after it. A deletion's text
// is still there to read; an insertion's is read once it is made, which it is by the time of the
// next edit's notification or of EditsDone.
void TMemo::NoteTextEvent(bool insertion, long position, long length) {
    CompleteInsertion();
    // The notification's int fields cannot hold places past 2 GiB: such an edit goes untold too.
    if (position < 0 || length < 0 || length > kMaxTextEventBytes) return;
    const std::optional<long> offset = offsets_->Offset(position);
    if (!offset || *offset > INT_MAX) return;
    const int at = static_cast<int>(*offset);
    if (insertion) {
        textEvents_.push_back({true, at, position, length, {}});
        insertionOpen_ = true;
    } else {
        textEvents_.push_back(
            {false, at, position, length, offsets_->Text(position, position + length)});
    }
}

void TMemo::CompleteInsertion() {
    if (!std::exchange(insertionOpen_, false)) return;
    TextEvent& e = textEvents_.back();
    e.text = offsets_->Text(e.position, e.position + e.length);
}

void TMemo::EditsDone() {
    editsDoneQueued_ = false;
    if (editsPending_) {
        CompleteInsertion();
        const int edits = std::exchange(editsPending_, 0);
        const bool linesChanged = SendScintilla(SCI_GETLINECOUNT) != linesBefore_;
        for (const TextEvent& e : std::exchange(textEvents_, {})) {
            if (e.insertion) {
                QAccessibleTextInsertEvent event(this, e.offset, e.text);
                QAccessible::updateAccessibility(&event);
            } else {
                QAccessibleTextRemoveEvent event(this, e.offset, e.text);
                QAccessible::updateAccessibility(&event);
            }
        }
        for (int i = 0; i < edits; ++i)
            emit textChanged();
        if (linesChanged) emit this->linesChanged();
    }
    UpdateAccessibleCaret();
}

// Tells a moved caret and a changed selection, as Qt's text widgets do. Its byte positions are
// compared first: an unmoved caret costs no offset.
void TMemo::UpdateAccessibleCaret() {
    if (!QAccessible::isActive()) {
        caretTold_ = anchorTold_ = -1; // told afresh once a screen reader comes
        return;
    }
    const long caret = SendScintilla(SCI_GETCURRENTPOS);
    const long anchor = SendScintilla(SCI_GETANCHOR);
    const bool caretMoved = caret != caretTold_;
    const bool selectionChanged =
        (anchor != caret || anchorTold_ != caretTold_) && (caretMoved || anchor != anchorTold_);
    if (!caretMoved && !selectionChanged) return;
    const std::optional<long> caretAt = offsets_->Offset(caret);
    const std::optional<long> anchorAt = anchor == caret ? caretAt : offsets_->Offset(anchor);
    if (!caretAt || !anchorAt) { // told afresh once the offsets are known
        caretTold_ = anchorTold_ = -1;
        return;
    }
    caretTold_ = caret;
    anchorTold_ = anchor;
    const auto toInt = [](long offset) {
        return static_cast<int>(std::min(offset, long(INT_MAX)));
    };
    const int caretOffset = toInt(*caretAt);
    if (selectionChanged) { // from the anchor to the caret, which may come first
        QAccessibleTextSelectionEvent event(this, toInt(*anchorAt), caretOffset);
        QAccessible::updateAccessibility(&event);
    }
    if (caretMoved) {
        QAccessibleTextCursorEvent event(this, caretOffset);
        QAccessible::updateAccessibility(&event);
    }
}

// The offset index, made at the event loop's turns, is complete: a screen reader told that the
// pane was busy reads on, and the caret not told meanwhile is told now.
void TMemo::OffsetsReady() {
    if (!QAccessible::isActive()) return;
    QAccessible::State busy;
    busy.busy = true;
    QAccessibleStateChangeEvent event(this, busy);
    QAccessible::updateAccessibility(&event);
    caretTold_ = anchorTold_ = -1;
    if (!editsPending_) UpdateAccessibleCaret(); // else EditsDone tells it
}

// At the start of the shown document's history, an undo goes back to the one before.
bool TMemo::CanSwapBack() const {
    return !previous_.empty() && !isUndoAvailable();
}

// At the end of the shown document's history, a redo goes on to the one an undo left.
bool TMemo::CanSwapForward() const {
    return !next_.empty() && (!isRedoAvailable() || staleRedo_);
}

std::string_view TMemo::View() const {
    const auto length = static_cast<std::size_t>(SendScintilla(SCI_GETLENGTH));
    if (!length) return {};
    return {reinterpret_cast<const char*>(SendScintilla(SCI_GETCHARACTERPOINTER)), length};
}

std::unique_ptr<TPaneLoader> TMemo::NewLoader(std::size_t sizeHint) const {
    // The editor grows a buffer that an insertion or the terminating NUL of View() would fill
    // exactly by a sixth, copying it all: a little more room keeps a text of exactly sizeHint
    // bytes in the room made for it.
    constexpr std::size_t kSpare = 16;
    auto* loader = reinterpret_cast<ILoader*>(SendScintilla(
        SCI_CREATELOADER, static_cast<unsigned long>(sizeHint + kSpare), kDocumentOptions));
    if (!loader) throw std::bad_alloc();
    return std::make_unique<TPaneLoader>(loader);
}

void TMemo::ShowDocument(void* doc, bool keepPrevious) {
    EditsDone(); // edits of the document going are told while its text is there
    DropNext();
    if (keepPrevious)
        previous_.reserve(previous_.size() + 1); // nothing can fail once swapped
    else
        DropPrevious();
    // The replacement is a new step of the history: whatever the document shown could still
    // redo is behind it and stays out of reach once that document comes back.
    const bool staleRedo = isRedoAvailable();
    const std::uint64_t replacedBytes = ShownBytes();
    emit bytesChanging();
    SendScintilla(SCI_SETDOCPOINTER, 0UL, doc); // the editor takes a reference of its own
    if (keepPrevious)
        previous_.push_back({document_, staleRedo, replacedBytes});
    else
        SendScintilla(SCI_RELEASEDOCUMENT, 0UL, document_);
    document_ = doc;
    staleRedo_ = false;
    offsets_->Reset();
    ApplyDocumentSettings();
    // A loader builds its document without undo history, and leaves the collecting off.
    SendScintilla(SCI_SETUNDOCOLLECTION, 1UL);
    SendScintilla(SCI_EMPTYUNDOBUFFER);
    SendScintilla(SCI_GOTOPOS, 0UL);
    // Letting documents go cannot fail, so the bound never fails a pass.
    if (keepPrevious) TrimPrevious();
    caretTold_ = anchorTold_ = -1;
    UpdateAccessibleCaret();
}

void* TMemo::SwapIn(void* doc) {
    EditsDone();
    emit bytesChanging();
    SendScintilla(SCI_SETDOCPOINTER, 0UL, doc); // its reference moves from a stack to us
    void* old = std::exchange(document_, doc);
    offsets_->Reset();
    ApplyDocumentSettings();
    SendScintilla(SCI_GOTOPOS, 0UL);
    emit textChanged();
    caretTold_ = anchorTold_ = -1;
    UpdateAccessibleCaret();
    return old; // our reference to it is the caller's to keep
}

void TMemo::undo() {
    if (!isReadOnly() && CanSwapBack()) {
        // The document from before the last replacement comes back whole, as one step.
        const Kept back = previous_.back();
        previous_.pop_back();
        next_.reserve(next_.size() + 1); // nothing can fail once swapped
        const std::uint64_t bytes = ShownBytes();
        next_.push_back({SwapIn(back.doc), false, bytes});
        staleRedo_ = back.staleRedo;
        return;
    }
    QsciScintilla::undo();
    EditsDone();
}

void TMemo::redo() {
    if (!isReadOnly() && CanSwapForward()) {
        const Kept forward = next_.back();
        next_.pop_back();
        previous_.reserve(previous_.size() + 1);
        const std::uint64_t bytes = ShownBytes();
        previous_.push_back({SwapIn(forward.doc), staleRedo_, bytes});
        staleRedo_ = false;
        return;
    }
    QsciScintilla::redo();
    EditsDone();
}

QMenu* TMemo::ContextMenu() {
    QMenu* menu = createStandardContextMenu();
    // An editable pane's menu starts with Undo and Redo, enabled from the shown document's own
    // history only.
    if (menu && !isReadOnly() && menu->actions().size() >= 2) {
        menu->actions()[0]->setEnabled(isUndoAvailable() || CanSwapBack());
        menu->actions()[1]->setEnabled(isRedoAvailable() || CanSwapForward());
    }
    if (menu) AppendWidgetActions(menu, this);
    return menu;
}

void TMemo::contextMenuEvent(QContextMenuEvent* e) {
    if (QMenu* menu = ContextMenu()) {
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(e->globalPos());
    }
}

void TMemo::SetBytes(std::string_view bytes, bool clearHistory) {
    if (clearHistory) {
        DropPrevious();
        SendScintilla(SCI_SETUNDOCOLLECTION, 0UL);
    }
    SendScintilla(SCI_BEGINUNDOACTION);
    SendScintilla(SCI_CLEARALL);
    // Appending with an explicit length keeps NUL bytes.
    SendScintilla(SCI_APPENDTEXT, static_cast<unsigned long>(bytes.size()), bytes.data());
    SendScintilla(SCI_ENDUNDOACTION);
    if (clearHistory) {
        SendScintilla(SCI_SETUNDOCOLLECTION, 1UL);
        SendScintilla(SCI_EMPTYUNDOBUFFER);
    }
    SendScintilla(SCI_GOTOPOS, 0UL);
    EditsDone();
}

bool TMemo::event(QEvent* e) {
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        const bool ctrl = k->modifiers() & Qt::ControlModifier;
        if (IsUndoKey(k) && CanSwapBack()) {
            undo();
            return true;
        }
        // Ctrl+Y and Ctrl+Shift+Z redo on every platform (the editor knows only the first).
        if (IsRedoKey(k)) {
            redo();
            return true;
        }
        if (!ctrl && (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab)) {
            const bool forward = k->key() == Qt::Key_Tab && !(k->modifiers() & Qt::ShiftModifier);
            QWidget::focusNextPrevChild(forward);
            return true;
        }
    }
    const bool handled = QsciScintilla::event(e);
    EditsDone(); // keys and input methods edit through here
    return handled;
}

bool TMemo::viewportEvent(QEvent* e) {
    const bool handled = QsciScintilla::viewportEvent(e);
    EditsDone(); // mouse pastes and drops edit through here
    return handled;
}

void TMemo::SetLineMarker(LineMarker marker) {
    marker_ = std::move(marker);
    viewport()->update();
}

bool TMemo::LineMarked(long line) const {
    return marker_ && line >= 0 && line < SendScintilla(SCI_GETLINECOUNT) && marker_(line);
}

// The marks are washed over the lines the editor painted (in the paint's rectangle, which the
// editor paints whole, so no line is washed twice), the lines on screen only: the pane neither
// wraps nor folds, so its display lines are its lines, all of one height.
void TMemo::paintEvent(QPaintEvent* e) {
    QsciScintilla::paintEvent(e);
    if (!marker_) return;
    const long first = SendScintilla(SCI_GETFIRSTVISIBLELINE);
    const long end = std::min<long>(SendScintilla(SCI_GETLINECOUNT),
                                    first + SendScintilla(SCI_LINESONSCREEN) + 1);
    const int height = static_cast<int>(SendScintilla(SCI_TEXTHEIGHT, 0UL));
    QPainter p(viewport());
    p.setClipRect(e->rect());
    const QColor wash = LineMarkWash(palette());
    for (long line = first; line < end; ++line) {
        if (!marker_(line)) continue;
        // Not the editor's place of a position: it lays the line out again for each.
        const int y = static_cast<int>(line - first) * height;
        p.fillRect(QRect(0, y, viewport()->width(), height), wash);
    }
}

// An input method asks for the text around the caret when the pane gets the focus and while it
// composes. The editor library answers with the caret's paragraph, found by walking the lines up
// and down to blank ones, and copies it: in a log without blank lines, the whole text at every
// focus-in (a gigabyte, twice walked and made a 2 GB string). Qt's text widgets answer with the
// caret's line (their block), and so does the pane, cut to some kilobytes around the caret in a
// long line; positions in it count UTF-16 units, as Qt's do.
QVariant TMemo::inputMethodQuery(Qt::InputMethodQuery query) const {
    if (query != Qt::ImSurroundingText && query != Qt::ImCursorPosition &&
        query != Qt::ImAnchorPosition)
        return QsciScintilla::inputMethodQuery(query);
    const auto [from, to] = InputContext();
    const auto textTo = [this, from](long to) {
        std::string bytes(static_cast<std::size_t>(to - from) + 1, '\0');
        SendScintilla(SCI_GETTEXTRANGE, from, to, bytes.data());
        return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(to - from));
    };
    if (query == Qt::ImSurroundingText) return textTo(to);
    const long at =
        SendScintilla(query == Qt::ImCursorPosition ? SCI_GETCURRENTPOS : SCI_GETANCHOR);
    return static_cast<int>(textTo(std::clamp(at, from, to)).size());
}

std::pair<long, long> TMemo::InputContext() const {
    const long caret = SendScintilla(SCI_GETCURRENTPOS);
    const long line = SendScintilla(SCI_LINEFROMPOSITION, caret);
    const long start = SendScintilla(SCI_POSITIONFROMLINE, line);
    const long end = SendScintilla(SCI_GETLINEENDPOSITION, line);
    // Cut at a character's start: continuation bytes belong to the character before.
    const auto inCharacter = [this](long position) {
        return (SendScintilla(SCI_GETCHARAT, position) & 0xC0) == 0x80;
    };
    long from = std::max(start, caret - kInputContextBytes);
    for (int i = 0; i < 3 && from > start && inCharacter(from); ++i)
        --from;
    long to = std::min(end, caret + kInputContextBytes);
    for (int i = 0; i < 3 && to < end && inCharacter(to); ++i)
        ++to;
    return {from, to};
}

// A dragged file is taken as a file to load, any other drag as the editor takes it.
void TMemo::dragEnterEvent(QDragEnterEvent* e) {
    if (AcceptFileDrop(e).isEmpty()) QsciScintilla::dragEnterEvent(e);
}

void TMemo::dragMoveEvent(QDragMoveEvent* e) {
    if (AcceptFileDrop(e).isEmpty()) QsciScintilla::dragMoveEvent(e);
}

void TMemo::dropEvent(QDropEvent* e) {
    const QString file = AcceptFileDrop(e);
    if (!file.isEmpty())
        emit fileDropped(file);
    else
        QsciScintilla::dropEvent(e);
}
