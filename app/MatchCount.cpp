// The count of the lines START would touch, before START.
#include "app/MatchCount.h"

#include "app/DocumentController.h"
#include "app/LiveOptions.h"
#include "app/TaskRunner.h" // TaskStopped, lcTask
#include "textfile/memory/PaneForm.h"
#include "textfile/view/ShownFile.h"
#include "widgets/Memo.h"

#include <QAccessible>
#include <QLabel>

#include <algorithm>

namespace {

// The size of the pieces a count tells of: small enough that the map of a text shows where its
// matching lines lie a thousand rows finely, and no smaller than keeps the engine at its speed
// on large files (the pane's text is in memory: its pieces may be smaller still).
std::size_t ViewPieceBytes(std::uint64_t size) {
    return std::clamp<std::size_t>(std::size_t(size / 1024), std::size_t(64) << 10,
                                   std::size_t(2) << 20);
}
std::size_t PanePieceBytes(std::uint64_t size) {
    return std::clamp<std::size_t>(std::size_t(size / 2048), std::size_t(4) << 10,
                                   culvane::kPanePieceBytes);
}

} // namespace

TMatchCount::TMatchCount(TDocumentController* document, TMemo* pane, QLabel* label, Panel panel,
                         std::uint64_t inlineBytes, QObject* parent)
    : QObject(parent), document_(document), pane_(pane), label_(label), panel_(std::move(panel)),
      inlineBytes_(inlineBytes) {
    setObjectName("MatchCount");
    label_->hide();
    poll_.setInterval(kShowMs);
    connect(&poll_, &QTimer::timeout, this, &TMatchCount::Poll);
    soon_.setSingleShot(true);
    soon_.setInterval(0);
    connect(&soon_, &QTimer::timeout, this, &TMatchCount::Begin);
    editPause_.setSingleShot(true);
    editPause_.setInterval(kEditPauseMs);
    connect(&editPause_, &QTimer::timeout, this, &TMatchCount::Begin);
    growthPause_.setSingleShot(true);
    connect(&growthPause_, &QTimer::timeout, this, &TMatchCount::Begin);
    growthLook_.setInterval(kGrowthLookMs);
    connect(&growthLook_, &QTimer::timeout, this, &TMatchCount::LookForGrowth);

    // A task takes the processors and may replace the text: the count waits for its end. The
    // text it leaves is shown once its end has been told, so the count starts a turn later.
    connect(document_, &TDocumentController::stateChanged, this, [this](DocumentState state) {
        if (state == DocumentState::Idle) {
            Restart();
            return;
        }
        Stop();
        ForgetPieces();
        label_->hide();
    });
    connect(document_, &TDocumentController::fileLoaded, this, &TMatchCount::Loaded);
    connect(document_, &TDocumentController::filterDone, this, &TMatchCount::Restart);
    connect(document_, &TDocumentController::kindChanged, this, &TMatchCount::Restart);
    // The view's label is told again whenever the view shows another text (undo, redo) and when
    // its file is found changed.
    connect(document_, &TDocumentController::viewLabelChanged, this, &TMatchCount::ViewChanged);
    // Before the pane's bytes change or go, the count that reads them in place ends.
    connect(pane_, &TMemo::bytesChanging, this, &TMatchCount::Stop);
    connect(pane_, &QsciScintillaBase::SCN_MODIFIED, this,
            [this](int, int modificationType) { PaneModified(modificationType); });
    // Undo and redo across texts that passes replaced show another document: no edit is told.
    connect(pane_, &QsciScintilla::textChanged, this, &TMatchCount::RestartAfterEdit);
}

TMatchCount::~TMatchCount() {
    Stop();
}

QString TMatchCount::CountText(std::int64_t count, bool partial, bool reverse) {
    const QString lines = count == 1 ? "line" : "lines";
    const QString would = reverse ? "would be kept" : "would change";
    return QString("%1%2 %3 %4").arg(partial ? "at least " : "").arg(count).arg(lines, would);
}

void TMatchCount::OptionsChanged() {
    Restart();
}

void TMatchCount::Loaded() {
    loaded_ = true;
    Restart();
}

void TMatchCount::Restart() {
    if (!loaded_) return;
    complete_ = false; // what was counted is not of what is to be counted
    grewMeanwhile_ = false;
    least_ = 0;
    growthPause_.stop();
    editPause_.stop();
    soon_.start();
}

void TMatchCount::ViewChanged() {
    const culvane::ShownFile* shown = document_->ShownFileNow();
    if (!loaded_ || !shown || !ofFileView_ || shown->lines.get() != countedLines_ ||
        shown->size <= textBytes_) {
        Restart();
        return;
    }
    // The same text grew at its end (a log followed): its lines counted are still there and
    // still match as they did (a line cut short by the old end only matches more once whole),
    // so what was counted stands as a least count until the count is made again.
    least_ = std::max(least_, count_);
    if (complete_) {
        complete_ = false;
        Show(CountText(least_, true, options_.ReverseDelete));
    }
    if (job_)
        grewMeanwhile_ = true; // the running count ends first
    else if (!growthPause_.isActive() && !soon_.isActive())
        CountGrowthLater();
}

void TMatchCount::LookForGrowth() {
    const culvane::ShownFile* shown = document_->ShownFileNow();
    if (!loaded_ || !shown || !ofFileView_ || shown->lines.get() != countedLines_ ||
        shown->size <= textBytes_ || grewMeanwhile_ || growthPause_.isActive() || soon_.isActive())
        return;
    ViewChanged();
}

void TMatchCount::CountGrowthLater() {
    grewMeanwhile_ = false;
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(ended_ - started_).count();
    const auto wait = std::max<std::int64_t>(kGrowthPauseMs, kGrowthShare * took);
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - ended_)
                           .count();
    growthPause_.start(static_cast<int>(std::clamp<std::int64_t>(wait - since, 0, 60000)));
}

void TMatchCount::RestartAfterEdit() {
    if (!loaded_ || document_->ShownFromFile()) return;
    Stop();
    complete_ = false;
    soon_.stop();
    editPause_.start();
}

void TMatchCount::PaneModified(int modificationType) {
    if (modificationType &
        (QsciScintillaBase::SC_MOD_INSERTTEXT | QsciScintillaBase::SC_MOD_DELETETEXT))
        RestartAfterEdit();
}

void TMatchCount::Stop() {
    poll_.stop();
    if (job_) job_->stop = true;
    if (worker_.joinable()) worker_.join();
    job_.reset();
}

void TMatchCount::ForgetPieces() {
    textBytes_ = 0;
    pieces_.clear();
    count_ = 0;
    complete_ = false;
    emit counted();
}

void TMatchCount::Show(const QString& text) {
    if (label_->text() != text) {
        label_->setText(text);
        // Said to a screen reader as the label's name.
        label_->setAccessibleName(text);
        QAccessibleEvent event(label_, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
    label_->show();
}

void TMatchCount::Begin() {
    Stop();
    ForgetPieces();
    if (!loaded_ || document_->State() != DocumentState::Idle) {
        label_->hide();
        return;
    }
    // The panel as it is now: a text loaded while the panel is set (at start, from the settings)
    // is counted with the options being set, not with those last told.
    options_ = panel_();
    const QString nothing = TLiveOptions::NothingToMatch(options_);
    if (!nothing.isEmpty()) {
        Show(nothing);
        return;
    }
    auto job = std::make_shared<Job>();
    const culvane::PaneCounted counted = [job](std::uint64_t begin, std::uint64_t bytes,
                                               std::int64_t count) {
        if (job->stop) throw TaskStopped();
        std::lock_guard lock(job->mutex);
        job->pieces.push_back({begin, bytes, count});
        job->count += count;
    };
    std::function<void()> work;
    growthPause_.stop();
    started_ = std::chrono::steady_clock::now();
    countedLines_ = nullptr;
    if (const culvane::ShownFile* shown = document_->ShownFileNow()) {
        ofFileView_ = true;
        countedLines_ = shown->lines.get();
        growthLook_.start();
        textBytes_ = shown->size;
        work = [shown = *shown, options = options_, counted] {
            culvane::CountShownFile(shown, options, counted, ViewPieceBytes(shown.size));
        };
    } else {
        ofFileView_ = false;
        growthLook_.stop();
        const std::string_view bytes = pane_->View();
        textBytes_ = bytes.size();
        work = [bytes, units = document_->PaneUnitsMode(), options = options_, counted] {
            culvane::CountPaneForm(bytes, units, options, counted, PanePieceBytes(bytes.size()));
        };
    }
    const auto run = [job, work] {
        try {
            work();
        } catch (const TaskStopped&) {
        } catch (...) {
            // The file shown was changed, cut or removed: what was counted is no count of it.
            std::lock_guard lock(job->mutex);
            job->failed = true;
        }
        std::lock_guard lock(job->mutex);
        job->done = true;
    };
    job_ = job;
    qCDebug(lcTask).noquote() << "task: count started";
    if (!ofFileView_ && textBytes_ <= inlineBytes_) {
        run();
        Poll();
        return;
    }
    Show(CountText(least_, true, options_.ReverseDelete));
    worker_ = std::thread(run);
    poll_.start();
}

void TMatchCount::Poll() {
    if (!job_) return;
    bool done = false, failed = false;
    {
        std::lock_guard lock(job_->mutex);
        pieces_.insert(pieces_.end(), job_->pieces.begin() + std::ptrdiff_t(pieces_.size()),
                       job_->pieces.end());
        count_ = job_->count;
        done = job_->done;
        failed = job_->failed;
    }
    if (failed) {
        qCDebug(lcTask).noquote() << "task: count stopped, the file changed";
        Stop();
        ForgetPieces();
        countedLines_ = nullptr; // no growth of it is counted: it changed
        Show("Count stopped: the file changed on disk");
        return;
    }
    const bool grew = done && grewMeanwhile_;
    complete_ = done && !grew;
    Show(CountText(complete_ ? count_ : std::max(count_, least_), !complete_,
                   options_.ReverseDelete));
    if (complete_) least_ = 0;
    emit counted();
    if (!done) return;
    qCDebug(lcTask).noquote() << "task: count finished" << count_;
    Stop();
    ended_ = std::chrono::steady_clock::now();
    if (grew) CountGrowthLater();
}
