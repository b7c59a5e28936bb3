// TFileViewDocument: a text too large for the editor pane (or with a line too long for it),
// shown read-only by the file view from the file itself (culvane::ShownFile). START runs the
// streaming filter from the file shown into a staged result, which the view then shows; undo and
// redo step through the texts so kept: the loaded file, then the results of passes, as far as
// the undo budget keeps them on disk (the loaded file takes no room there and always stays). It
// looks at the loaded file whenever its watch (culvane::FileWatch) says it may have changed, and
// at the file shown now and then: its label says the text is read-only, its size, and how the
// file stands on disk.
//
// A loaded file that grows is followed: the bytes appended (those before unchanged, as StateOf
// tells) are indexed and shown, and while the view follows its end (TFileView::Following) the
// label says "following". A file rotated under a view that follows it (renamed away and made
// anew, or cut in place) is shown anew from its start, and the label says it was rotated;
// under a view that does not follow, the label says what happened, and a load (Enter in the path
// box) shows the new file. A result of START shown says how many bytes the loaded file took on
// since the bytes it was filtered from.
#pragma once

#include "app/Document.h"
#include "base/UndoBudget.h"
#include "textfile/view/ShownFile.h"

#include <QString>
#include <QTimer>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QSocketNotifier;
class TFileView;
namespace culvane {
class FileWatch;
}

class TFileViewDocument : public TDocument {
public:
    // Told each new text of the label (empty: none).
    using LabelChanged = std::function<void(const QString& label)>;

    // loaded: the text as loaded, shown by view; target: where a save of it goes, beside
    // which the results of passes are staged; stagedUndo: the disk those results kept for undo
    // may take. Shows nothing yet.
    TFileViewDocument(TFileView* view, culvane::ShownFile loaded, std::string target,
                      culvane::UndoBudget stagedUndo, LabelChanged labelChanged);
    TFileViewDocument(const TFileViewDocument&) = delete;
    TFileViewDocument& operator=(const TFileViewDocument&) = delete;

    // Shows the text in the view, tells the label, and begins to look at the file now and then.
    void Show();
    // The view shows nothing more, the file is no longer looked at, and the label is empty.
    void Leave();

    // For a text still being staged (a compressed file's, decompressed), in place of Show: the
    // view shows its lines as far as they are indexed, with no undo or redo, and the file is
    // not looked at (it is ours, and grows). Staging then says how far the staging got
    // (percent, when known) in the label, and Staged hands over the text as staged, whose end
    // is fixed: from then on it is the loaded text, as Show would have shown it.
    void ShowStaging();
    void Staging(std::optional<int> percent);
    void Staged(culvane::ShownFile staged);
    // Whether the loaded text is read through lines.
    bool Shows(const culvane::FileLines& lines) const {
        return shown_.front().lines.get() == &lines;
    }
    // The user's file the loaded text shows; empty for a decompressed text.
    const std::string& LoadedPath() const { return shown_.front().path; }
    // The size of the loaded text as shown (grown as the file grows).
    std::uint64_t LoadedSize() const { return shown_.front().size; }

    // The text shown now: the loaded one, or the result of a pass.
    const culvane::ShownFile& ShownNow() const { return shown_[at_]; }

    culvane::LineBuffer Text() const override;
    TDocumentTask<std::int64_t> Filter(const culvane::SearchOptions& options) override;
    TDocumentTask<void> Save(const std::string& target) override;
    void Undo() override;
    void Redo() override;

    ~TFileViewDocument() override;

private:
    // Shows shown_[at_] in the view and says what undo and redo can do.
    void ShowCurrent();
    // Looks at the file shown: follows the loaded file's growth and rotation, and tells the
    // label how the file stands.
    void CheckShownFile();
    // The loaded file grew: its new bytes are shown once its index can take them (else at a
    // later look). False when it turned out to be changed meanwhile.
    bool FollowGrowth();
    // The loaded file was rotated under a view that follows it: the file at its path now is
    // shown from its start, followed. False when it cannot be opened (the old text stays).
    bool ShowRotated();
    // Watches the loaded file's path for changes, when it has one.
    void WatchLoadedFile();
    // Lets the oldest staged results go while they hold more than their budget allows.
    void TrimStaged();

    TFileView* view_;
    // The texts: the loaded file, then the results of passes; at_ is the one shown, those
    // before it are what undo brings back, those after it what redo does.
    std::vector<culvane::ShownFile> shown_;
    std::size_t at_ = 0;
    const std::string shownTarget_; // where a save of the loaded file goes, for staging results
    QTimer watch_;                  // looks at the shown file now and then
    QTimer lookSoon_;               // a look soon after the watch's notices
    static constexpr int kNoticeBatchMs = 20;
    std::unique_ptr<culvane::FileWatch> fileWatch_; // of the loaded file's path
    std::unique_ptr<QSocketNotifier> notices_;      // its notices, where they come
    bool rotated_ = false;  // the file followed was rotated: the label says so while it follows
    bool checking_ = false; // within CheckShownFile
    QString viewLabel_;
    const culvane::UndoBudget stagedUndo_;
    const LabelChanged labelChanged_;
};
