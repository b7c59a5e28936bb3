// The count of the lines START would touch, before START, and the maps of where they lie: the
// count against START's own on a table of texts and options, in the pane (on the GUI thread and
// on a worker) and in the file view; a count started again when the options change; a file cut
// while it is counted; the map's rows against the matching lines' places; a click on a map.
#include "app/MatchCount.h"
#include "app/Application.h"
#include "app/FormMain.h"
#include "app/tests/TestFiles.h"
#include "app/tests/WindowTest.h"
#include "testsupport/SystemCallsStandIn.h"
#include "widgets/FileView.h"
#include "widgets/MapStrip.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <Qsci/qsciscintilla.h>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

// Test seam: while set, every read of the stream waits first, so that a count is still running
// when the test acts.
std::atomic<bool> g_slow{false};
long SlowRead(int fd, void* data, unsigned long size) {
    if (g_slow) std::this_thread::sleep_for(std::chrono::milliseconds(40));
    return ::read(fd, data, size);
}

// The panel's words and options.
struct Words {
    const char* first = "";
    const char* second = "";
    const char* start = "";
    bool both = false;
    bool caseSensitive = false;
    bool ignoreSpaces = true;
    bool reverse = false;
};

// Where the document is shown: the pane, its tasks on the GUI thread or on the worker, or the
// file view.
enum class Shown { PaneInline, PaneWorker, View };

} // namespace

Q_DECLARE_METATYPE(Words)
Q_DECLARE_METATYPE(Shown)

class MatchCountTest : public WindowTest {
    Q_OBJECT

    std::unique_ptr<TMainForm> Started(Shown shown) {
        auto f = std::make_unique<TMainForm>(nullptr, shown == Shown::PaneWorker ? 0 : 1 << 20);
        TApplication::Guarded([&] { f->FormCreate(); });
        f->SetFileViewThreshold(shown == Shown::View ? 1 : 0);
        Child<QLineEdit>(*f, "edtPath")->setText("");
        return f;
    }
    static void SetWords(TMainForm& f, const Words& w) {
        Child<QLineEdit>(f, "edtSearch1")->setText(w.first);
        Child<QLineEdit>(f, "edtSearch2")->setText(w.second);
        Child<QLineEdit>(f, "edtSearch3")->setText(w.start);
        Child<QLineEdit>(f, "edtReplace")->setText("");
        Child<QRadioButton>(f, w.both ? "radioAND" : "radioOR")->setChecked(true);
        Child<QCheckBox>(f, "chkCase")->setChecked(w.caseSensitive);
        Child<QCheckBox>(f, "chkIgnoreSpaces")->setChecked(w.ignoreSpaces);
        Child<QCheckBox>(f, "chkReverse")->setChecked(w.reverse);
    }
    // Loads the file at path and waits until the load has ended.
    static void Load(TMainForm& f, const QString& path) {
        Child<QLineEdit>(f, "edtPath")->setText(path);
        QTRY_VERIFY(!f.TaskRunning());
    }
    // Waits until the count of the options the panel says now is complete; gives its label.
    static QString CountedLabel(TMainForm& f) {
        auto* count = Child<TMatchCount>(f, "MatchCount");
        if (!QTest::qWaitFor([&] {
                return f.LiveOptions()->Current() == f.PanelOptions() && count->Complete();
            }))
            return "<no count>";
        return Child<QLabel>(f, "CountLabel")->text();
    }
    // A test's rows: the pane's text and the view's.
    static void PaneAndView() {
        QTest::addColumn<Shown>("shown");
        QTest::newRow("pane") << Shown::PaneInline;
        QTest::newRow("view") << Shown::View;
    }
    static QString Start(TMainForm& f) {
        QTest::mouseClick(Child<QPushButton>(f, "btnGo"), Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return !f.TaskRunning(); })) return "<START not ended>";
        return f.StatusText();
    }

private slots:
    // The count equals START's "Total replacements" on texts of every line end and encoding,
    // with malformed bytes, and for every kind of option.
    void theCountIsStartsCount_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<Words>("words");
        QTest::addColumn<Shown>("shown");
        const QByteArray mixed = "alpha one\r\nbeta two\rALPHA three\n  alpha four\n"
                                 "\xFF"
                                 "alpha \xC3 five\r\nomega";
        const QByteArray utf16 = QByteArray("\xFF\xFE", 2) +
                                 QByteArray(reinterpret_cast<const char*>(
                                                u"alpha one\r\nbeta\nALPHA \xD800 two\r  beta"),
                                            2 * 34);
        const struct {
            const char* name;
            QByteArray content;
            Words words;
        } cases[] = {
            {"or", mixed, {.first = "alpha", .second = "omega"}},
            {"and", mixed, {.first = "alpha", .second = "one", .both = true}},
            {"start word", mixed, {.start = "alpha"}},
            {"start word, spaces count", mixed, {.start = "alpha", .ignoreSpaces = false}},
            {"case", mixed, {.first = "ALPHA", .caseSensitive = true}},
            {"reverse", mixed, {.first = "alpha", .reverse = true}},
            {"malformed byte", mixed, {.first = "\xC3"}},
            {"one line", mixed, {.first = "omega"}},
            {"utf-16", utf16, {.first = "alpha"}},
            {"utf-16 start word", utf16, {.start = "beta"}},
            {"empty text", "", {.first = "alpha"}},
            {"empty text, reverse", "", {.first = "alpha", .reverse = true}},
        };
        for (const auto& c : cases)
            for (const auto& [where, shown] :
                 {std::pair{"pane", Shown::PaneInline}, std::pair{"pane worker", Shown::PaneWorker},
                  std::pair{"view", Shown::View}})
                QTest::addRow("%s, %s", c.name, where) << c.content << c.words << shown;
    }
    void theCountIsStartsCount() {
        QFETCH(QByteArray, content);
        QFETCH(Words, words);
        QFETCH(Shown, shown);
        WriteAll(Path("in.txt"), content);
        auto f = Started(shown);
        SetWords(*f, words);
        Load(*f, Path("in.txt"));
        // An empty file costs the pane nothing: it is never shown by the view.
        QCOMPARE(Child<TFileView>(*f, "FileView")->isHidden(),
                 shown != Shown::View || content.isEmpty());
        const QString label = CountedLabel(*f);
        const qint64 counted = Child<TMatchCount>(*f, "MatchCount")->Count();
        const QString status = Start(*f);
        QVERIFY2(status.startsWith("Total replacements: "), qPrintable(status));
        const qint64 count = status.mid(20).toLongLong();
        QCOMPARE(label, TMatchCount::CountText(count, false, words.reverse));
        QCOMPARE(counted, count);
    }

    // No label before a text is loaded; words that START would refuse say why instead of a
    // count, with no map; a change of the options counts again.
    void theCountFollowsTheOptions() {
        WriteAll(Path("in.txt"), "alpha\nbeta\nalpha beta\ngamma\n");
        auto f = Started(Shown::PaneInline);
        auto* label = Child<QLabel>(*f, "CountLabel");
        QVERIFY(label->isHidden());
        SetWords(*f, {.first = "alpha"});
        Load(*f, Path("in.txt"));
        QCOMPARE(CountedLabel(*f), "2 lines would change");
        QVERIFY(!label->isHidden());
        SetWords(*f, {.first = "gamma"});
        QCOMPARE(CountedLabel(*f), "1 line would change");
        SetWords(*f, {.first = "alpha", .second = "beta", .reverse = true});
        QCOMPARE(CountedLabel(*f), "3 lines would be kept");
        QCOMPARE(label->accessibleName(), label->text());
        SetWords(*f, {});
        const QString why = TLiveOptions::NothingToMatch(f->PanelOptions());
        QVERIFY(!why.isEmpty());
        QTRY_COMPARE(label->text(), why);
        QVERIFY(Child<TMapStrip>(*f, "PaneMap")->isHidden());
        // An edit of the pane counts again after a pause.
        SetWords(*f, {.first = "alpha"});
        QCOMPARE(CountedLabel(*f), "2 lines would change");
        auto* pane = Child<QsciScintilla>(*f, "mmo");
        pane->setCursorPosition(1, 0);
        pane->insert("alpha ");
        pane->setCursorPosition(3, 0);
        QTRY_COMPARE(label->text(), "3 lines would change");
    }

    // START, undo and redo show another text: the count is of the text shown, in the pane and
    // in the view.
    void undoAndRedoCountAgain_data() { PaneAndView(); }
    void undoAndRedoCountAgain() {
        QFETCH(Shown, shown);
        WriteAll(Path("in.txt"), "a1\nb\na2\nc\n");
        auto f = Started(shown);
        SetWords(*f, {.first = "a", .reverse = true});
        Load(*f, Path("in.txt"));
        QCOMPARE(CountedLabel(*f), "2 lines would be kept");
        QCOMPARE(Start(*f), "Total replacements: 2");
        // The kept lines are kept again.
        QCOMPARE(CountedLabel(*f), "2 lines would be kept");
        SetWords(*f, {.first = "1"});
        QCOMPARE(CountedLabel(*f), "1 line would change");
        QCOMPARE(Start(*f), "Total replacements: 1");
        QCOMPARE(CountedLabel(*f), "0 lines would change");
        QWidget* text = shown == Shown::View
                            ? static_cast<QWidget*>(Child<TFileView>(*f, "FileView"))
                            : Child<QsciScintilla>(*f, "mmo");
        text->setFocus();
        QTest::keyClick(text, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(CountedLabel(*f), "1 line would change");
        QTest::keyClick(text, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(CountedLabel(*f), "1 line would change");
        SetWords(*f, {.first = "a"});
        QCOMPARE(CountedLabel(*f), "2 lines would change");
        QTest::keyClick(text, Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(CountedLabel(*f), "2 lines would change");
        QTest::keyClick(text, Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(CountedLabel(*f), "1 line would change");
    }

    // A file the view shows that grows keeps its count as a least count until it is counted
    // again, at the growth's pace; that count is START's over the grown file.
    void aGrowingFileIsCountedAgain() {
        WriteAll(Path("in.txt"), "alpha 1\nbeta\nalpha 2\n");
        auto f = Started(Shown::View);
        SetWords(*f, {.first = "alpha"});
        Load(*f, Path("in.txt"));
        QCOMPARE(CountedLabel(*f), "2 lines would change");
        QFile file(Path("in.txt"));
        QVERIFY(file.open(QIODevice::Append));
        file.write("alpha 3\ngamma\nalpha 4\n");
        file.close();
        auto* label = Child<QLabel>(*f, "CountLabel");
        QTRY_COMPARE(label->text(), "at least 2 lines would change");
        QTRY_COMPARE_WITH_TIMEOUT(label->text(), "4 lines would change", 20000);
        QCOMPARE(Start(*f), "Total replacements: 4");
    }

    // A few bytes more of a large file leave the view's label as it was ("2.00 MB"): the count
    // sees the growth all the same, a last line still being written counted as START counts it.
    void aSmallGrowthOfALargeFileIsCounted() {
        WriteAll(Path("in.txt"), QByteArray(2 << 20, 'b') + "\nalpha 1\n");
        auto f = Started(Shown::View);
        SetWords(*f, {.first = "alpha"});
        Load(*f, Path("in.txt"));
        QCOMPARE(CountedLabel(*f), "1 line would change");
        const QString view = f->findChild<QLabel*>("ViewLabel")->text();
        QFile file(Path("in.txt"));
        QVERIFY(file.open(QIODevice::Append));
        file.write("alpha 2, still being written");
        file.close();
        auto* label = Child<QLabel>(*f, "CountLabel");
        QTRY_COMPARE_WITH_TIMEOUT(label->text(), "2 lines would change", 20000);
        QCOMPARE(f->findChild<QLabel*>("ViewLabel")->text(), view);
        QCOMPARE(Start(*f), "Total replacements: 2");
    }

    // A file cut while it is counted stops the count, which says so: no count of it shows.
    void aFileCutWhileCounted() {
        QByteArray content;
        for (int i = 0; i < 200000; ++i)
            content += "line " + QByteArray::number(i) + (i % 7 ? " plain\n" : " alpha\n");
        WriteAll(Path("in.txt"), content);
        auto f = Started(Shown::View);
        SetWords(*f, {.first = "nothing"});
        Load(*f, Path("in.txt"));
        QCOMPARE(CountedLabel(*f), "0 lines would change");
        auto* label = Child<QLabel>(*f, "CountLabel");
        culvane::testing::SystemCallsScope calls;
        calls.read = SlowRead;
        g_slow = true;
        SetWords(*f, {.first = "alpha"});
        QTRY_VERIFY(label->text().startsWith("at least "));
        QVERIFY(::truncate(Path("in.txt").toLocal8Bit().constData(), 1000) == 0);
        QTRY_COMPARE_WITH_TIMEOUT(label->text(), "Count stopped: the file changed on disk", 20000);
        g_slow = false;
        QVERIFY(Child<TMapStrip>(*f, "ViewMap")->isHidden());
    }

    // The map's rows hold the matching lines where they lie in the text, and a click on it
    // moves the caret there, in the pane and in the view.
    void theMapShowsWhereTheLinesLie_data() { PaneAndView(); }
    void theMapShowsWhereTheLinesLie() {
        QFETCH(Shown, shown);
        // 40000 lines of 32 bytes; the matching ones are lines 30000 to 30999.
        QByteArray content;
        for (int i = 0; i < 40000; ++i)
            content += QByteArray(i >= 30000 && i < 31000 ? "alpha" : "plain") +
                       QByteArray::number(i).rightJustified(25, '.') + "\r\n";
        WriteAll(Path("in.txt"), content);
        auto f = Started(shown);
        f->resize(800, 600);
        f->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.get()));
        SetWords(*f, {.first = "alpha"});
        Load(*f, Path("in.txt"));
        QCOMPARE(CountedLabel(*f), "1000 lines would change");
        auto* map = Child<TMapStrip>(*f, shown == Shown::View ? "ViewMap" : "PaneMap");
        QTRY_VERIFY(map->isVisible());
        auto* count = Child<TMatchCount>(*f, "MatchCount");
        const std::vector<double> rows =
            TMapStrip::RowCounts(count->TextBytes(), count->Pieces(), map->height());
        double total = 0, inside = 0;
        // The rows the matching lines' bytes fall on, widened by a piece on either side.
        const double perRow = double(count->TextBytes()) / map->height();
        const double piece = shown == Shown::View ? 64 << 10 : 4 << 10;
        const double from = (30000 * 32 - piece) / perRow, to = (31000 * 32 + piece) / perRow;
        for (std::size_t row = 0; row < rows.size(); ++row) {
            total += rows[row];
            if (double(row) >= from - 1 && double(row) <= to + 1) inside += rows[row];
        }
        QVERIFY(std::abs(total - 1000) < 1e-6);
        QVERIFY(std::abs(inside - total) < 1e-6);
        // A click at a quarter of the map brings the caret to about a quarter of the text.
        QTest::mouseClick(map, Qt::LeftButton, {}, QPoint(2, map->height() / 4));
        std::uint64_t line = 0;
        if (shown == Shown::View) {
            line = Child<TFileView>(*f, "FileView")->Caret().line;
        } else {
            int l = 0, column = 0;
            Child<QsciScintilla>(*f, "mmo")->getCursorPosition(&l, &column);
            line = std::uint64_t(l);
        }
        QVERIFY2(line >= 9500 && line <= 10500, qPrintable(QString::number(line)));
    }

    // The map's rows on their own: a piece spread over the rows it covers, a piece of no bytes
    // where it stands.
    void rowCounts() {
        using Piece = TMapStrip::Piece;
        const std::vector<double> rows =
            TMapStrip::RowCounts(100, {{0, 50, 10}, {50, 25, 0}, {75, 25, 5}, {100, 0, 1}}, 4);
        QCOMPARE(rows, (std::vector<double>{5, 5, 0, 6}));
        QCOMPARE(TMapStrip::RowCounts(0, {Piece{0, 0, 3}}, 4), std::vector<double>(4, 0));
    }
};

int main(int argc, char** argv) {
    MatchCountTest test;
    TApplication app(argc, argv, [&test](const QString& text) { test.ErrorShown(text); });
    return QTest::qExec(&test, argc, argv);
}

#include "MatchCountTest.moc"
