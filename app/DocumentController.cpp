// The document's tasks (load, START, SAVE), its state and the rules of what waits meanwhile.
#include "app/DocumentController.h"

#include "base/Utf.h"
#include "filter/FilterPass.h"
#include "textfile/Decompression.h"
#include "textfile/PaneForm.h"
#include "textfile/TextFile.h"
#include "widgets/FileView.h"
#include "widgets/Memo.h"

#include <QFile>
#include <QTimer>
#include <cstring>
#include <filesystem>
#include <memory>

namespace {

// A path text as the file system spells it.
std::string FileName(const QString& text) {
    return QFile::encodeName(text).toStdString();
}

// Whether the pane-form bytes given to it in order hold a line longer than the pane takes
// (every line of the pane form ends with CR LF, so LF bytes count them; the CR counts as the
// line's). It looks at about one line in every limit's bytes, not at every line: the current
// line is too long when the bytes that would take it past the limit hold no LF; otherwise every
// line up to their last LF fits, and the look goes on from there.
struct LongLineCheck {
    static constexpr std::uint64_t kLimit = TDocumentController::kPaneLineLimit;
    void Note(std::string_view bytes) {
        const char* p = bytes.data();
        const char* const end = p + bytes.size();
        while (!found) {
            const auto need = static_cast<std::size_t>(kLimit + 1 - lineSoFar);
            const auto left = static_cast<std::size_t>(end - p);
            const void* lf = ::memrchr(p, '\n', std::min(need, left));
            if (left < need) {
                lineSoFar =
                    lf ? std::uint64_t(end - static_cast<const char*>(lf) - 1) : lineSoFar + left;
                return;
            }
            if (!lf)
                found = true;
            else {
                lineSoFar = 0;
                p = static_cast<const char*>(lf) + 1;
            }
        }
    }
    bool found = false;          // a line longer than kLimit was given
    std::uint64_t lineSoFar = 0; // bytes of the last line given so far, at most kLimit
};

// A new pane document that a task's work builds: its room is made once its exact size is known
// (on the worker thread: making a gigabyte's room takes about a second).
struct NewDocument {
    explicit NewDocument(const TMemo* pane) : pane(pane) {}
    culvane::PaneSized Sized() {
        return [this](std::uint64_t size) { loader = pane->NewLoader(size); };
    }
    // Takes the document's bytes; check, when given, is shown them too.
    culvane::PaneSink Sink(LongLineCheck* check = nullptr) {
        return [this, check](std::string_view bytes) {
            loader->Add(bytes);
            if (check) check->Note(bytes);
        };
    }
    const TMemo* pane;
    std::unique_ptr<TPaneLoader> loader;
};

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

TDocumentController::TDocumentController(TMemo* pane, TFileView* view, QProgressBar* progress,
                                         std::uint64_t inlineTaskBytes, QObject* parent,
                                         culvane::StagedUndoPolicy stagedUndo,
                                         std::size_t pieceBytes)
    : QObject(parent), pane_(pane), tasks_(new TTaskRunner(progress, this)),
      inlineTaskBytes_(inlineTaskBytes), view_(view), watch_(new QTimer(this)),
      stagedUndo_(stagedUndo), pieceBytes_(pieceBytes) {
    watch_->setInterval(1000);
    connect(watch_, &QTimer::timeout, this, &TDocumentController::CheckShownFile);
    connect(view_, &TFileView::undoRequested, this, &TDocumentController::Undo);
    connect(view_, &TFileView::redoRequested, this, &TDocumentController::Redo);
    connect(view_, &TFileView::linesPainted, this,
            [] { qCDebug(lcTask).noquote() << "task: view painted"; });
    connect(view_, &TFileView::sourceComplete, this,
            [] { qCDebug(lcTask).noquote() << "task: view indexed"; });
}

bool TDocumentController::TaskRunning() const {
    return tasks_->Busy();
}

bool TDocumentController::UnitsMode() const {
    return culvane::PaneUnitsMode(encoding_);
}

culvane::LineBuffer TDocumentController::Document() const {
    culvane::LineBuffer copy;
    if (ShownFromFile()) {
        // Read as a load reads it, through the descriptor: a result of a pass has no name.
        culvane::LoadFromFile(copy,
                              "/proc/self/fd/" + std::to_string(shown_[at_].lines->Descriptor()));
        return copy;
    }
    copy.SetText(culvane::PaneText(pane_->View(), UnitsMode()));
    if (encoding_) copy.SetEncoding(*encoding_);
    return copy;
}

void TDocumentController::SetState(DocumentState state) {
    state_ = state;
    pane_->setReadOnly(!PaneEditable(state));
    emit stateChanged(state);
}

void TDocumentController::Run(DocumentState state, const char* name, std::uint64_t bytes,
                              const TTaskRunner::Work& work,
                              const std::function<void()>& finished) {
    SetState(state);
    tasks_->Start(
        name, work,
        [this, finished](std::exception_ptr failure) {
            SetState(DocumentState::Idle);
            if (failure) std::rethrow_exception(failure);
            finished();
        },
        bytes > inlineTaskBytes_);
}

void TDocumentController::Load(const QString& pathText) {
    if (PathBoxWaits(state_)) return;
    StopLoad(); // a new path replaces the load still running
    const std::string path = FileName(pathText);
    if (!culvane::FileExists(path)) {
        emit statusReported("Invalid path!");
        return;
    }
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    const bool compressed = culvane::IsCompressedFile(path);
    // A compressed file is read in order only: it always goes to the pane.
    if (!compressed && !ec && fileViewThreshold_ > 0 && size >= fileViewThreshold_) {
        ShowFile(path);
        return;
    }
    LeaveFileView();
    pane_->SetBytes({}, true);
    struct Job {
        explicit Job(const TMemo* pane) : document(pane) {}
        NewDocument document;
        LongLineCheck lines;
        culvane::TextEncoding encoding = culvane::TextEncoding::Default;
    };
    auto job = std::make_shared<Job>(pane_);
    // A small compressed file may hold a large text: loaded on the worker, where Esc stops it.
    const std::uint64_t bytes = compressed ? UINT64_MAX : ec ? 0 : size;
    Run(
        DocumentState::Loading, "load", bytes,
        [job, path, pieces = pieceBytes_](const culvane::PaneStep& step) {
            job->encoding = culvane::LoadPaneForm(path, job->document.Sized(),
                                                  job->document.Sink(&job->lines), step, pieces);
        },
        [this, job, path, compressed] { // a failed load leaves the pane empty
            if (job->lines.found && !compressed && fileViewThreshold_ > 0) {
                // Its document is let go unshown: the editor would freeze laying that line out.
                ShowFile(path);
                return;
            }
            encoding_ = job->encoding;
            pane_->ShowDocument(job->document.loader->Finish(), false);
            emit fileLoaded();
        });
}

void TDocumentController::Filter(const culvane::SearchOptions& options) {
    if (ActionsWait(state_)) return;
    if (ShownFromFile()) {
        const culvane::ShownFile shown = shown_[at_];
        auto pass = std::make_shared<culvane::ShownPass>();
        const std::vector<std::string> places = culvane::ShownResultPlaces(shownTarget_);
        Run(
            DocumentState::Filtering, "START", shown.size,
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
                emit filterDone();
                emit statusReported(
                    QString::fromStdString(culvane::TotalReplacementsText(pass->count)));
            });
        return;
    }
    const std::string_view pane = pane_->View();
    const bool units = UnitsMode();
    struct Job {
        explicit Job(const TMemo* pane) : document(pane) {}
        NewDocument document;
        culvane::PaneFilterResult result;
    };
    auto job = std::make_shared<Job>(pane_);
    Run(
        DocumentState::Filtering, "START", pane.size(),
        [job, pane, units, options, pieces = pieceBytes_](const culvane::PaneStep& step) {
            job->result = culvane::FilterPaneForm(pane, units, options, job->document.Sized(),
                                                  job->document.Sink(), step, pieces);
        },
        [this, job] {
            // Only a changed text replaces the pane's, as one step of its undo history.
            if (job->result.changed) pane_->ShowDocument(job->document.loader->Finish(), true);
            emit filterDone();
            emit statusReported(
                QString::fromStdString(culvane::TotalReplacementsText(job->result.count)));
        });
}

void TDocumentController::Save(const QString& pathText) {
    if (ActionsWait(state_)) return;
    const QString targetText = pathText + ".txt";
    const std::string target = FileName(targetText);
    if (ShownFromFile()) {
        const culvane::ShownFile shown = shown_[at_];
        Run(
            DocumentState::Saving, "SAVE", shown.size,
            [target, shown](const culvane::PaneStep& step) {
                culvane::SaveShownFile(target, shown, step);
            },
            [this, targetText] { emit statusReported("Saved as: " + targetText); });
        return;
    }
    const std::string_view pane = pane_->View();
    const std::optional<culvane::TextEncoding> encoding = encoding_;
    Run(
        DocumentState::Saving, "SAVE", pane.size(),
        [target, pane, encoding, pieces = pieceBytes_](const culvane::PaneStep& step) {
            culvane::SavePaneForm(target, pane, encoding, step, pieces);
        },
        [this, targetText] { emit statusReported("Saved as: " + targetText); });
}

// Its thread is not waited for: it may be making a large document's room, which no stop cuts
// short, and the window would stop answering meanwhile; the document it makes is thrown away.
void TDocumentController::StopLoad() {
    if (!LoadStoppable(state_)) return;
    tasks_->Leave();
    SetState(DocumentState::Idle);
}

void TDocumentController::Stop() {
    tasks_->Stop();
    SetState(DocumentState::Idle);
}

// --- The file view

void TDocumentController::ShowFile(const std::string& path) {
    qCDebug(lcTask).noquote() << "task: view opened";
    LeaveFileView();
    pane_->SetBytes({}, true);
    encoding_.reset();
    shown_.push_back(culvane::OpenShownFile(path));
    at_ = 0;
    shownTarget_ = path + ".txt";
    ShowCurrent();
    watch_->start();
    emit kindChanged(true);
    emit fileLoaded();
}

void TDocumentController::LeaveFileView() {
    if (!ShownFromFile()) return;
    watch_->stop();
    view_->SetSource(nullptr);
    shown_.clear();
    at_ = 0;
    viewLabel_.clear();
    emit viewLabelChanged(viewLabel_);
    emit kindChanged(false);
}

void TDocumentController::ShowCurrent() {
    view_->SetSource(shown_[at_].lines);
    view_->SetUndoRedo(at_ > 0, at_ + 1 < shown_.size());
    viewLabel_.clear();
    CheckShownFile();
}

void TDocumentController::CheckShownFile() {
    if (!ShownFromFile()) return;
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
    emit viewLabelChanged(label);
}

void TDocumentController::Undo() {
    if (ActionsWait(state_) || !ShownFromFile() || at_ == 0) return;
    --at_;
    ShowCurrent();
}

void TDocumentController::Redo() {
    if (ActionsWait(state_) || !ShownFromFile() || at_ + 1 >= shown_.size()) return;
    ++at_;
    ShowCurrent();
}

void TDocumentController::TrimStaged() {
    const culvane::ShownFile& current = shown_[at_];
    const std::uint64_t budget = stagedUndo_.Budget(current.size, current.lines->Descriptor());
    // Only staged results count and go: the loaded file (shown_[0]) costs no disk, and letting
    // it go would free none, so undo always reaches it.
    std::uint64_t kept = 0;
    for (std::size_t i = 0; i < at_; ++i)
        if (shown_[i].Staged()) kept += shown_[i].size;
    const std::size_t oldest = shown_.front().Staged() ? 0 : 1;
    // The text the last pass replaced always stays, so one undo after START always works.
    while (kept > budget && oldest + 1 < at_) {
        kept -= shown_[oldest].size;
        shown_.erase(shown_.begin() + static_cast<std::ptrdiff_t>(oldest));
        --at_;
    }
}
