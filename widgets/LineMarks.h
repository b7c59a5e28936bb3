// The lines START would touch, marked in the editor pane and the file view while the panel's
// words and options would match any: a tint of each such line's background. Only the lines on
// screen are tested, each as they are painted, so marking costs the same whatever the text's
// size. A line is tested exactly as START's pass tests it (TLineTest): the pane's lines and the
// view's lines are the lines START filters, each of CR LF, lone CR and lone LF ending one.
#pragma once

#include "filter/FilterPass.h"
#include "filter/SearchOptions.h"

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

class QAction;
class TMemo;
class TFileView;
namespace culvane {
class LineSource;
}

// The background of a marked line: the palette's selection colour faintly over its base colour,
// so that the text keeps its contrast in a light palette and in a dark one, and a selection
// (the selection colour itself) stays distinct from a mark.
QColor LineMarkTint(const QPalette& palette);
// The same tint as a wash to lay over a line already painted with its text: the selection
// colour, as transparent as it takes to turn the base colour into the tint. The text under it
// keeps nearly its own colour, and a selection stays the selection's.
QColor LineMarkWash(const QPalette& palette);
// What a screen reader is told of a marked line's text (QAccessibleTextInterface::attributes).
QString LineMarkAttributes(const QPalette& palette);

// START's test of one line: the line in the pane's byte form (the form the filter engine reads)
// by the byte rule, or, where bytes cannot give the pass's answer (PrepareByteSearch), by its
// units. The line is given without its line end, whole or in pieces cut between characters.
class TLineTest {
public:
    // Gives each piece of a line to its argument until that returns false; false: the line
    // could not be read.
    using Reader = std::function<bool(const std::function<bool(std::string_view)>& piece)>;

    TLineTest(const culvane::SearchOptions& options, bool unitsMode);
    bool UnitsMode() const { return unitsMode_; }
    bool Matches(std::string_view line) const;
    // None when the line could not be read.
    std::optional<bool> Matches(const Reader& read) const;

private:
    bool unitsMode_;
    std::optional<culvane::BytePreparedSearch> bytes_;
    culvane::PreparedSearch units_;
};

// Marks the pane's and the view's lines for the options told last, while the context menus'
// check "Mark the lines START would touch" is on.
class TLineMarks : public QObject {
    Q_OBJECT
public:
    // paneUnits tells whether the pane's text is in the lossless units form (a UTF-16 text).
    TLineMarks(TMemo* pane, TFileView* view, std::function<bool()> paneUnits, QObject* parent);
    // The widgets that outlive the marks mark nothing from then on.
    ~TLineMarks() override;

    // The options START would use; none when no line can match them (nothing is marked).
    void SetOptions(std::optional<culvane::SearchOptions> options);
    // Whether lines are marked at all (the check).
    bool Enabled() const;
    void SetEnabled(bool on);
    // The check, in both widgets' context menus.
    QAction* Check() const { return check_; }
    // Whether a view line longer than the view shows is being read for its mark.
    bool TestingLongLine() const { return longLine_ != nullptr; }

private:
    void Apply();
    bool PaneLineMarked(long line);
    // A view line longer than the view shows is read whole from the file on a worker, one line
    // at a time: its answer, once come, is kept for the source and options it was asked with,
    // and the view painted again; until then the line is shown unmarked.
    std::optional<bool> LongViewLineMarked(std::uint64_t number);
    struct LongLine;
    void LongLineTested(const std::shared_ptr<LongLine>& job);
    void ForgetLongLines();

    QPointer<TMemo> pane_;
    QPointer<TFileView> view_;
    std::function<bool()> paneUnits_;
    QAction* check_;
    std::optional<culvane::SearchOptions> options_;
    // The tests made for the options, one per form of the pane's bytes (made when first asked).
    mutable std::optional<TLineTest> paneTest_, viewTest_;
    std::shared_ptr<LongLine> longLine_; // the one being read
    std::thread longLineWorker_;
    std::shared_ptr<const culvane::LineSource> longLinesOf_; // the source the answers are of
    std::map<std::uint64_t, bool> longLines_;                // the answers, a bounded number
};
