// A text shown by the file view: its pass, its save, its undo history and its label.
#include "app/FileViewDocument.h"

#include "app/TaskRunner.h"
#include "base/Exceptions.h"
#include "filter/FilterPass.h"
#include "textfile/memory/TextFile.h"
#include "textfile/source/FileWatch.h"
#include "widgets/FileView.h"

#include <QSocketNotifier>
#include <memory>
#include <span>
#include <sys/stat.h>

namespace {

// A size as the file view's label gives it.
QString SizeText(std::uint64_t bytes) {
    const char* const units[] = {"bytes", "KB", "MB", "GB", "TB"};
    double value = double(bytes);
    int unit = 0;
    while (value >= 1000 && unit < 4) {
        value /= 1000;
        ++unit;
    }
    return unit == 0 ? QString("%1 bytes").arg(bytes)
                     : QString("%1 %2").arg(value, 0, 'f', 2).arg(units[unit]);
}

} // namespace

TFileViewDocument::TFileViewDocument(TFileView* view, culvane::ShownFile loaded, std::string target,
                                     culvane::UndoBudget stagedUndo, LabelChanged labelChanged)
    : view_(view), shownTarget_(std::move(target)), stagedUndo_(stagedUndo),
      labelChanged_(std::move(labelChanged)) {
    shown_.push_back(std::move(loaded));
    watch_.setInterval(1000);
    QObject::connect(&watch_, &QTimer::timeout, &watch_, [this] { CheckShownFile(); });
    // Notices come with every write: one look takes those of the next few milliseconds.
    lookSoon_.setSingleShot(true);
    lookSoon_.setInterval(kNoticeBatchMs);
    QObject::connect(&lookSoon_, &QTimer::timeout, &watch_, [this] { CheckShownFile(); });
    QObject::connect(view_, &TFileView::followingChanged, &watch_, [this] { CheckShownFile(); });
}

TFileViewDocument::~TFileViewDocument() = default;

void TFileViewDocument::Show() {
    ShowCurrent();
    WatchLoadedFile();
    watch_.start();
}

void TFileViewDocument::WatchLoadedFile() {
    const std::string& path = shown_.front().path;
    if (path.empty() || fileWatch_) return;
    fileWatch_ = std::make_unique<culvane::FileWatch>(path);
    if (fileWatch_->Notifies()) {
        notices_ = std::make_unique<QSocketNotifier>(fileWatch_->Fd(), QSocketNotifier::Read);
        QObject::connect(notices_.get(), &QSocketNotifier::activated, &watch_, [this] {
            if (fileWatch_->Drain() && !lookSoon_.isActive()) lookSoon_.start();
        });
    }
    watch_.setInterval(static_cast<int>(fileWatch_->LookInterval().count()));
}

void TFileViewDocument::Leave() {
    watch_.stop();
    lookSoon_.stop();
    notices_.reset();
    fileWatch_.reset();
    view_->SetSource(nullptr);
    viewLabel_.clear();
    labelChanged_(viewLabel_);
}

void TFileViewDocument::ShowStaging() {
    view_->SetSource(shown_.front().lines);
    view_->SetUndoRedo(false, false);
}

void TFileViewDocument::Staging(std::optional<int> percent) {
    culvane::ShownFile& loaded = shown_.front();
    loaded.size = loaded.lines->Size();
    QString label =
        "Read-only view: " + SizeText(loaded.size) + " so far - still being decompressed";
    if (percent) label += QString(" (%1%)").arg(*percent);
    if (label == viewLabel_) return;
    viewLabel_ = label;
    labelChanged_(label);
}

void TFileViewDocument::Staged(culvane::ShownFile staged) {
    shown_.front() = std::move(staged);
    viewLabel_.clear();
    CheckShownFile();
    watch_.start();
}

culvane::LineBuffer TFileViewDocument::Text() const {
    culvane::LineBuffer copy;
    // Read as a load reads it, through the descriptor: a result of a pass has no name.
    culvane::LoadFromFile(copy, "/proc/self/fd/" + std::to_string(shown_[at_].lines->Descriptor()));
    return copy;
}

TDocumentTask<std::int64_t> TFileViewDocument::Filter(const culvane::SearchOptions& options) {
    const culvane::ShownFile shown = shown_[at_];
    auto pass = std::make_shared<culvane::ShownPass>();
    const std::vector<std::string> places = culvane::ShownResultPlaces(shownTarget_);
    return {shown.size,
            [shown, pass, options, places](const culvane::PaneStep& step) {
                *pass = culvane::FilterShownFile(shown, options, places, step);
            },
            [this, pass] {
                if (pass->result) {
                    // A new text drops what redo could bring back, as an edit in the pane does.
                    shown_.resize(at_ + 1);
                    shown_.push_back(std::move(*pass->result));
                    ++at_;
                    TrimStaged();
                    ShowCurrent();
                }
                return pass->count;
            }};
}

TDocumentTask<void> TFileViewDocument::Save(const std::string& target) {
    const culvane::ShownFile shown = shown_[at_];
    return {shown.size, [target, shown](const culvane::PaneStep& step) {
                culvane::SaveShownFile(target, shown, step);
            }};
}

void TFileViewDocument::Undo() {
    if (at_ == 0) return;
    --at_;
    ShowCurrent();
}

void TFileViewDocument::Redo() {
    if (at_ + 1 >= shown_.size()) return;
    ++at_;
    ShowCurrent();
}

void TFileViewDocument::ShowCurrent() {
    view_->SetSource(shown_[at_].lines);
    view_->SetUndoRedo(at_ > 0, at_ + 1 < shown_.size());
    viewLabel_.clear();
    CheckShownFile();
}

bool TFileViewDocument::FollowGrowth() {
    culvane::ShownFile& loaded = shown_.front();
    // An index still being built takes the new bytes at a later look.
    if (!loaded.lines->OpenEnd()) return !loaded.lines->Changed();
    try {
        loaded = culvane::AsItStands(loaded);
    } catch (const culvane::EReadError&) {
        return false;
    }
    loaded.lines->Grow(loaded.size);
    view_->SourceGrew();
    qCDebug(lcTask).noquote() << "task: view grew to" << loaded.size;
    return true;
}

bool TFileViewDocument::ShowRotated() {
    try {
        shown_.front() = culvane::OpenShownFile(shown_.front().path);
    } catch (const std::exception&) {
        return false; // what the path names now cannot be shown: the old text stays
    }
    if (fileWatch_) fileWatch_->Rewatch();
    view_->SetSource(shown_.front().lines);
    view_->FollowEnd();
    rotated_ = true;
    return true;
}

void TFileViewDocument::CheckShownFile() {
    using State = culvane::ShownFileState;
    lookSoon_.stop();
    // The view tells of its following while this look shows a rotated file: this look says it.
    if (checking_) return;
    checking_ = true;
    const struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{checking_};
    const culvane::ShownFile& loaded = shown_.front();
    const bool loadedShown = at_ == 0 && !loaded.path.empty();
    State state = culvane::StateOf(shown_[at_]);
    if (loadedShown) {
        const bool follows = view_->Following();
        if (state == State::Grown && !FollowGrowth())
            state = State::Changed;
        else if ((state == State::Replaced || state == State::Truncated) && follows &&
                 ShowRotated())
            state = State::Unchanged;
    }
    const bool follows = loadedShown && view_->Following();
    if (!follows) rotated_ = false;
    const culvane::ShownFile& shown = shown_[at_];
    QString label = "Read-only view: " + SizeText(shown.size);
    switch (state) {
    case State::Unchanged:
    case State::Grown:
        if (follows) label += " - following";
        if (rotated_) label += " - the file was rotated: the new one is shown from its start";
        break;
    case State::Changed:
        label += " - the file has changed on disk: load it again to go on";
        break;
    case State::Shrunk:
        label += " - the file shrank on disk: load it again (click here, or Enter in the path "
                 "box) to go on";
        break;
    case State::Truncated:
        // Emptied, or emptied and written again from its start: a copy-and-truncate rotation.
        label += " - the file was cut on disk, to be written from its start: load it again "
                 "(click here, or Enter in the path box) to show its new text";
        break;
    case State::Replaced:
        label += " - the file was replaced on disk: load it again (click here, or Enter in the "
                 "path box) to show the new one";
        break;
    case State::ReplacedByFolder:
        label += " - a folder has taken the file's place on disk";
        break;
    case State::ReplacedBySpecial:
        label += " - a FIFO or a device has taken the file's place on disk";
        break;
    case State::Removed:
        label += " - the file was removed from disk";
        break;
    case State::Unreadable:
        label += " - the file may no longer be read: its rights changed";
        break;
    }
    // A result of START over a file that grew: what the file took on since.
    struct stat now {};
    if (shown.Staged() && !loaded.path.empty() && ::fstat(loaded.lines->Descriptor(), &now) == 0 &&
        static_cast<std::uint64_t>(now.st_size) > shown.fromBytes)
        label += " - " + SizeText(static_cast<std::uint64_t>(now.st_size) - shown.fromBytes) +
                 " arrived in the file since START";
    if (label == viewLabel_) return;
    if (!viewLabel_.isEmpty() && !culvane::ReadableAsShown(state)) view_->Refresh();
    viewLabel_ = label;
    labelChanged_(label);
}

void TFileViewDocument::TrimStaged() {
    const culvane::ShownFile& current = shown_[at_];
    // Only staged results count and go: the loaded file (shown_[0]) costs no disk, and letting
    // it go would free none, so undo always reaches it. The text the last pass replaced
    // (shown_[at_ - 1]) always stays, so one undo after START always works.
    const std::size_t oldest = shown_.front().Staged() ? 0 : 1;
    const std::size_t drop = culvane::UndoBudget::OldestToLetGo(
        std::span<const culvane::ShownFile>(shown_).subspan(oldest, at_ - oldest),
        [](const culvane::ShownFile& kept) { return kept.size; },
        stagedUndo_.Bytes(current.size, current.lines->Descriptor()));
    const auto first = shown_.begin() + static_cast<std::ptrdiff_t>(oldest);
    shown_.erase(first, first + static_cast<std::ptrdiff_t>(drop));
    at_ -= drop;
}
