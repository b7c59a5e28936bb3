// The view of a large text over a fake line source: caret keys, selection and copy, the scroll
// range growing with the lines known, counts past the scroll bar's range, and what a screen
// reader is given.
#include "widgets/FileView.h"

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QUrl>
#include <QtTest>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using culvane::ShownLine;
using culvane::TextPlace;

Q_DECLARE_METATYPE(TextPlace)

namespace culvane {
char* toString(const TextPlace& p) {
    return QTest::toString(QString("(%1, %2)").arg(qulonglong(p.line)).arg(qulonglong(p.column)));
}
} // namespace culvane

namespace {

// Lines from a vector; past it (up to those known), made up as "L" and the number. Lines are cut
// for showing as the interface says, and copied whole. What the view asks of it is recorded.
class FakeSource : public culvane::LineSource {
public:
    explicit FakeSource(std::vector<std::u16string> lines)
        : lines_(std::move(lines)), known(lines_.size()) {}

private:
    std::vector<std::u16string> lines_;

public:
    std::uint64_t known;
    bool complete = true;
    bool changed = false;
    bool refuse = false;          // Text gives nothing
    std::uint64_t leastToEnd = 0; // what LeastUnitsToEnd tells
    double share = 0.5;           // of the text indexed, while not complete
    struct TextCall {
        TextPlace from, to;
        std::size_t limit;
    };
    mutable std::vector<TextCall> textCalls;
    mutable int linesCalls = 0;

    std::u16string Line(std::uint64_t n) const {
        if (n < lines_.size()) return lines_[n];
        const std::string digits = "L" + std::to_string(n);
        return std::u16string(digits.begin(), digits.end());
    }

    std::uint64_t LinesKnown() const override { return known; }
    bool Complete() const override { return complete; }
    std::vector<ShownLine> Lines(std::uint64_t first, std::size_t n) const override {
        ++linesCalls;
        std::vector<ShownLine> out;
        if (changed) return out;
        for (std::uint64_t i = first; i < known && i < first + n; ++i) {
            std::u16string line = Line(i);
            const bool cut = line.size() > kShownUnits;
            if (cut) line.resize(kShownUnits);
            out.push_back({std::move(line), cut});
        }
        return out;
    }
    std::optional<std::u16string> Text(TextPlace from, TextPlace to,
                                       std::size_t limit) const override {
        textCalls.push_back({from, to, limit});
        if (refuse || changed) return std::nullopt;
        std::u16string out;
        for (std::uint64_t n = from.line; n <= to.line; ++n) {
            const std::u16string line = Line(n);
            const std::size_t a = n == from.line ? std::min(from.column, line.size()) : 0;
            const std::size_t b = n != to.line || to.column >= kShownUnits
                                      ? line.size()
                                      : std::min(to.column, line.size());
            out += line.substr(a, b - a);
            if (n != to.line) out += u"\r\n";
        }
        if (out.size() > limit) return std::nullopt;
        return out;
    }
    bool Changed() const override { return changed; }
    std::uint64_t LeastUnitsToEnd(TextPlace) const override { return leastToEnd; }
    double IndexedShare() const override { return complete ? 1 : share; }
};

std::vector<std::u16string> Numbered(int n) {
    std::vector<std::u16string> lines;
    for (int i = 0; i < n; ++i) {
        const std::string s = "line " + std::to_string(i);
        lines.emplace_back(s.begin(), s.end());
    }
    return lines;
}

// A view shown at a fixed size (the lines on screen depend on it), its messages recorded.
struct Shown {
    QStringList told;
    TFileView view{nullptr, [this](QWidget*, const QString& m) { told << m; }};
    std::shared_ptr<FakeSource> source;

    explicit Shown(std::vector<std::u16string> lines)
        : source(std::make_shared<FakeSource>(std::move(lines))) {
        view.resize(320, 200);
        view.SetSource(source);
        view.show();
        view.setFocus();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
    }
    // The height of a line and the lines wholly on screen (the view reads one more).
    int LineHeight() const {
        const QFontMetricsF fm(view.font());
        return static_cast<int>(std::ceil(fm.ascent()) + std::ceil(fm.descent()));
    }
    int FullLines() const { return view.viewport()->height() / LineHeight(); }
};

// Keys as words: "Right", "S+Right" (Shift), "C+End" (Ctrl).
void Press(QWidget* w, const QString& keys) {
    static const QHash<QString, Qt::Key> names = {
        {"Left", Qt::Key_Left},         {"Right", Qt::Key_Right},  {"Up", Qt::Key_Up},
        {"Down", Qt::Key_Down},         {"Home", Qt::Key_Home},    {"End", Qt::Key_End},
        {"PageDown", Qt::Key_PageDown}, {"PageUp", Qt::Key_PageUp}};
    for (QString key : keys.split(' ', Qt::SkipEmptyParts)) {
        Qt::KeyboardModifiers mods;
        if (key.startsWith("S+")) mods |= Qt::ShiftModifier, key = key.mid(2);
        if (key.startsWith("C+")) mods |= Qt::ControlModifier, key = key.mid(2);
        QVERIFY2(names.contains(key), qPrintable(key));
        QTest::keyClick(w, names[key], mods);
    }
}

QString Q(const std::u16string& s) {
    return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
}

} // namespace

class FileViewTest : public QObject {
    Q_OBJECT

private slots:
    void keysMoveTheCaret_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<TextPlace>("start");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<TextPlace>("caret");
        QTest::addColumn<TextPlace>("anchor");

        const QStringList abc = {"abcdef", "ab", "abcdef"};
        const QString pair = QString::fromUtf8("a\xF0\x9F\x98\x80"
                                               "b"); // a, U+1F600, b
        QTest::newRow("right steps over a surrogate pair")
            << QStringList{pair} << TextPlace{0, 1} << "Right" << TextPlace{0, 3}
            << TextPlace{0, 3};
        QTest::newRow("left steps back over it")
            << QStringList{pair} << TextPlace{0, 3} << "Left" << TextPlace{0, 1} << TextPlace{0, 1};
        QTest::newRow("right at a line's end goes to the next line")
            << abc << TextPlace{1, 2} << "Right" << TextPlace{2, 0} << TextPlace{2, 0};
        QTest::newRow("left at a line's start goes to the line before's end")
            << abc << TextPlace{1, 0} << "Left" << TextPlace{0, 6} << TextPlace{0, 6};
        QTest::newRow("left at the start stays")
            << abc << TextPlace{0, 0} << "Left" << TextPlace{0, 0} << TextPlace{0, 0};
        QTest::newRow("right at the end stays")
            << abc << TextPlace{2, 6} << "Right" << TextPlace{2, 6} << TextPlace{2, 6};
        QTest::newRow("down through a short line keeps the goal column")
            << abc << TextPlace{0, 5} << "Down Down" << TextPlace{2, 5} << TextPlace{2, 5};
        QTest::newRow("on the short line, the column is cut to its end")
            << abc << TextPlace{0, 5} << "Down" << TextPlace{1, 2} << TextPlace{1, 2};
        QTest::newRow("up likewise")
            << abc << TextPlace{2, 4} << "Up Up" << TextPlace{0, 4} << TextPlace{0, 4};
        QTest::newRow("a move sideways sets a new goal")
            << abc << TextPlace{0, 5} << "Down Left Down" << TextPlace{2, 1} << TextPlace{2, 1};
        QTest::newRow("home and end of the line")
            << abc << TextPlace{2, 3} << "End" << TextPlace{2, 6} << TextPlace{2, 6};
        QTest::newRow("home") << abc << TextPlace{2, 3} << "Home" << TextPlace{2, 0}
                              << TextPlace{2, 0};
        QTest::newRow("ctrl+end goes to the last line's end")
            << abc << TextPlace{0, 0} << "C+End" << TextPlace{2, 6} << TextPlace{2, 6};
        QTest::newRow("ctrl+home to the start")
            << abc << TextPlace{2, 4} << "C+Home" << TextPlace{0, 0} << TextPlace{0, 0};
        QTest::newRow("shift extends from the anchor")
            << abc << TextPlace{0, 2} << "S+Down S+Left" << TextPlace{1, 1} << TextPlace{0, 2};
        QTest::newRow("shift+ctrl+end selects to the end")
            << abc << TextPlace{1, 1} << "S+C+End" << TextPlace{2, 6} << TextPlace{1, 1};
        QTest::newRow("a move without shift drops the selection")
            << abc << TextPlace{0, 2} << "S+Right Right" << TextPlace{0, 4} << TextPlace{0, 4};
        QTest::newRow("shift+left selects back over a pair")
            << QStringList{pair} << TextPlace{0, 4} << "S+Left S+Left" << TextPlace{0, 1}
            << TextPlace{0, 4};
    }
    void keysMoveTheCaret() {
        QFETCH(QStringList, lines);
        QFETCH(TextPlace, start);
        QFETCH(QString, keys);
        QFETCH(TextPlace, caret);
        QFETCH(TextPlace, anchor);
        std::vector<std::u16string> text;
        for (const QString& l : lines)
            text.push_back(l.toStdU16String());
        Shown s(text);
        s.view.Select(start, start);
        Press(&s.view, keys);
        QCOMPARE(s.view.Caret(), caret);
        const auto [from, to] = s.view.Selection();
        QCOMPARE(caret == to ? from : to, anchor);
    }

    // Keys stop at the lines known so far, and a place given beyond them is clamped.
    void ctrlEndGoesToTheLastLineKnown() {
        Shown s(Numbered(50));
        s.source->known = 20;
        s.source->complete = false;
        s.view.Refresh();
        QTest::keyClick(&s.view, Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(s.view.Caret(), (TextPlace{19, 7}));
        QCOMPARE(s.view.FirstShownLine(), std::uint64_t(20 - s.FullLines()));
        s.view.Select({40, 2}, {45, 1});
        QCOMPARE(s.view.Caret(), (TextPlace{19, 1}));
        QTest::keyClick(&s.view, Qt::Key_Down);
        QCOMPARE(s.view.Caret().line, std::uint64_t(19));
    }

    void pageKeysMoveByAScreen() {
        Shown s(Numbered(200));
        const int full = s.FullLines();
        QVERIFY(full >= 3);
        const auto page = std::uint64_t(full - 1);
        s.view.Select({0, 3}, {0, 3});
        QTest::keyClick(&s.view, Qt::Key_PageDown);
        QCOMPARE(s.view.Caret(), (TextPlace{page, 3}));
        QCOMPARE(s.view.FirstShownLine(), page);
        QTest::keyClick(&s.view, Qt::Key_PageDown, Qt::ShiftModifier);
        QCOMPARE(s.view.Caret(), (TextPlace{2 * page, 3}));
        QCOMPARE(s.view.Selection().first, (TextPlace{page, 3}));
        QCOMPARE(s.view.FirstShownLine(), 2 * page);
        QTest::keyClick(&s.view, Qt::Key_PageUp);
        QCOMPARE(s.view.Caret(), (TextPlace{page, 3}));
        QCOMPARE(s.view.FirstShownLine(), page);
        QCOMPARE(s.view.verticalScrollBar()->value(), int(page));
        // The shown lines are the source's, from the first shown on.
        QCOMPARE(s.view.ShownText().section('\n', 0, 0), QString("line %1").arg(page));
    }

    void copyTakesTheSourcesText() {
        Shown s({u"alpha", u"alpine", u"gamma"});
        QGuiApplication::clipboard()->setText("before");
        QTest::keyClick(&s.view, Qt::Key_C, Qt::ControlModifier); // nothing selected
        QVERIFY(s.source->textCalls.empty());
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("before"));

        s.view.Select({0, 2}, {0, 2});
        Press(&s.view, "S+Down S+Right");
        QTest::keyClick(&s.view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(s.source->textCalls.size(), std::size_t(1));
        QCOMPARE(s.source->textCalls[0].from, (TextPlace{0, 2}));
        QCOMPARE(s.source->textCalls[0].to, (TextPlace{1, 3}));
        QCOMPARE(s.source->textCalls[0].limit, TFileView::kCopyLimitUnits);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("pha\r\nalp"));

        // Selected backwards, the same text; Ctrl+A takes all of it.
        s.view.Select({1, 3}, {0, 2});
        s.view.Copy();
        QCOMPARE(s.source->textCalls.back().from, (TextPlace{0, 2}));
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("pha\r\nalp"));
        QTest::keyClick(&s.view, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&s.view, Qt::Key_Insert, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("alpha\r\nalpine\r\ngamma"));
        QVERIFY(s.told.isEmpty());
    }

    void aRefusedCopyIsToldAndCopiesNothing_data() {
        QTest::addColumn<bool>("changed");
        QTest::addColumn<QString>("says");
        QTest::newRow("too large") << false << "The selection is too large to copy";
        QTest::newRow("file changed") << true << "can no longer be read";
    }
    void aRefusedCopyIsToldAndCopiesNothing() {
        QFETCH(bool, changed);
        QFETCH(QString, says);
        Shown s({u"alpha", u"beta"});
        s.view.Select({0, 0}, {1, 4});
        s.source->refuse = true;
        s.source->changed = changed;
        QGuiApplication::clipboard()->setText("before");
        QSignalSpy refused(&s.view, &TFileView::copyRefused);
        QTest::keyClick(&s.view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(refused.size(), 1);
        QVERIFY2(refused[0][0].toString().contains(says), qPrintable(refused[0][0].toString()));
        QCOMPARE(s.told, QStringList{refused[0][0].toString()});
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("before"));
    }

    // Bytes that are no character are U+DC80 + byte in the source: U+FFFD when copied. A low
    // surrogate of that range in a pair is part of a character and stays.
    void escapedBytesAreCopiedAsReplacementCharacters() {
        const std::u16string line = u"a\xDCFF"
                                    u"b\xD800\xDC80\xDC80";
        Shown s({line});
        s.view.SelectAll();
        s.view.Copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), Q(u"a\xFFFD"
                                                         u"b\xD800\xDC80\xFFFD"));
        // The caret steps over the pair as one and over each escaped byte alone.
        s.view.Select({0, 0}, {0, 0});
        Press(&s.view, "Right Right Right");
        QCOMPARE(s.view.Caret(), (TextPlace{0, 3}));
        Press(&s.view, "Right");
        QCOMPARE(s.view.Caret(), (TextPlace{0, 5}));
    }

    // Select all and Shift+Ctrl+End select to the text's end while the source is still
    // indexed: the caret follows the end as lines become known, and a copy waits until all are
    // (telling its progress), then copies all or is refused as any copy; Escape, a new
    // selection or another source stop the wait, and nothing is copied.
    void aCopyToTheEndWaitsForTheWholeText_data() {
        QTest::addColumn<QString>("select"); // "all" or "S+C+End" from line 3
        QTest::addColumn<QString>("then");   // what happens while the copy waits
        QTest::addColumn<QString>("copied"); // the clipboard at the end
        QTest::addColumn<QString>("status"); // the last status told contains this
        QTest::addColumn<int>("refusals");

        QString all, fromThree;
        for (int i = 0; i < 50; ++i)
            all += QString("line %1").arg(i) + (i < 49 ? "\r\n" : "");
        fromThree = all.mid(all.indexOf("line 3"));
        const char* stopped = "The copy was stopped";
        QTest::newRow("all, once complete") << "all"
                                            << "complete" << all << "Copied." << 0;
        QTest::newRow("shift+ctrl+end, once complete") << "S+C+End"
                                                       << "complete" << fromThree << "Copied." << 0;
        QTest::newRow("too large once complete") << "all"
                                                 << "complete refusing"
                                                 << "before"
                                                 << "too large to copy" << 1;
        QTest::newRow("the file changed meanwhile") << "all"
                                                    << "complete changed"
                                                    << "before"
                                                    << "can no longer be read" << 1;
        QTest::newRow("escape") << "all"
                                << "Escape"
                                << "before" << stopped << 0;
        QTest::newRow("a new selection") << "all"
                                         << "Left"
                                         << "before" << stopped << 0;
        QTest::newRow("another source") << "all"
                                        << "source"
                                        << "before" << stopped << 0;
    }
    void aCopyToTheEndWaitsForTheWholeText() {
        QFETCH(QString, select);
        QFETCH(QString, then);
        QFETCH(QString, copied);
        QFETCH(QString, status);
        QFETCH(int, refusals);
        Shown s(Numbered(50));
        s.source->known = 20;
        s.source->complete = false;
        s.source->share = 0.25;
        s.view.SetSource(s.source);
        QGuiApplication::clipboard()->setText("before");
        QSignalSpy told(&s.view, &TFileView::copyStatus);
        QSignalSpy refused(&s.view, &TFileView::copyRefused);
        if (select == "all") {
            QTest::keyClick(&s.view, Qt::Key_A, Qt::ControlModifier);
        } else {
            s.view.Select({3, 0}, {3, 0});
            Press(&s.view, select);
        }
        QCOMPARE(s.view.Caret(), (TextPlace{19, 7}));
        s.source->known = 30;
        QTRY_COMPARE(s.view.Caret(), (TextPlace{29, 7}));

        QTest::keyClick(&s.view, Qt::Key_C, Qt::ControlModifier);
        QVERIFY(s.view.CopyWaiting());
        QVERIFY(s.source->textCalls.empty());
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.back()[0].toString().contains("25%"), qPrintable(told.back()[0].toString()));
        s.source->share = 0.5;
        QTRY_VERIFY(told.back()[0].toString().contains("50%"));

        if (then.startsWith("complete")) {
            s.source->refuse = then.endsWith("refusing");
            s.source->changed = then.endsWith("changed");
            s.source->known = 50;
            s.source->complete = true;
        } else if (then == "Escape") {
            QTest::keyClick(&s.view, Qt::Key_Escape);
        } else if (then == "Left") {
            QTest::keyClick(&s.view, Qt::Key_Left);
        } else {
            s.view.SetSource(std::make_shared<FakeSource>(Numbered(3)));
        }
        QTRY_VERIFY(!s.view.CopyWaiting());
        QVERIFY2(told.back()[0].toString().contains(status), qPrintable(told.back()[0].toString()));
        QCOMPARE(refused.size(), refusals);
        QCOMPARE(s.told.size(), refusals);
        QCOMPARE(QGuiApplication::clipboard()->text(), copied);
        if (copied != "before") {
            QCOMPARE(s.source->textCalls.size(), std::size_t(1));
            QCOMPARE(s.source->textCalls[0].to, (TextPlace{49, 7}));
        }
        // A source that no longer changes leaves the view's status alone.
        const qsizetype toldAtEnd = told.size();
        s.source->known = 50;
        s.source->complete = true;
        QTest::qWait(250);
        QCOMPARE(told.size(), toldAtEnd);
    }

    // A selection to the end that holds too much even of what the file's size says is refused
    // at once, without waiting; a plain Ctrl+End caret and a selection ending on a known line
    // copy at once too.
    void aCopyThatCannotFitOrNeedsNoMoreLinesDoesNotWait() {
        Shown s(Numbered(50));
        s.source->known = 20;
        s.source->complete = false;
        s.view.SetSource(s.source);
        QSignalSpy told(&s.view, &TFileView::copyStatus);
        QSignalSpy refused(&s.view, &TFileView::copyRefused);
        s.source->leastToEnd = TFileView::kCopyLimitUnits + 1;
        s.view.SelectAll();
        s.view.Copy();
        QVERIFY(!s.view.CopyWaiting());
        QCOMPARE(refused.size(), 1);
        QVERIFY(refused[0][0].toString().contains("too large to copy"));
        QCOMPARE(told.size(), 0);

        s.source->leastToEnd = TFileView::kCopyLimitUnits;
        Press(&s.view, "C+Home S+Down S+C+End S+Up");
        s.view.Copy();
        QVERIFY(!s.view.CopyWaiting());
        QCOMPARE(s.source->textCalls.back().to, (TextPlace{18, 7}));
        QCOMPARE(QGuiApplication::clipboard()->text().count("\r\n"), 18);
        Press(&s.view, "C+Home C+End");
        s.source->known = 30;
        QTest::qWait(250);
        QCOMPARE(s.view.Caret(), (TextPlace{19, 7})); // only a selection's end follows
        QCOMPARE(told.size(), 0);
    }

    void theScrollRangeGrowsWithTheLinesKnown() {
        Shown s(Numbered(1000));
        s.source->known = 30;
        s.source->complete = false;
        s.view.SetSource(s.source);
        const int full = s.FullLines();
        QVERIFY(full > 1 && full < 30);
        QScrollBar* bar = s.view.verticalScrollBar();
        QCOMPARE(bar->maximum(), 30 - full);
        QCOMPARE(s.view.ShownText().count('\n'), full);

        s.source->known = 500;
        QTRY_COMPARE(bar->maximum(), 500 - full);
        s.source->known = 1000;
        s.source->complete = true;
        QTRY_COMPARE(bar->maximum(), 1000 - full);
        bar->setValue(700);
        QCOMPARE(s.view.FirstShownLine(), std::uint64_t(700));
        QCOMPARE(s.view.ShownText().section('\n', 0, 0), QString("line 700"));
    }

    // Lines added to a source (its file grew) are followed while the caret is on the last
    // line: the caret goes on to the new last line and the view keeps to the end; a caret moved
    // up stays, until Ctrl+End. A source of one line is followed from its start.
    void aCaretOnTheLastLineFollowsLinesAdded() {
        Shown s(Numbered(1000));
        s.source->known = 50;
        s.view.SetSource(s.source);
        QSignalSpy following(&s.view, &TFileView::followingChanged);
        QVERIFY(!s.view.Following());
        Press(&s.view, "C+End");
        QVERIFY(s.view.Following());
        const std::uint64_t full = static_cast<std::uint64_t>(s.FullLines());
        s.source->known = 80;
        s.view.SourceGrew();
        QCOMPARE(s.view.Caret().line, std::uint64_t(79));
        QCOMPARE(s.view.FirstShownLine(), 80 - full);
        Press(&s.view, "Up");
        QVERIFY(!s.view.Following());
        s.source->known = 100;
        s.view.SourceGrew();
        QCOMPARE(s.view.Caret().line, std::uint64_t(78));
        QCOMPARE(s.view.FirstShownLine(), 80 - full);
        Press(&s.view, "C+End");
        s.source->known = 120;
        s.view.SourceGrew();
        QCOMPARE(s.view.Caret().line, std::uint64_t(119));
        QCOMPARE(following.size(), 3);

        s.source->known = 1;
        s.view.SetSource(s.source);
        QVERIFY(s.view.Following());
        s.source->known = 3;
        s.view.SourceGrew();
        QCOMPARE(s.view.Caret().line, std::uint64_t(2));
    }

    // Past the scroll bar's int range, its value is scaled to the lines; ends stay exact.
    void countsPastTheScrollBarsRangeAreScaled() {
        Shown s({u"first"});
        const std::uint64_t lines = std::uint64_t(5) << 32;
        s.source->known = lines;
        s.view.Refresh();
        QScrollBar* bar = s.view.verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        const std::uint64_t maxFirst = lines - std::uint64_t(s.FullLines());

        QTest::keyClick(&s.view, Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(s.view.Caret().line, lines - 1);
        QCOMPARE(s.view.FirstShownLine(), maxFirst);
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(s.view.ShownText().section('\n', -1), QString("L%1").arg(qulonglong(lines - 1)));

        bar->setValue(bar->maximum() / 2);
        const double half = double(s.view.FirstShownLine()) / double(maxFirst);
        QVERIFY2(half > 0.49 && half < 0.51, qPrintable(QString::number(half)));
        bar->setValue(0);
        QCOMPARE(s.view.FirstShownLine(), std::uint64_t(0));
        // The caret still moves a line at a time, and the view goes back to it.
        QTest::keyClick(&s.view, Qt::Key_Up);
        QCOMPARE(s.view.Caret().line, lines - 2);
        QCOMPARE(s.view.FirstShownLine(), maxFirst - 1);
    }

    void theWheelScrolls() {
        Shown s(Numbered(300));
        const auto step = std::uint64_t(QApplication::wheelScrollLines());
        const QPoint at = s.view.viewport()->rect().center();
        const auto wheel = [&](int dy) {
            QWheelEvent e(at, s.view.viewport()->mapToGlobal(at), {}, {0, dy}, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(s.view.viewport(), &e);
        };
        wheel(-120);
        QCOMPARE(s.view.FirstShownLine(), step);
        wheel(-60);
        QCOMPARE(s.view.FirstShownLine(), step); // half a notch waits for the other half
        wheel(-60);
        QCOMPARE(s.view.FirstShownLine(), 2 * step);
        wheel(360);
        QCOMPARE(s.view.FirstShownLine(), std::uint64_t(0));
        QCOMPARE(s.view.Caret(), (TextPlace{0, 0})); // the caret stays
    }

    void undoAndRedoAreAskedOfTheOwner() {
        Shown s({u"a"});
        QSignalSpy undo(&s.view, &TFileView::undoRequested);
        QSignalSpy redo(&s.view, &TFileView::redoRequested);
        QTest::keyClick(&s.view, Qt::Key_Z, Qt::ControlModifier);
        QTest::keyClick(&s.view, Qt::Key_Backspace, Qt::AltModifier);
        QCOMPARE(undo.size(), 2);
        QTest::keyClick(&s.view, Qt::Key_Y, Qt::ControlModifier);
        QTest::keyClick(&s.view, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(redo.size(), 2);
        QCOMPARE(undo.size(), 2);

        // The context menu's Undo and Redo, enabled as the owner says.
        s.view.SetUndoRedo(true, false);
        std::unique_ptr<QMenu> menu(s.view.ContextMenu());
        QList<QAction*> actions;
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) actions << a;
        QCOMPARE(actions.size(), 4);
        QVERIFY(actions[0]->isEnabled());
        QVERIFY(!actions[1]->isEnabled());
        QVERIFY(!actions[2]->isEnabled()); // Copy: nothing selected
        actions[0]->trigger();
        QCOMPARE(undo.size(), 3);
        actions[3]->trigger(); // Select All
        QCOMPARE(s.view.Selection(), (std::pair<TextPlace, TextPlace>{{0, 0}, {0, 1}}));
        // The window's own entries follow the standard ones.
        QAction added("Added");
        s.view.addAction(&added);
        std::unique_ptr<QMenu> more(s.view.ContextMenu());
        QCOMPARE(more->actions().back(), &added);
    }

    // The view is read-only: typing changes nothing; Tab moves the focus on.
    void typingDoesNothingAndTabMovesTheFocus() {
        QWidget window;
        auto* view = new TFileView(&window, [](QWidget*, const QString&) {});
        auto* next = new QWidget(&window);
        next->setFocusPolicy(Qt::StrongFocus);
        next->move(0, 250);
        view->resize(300, 200);
        auto source = std::make_shared<FakeSource>(std::vector<std::u16string>{u"abc"});
        view->SetSource(source);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        view->setFocus();
        QTest::keyClicks(view, "xyz");
        QCOMPARE(view->Caret(), (TextPlace{0, 0}));
        QCOMPARE(view->ShownText(), QString("abc"));
        QTest::keyClick(view, Qt::Key_Tab);
        QVERIFY(next->hasFocus());
        QTest::keyClick(next, Qt::Key_Backtab);
        QVERIFY(view->hasFocus());
    }

    void theMouseSelects() {
        Shown s({u"hello world", u"second line"});
        QWidget* vp = s.view.viewport();
        const int lh = s.LineHeight();
        const QPoint lineEnd(vp->width() - 2, 1); // past the first line's end
        const QPoint secondStart(0, lh + lh / 2);
        QTest::mouseClick(vp, Qt::LeftButton, {}, lineEnd);
        QCOMPARE(s.view.Caret(), (TextPlace{0, 11}));
        QTest::mouseClick(vp, Qt::LeftButton, Qt::ShiftModifier, secondStart);
        QCOMPARE(s.view.Selection(), (std::pair<TextPlace, TextPlace>{{0, 11}, {1, 0}}));
        QTest::mouseDClick(vp, Qt::LeftButton, {}, QPoint(3, 2));
        QCOMPARE(s.view.Selection(), (std::pair<TextPlace, TextPlace>{{0, 0}, {0, 5}}));
        // A drag from the start of the second line to the end of the first.
        QTest::mousePress(vp, Qt::LeftButton, {}, secondStart);
        QMouseEvent move(QEvent::MouseMove, lineEnd, vp->mapToGlobal(lineEnd), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &move);
        QTest::mouseRelease(vp, Qt::LeftButton, {}, lineEnd);
        QCOMPARE(s.view.Caret(), (TextPlace{0, 11}));
        QCOMPARE(s.view.Selection().second, (TextPlace{1, 0}));
    }

    // Once the file cannot be read, the source gives no lines: the view paints empty and its
    // keys still work.
    void aSourceWithoutLinesPaints() {
        Shown s(Numbered(100));
        s.view.Select({5, 2}, {5, 2});
        s.source->changed = true;
        s.view.Refresh();
        QVERIFY(!s.view.grab().isNull());
        QCOMPARE(s.view.ShownText(), QString());
        Press(&s.view, "Down Right End S+C+End PageDown Up");
        QVERIFY(!s.view.grab().isNull());
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&s.view);
        QVERIFY(a && a->textInterface());
        QCOMPARE(a->textInterface()->characterCount(), 0);
    }

    // Lines with every kind of box, tabs, a pair, a line cut for showing, and
    // a selection across them: painted, scrolled sideways to the caret, and laid out once.
    void unusualLinesPaint() {
        std::u16string controls;
        for (char16_t u = 0; u < 0x20; ++u)
            controls += u;
        controls += u"\x7F\xDC80\xDCFF\tz\xD83D\xDE00";
        std::u16string longLine(culvane::LineSource::kShownUnits + 10, u'w');
        Shown s({controls, longLine, u"", u"\t\tx"});
        QVERIFY(!s.view.grab().isNull());
        s.view.Select({0, 3}, {3, 1});
        QVERIFY(!s.view.grab().isNull());
        s.view.Select({1, 0}, {1, 0});
        QTest::keyClick(&s.view, Qt::Key_End);
        QCOMPARE(s.view.Caret(), (TextPlace{1, culvane::LineSource::kShownUnits}));
        // The cut line is copied whole: the copy is asked up to its cut.
        QTest::keyClick(&s.view, Qt::Key_Home);
        QTest::keyClick(&s.view, Qt::Key_End, Qt::ShiftModifier);
        s.view.Copy();
        QCOMPARE(s.source->textCalls.back().to, (TextPlace{1, culvane::LineSource::kShownUnits}));
        QCOMPARE(QGuiApplication::clipboard()->text(), Q(longLine));
        QVERIFY(!s.view.grab().isNull());
        const int reads = s.source->linesCalls;
        s.view.viewport()->repaint();
        QVERIFY(!s.view.grab().isNull());
        QCOMPARE(s.source->linesCalls, reads); // a repaint without scrolling reads nothing
        // Up from far right in the long line lands at the end of the shorter one above.
        QTest::keyClick(&s.view, Qt::Key_Up);
        QCOMPARE(s.view.Caret(), (TextPlace{0, controls.size()}));
        s.view.Refresh();
        QVERIFY(!s.view.grab().isNull());
        QVERIFY(s.source->linesCalls > reads);
    }

    // A byte that is no character is an inverted box, in the text's colour; a selection is
    // painted in the highlight's colour, past the end of a line it runs over.
    void boxesAndTheSelectionArePainted() {
        Shown s({u"\xDCFF", u"abc", u""});
        const QPalette& pal = s.view.palette();
        const int lh = s.LineHeight();
        QImage image = s.view.viewport()->grab().toImage();
        QCOMPARE(image.pixelColor(4, 2), pal.color(QPalette::Text));
        QCOMPARE(image.pixelColor(4, lh + lh - 1), pal.color(QPalette::Base));
        s.view.Select({1, 0}, {2, 0});
        image = s.view.viewport()->grab().toImage();
        QCOMPARE(image.pixelColor(3, lh + lh - 1), pal.color(QPalette::Highlight));
        QCOMPARE(image.pixelColor(3, 2 * lh + lh / 2), pal.color(QPalette::Base));
    }

    void aDroppedFileIsReported() {
        Shown s({u"a"});
        QSignalSpy dropped(&s.view, &TFileView::fileDropped);
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile("/tmp/some file.txt")});
        const QPointF at(5, 5);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(s.view.viewport(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(s.view.viewport(), &drop);
        QCOMPARE(dropped.size(), 1);
        QCOMPARE(dropped[0][0].toString(), QString("/tmp/some file.txt"));
    }

    // A screen reader is given the lines on screen, offsets counted from the first of them.
    void theAccessibleTextIsTheLinesOnScreen() {
        Shown s(Numbered(100));
        s.view.ScrollTo(40);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&s.view);
        QVERIFY(a);
        QCOMPARE(a->role(), QAccessible::EditableText);
        QVERIFY(a->state().readOnly);
        QStringList expected;
        for (int i = 0; i <= s.FullLines(); ++i)
            expected << QString("line %1").arg(40 + i);
        QCOMPARE(a->text(QAccessible::Value), expected.join('\n'));
        QAccessibleTextInterface* t = a->textInterface();
        QVERIFY(t);
        QCOMPARE(t->characterCount(), int(expected.join('\n').size()));
        QCOMPARE(t->text(0, t->characterCount()), expected.join('\n'));

        s.view.Select({41, 2}, {42, 3});
        QCOMPARE(t->cursorPosition(), 8 + 8 + 3); // "line 40\n" "line 41\n" "lin"
        QCOMPARE(t->selectionCount(), 1);
        int from = -1, to = -1;
        t->selection(0, &from, &to);
        QCOMPARE(from, 8 + 2);
        QCOMPARE(to, 8 + 8 + 3);
        t->setCursorPosition(4);
        QCOMPARE(s.view.Caret(), (TextPlace{40, 4}));
        QCOMPARE(t->selectionCount(), 0);
        t->setSelection(0, 9, 17);
        QCOMPARE(s.view.Selection(), (std::pair<TextPlace, TextPlace>{{41, 1}, {42, 1}}));
    }
};

QTEST_MAIN(FileViewTest)
#include "FileViewTest.moc"
