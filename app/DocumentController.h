// TDocumentController: the life of the window's document, of one of two kinds (TDocument). A
// text loaded into the editor pane is the pane's own text (TPaneTextDocument). A text that would
// cost the pane the file-view threshold or more, or one with a line longer than the pane lays out
// quickly (culvane::PaneRoute), is shown read-only from the file itself by the file view
// (TFileViewDocument). A compressed file is decompressed into a staged text first and routed
// from there, so what it unpacks to never costs memory; once what is staged is past the pane,
// the view shows it while it grows, and the load goes on. Loads, passes (START) and saves of large
// texts run on a worker thread (TTaskRunner) while the window stays live: a load builds a new
// pane document that is swapped in when it is complete, or ends in the file view; a pass and a
// save are the document's own tasks. One task runs at a time, and the state says which; what
// may be used in each state is said once, below.
#pragma once

#include "app/FileViewDocument.h"
#include "app/PaneTextDocument.h"
#include "app/TaskRunner.h"
#include "base/UndoBudget.h"
#include "filter/LineBuffer.h"
#include "textfile/view/ShownFile.h"

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include <cstdint>

class QAction;
class QProgressBar;
class TFileView;
class TMemo;

namespace culvane {
struct SearchOptions;
}

// What the document is busy with.
enum class DocumentState { Idle, Loading, Filtering, Saving };

// While a task runs, the controls whose use would conflict with it do nothing: the pane is
// read-only (a pass and a save read its bytes in place; a load replaces it), START and SAVE
// wait, and during START and SAVE the path box waits too; Escape stops a load.
inline bool PaneEditable(DocumentState state) {
    return state == DocumentState::Idle;
}
inline bool ActionsWait(DocumentState state) {
    return state != DocumentState::Idle;
}
inline bool PathBoxWaits(DocumentState state) {
    return state == DocumentState::Filtering || state == DocumentState::Saving;
}
inline bool LoadStoppable(DocumentState state) {
    return state == DocumentState::Loading;
}

class TDocumentController : public QObject {
    Q_OBJECT
public:
    // Texts of at most this many bytes are loaded, filtered and saved on the GUI thread: that
    // takes milliseconds, and a failure then ends the call that started it.
    static constexpr std::uint64_t kInlineTaskBytes = std::uint64_t(1) << 20;

    // A text with a line longer than this many bytes goes to the file view (PaneRoute).
    static constexpr std::size_t kPaneLineLimit = culvane::kPaneLineLimit;

    // pane holds a loaded document and view shows a file's; progress shows a long task's
    // progress; all belong to the window. stagedUndo bounds the disk that the file view's
    // results of passes kept for undo may take. Tests lower inlineTaskBytes to run small texts
    // on the worker, and pieceBytes to have the pane's tasks take many steps.
    TDocumentController(TMemo* pane, TFileView* view, QProgressBar* progress,
                        std::uint64_t inlineTaskBytes, QObject* parent,
                        culvane::UndoBudget stagedUndo = culvane::UndoBudget::OfFreeDisk(),
                        std::size_t pieceBytes = culvane::kPanePieceBytes);

    // Texts that would cost the pane at least this many bytes (PaneRoute) are shown by the
    // file view; 0: none.
    void SetFileViewThreshold(std::uint64_t bytes) { fileViewThreshold_ = bytes; }
    // Whether the document is shown by the file view.
    bool ShownFromFile() const { return viewDocument_ != nullptr; }
    // Whether the pane's text travels in the lossless units form (a UTF-16 text).
    bool PaneUnitsMode() const { return paneDocument_.UnitsMode(); }
    // The text the file view shows now; null while the pane shows the document.
    const culvane::ShownFile* ShownFileNow() const {
        return viewDocument_ ? &viewDocument_->ShownNow() : nullptr;
    }
    // Undo and redo of the document shown, as far as its history goes; nothing while a task
    // runs. The file view asks for them; the pane's keys reach the pane's history themselves.
    void Undo();
    void Redo();

    DocumentState State() const { return state_; }
    // Whether a load, START or SAVE is running on the worker thread.
    bool TaskRunning() const;
    // The document as it is shown now (a copy, for checks).
    culvane::LineBuffer Document() const;

    // Each does nothing in a state where it waits. A path text is as the user typed it. A task's
    // failure is raised by the call itself when the task runs on the GUI thread; one on the
    // worker is reported by the application object when it ends. Either way the state is Idle
    // again first, and a failed load leaves the pane empty.
    // Loads the file the path names in place of the pane's text, stopping a load still running;
    // a path that names no file is reported as "Invalid path!".
    void Load(const QString& path);
    // Runs a pass over the document's text with the options.
    void Filter(const culvane::SearchOptions& options);
    // Writes the document's text to the path's name with ".txt" appended.
    void Save(const QString& path);
    // Stops a running load: the pane stays empty, as after a failed one, and nothing is reported.
    void StopLoad();
    // Stops any task and waits for its thread (a stopped save leaves its target untouched).
    void Stop();
    // The pane's text, as loaded from a plain file and untouched since (no edit, no START: they
    // would be lost), is shown read-only from the file by the file view instead, which follows
    // it as it grows; nothing otherwise. The threshold stays as it is.
    void ShowPaneTextFromFile();
    // The file the view shows, under the threshold, is loaded again by the threshold's rules,
    // which take it into the editor pane (a text with a line too long for the pane stays in the
    // view); nothing otherwise. The threshold stays as it is.
    void OpenViewFileInEditor();

signals:
    void stateChanged(DocumentState state);
    // A text for the status line.
    void statusReported(const QString& text);
    // A load's document is shown.
    void fileLoaded();
    // A pass has ended; its document is shown if it changed the text.
    void filterDone();
    // The document's kind changed: shown by the file view (fromFile) or by the pane.
    void kindChanged(bool fromFile);
    // What the file view's label says: that the text is read-only, its size, and whether its
    // file changed on disk; empty while the pane shows the document.
    void viewLabelChanged(const QString& text);

private:
    // Enters state and runs work as its task, on the worker thread for a text of more than
    // inlineTaskBytes; back in Idle, raises the work's failure or runs finished.
    void Run(DocumentState state, const char* name, std::uint64_t bytes,
             const TTaskRunner::Work& work, const std::function<void()>& finished);
    void SetState(DocumentState state);
    // Whether the two context-menu entries above may be used now.
    void UpdateKindSwitches();
    // The document shown: the file view's, or else the pane's.
    TDocument& Current();
    const TDocument& Current() const;
    // Shows the file at path in the file view, in place of any document, or its text when given
    // opened already (decompressed, or opened before the pane was left); raises what opening it
    // raises, leaving the pane empty.
    void ShowFile(const std::string& path,
                  std::optional<culvane::ShownFile> decompressed = std::nullopt);
    // Back to the pane: the file view's document is let go, with its texts and staged results.
    void LeaveFileView();
    // While a compressed file's text is decompressed: shows it in the file view once it is past
    // the pane, and grows it to what is staged.
    void ShowGrowing();
    // Lets go of a text shown while it was decompressed, when its load stops or fails: the
    // view then shows nothing, as after a stopped load.
    void DropGrowing();

    TMemo* pane_;
    TTaskRunner* tasks_;
    const std::uint64_t inlineTaskBytes_;
    DocumentState state_ = DocumentState::Idle;
    // The pane always holds a text: the document's, or an empty one while the view shows it.
    TPaneTextDocument paneDocument_;

    TFileView* view_;
    std::uint64_t fileViewThreshold_ = 0;
    std::unique_ptr<TFileViewDocument> viewDocument_; // while the view shows the document
    const culvane::UndoBudget stagedUndo_;
    const std::size_t pieceBytes_; // of the pane's loads, passes and saves
    // The compressed file's text the running load decompresses, and the timer that shows it.
    std::shared_ptr<culvane::DecompressionShown> growing_;
    std::string growingTarget_; // where a save of it will go
    QTimer* grow_;
    // The plain file the pane's text was loaded from, while no START changed it (empty: none,
    // or a compressed one).
    std::string paneFile_;
    QAction* showFromFile_; // the pane's context-menu entry: ShowPaneTextFromFile
    QAction* openInEditor_; // the view's: OpenViewFileInEditor
};
