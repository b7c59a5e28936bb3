// The document's tasks (load, START, SAVE), its state and the rules of what waits meanwhile.
#include "app/DocumentController.h"

#include "base/Utf.h"
#include "filter/FilterPass.h"
#include "textfile/Decompression.h"
#include "textfile/PaneForm.h"
#include "textfile/TextFile.h"
#include "widgets/Memo.h"

#include <QFile>
#include <filesystem>
#include <memory>

namespace {

// A path text as the file system spells it.
std::string FileName(const QString& text) {
    return QFile::encodeName(text).toStdString();
}

// A new pane document that a task's work builds: its room is made once its exact size is known
// (on the worker thread: making a gigabyte's room takes about a second).
struct NewDocument {
    explicit NewDocument(const TMemo* pane) : pane(pane) {}
    culvane::PaneSized Sized() {
        return [this](std::uint64_t size) { loader = pane->NewLoader(size); };
    }
    culvane::PaneSink Sink() {
        return [this](std::string_view bytes) { loader->Add(bytes); };
    }
    const TMemo* pane;
    std::unique_ptr<TPaneLoader> loader;
};

} // namespace

TDocumentController::TDocumentController(TMemo* pane, QProgressBar* progress,
                                         std::uint64_t inlineTaskBytes, QObject* parent)
    : QObject(parent), pane_(pane), tasks_(new TTaskRunner(progress, this)),
      inlineTaskBytes_(inlineTaskBytes) {}

bool TDocumentController::TaskRunning() const {
    return tasks_->Busy();
}

bool TDocumentController::UnitsMode() const {
    return culvane::PaneUnitsMode(encoding_);
}

culvane::LineBuffer TDocumentController::Document() const {
    culvane::LineBuffer copy;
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
    pane_->SetBytes({}, true);
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    struct Job {
        explicit Job(const TMemo* pane) : document(pane) {}
        NewDocument document;
        culvane::TextEncoding encoding = culvane::TextEncoding::Default;
    };
    auto job = std::make_shared<Job>(pane_);
    // A small compressed file may hold a large text: loaded on the worker, where Esc stops it.
    const std::uint64_t bytes = culvane::IsCompressedFile(path) ? UINT64_MAX : ec ? 0 : size;
    Run(
        DocumentState::Loading, "load", bytes,
        [job, path](const culvane::PaneStep& step) {
            job->encoding =
                culvane::LoadPaneForm(path, job->document.Sized(), job->document.Sink(), step);
        },
        [this, job] { // a failed load leaves the pane empty
            encoding_ = job->encoding;
            pane_->ShowDocument(job->document.loader->Finish(), false);
            emit fileLoaded();
        });
}

void TDocumentController::Filter(const culvane::SearchOptions& options) {
    if (ActionsWait(state_)) return;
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
        [job, pane, units, options](const culvane::PaneStep& step) {
            job->result = culvane::FilterPaneForm(pane, units, options, job->document.Sized(),
                                                  job->document.Sink(), step);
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
    const std::string_view pane = pane_->View();
    const std::optional<culvane::TextEncoding> encoding = encoding_;
    Run(
        DocumentState::Saving, "SAVE", pane.size(),
        [target, pane, encoding](const culvane::PaneStep& step) {
            culvane::SavePaneForm(target, pane, encoding, step);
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
