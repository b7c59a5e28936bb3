// Editor pane set-up and whole-text transfer.
#include "Memo.h"

#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>

QString DroppedLocalFile(const QMimeData* mime) {
    if (!mime || !mime->hasUrls()) return {};
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile()) return url.toLocalFile();
    return {};
}

TMemo::TMemo(QWidget* parent) : QsciScintilla(parent) {
    // A document made for large texts and without styling keeps gigabyte files cheap.
    document_ = reinterpret_cast<void*>(SendScintilla(
        SCI_CREATEDOCUMENT, 0UL, long(SC_DOCUMENTOPTION_TEXT_LARGE | SC_DOCUMENTOPTION_STYLES_NONE)));
    SendScintilla(SCI_SETDOCPOINTER, 0UL, document_);
    setUtf8(true);
    setEolMode(QsciScintilla::EolWindows);
    setWrapMode(QsciScintilla::WrapNone);
    SendScintilla(SCI_SETHSCROLLBAR, 0UL);
    SendScintilla(SCI_SETLINEENDTYPESALLOWED, 0UL); // only CR LF, CR and LF end lines
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMarginWidth(0, 0);
    setMarginWidth(1, 0);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
}

TMemo::~TMemo() {
    if (document_) SendScintilla(SCI_RELEASEDOCUMENT, 0UL, document_);
}

std::string TMemo::Bytes() const {
    const auto length = static_cast<std::size_t>(SendScintilla(SCI_GETLENGTH));
    const char* data = reinterpret_cast<const char*>(SendScintilla(SCI_GETCHARACTERPOINTER));
    return length ? std::string(data, length) : std::string();
}

void TMemo::SetBytes(std::string_view bytes, bool clearHistory) {
    if (clearHistory) SendScintilla(SCI_SETUNDOCOLLECTION, 0UL);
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
