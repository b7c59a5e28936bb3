// The document's tasks (load, START, SAVE), its state and the rules of what waits meanwhile.
#include "app/DocumentController.h"

#include "app/Application.h"
#include "filter/FilterPass.h"
#include "textfile/memory/PaneForm.h"
#include "textfile/memory/TextFile.h"
#include "textfile/source/Decompression.h"
#include "widgets/FileView.h"
#include "widgets/Memo.h"

#include <QAction>
#include <QFile>
#include <filesystem>
#include <memory>

namespace {

// A path text as the file system spells it.
std::string FileName(const QString& text) {
    return QFile::encodeName(text).toStdString();
}

} // namespace

TDocumentController::TDocumentController(TMemo* pane, TFileView* view, QProgressBar* progress,
                                         std::uint64_t inlineTaskBytes, QObject* parent,
                                         culvane::UndoBudget stagedUndo, std::size_t pieceBytes)
    : QObject(parent), pane_(pane), tasks_(new TTaskRunner(progress, this)),
      inlineTaskBytes_(inlineTaskBytes), paneDocument_(pane, pieceBytes), view_(view),
      stagedUndo_(stagedUndo), pieceBytes_(pieceBytes), grow_(new QTimer(this)),
      showFromFile_(new QAction("Show read-only from the file (follows growth)", this)),
      openInEditor_(new QAction("Open in the editor", this)) {
    pane_->addAction(showFromFile_);
    view_->addAction(openInEditor_);
    connect(showFromFile_, &QAction::triggered, this,
            [this] { TApplication::Guarded([this] { ShowPaneTextFromFile(); }); });
    connect(openInEditor_, &QAction::triggered, this,
            [this] { TApplication::Guarded([this] { OpenViewFileInEditor(); }); });
    connect(pane_, &TMemo::textChanged, this, &TDocumentController::UpdateKindSwitches);
    connect(this, &TDocumentController::viewLabelChanged, this,
            &TDocumentController::UpdateKindSwitches);
    UpdateKindSwitches();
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

TDocument& TDocumentController::Current() {
    if (viewDocument_) return *viewDocument_;
    return paneDocument_;
}

const TDocument& TDocumentController::Current() const {
    if (viewDocument_) return *viewDocument_;
    return paneDocument_;
}

culvane::LineBuffer TDocumentController::Document() const {
    return Current().Text();
}

void TDocumentController::SetState(DocumentState state) {
    state_ = state;
    pane_->setReadOnly(!PaneEditable(state));
    UpdateKindSwitches();
    emit stateChanged(state);
}

void TDocumentController::UpdateKindSwitches() {
    const bool idle = state_ == DocumentState::Idle;
    // An edit undone is the text as loaded again; a START undone is taken as a change still.
    showFromFile_->setEnabled(idle && !viewDocument_ && !paneFile_.empty() &&
                              !pane_->isUndoAvailable());
    openInEditor_->setEnabled(
        idle && viewDocument_ && !viewDocument_->LoadedPath().empty() &&
        !culvane::PaneRoute::PastBudget(fileViewThreshold_, viewDocument_->LoadedSize(), 0));
}

void TDocumentController::ShowPaneTextFromFile() {
    UpdateKindSwitches();
    if (!showFromFile_->isEnabled()) return;
    // Opened first: a file that cannot be opened leaves the pane's text as it is.
    culvane::ShownFile opened = culvane::OpenShownFile(paneFile_);
    ShowFile(paneFile_, std::move(opened));
}

void TDocumentController::OpenViewFileInEditor() {
    UpdateKindSwitches();
    if (!openInEditor_->isEnabled()) return;
    Load(QFile::decodeName(viewDocument_->LoadedPath().c_str()));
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
    paneDocument_.Empty();
    paneFile_.clear();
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
        [this, job, path, compressed] { // a failed load leaves the pane empty
            grow_->stop();
            growing_.reset();
            if (job->pastPane) {
                // A text shown while it was decompressed stays where the view shows it.
                if (job->text) job->text->lines->EndAt(job->text->size);
                if (job->text && viewDocument_ && viewDocument_->Shows(*job->text->lines)) {
                    viewDocument_->Staged(std::move(*job->text));
                    emit fileLoaded();
                    return;
                }
                ShowFile(path, std::move(job->text));
                return;
            }
            job->text.reset(); // the pane holds the text now
            paneDocument_.Show(job->document.loader->Finish(), job->encoding);
            if (!compressed) paneFile_ = path;
            UpdateKindSwitches();
            emit fileLoaded();
        });
    if (growing) {
        growing_ = growing;
        growingTarget_ = path + ".txt";
        grow_->start();
    }
}

void TDocumentController::Filter(const culvane::SearchOptions& options) {
    if (ActionsWait(state_)) return;
    const TDocumentTask<std::int64_t> pass = Current().Filter(options);
    Run(DocumentState::Filtering, "START", pass.bytes, pass.work, [this, finish = pass.finish] {
        const std::int64_t count = finish();
        if (!viewDocument_) paneFile_.clear(); // the pane's text is no longer the file's
        UpdateKindSwitches();
        emit filterDone();
        emit statusReported(QString::fromStdString(culvane::TotalReplacementsText(count)));
    });
}

void TDocumentController::Save(const QString& pathText) {
    if (ActionsWait(state_)) return;
    const QString targetText = pathText + ".txt";
    const TDocumentTask<void> save = Current().Save(FileName(targetText));
    Run(DocumentState::Saving, "SAVE", save.bytes, save.work,
        [this, targetText, finish = save.finish] {
            finish();
            emit statusReported("Saved as: " + targetText);
        });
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
    paneDocument_.Leave();
    paneFile_.clear();
    viewDocument_ = std::make_unique<TFileViewDocument>(
        view_, decompressed ? std::move(*decompressed) : culvane::OpenShownFile(path),
        path + ".txt", stagedUndo_, [this](const QString& label) { emit viewLabelChanged(label); });
    viewDocument_->Show();
    UpdateKindSwitches();
    emit kindChanged(true);
    emit fileLoaded();
}

void TDocumentController::LeaveFileView() {
    if (!viewDocument_) return;
    viewDocument_->Leave();
    viewDocument_.reset();
    UpdateKindSwitches();
    emit kindChanged(false);
}

void TDocumentController::Undo() {
    if (ActionsWait(state_)) return;
    Current().Undo();
}

void TDocumentController::Redo() {
    if (ActionsWait(state_)) return;
    Current().Redo();
}

void TDocumentController::ShowGrowing() {
    const std::shared_ptr<culvane::FileLines> lines = growing_ ? growing_->Lines() : nullptr;
    if (!lines) return;
    if (!viewDocument_) {
        // Shown as it is staged; START, SAVE and undo wait, as during any load, until the load
        // ends and the text's end is fixed.
        qCDebug(lcTask).noquote() << "task: view opened while decompressing";
        paneDocument_.Leave();
        culvane::ShownFile text;
        text.lines = lines;
        viewDocument_ = std::make_unique<TFileViewDocument>(
            view_, std::move(text), growingTarget_, stagedUndo_,
            [this](const QString& label) { emit viewLabelChanged(label); });
        viewDocument_->ShowStaging();
        emit kindChanged(true);
    }
    lines->Grow(growing_->StagedBytes());
    const std::uint64_t total = growing_->TotalBytes();
    viewDocument_->Staging(total ? std::optional<int>(int(growing_->ReadBytes() * 100 / total))
                                 : std::nullopt);
}

void TDocumentController::DropGrowing() {
    grow_->stop();
    if (!growing_) return;
    growing_.reset();
    LeaveFileView();
}
