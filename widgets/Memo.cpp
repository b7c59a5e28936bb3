// Editor pane set-up and whole-text transfer.
#include "widgets/Memo.h"

#include <QContextMenuEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QUrl>
#include <new>
#include <unistd.h>
#include <utility>

QString DroppedLocalFile(const QMimeData* mime) {
    if (!mime || !mime->hasUrls()) return {};
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile()) return url.toLocalFile();
    return {};
}

namespace {
// Every document of the pane is made for large texts and without styling, which keeps gigabyte
// files cheap.
constexpr long kDocumentOptions = QsciScintillaBase::SC_DOCUMENTOPTION_TEXT_LARGE |
                                  QsciScintillaBase::SC_DOCUMENTOPTION_STYLES_NONE;
} // namespace

TUndoMemoryPolicy TUndoMemoryPolicy::ForThisMachine() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return {std::uint64_t(1) << 30};
    return {static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) / 4};
}

TMemo::TMemo(QWidget* parent, TUndoMemoryPolicy undoMemory)
    : QsciScintilla(parent), undoMemory_(undoMemory) {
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
    const std::uint64_t budget = undoMemory_.Budget(ShownBytes());
    std::uint64_t held = 0;
    for (const Kept& kept : previous_)
        held += kept.bytes;
    std::size_t drop = 0;
    while (held > budget && drop + 1 < previous_.size())
        held -= previous_[drop++].bytes;
    for (std::size_t k = 0; k < drop; ++k)
        SendScintilla(SCI_RELEASEDOCUMENT, 0UL, previous_[k].doc);
    previous_.erase(previous_.begin(), previous_.begin() + static_cast<std::ptrdiff_t>(drop));
}

// An edit of the text (not an undo or redo of one) ends the way forward, as in any history.
void TMemo::Modified(int, int modificationType) {
    if (!(modificationType & (SC_MOD_INSERTTEXT | SC_MOD_DELETETEXT))) return;
    if (!(modificationType & (SC_PERFORMED_UNDO | SC_PERFORMED_REDO))) DropNext();
    // An edit drops the document's own redo steps; after an undo the redo steps are no longer
    // only those from before the replacement, and the editor's redo goes first (those from
    // before it then come before the document undo left: a rare order, kept simple).
    if (!(modificationType & SC_PERFORMED_REDO)) staleRedo_ = false;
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
    DropNext();
    if (keepPrevious)
        previous_.reserve(previous_.size() + 1); // nothing can fail once swapped
    else
        DropPrevious();
    // The replacement is a new step of the history: whatever the document shown could still
    // redo is behind it and stays out of reach once that document comes back.
    const bool staleRedo = isRedoAvailable();
    const std::uint64_t replacedBytes = ShownBytes();
    SendScintilla(SCI_SETDOCPOINTER, 0UL, doc); // the editor takes a reference of its own
    if (keepPrevious)
        previous_.push_back({document_, staleRedo, replacedBytes});
    else
        SendScintilla(SCI_RELEASEDOCUMENT, 0UL, document_);
    document_ = doc;
    staleRedo_ = false;
    ApplyDocumentSettings();
    // A loader builds its document without undo history, and leaves the collecting off.
    SendScintilla(SCI_SETUNDOCOLLECTION, 1UL);
    SendScintilla(SCI_EMPTYUNDOBUFFER);
    SendScintilla(SCI_GOTOPOS, 0UL);
    // Letting documents go cannot fail, so the bound never fails a pass.
    if (keepPrevious) TrimPrevious();
}

void* TMemo::SwapIn(void* doc) {
    SendScintilla(SCI_SETDOCPOINTER, 0UL, doc); // its reference moves from a stack to us
    void* old = std::exchange(document_, doc);
    ApplyDocumentSettings();
    SendScintilla(SCI_GOTOPOS, 0UL);
    emit textChanged();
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
}

QMenu* TMemo::ContextMenu() {
    QMenu* menu = createStandardContextMenu();
    // An editable pane's menu starts with Undo and Redo, enabled from the shown document's own
    // history only.
    if (menu && !isReadOnly() && menu->actions().size() >= 2) {
        menu->actions()[0]->setEnabled(isUndoAvailable() || CanSwapBack());
        menu->actions()[1]->setEnabled(isRedoAvailable() || CanSwapForward());
    }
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
}

bool TMemo::event(QEvent* e) {
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        const bool ctrl = k->modifiers() & Qt::ControlModifier;
        const bool undoKey = k->matches(QKeySequence::Undo) ||
                             (k->key() == Qt::Key_Backspace && k->modifiers() == Qt::AltModifier);
        if (undoKey && CanSwapBack()) {
            undo();
            return true;
        }
        // Ctrl+Y and Ctrl+Shift+Z redo on every platform (the editor knows only the first).
        const bool redoKey =
            k->matches(QKeySequence::Redo) ||
            (k->key() == Qt::Key_Y && k->modifiers() == Qt::ControlModifier) ||
            (k->key() == Qt::Key_Z && k->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier));
        if (redoKey) {
            redo();
            return true;
        }
        if (!ctrl && (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab)) {
            const bool forward = k->key() == Qt::Key_Tab && !(k->modifiers() & Qt::ShiftModifier);
            QWidget::focusNextPrevChild(forward);
            return true;
        }
    }
    return QsciScintilla::event(e);
}

void TMemo::dragEnterEvent(QDragEnterEvent* e) {
    if (!DroppedLocalFile(e->mimeData()).isEmpty()) {
        e->acceptProposedAction();
        return;
    }
    QsciScintilla::dragEnterEvent(e);
}

void TMemo::dragMoveEvent(QDragMoveEvent* e) {
    if (!DroppedLocalFile(e->mimeData()).isEmpty()) {
        e->acceptProposedAction();
        return;
    }
    QsciScintilla::dragMoveEvent(e);
}

void TMemo::dropEvent(QDropEvent* e) {
    const QString file = DroppedLocalFile(e->mimeData());
    if (!file.isEmpty()) {
        e->acceptProposedAction();
        emit fileDropped(file);
        return;
    }
    QsciScintilla::dropEvent(e);
}
