// A text shown by the file view: its pass, its save, its undo history and its label.
#include "app/FileViewDocument.h"

#include "filter/FilterPass.h"
#include "textfile/memory/TextFile.h"
#include "widgets/FileView.h"

#include <memory>
#include <span>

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
}

void TFileViewDocument::Show() {
    ShowCurrent();
    watch_.start();
}

void TFileViewDocument::Leave() {
    watch_.stop();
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

void TFileViewDocument::CheckShownFile() {
    const culvane::ShownFile& shown = shown_[at_];
    QString label = "Read-only view: " + SizeText(shown.size);
    switch (culvane::StateOf(shown)) {
    case culvane::ShownFileState::Unchanged:
        break;
    case culvane::ShownFileState::Changed:
        label += " - the file has changed on disk: load it again to go on";
        break;
    case culvane::ShownFileState::Replaced:
        label += " - the file was replaced on disk: load it again to go on";
        break;
    case culvane::ShownFileState::Removed:
        label += " - the file was removed from disk";
        break;
    }
    if (label == viewLabel_) return;
    if (!viewLabel_.isEmpty()) view_->Refresh();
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
