// Marking the lines START would touch: the tint, the test of one line, and the marks' owner.
#include "widgets/LineMarks.h"

#include "base/Utf.h"
#include "filter/LongLineMatcher.h"
#include "widgets/FileView.h"
#include "widgets/Memo.h"

#include <QAction>
#include <QMetaObject>
#include <algorithm>
#include <atomic>
#include <string>

namespace {

// The share of the selection colour in the tint: enough to be seen at a glance, little enough
// that text in the palette's text colour stays as readable as on the base colour.
constexpr float kTintShare = 0.22f;
// The answers for long lines kept at most: far more than a screen holds.
constexpr std::size_t kLongLinesKept = 4096;

} // namespace

QColor LineMarkTint(const QPalette& palette) {
    const QColor base = palette.color(QPalette::Base).toRgb();
    const QColor mark = palette.color(QPalette::Highlight).toRgb();
    const auto mix = [](float b, float m) { return b + (m - b) * kTintShare; };
    return QColor::fromRgbF(mix(base.redF(), mark.redF()), mix(base.greenF(), mark.greenF()),
                            mix(base.blueF(), mark.blueF()));
}

QColor LineMarkWash(const QPalette& palette) {
    QColor wash = palette.color(QPalette::Highlight).toRgb();
    wash.setAlphaF(kTintShare);
    return wash;
}

QString LineMarkAttributes(const QPalette& palette) {
    const QColor tint = LineMarkTint(palette);
    return QStringLiteral("background-color:rgb(%1,%2,%3);marked:true;")
        .arg(tint.red())
        .arg(tint.green())
        .arg(tint.blue());
}

// ---- One line's test.

TLineTest::TLineTest(const culvane::SearchOptions& options, bool unitsMode)
    : unitsMode_(unitsMode), bytes_(culvane::PrepareByteSearch(options, unitsMode)) {
    if (!bytes_) units_ = culvane::PrepareSearch(options);
}

bool TLineTest::Matches(std::string_view line) const {
    return *Matches([line](const std::function<bool(std::string_view)>& piece) {
        piece(line);
        return true;
    });
}

std::optional<bool> TLineTest::Matches(const Reader& read) const {
    // The pass's own rule for a line met in parts: a long line costs a word's length of memory,
    // and reading stops as soon as the answer is known.
    if (bytes_) {
        culvane::LongLineMatcher<char> matcher(*bytes_);
        const bool whole = read([&](std::string_view piece) {
            matcher.Feed(piece);
            return !matcher.Matched();
        });
        if (!whole) return std::nullopt;
        return matcher.Matched();
    }
    culvane::LongLineMatcher<char16_t> matcher(units_);
    const bool whole = read([&](std::string_view piece) {
        // Pieces are cut between characters: each decodes alone.
        matcher.Feed(culvane::PaneText(piece, unitsMode_));
        return !matcher.Matched();
    });
    if (!whole) return std::nullopt;
    return matcher.Matched();
}

// ---- The marks' owner.

// One long line read for its mark on the worker.
struct TLineMarks::LongLine {
    LongLine(std::shared_ptr<const culvane::LineSource> s, std::uint64_t n, TLineTest t)
        : source(std::move(s)), number(n), test(std::move(t)) {}
    std::shared_ptr<const culvane::LineSource> source;
    std::uint64_t number = 0;
    TLineTest test;
    std::atomic<bool> stop{false};
    bool answer = false; // written by the worker before it posts its end
};

TLineMarks::TLineMarks(TMemo* pane, TFileView* view, std::function<bool()> paneUnits,
                       QObject* parent)
    : QObject(parent), pane_(pane), view_(view), paneUnits_(std::move(paneUnits)),
      check_(new QAction(tr("Mark the lines START would touch"), this)) {
    check_->setCheckable(true);
    check_->setChecked(true);
    connect(check_, &QAction::toggled, this, &TLineMarks::Apply);
    pane_->addAction(check_);
    view_->addAction(check_);
}

TLineMarks::~TLineMarks() {
    ForgetLongLines();
    if (pane_) pane_->SetLineMarker({});
    if (view_) view_->SetLineMarker({});
}

bool TLineMarks::Enabled() const {
    return check_->isChecked();
}

void TLineMarks::SetEnabled(bool on) {
    check_->setChecked(on); // toggled applies it
}

void TLineMarks::SetOptions(std::optional<culvane::SearchOptions> options) {
    if (options == options_) return;
    options_ = std::move(options);
    paneTest_.reset();
    viewTest_.reset();
    Apply();
}

void TLineMarks::Apply() {
    ForgetLongLines();
    if (!options_ || !Enabled()) {
        pane_->SetLineMarker({});
        view_->SetLineMarker({});
        return;
    }
    pane_->SetLineMarker([this](long line) { return PaneLineMarked(line); });
    view_->SetLineMarker(
        [this](std::uint64_t number, const culvane::ShownLine& shown) -> std::optional<bool> {
            const culvane::LineSource* source = view_->Source().get();
            if (!source) return false;
            if (!viewTest_ || viewTest_->UnitsMode() != source->PaneUnits())
                viewTest_.emplace(*options_, source->PaneUnits());
            if (!shown.cut) {
                // The shown units are the line's pane form decoded without loss: encoded again they
                // are its bytes.
                return viewTest_->Matches(culvane::EncodeUtf8(shown.text));
            }
            return LongViewLineMarked(number);
        });
}

std::optional<bool> TLineMarks::LongViewLineMarked(std::uint64_t number) {
    const std::shared_ptr<const culvane::LineSource>& source = view_->Source();
    if (source != longLinesOf_) {
        ForgetLongLines();
        longLinesOf_ = source;
    }
    if (const auto known = longLines_.find(number); known != longLines_.end()) return known->second;
    if (longLine_) return std::nullopt; // asked again once the line being read is done
    longLine_ = std::make_shared<LongLine>(source, number, *viewTest_);
    longLineWorker_ = std::thread([this, job = longLine_] {
        // Read a piece at a time, however long the line: a stop ends the reading at the next.
        const std::optional<bool> answer =
            job->test.Matches([&](const std::function<bool(std::string_view)>& piece) {
                return job->source->LineBytes(job->number, [&](std::string_view bytes) {
                    return !job->stop.load() && piece(bytes);
                });
            });
        job->answer = answer.value_or(false); // unread: unmarked (a stopped job is dropped)
        QMetaObject::invokeMethod(
            this, [this, job] { LongLineTested(job); }, Qt::QueuedConnection);
    });
    return std::nullopt;
}

void TLineMarks::LongLineTested(const std::shared_ptr<LongLine>& job) {
    if (job != longLine_) return; // forgotten meanwhile (its thread waited for then)
    longLineWorker_.join();       // and its answer is seen whole
    if (longLines_.size() >= kLongLinesKept) longLines_.clear();
    longLines_[longLine_->number] = longLine_->answer;
    longLine_.reset();
    if (view_) view_->viewport()->update();
}

void TLineMarks::ForgetLongLines() {
    if (longLine_) longLine_->stop = true;
    if (longLineWorker_.joinable()) longLineWorker_.join();
    longLine_.reset();
    longLines_.clear();
    longLinesOf_.reset();
}

bool TLineMarks::PaneLineMarked(long line) {
    const bool units = paneUnits_();
    if (!paneTest_ || paneTest_->UnitsMode() != units) paneTest_.emplace(*options_, units);
    using Sci = QsciScintillaBase;
    const long from =
        pane_->SendScintilla(Sci::SCI_POSITIONFROMLINE, static_cast<unsigned long>(line));
    const long to =
        pane_->SendScintilla(Sci::SCI_GETLINEENDPOSITION, static_cast<unsigned long>(line));
    // A copy: the pane's text is not moved in memory (a task may be reading it).
    std::string bytes(static_cast<std::size_t>(std::max(0L, to - from)) + 1, '\0'); // and the end
    pane_->SendScintilla(Sci::SCI_GETTEXTRANGE, from, to, bytes.data());
    bytes.pop_back();
    return paneTest_->Matches(bytes);
}
