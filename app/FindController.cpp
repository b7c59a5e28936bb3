// The find bar's owner: the keys, the searches of the file view and of a large pane text on a
// worker thread (a small pane text's on the window's), and the result shown in the bar.
#include "app/FindController.h"

#include "app/LiveOptions.h"
#include "app/TaskRunner.h" // lcTask
#include "settings/FindSettings.h"
#include "widgets/FileView.h"
#include "widgets/FindBar.h"
#include "widgets/Memo.h"

#include <QAction>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QShortcut>

namespace {

// The selection's text is taken into the bar when it is no longer than this, on one line.
constexpr std::size_t kTakenUnits = 256;
// A search that runs longer than this shows its progress.
constexpr int kQuietMs = 300;

// Raised by a search's step when it was asked to stop.
struct SearchStopped {};

QString LineResult(std::uint64_t line, bool wrapped, bool forward) {
    QString text = "line " + QLocale(QLocale::English).toString(qulonglong(line + 1));
    if (wrapped) text += forward ? ", wrapped to the top" : ", wrapped to the bottom";
    return text;
}

QAction* TextAction(const QString& text, const QKeySequence& key, QObject* parent) {
    auto* a = new QAction(text, parent);
    a->setShortcut(key);
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    return a;
}

} // namespace

// One search: what it was asked, its progress, and how it ended.
struct TFindController::Job {
    std::shared_ptr<const culvane::FileLines> lines; // the view's; null: the pane's
    // The pane's bytes, read in place: an edit of the pane stops the search first.
    std::string_view paneBytes;
    std::optional<culvane::TextLineIndex> paneIndex; // for a line START would touch
    std::uint64_t paneFrom = 0;                      // the byte (a text) or line searched from
    std::u16string text;
    bool matchCase = false;
    std::optional<culvane::SearchOptions> lineRule; // set: a line START would touch is sought
    bool forward = true;
    culvane::TextPlace from;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> done{0}, total{0};
    QElapsedTimer started;
    // Written by the worker before it posts its end.
    culvane::ShownSearchResult result;
    culvane::TextHit paneHit;
    culvane::LineHit lineHit;
    bool stopped = false;
    bool failed = false;
};

TFindController::TFindController(TMemo* pane, TFileView* view, QWidget* parent, Options options,
                                 std::uint64_t inlineBytes)
    : QObject(parent), pane_(pane), view_(view), bar_(new TFindBar(parent)),
      options_(std::move(options)), inlineBytes_(inlineBytes) {
    connect(bar_, &TFindBar::findRequested, this, &TFindController::Find);
    connect(bar_, &TFindBar::closeRequested, this, [this] { Searching() ? Stop() : Close(); });

    QAction* open = TextAction("&Find...", QKeySequence::Find, this);
    QAction* next = TextAction("Find &Next", QKeySequence(Qt::Key_F3), this);
    QAction* previous = TextAction("Find Pre&vious", QKeySequence(Qt::SHIFT | Qt::Key_F3), this);
    connect(open, &QAction::triggered, this, &TFindController::Open);
    connect(next, &QAction::triggered, this, [this] { Find(true); });
    connect(previous, &QAction::triggered, this, [this] { Find(false); });
    QAction* nextLine =
        TextAction("Next Line START Would Touch", QKeySequence(Qt::ALT | Qt::Key_Down), this);
    QAction* previousLine =
        TextAction("Previous Line START Would Touch", QKeySequence(Qt::ALT | Qt::Key_Up), this);
    connect(nextLine, &QAction::triggered, this, [this] { FindLine(true); });
    connect(previousLine, &QAction::triggered, this, [this] { FindLine(false); });
    for (QWidget* w : {static_cast<QWidget*>(pane_), static_cast<QWidget*>(view_)})
        w->addActions({open, next, previous, nextLine, previousLine});
    bar_->addActions({open, next, previous});

    // Escape in the view stops its search (in the bar, the bar asks; in the pane, eventFilter);
    // only while one runs, so that it is the window's key (a load's stop) otherwise.
    stopKey_ = new QShortcut(QKeySequence(Qt::Key_Escape), view_);
    stopKey_->setContext(Qt::WidgetShortcut);
    stopKey_->setEnabled(false);
    connect(stopKey_, &QShortcut::activated, this, &TFindController::Stop);
    pane_->installEventFilter(this);
    // The pane's bytes are about to change or go: a search that reads them in place ends first.
    connect(pane_, &TMemo::bytesChanging, this, [this] {
        if (job_ && !job_->lines) Stop();
    });

    progress_.setInterval(100);
    connect(&progress_, &QTimer::timeout, this, &TFindController::ShowProgress);

    // Tab reaches the bar after the text.
    QWidget::setTabOrder(view_, bar_->TextBox());
    const QList<QWidget*> parts = bar_->findChildren<QWidget*>();
    QWidget* last = bar_->TextBox();
    for (QWidget* w : parts)
        if (w != last && w->focusPolicy() & Qt::TabFocus) {
            QWidget::setTabOrder(last, w);
            last = w;
        }
}

TFindController::~TFindController() {
    StopJob();
}

QWidget* TFindController::Text() const {
    return view_->isVisibleTo(view_->parentWidget()) ? static_cast<QWidget*>(view_) : pane_;
}

void TFindController::Place(const QRect& left) {
    if (!bar_->isVisibleTo(bar_->parentWidget())) return;
    const int h = std::min(bar_->BarHeight(), left.height());
    const QRect text = left.adjusted(0, 0, 0, -h);
    pane_->setGeometry(text);
    view_->setGeometry(text);
    bar_->setGeometry(left.x(), text.bottom() + 1, left.width(), h);
}

void TFindController::Open() {
    used_ = true;
    QString taken;
    if (Text() == view_) {
        const auto [from, to] = view_->Selection();
        if (from.line == to.line && to.column > from.column &&
            to.column - from.column <= kTakenUnits)
            if (const auto& source = view_->Source())
                if (const auto text = source->Text(from, to, kTakenUnits))
                    taken = QString::fromStdU16String(*text);
    } else {
        const long from = pane_->SendScintilla(TMemo::SCI_GETSELECTIONSTART);
        const long to = pane_->SendScintilla(TMemo::SCI_GETSELECTIONEND);
        if (to > from && std::size_t(to - from) <= kTakenUnits * 4) taken = pane_->selectedText();
    }
    if (!taken.isEmpty() && taken.size() <= qsizetype(kTakenUnits) && !taken.contains('\n') &&
        !taken.contains('\r'))
        bar_->SetText(taken);
    const bool wasShown = bar_->isVisibleTo(bar_->parentWidget());
    bar_->Open();
    if (!wasShown) emit layoutChanged();
}

void TFindController::Close() {
    if (!bar_->isVisibleTo(bar_->parentWidget())) return;
    bar_->hide();
    emit layoutChanged();
    Text()->setFocus(Qt::OtherFocusReason);
}

void TFindController::Find(bool forward) {
    const std::u16string text = bar_->Text().toStdU16String();
    if (text.empty()) {
        if (!bar_->isVisibleTo(bar_->parentWidget())) Open();
        return;
    }
    used_ = true;
    StopJob();
    if (Text() == view_)
        FindInView(text, bar_->MatchCase(), forward);
    else
        FindInPane(text, bar_->MatchCase(), forward);
}

void TFindController::FindInPane(const std::u16string& text, bool matchCase, bool forward) {
    auto job = std::make_shared<Job>();
    job->paneBytes = pane_->View();
    job->text = text;
    job->matchCase = matchCase;
    job->forward = forward;
    job->paneFrom = static_cast<std::uint64_t>(
        pane_->SendScintilla(forward ? TMemo::SCI_GETSELECTIONEND : TMemo::SCI_GETSELECTIONSTART));
    StartJob(job);
}

void TFindController::FindInView(const std::u16string& text, bool matchCase, bool forward) {
    auto lines = std::dynamic_pointer_cast<const culvane::FileLines>(view_->Source());
    if (!lines) return Tell("not found");
    auto job = std::make_shared<Job>();
    job->lines = std::move(lines);
    job->text = text;
    job->matchCase = matchCase;
    job->forward = forward;
    const auto [first, last] = view_->Selection();
    job->from = forward ? last : first;
    // A hit selected across the view's cut of a long line ends past what the view selects: the
    // search goes on after its real end.
    if (forward && viewHit_ && view_->Selection() == viewHit_->selected) job->from = viewHit_->end;
    StartJob(job);
}

namespace {

// Runs the job's search to its end on the calling thread.
template <typename Job> void RunSearch(Job& job) {
    const culvane::PaneStep step = [&job](std::uint64_t done, std::uint64_t total) {
        if (job.stop.load()) throw SearchStopped();
        job.done.store(done);
        job.total.store(total);
    };
    const auto way = job.forward ? culvane::SearchWay::Forward : culvane::SearchWay::Backward;
    try {
        if (!job.lines && job.paneIndex)
            job.lineHit = culvane::SearchTextLines(job.paneBytes, *job.paneIndex, *job.lineRule,
                                                   job.paneFrom, way, step);
        else if (!job.lines)
            job.paneHit = culvane::SearchTextBytes(job.paneBytes, job.text, job.matchCase,
                                                   job.paneFrom, way, step);
        else if (job.lineRule)
            job.lineHit =
                culvane::SearchShownLines(*job.lines, *job.lineRule, job.from.line, way, step);
        else
            job.result =
                culvane::SearchShownText(*job.lines, job.text, job.matchCase, job.from, way, step);
    } catch (const SearchStopped&) {
        job.stopped = true;
    } catch (...) {
        job.failed = true;
    }
}

} // namespace

void TFindController::StartJob(const std::shared_ptr<Job>& job) {
    job->started.start();
    job_ = job;
    qCDebug(lcTask).noquote() << "task: find started";
    if (!job->lines && job->paneBytes.size() <= inlineBytes_) {
        RunSearch(*job);
        SearchDone(job);
        return;
    }
    worker_ = std::thread([this, job] {
        RunSearch(*job);
        QMetaObject::invokeMethod(
            this, [this, job] { SearchDone(job); }, Qt::QueuedConnection);
    });
    progress_.start();
    if (stopKey_) stopKey_->setEnabled(true);
}

void TFindController::FindLine(bool forward) {
    const culvane::SearchOptions options = options_();
    if (const QString nothing = TLiveOptions::NothingToMatch(options); !nothing.isEmpty())
        return Tell(nothing);
    StopJob();
    if (Text() == pane_) {
        // The editor's own index is the window thread's: the search walks the bytes from the
        // caret's line instead, wherever it runs.
        const long caret = pane_->SendScintilla(TMemo::SCI_GETCURRENTPOS);
        const long line =
            pane_->SendScintilla(TMemo::SCI_LINEFROMPOSITION, static_cast<unsigned long>(caret));
        const long start =
            pane_->SendScintilla(TMemo::SCI_POSITIONFROMLINE, static_cast<unsigned long>(line));
        auto job = std::make_shared<Job>();
        job->paneBytes = pane_->View();
        job->paneIndex = culvane::WalkedLineIndex(
            job->paneBytes,
            static_cast<std::uint64_t>(pane_->SendScintilla(TMemo::SCI_GETLINECOUNT)),
            static_cast<std::uint64_t>(line), static_cast<std::size_t>(start));
        job->lineRule = options;
        job->forward = forward;
        job->paneFrom = static_cast<std::uint64_t>(line);
        return StartJob(job);
    }
    auto lines = std::dynamic_pointer_cast<const culvane::FileLines>(view_->Source());
    if (!lines) return Tell("no line START would touch");
    auto job = std::make_shared<Job>();
    job->lines = std::move(lines);
    job->lineRule = options;
    job->forward = forward;
    job->from = view_->Caret();
    StartJob(job);
}

void TFindController::SearchDone(const std::shared_ptr<Job>& job) {
    if (job != job_) return; // one stopped and waited for already
    StopJob();
    if (job->stopped) return Tell("stopped");
    if (!job->lines) return PaneSearchDone(*job);
    const culvane::ShownSearchResult& r = job->result;
    if (job->failed || r.end == culvane::SearchEnd::Changed)
        return Tell("stopped: the file changed");
    if (job->lineRule) {
        const culvane::LineHit& h = job->lineHit;
        if (h.end == culvane::SearchEnd::Changed) return Tell("stopped: the file changed");
        if (h.end == culvane::SearchEnd::NotFound) return Tell("no line START would touch");
        if (h.line >= view_->LinesKnown()) view_->Refresh();
        view_->Select({h.line, 0}, {h.line, 0});
        return Tell(LineResult(h.line, h.wrapped, job->forward));
    }
    if (r.end == culvane::SearchEnd::NotFound) return Tell("not found");
    const culvane::TextPlace end{r.place.line, r.place.column + r.length};
    // The view takes only the lines it knows; the hit's line became known while it searched.
    if (r.place.line >= view_->LinesKnown()) view_->Refresh();
    view_->Select(r.place, end);
    viewHit_ = ViewHit{view_->Selection(), end};
    Tell(LineResult(r.place.line, r.wrapped, job->forward));
}

void TFindController::PaneSearchDone(const Job& job) {
    if (job.failed) return Tell("stopped");
    if (job.lineRule) {
        const culvane::LineHit& h = job.lineHit;
        if (h.end != culvane::SearchEnd::Found) return Tell("no line START would touch");
        pane_->SendScintilla(TMemo::SCI_GOTOLINE, static_cast<unsigned long>(h.line));
        return Tell(LineResult(h.line, h.wrapped, job.forward));
    }
    const culvane::TextHit& hit = job.paneHit;
    if (!hit.found) return Tell("not found");
    pane_->SendScintilla(TMemo::SCI_SETSEL, static_cast<unsigned long>(hit.begin),
                         static_cast<long>(hit.end));
    const long line =
        pane_->SendScintilla(TMemo::SCI_LINEFROMPOSITION, static_cast<unsigned long>(hit.begin));
    Tell(LineResult(static_cast<std::uint64_t>(line), hit.wrapped, job.forward));
}

void TFindController::ShowProgress() {
    if (!job_ || job_->started.elapsed() < kQuietMs) return;
    const std::uint64_t total = job_->total.load();
    const int percent = total ? int(100 * double(job_->done.load()) / double(total)) : 0;
    bar_->SetResult(QString("searching %1%").arg(std::min(percent, 100)));
}

void TFindController::Tell(const QString& result) {
    bar_->SetResult(result);
    qCDebug(lcTask).noquote() << "task: find:" << result;
    emit finished(result);
}

bool TFindController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == pane_ && job_ && !job_->lines && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        Stop();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void TFindController::Stop() {
    if (!job_) return;
    StopJob();
    Tell("stopped");
}

void TFindController::StopJob() {
    progress_.stop();
    if (stopKey_) stopKey_->setEnabled(false);
    if (job_) job_->stop.store(true);
    if (worker_.joinable()) worker_.join();
    job_.reset();
}

void TFindController::LoadSettings() {
    if (const std::optional<culvane::FindSettings> s = culvane::LoadFindSettings()) {
        bar_->SetText(QString::fromStdString(s->text));
        bar_->SetMatchCase(s->matchCase);
    }
}

void TFindController::SaveSettings() const {
    if (used_) culvane::SaveFindSettings({bar_->Text().toStdString(), bar_->MatchCase()});
}
