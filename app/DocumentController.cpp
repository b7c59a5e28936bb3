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
#include <filesystem>
#include <memory>

namespace {

// A path text as the file system spells it.
std::string FileName(const QString& text) {
    return QFile::encodeName(text).toStdString();
}

// Raised by a load's sink once its text is past the pane (PaneRoute): the load ends there and
// the text goes to the file view.
struct PastPane {};

// A new pane document that a task's work builds: its room is made once its exact size is known
// (on the worker thread: making a gigabyte's room takes about a second).
struct NewDocument {
    explicit NewDocument(const TMemo* pane) : pane(pane) {}
    culvane::PaneSized Sized() {
        return [this](std::uint64_t size) { loader = pane->NewLoader(size); };
    }
    // Takes the document's bytes; route, when given, is shown them first, and raises PastPane
    // once the text is past the pane, before the bytes that took it there are taken.
    culvane::PaneSink Sink(culvane::PaneRoute* route = nullptr) {
        return [this, route](std::string_view bytes) {
            if (route) {
                route->Note(bytes);
                if (route->PastPane()) throw PastPane();
            }
            loader->Add(bytes);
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
      stagedUndo_(stagedUndo), pieceBytes_(pieceBytes), grow_(new QTimer(this)) {
    watch_->setInterval(1000);
    connect(watch_, &QTimer::timeout, this, &TDocumentController::CheckShownFile);
    grow_->setInterval(100);
    connect(grow_, &QTimer::timeout, this, &TDocumentController::ShowGrowing);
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
            if (failure) {
                DropGrowing();
                std::rethrow_exception(failure);
            }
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
    // A compressed file's size says little of its text's: it is decompressed into a staged file
    // first, and routed from there (a threshold of 0 sends it to the pane as it is). A plain
    // file whose bytes alone are past the pane goes to the view unread.
    const bool staged = compressed && fileViewThreshold_ > 0;
    if (!compressed && !ec && culvane::PaneRoute::PastBudget(fileViewThreshold_, size, 0)) {
        ShowFile(path);
        return;
    }
    LeaveFileView();
    pane_->SetBytes({}, true);
    struct Job {
        Job(const TMemo* pane, std::uint64_t budget) : document(pane), route(budget) {}
        NewDocument document;
        culvane::PaneRoute route;
        bool pastPane = false;
        std::optional<culvane::ShownFile> text; // a compressed file's, decompressed
        culvane::TextEncoding encoding = culvane::TextEncoding::Default;
    };
    auto job = std::make_shared<Job>(pane_, fileViewThreshold_);
    // A small compressed file may hold a large text: loaded on the worker, where Esc stops it.
    const std::uint64_t bytes = compressed ? UINT64_MAX : ec ? 0 : size;
    const bool routed = fileViewThreshold_ > 0;
    const std::vector<std::string> places = culvane::ShownResultPlaces(path + ".txt");
    // A text past the pane is shown while it is decompressed (ShowGrowing).
    auto growing =
        staged ? std::make_shared<culvane::DecompressionShown>(fileViewThreshold_) : nullptr;
    Run(
        DocumentState::Loading, "load", bytes,
        [job, path, staged, routed, places, growing,
         pieces = pieceBytes_](const culvane::PaneStep& step) {
            culvane::PaneRoute* const route = routed ? &job->route : nullptr;
            try {
                if (!staged) {
                    job->encoding = culvane::LoadPaneForm(path, job->document.Sized(),
                                                          job->document.Sink(route), step, pieces);
                    return;
                }
                job->text = culvane::StageDecompressed(path, places, step, 0, growing.get());
                if (growing->Lines()) throw PastPane(); // it was past the pane as it was staged
                // Its pane form is its staged bytes: they are looked at as they load.
                if (culvane::PaneRoute::PastBudget(job->route.Budget(), job->text->size, 0))
                    throw PastPane();
                job->encoding = culvane::LoadPlainPaneForm(job->text->lines->Descriptor(),
                                                           job->document.Sized(),
                                                           job->document.Sink(route), step, pieces);
            } catch (const PastPane&) {
                // The document made so far is let go unshown.
                job->pastPane = true;
                job->document.loader.reset();
            }
        },
        [this, job, path] { // a failed load leaves the pane empty
            grow_->stop();
            growing_.reset();
            if (job->pastPane) {
                // A text shown while it was decompressed stays where the view shows it.
                if (job->text) job->text->lines->EndAt(job->text->size);
                if (job->text && ShownFromFile() && shown_[0].lines == job->text->lines) {
                    shown_[0] = std::move(*job->text);
                    CheckShownFile();
                    watch_->start();
                    emit fileLoaded();
                    return;
                }
                ShowFile(path, std::move(job->text));
                return;
            }
            job->text.reset(); // the pane holds the text now
            encoding_ = job->encoding;
            pane_->ShowDocument(job->document.loader->Finish(), false);
            emit fileLoaded();
        });
    if (growing) {
        growing_ = growing;
        shownTarget_ = path + ".txt";
        grow_->start();
    }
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
    DropGrowing();
}

void TDocumentController::Stop() {
    tasks_->Stop();
    SetState(DocumentState::Idle);
    DropGrowing();
}

// --- The file view

void TDocumentController::ShowFile(const std::string& path,
                                   std::optional<culvane::ShownFile> decompressed) {
    qCDebug(lcTask).noquote() << "task: view opened";
    LeaveFileView();
    pane_->SetBytes({}, true);
    encoding_.reset();
    shown_.push_back(decompressed ? std::move(*decompressed) : culvane::OpenShownFile(path));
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

void TDocumentController::ShowGrowing() {
    const std::shared_ptr<culvane::FileLines> lines = growing_ ? growing_->Lines() : nullptr;
    if (!lines) return;
    if (!ShownFromFile()) {
        // Shown as it is staged; START, SAVE and undo wait, as during any load, until the load
        // ends and the text's end is fixed.
        qCDebug(lcTask).noquote() << "task: view opened while decompressing";
        encoding_.reset();
        culvane::ShownFile text;
        text.lines = lines;
        shown_.push_back(std::move(text));
        at_ = 0;
        view_->SetSource(lines);
        view_->SetUndoRedo(false, false);
        emit kindChanged(true);
    }
    lines->Grow(growing_->StagedBytes());
    shown_[0].size = lines->Size();
    QString label =
        "Read-only view: " + SizeText(shown_[0].size) + " so far - still being decompressed";
    if (const std::uint64_t total = growing_->TotalBytes())
        label += QString(" (%1%)").arg(growing_->ReadBytes() * 100 / total);
    if (label == viewLabel_) return;
    viewLabel_ = label;
    emit viewLabelChanged(label);
}

void TDocumentController::DropGrowing() {
    grow_->stop();
    if (!growing_) return;
    growing_.reset();
    LeaveFileView();
}
