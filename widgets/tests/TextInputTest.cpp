// The undo and redo keys and the dropped file, as the pane, the view and the window take them.
#include "widgets/TextInput.h"

#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>
#include <QtTest>

// Runs tables of key presses and drags through the free functions IsUndoKey, IsRedoKey,
// DroppedLocalFile and AcceptFileDrop, with events built by hand and no widget. Each row is
// checked on its own and shares no state with the others. A failing check returns from its test
// function, so the rows after it are not run.
class TextInputTest : public QObject {
    Q_OBJECT

private slots:
    void undoAndRedoKeys() {
        const struct {
            const char* name;
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
            bool undo, redo;
        } cases[] = {
            {"Ctrl+Z", Qt::Key_Z, Qt::ControlModifier, true, false},
            {"Alt+Backspace", Qt::Key_Backspace, Qt::AltModifier, true, false},
            {"Ctrl+Y", Qt::Key_Y, Qt::ControlModifier, false, true},
            {"Ctrl+Shift+Z", Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, false, true},
            {"Z", Qt::Key_Z, Qt::NoModifier, false, false},
            {"Backspace", Qt::Key_Backspace, Qt::NoModifier, false, false},
            {"Ctrl+Alt+Y", Qt::Key_Y, Qt::ControlModifier | Qt::AltModifier, false, false},
        };
        for (const auto& c : cases) {
            const QKeyEvent k(QEvent::KeyPress, c.key, c.modifiers);
            // Both predicates are asked about every row, so Ctrl+Shift+Z must count as redo and
            // also not as undo, though it contains Ctrl+Z.
            QVERIFY2(IsUndoKey(&k) == c.undo, c.name);
            QVERIFY2(IsRedoKey(&k) == c.redo, c.name);
        }
    }

    // The first local file of the dragged URLs is taken; a drag of none is left to others.
    void aDropIsTakenWhenItNamesALocalFile() {
        const struct {
            const char* name;
            QList<QUrl> urls;
            QString file;
        } cases[] = {
            {"one file", {QUrl::fromLocalFile("/tmp/a b.txt")}, "/tmp/a b.txt"},
            {"the first local one",
             {QUrl("https://example.org/x"), QUrl::fromLocalFile("/tmp/c"),
              QUrl::fromLocalFile("/tmp/d")},
             "/tmp/c"},
            {"no local file", {QUrl("https://example.org/x")}, ""},
            {"no URL", {}, ""},
        };
        for (const auto& c : cases) {
            QMimeData mime;
            // The row without URLs still carries text, so it stands for an ordinary text drag.
            if (c.urls.isEmpty())
                mime.setText("text");
            else
                mime.setUrls(c.urls);
            QCOMPARE(DroppedLocalFile(&mime), c.file);
            for (QEvent::Type type : {QEvent::DragEnter, QEvent::DragMove, QEvent::Drop}) {
                QDropEvent e(QPointF(1, 1), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton,
                             Qt::NoModifier, type);
                // Starting from an ignored event with no action means that acceptance and
                // CopyAction below can only come from AcceptFileDrop, and that a refused drag must
                // keep both as they were.
                e.setDropAction(Qt::IgnoreAction);
                e.ignore();
                QCOMPARE(AcceptFileDrop(&e), c.file);
                QVERIFY2(e.isAccepted() == !c.file.isEmpty(), c.name);
                // The source offers a move too, but copy must be chosen: after a move a source may
                // delete its original.
                QCOMPARE(e.dropAction(), c.file.isEmpty() ? Qt::IgnoreAction : Qt::CopyAction);
            }
        }
        QCOMPARE(DroppedLocalFile(nullptr), QString());
    }
};

QTEST_MAIN(TextInputTest)
#include "TextInputTest.moc"
