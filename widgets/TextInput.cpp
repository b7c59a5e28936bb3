// Undo and redo keys and dropped files, for the pane, the view and the window.
#include "widgets/TextInput.h"

#include <QDropEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMimeData>
#include <QUrl>

QString DroppedLocalFile(const QMimeData* mime) {
    // Missing data or data without URLs gives the same empty text as URLs that are all remote.
    if (!mime || !mime->hasUrls()) return {};
    // Remote URLs are skipped, not taken as failure: a web link followed by a local file gives the
    // file.
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile()) return url.toLocalFile();
    return {};
}

QString AcceptFileDrop(QDropEvent* e) {
    QString file = DroppedLocalFile(e->mimeData());
    if (!file.isEmpty()) e->acceptProposedAction();
    return file;
}

bool IsUndoKey(const QKeyEvent* k) {
    return k->matches(QKeySequence::Undo) ||
           (k->key() == Qt::Key_Backspace && k->modifiers() == Qt::AltModifier);
}

bool IsRedoKey(const QKeyEvent* k) {
    // The modifiers are compared whole, so Ctrl+Alt+Y does not pass the second test.
    return k->matches(QKeySequence::Redo) ||
           (k->key() == Qt::Key_Y && k->modifiers() == Qt::ControlModifier) ||
           (k->key() == Qt::Key_Z && k->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier));
}
