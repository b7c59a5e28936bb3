// What the editor pane (TMemo), the file view (TFileView) and the window take from the user
// alike: the undo and redo keys, and a file dropped on them.
#pragma once

#include <QString>

class QDropEvent;
class QKeyEvent;
class QMimeData;

// The first local file named by dragged data, or an empty text.
QString DroppedLocalFile(const QMimeData* mime);
// A drag entering or moving, or a drop, that names a local file: accepts its proposed action
// and gives the file. Any other is left as it is, and gives an empty text.
QString AcceptFileDrop(QDropEvent* e);

// The undo keys: the platform's (Ctrl+Z) and Alt+Backspace.
bool IsUndoKey(const QKeyEvent* k);
// The redo keys: the platform's, and Ctrl+Y and Ctrl+Shift+Z on every platform.
bool IsRedoKey(const QKeyEvent* k);
