// TMemo: the editor pane. A plain-text editor without styling or wrapping whose whole text is
// moved in and out as bytes in one piece, or replaced by a document built elsewhere (a load or
// a pass on a worker thread). Tab and Shift+Tab move the focus instead of inserting a tab; a
// file dropped onto it is reported instead of being inserted as text.
//
// No caret move, paint, edit or undo costs time that grows with the text. The editor library's
// own accessibility counts characters from the text's start on each of them, screen reader or
// not, so the pane has an accessible of its own (TMemoAccessible) and asks the editor for no
// notification after an insertion or a deletion (on which the library's counts). The pane then
// sends textChanged itself, once per insertion or deletion, as soon as the input event or method
// that made the edit is over (an edit made through messages from elsewhere: at the next turn of
// the event loop, or at EditsDone). While a screen reader is active it also sends the text, caret
// and selection events of Qt's text widgets; otherwise it computes none of them. An event whose
// offset is not known yet (the offset index is still being made) is not sent; once the index is
// complete the pane tells that its accessible is no longer busy, and where the caret is.
#pragma once

#include "base/UndoBudget.h"
#include "widgets/MemoAccessible.h"
#include "widgets/PaneDocument.h"

#include <Qsci/qsciscintilla.h>

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QMenu;
class TPaneOffsets;

class TMemo : public QsciScintilla, public TAccessiblePane {
    Q_OBJECT
public:
    // undoMemory bounds the documents kept for undo (ShowDocument), against the memory they
    // hold.
    explicit TMemo(QWidget* parent = nullptr,
                   culvane::UndoBudget undoMemory = culvane::UndoBudget::OfMemory());
    ~TMemo() override;

    // Replaces the whole text. As one undo step, or, with clearHistory, forgetting all history.
    void SetBytes(std::string_view bytes, bool clearHistory);
    // The pane's whole text in place: valid while the text is neither changed nor replaced
    // (keep the pane read-only meanwhile).
    std::string_view View() const;

    // A loader for a new document of the pane's kind, with room for sizeHint bytes made up
    // front. Callable from a worker thread: making the room for a gigabyte takes about a
    // second, and the message only makes a new document, touching nothing of the pane's.
    std::unique_ptr<TPaneLoader> NewLoader(std::size_t sizeHint) const;
    // Shows doc (a finished loader's document; the pane takes its reference) with no history of
    // its own. With keepPrevious an undo at the start of its history brings the document shown
    // before back, with that one's history, and so on back through the documents kept so, as far
    // as the undo budget keeps them; otherwise those documents are let go.
    void ShowDocument(void* doc, bool keepPrevious);
    // Undo, reaching back through the documents that ShowDocument kept, the last one first;
    // redo goes forward again through those an undo left, until the text is edited.
    void undo() override;
    void redo() override;
    // The pane's context menu, its Undo and Redo counting the documents kept.
    QMenu* ContextMenu();
    // Sends what the edits made since the last call owe: textChanged (and linesChanged) and,
    // while a screen reader is active, the text, caret and selection events. For callers that
    // edit through messages; the pane's own input and methods call it themselves.
    void EditsDone() override;
    // The UTF-16 offsets a screen reader counts in, for the shown document; made only once asked
    // for.
    TPaneOffsets& Offsets() const override { return *offsets_; }
    // Lines marked by a tint of their background (TLineMarks): marker tells whether a line is
    // marked, asked for the lines on screen as they are painted; empty: none is. Repaints.
    using LineMarker = std::function<bool(long line)>;
    void SetLineMarker(LineMarker marker);
    bool LineMarked(long line) const override;

signals:
    void fileDropped(const QString& localPath);
    // The shown bytes are about to change (an edit, its undo or redo) or go (another document
    // shown in their place: a pass's result, an undo or redo of one, a loaded text): what reads
    // them in place (View) stops first.
    void bytesChanging();

protected:
    bool event(QEvent* e) override;
    bool viewportEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    void ApplyDocumentSettings();
    void DropPrevious();
    void DropNext();
    bool CanSwapBack() const;
    bool CanSwapForward() const;
    // Shows doc, one of the documents kept, in place of the shown one, which it gives back.
    void* SwapIn(void* doc);
    // The memory the shown document holds: its text and its line index.
    std::uint64_t ShownBytes() const;
    // Lets the oldest kept documents go while they hold more than the budget allows.
    void TrimPrevious();
    void Modified(int position, int modificationType, const char* text, int length);
    // Accessibility, only while a screen reader is active.
    void NoteTextEvent(bool insertion, long position, long length);
    void CompleteInsertion();
    void UpdateAccessibleCaret();
    void OffsetsReady();
    // What an input method is given as the text around the caret: [from, to) in bytes.
    std::pair<long, long> InputContext() const;

    void* document_ = nullptr; // the shown document; one reference is ours
    // The documents undo brings back, the next one last; one reference to each is ours.
    // staleRedo: the document's own redo steps were pending when it was replaced, so they lie
    // behind the replacement and redo skips them.
    struct Kept {
        void* doc;
        bool staleRedo;
        std::uint64_t bytes; // ShownBytes() when it was shown last
    };
    std::vector<Kept> previous_;
    // The documents redo brings back (left by undo), the next one last; references as above.
    std::vector<Kept> next_;
    std::unique_ptr<TPaneOffsets> offsets_;
    culvane::UndoBudget undoMemory_;
    bool staleRedo_ = false; // the shown document's, as in Kept

    // Insertions and deletions not yet announced by EditsDone, and the line count before them.
    int editsPending_ = 0;
    bool editsDoneQueued_ = false;
    long linesBefore_ = 0;
    // The text events owed to a screen reader, in order. An insertion's offset is taken before
    // it is made, its text once it is made (open: not yet).
    struct TextEvent {
        bool insertion;
        int offset;
        long position;
        long length;
        QString text;
    };
    std::vector<TextEvent> textEvents_;
    bool insertionOpen_ = false;
    // The caret and selection last told to a screen reader, as byte positions (-1: none yet).
    long caretTold_ = -1;
    long anchorTold_ = -1;
    LineMarker marker_;
};
