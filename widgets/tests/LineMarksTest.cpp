// The lines START would touch, marked in the editor pane and in the file view: each line's mark
// against the filter pass run over that line alone, for a table of texts (line ends of every
// kind, UTF-16, malformed bytes, a line longer than the view shows) and of options; nothing
// marked with the check off or no options; the tint as painted and as a screen reader is told.
#include "widgets/LineMarks.h"

#include "filter/FilterPass.h"
#include "textfile/memory/PaneForm.h"
#include "textfile/memory/TextFile.h"
#include "textfile/view/ShownFile.h"
#include "widgets/FileView.h"
#include "widgets/Memo.h"

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QAction>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using culvane::SearchOptions;

namespace {

std::string Utf16Le(std::u16string_view text) {
    std::string out = "\xFF\xFE";
    for (const char16_t u : text) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    }
    return out;
}

std::string Utf16Be(std::u16string_view text) {
    std::string out = "\xFE\xFF";
    for (const char16_t u : text) {
        out += static_cast<char>(u >> 8);
        out += static_cast<char>(u & 0xFF);
    }
    return out;
}

struct Text {
    const char* name;
    std::string bytes; // the file's
};

std::vector<Text> Texts() {
    const std::string longA(culvane::LineSource::kShownUnits + 5000, 'a');
    const std::u16string longW(culvane::LineSource::kShownUnits + 5000, u'a');
    return {
        {"plain CR LF", "alpha one\r\nbeta two\r\n  gamma three\r\nALPHA four\r\n\r\ndelta alpha "
                        "beta\r\n\t gamma\r\ngammas\r\n"},
        {"lone CR and lone LF", "alpha one\rbeta two\n  gamma three\n\rALPHA\r\r\ngamma"},
        {"UTF-16LE", Utf16Le(u"alpha \u00e9t\u00e9\r\n  gamma\U0001F600\rbeta\nALPHA beta\r\n")},
        {"UTF-16BE lone surrogate",
         Utf16Be(u"alpha \xD800 one\r\n\xDC80gamma\r\nbeta \xD83D\xDE00 two\r\n")},
        {"malformed bytes",
         "alpha \xFF one\r\n\xC3\xA9t\xC3\xA9 beta\r\ngamma\xC3\r\n\xE2\x82 ALPHA\r\nNUL\0alpha\n"
         "\xED\xA0\x80 beta\n"},
        {"long lines", longA + "alpha\r\n" + longA + "\r\ngamma " + longA + "\r\n" +
                           std::string(culvane::LineSource::kShownUnits - 2, ' ') + "beta\r\n"},
        {"long UTF-16 line", Utf16Le(longW + u"beta\r\n" + longW + u"\r\nalpha\r\n")},
    };
}

SearchOptions Options(std::u16string first, std::u16string second, std::u16string start) {
    SearchOptions o;
    o.FirstWord = std::move(first);
    o.SecondWord = std::move(second);
    o.StartWord = std::move(start);
    return o;
}

std::vector<std::pair<const char*, SearchOptions>> OptionSets() {
    std::vector<std::pair<const char*, SearchOptions>> sets;
    sets.emplace_back("OR", Options(u"alpha", u"beta", u""));
    SearchOptions both = Options(u"alpha", u"beta", u"");
    both.Mode = culvane::mmAnd;
    sets.emplace_back("AND", both);
    SearchOptions andStart = Options(u"alpha", u"", u"gamma");
    andStart.Mode = culvane::mmAnd;
    sets.emplace_back("AND with one word and a start word", andStart);
    sets.emplace_back("start word, blanks ignored", Options(u"", u"", u"gamma"));
    SearchOptions startExact = Options(u"", u"", u"gamma");
    startExact.IgnoreSpaces = false;
    sets.emplace_back("start word, blanks count", startExact);
    sets.emplace_back("start word ending in a blank", Options(u"", u"", u"gamma "));
    SearchOptions cased = Options(u"alpha", u"", u"");
    cased.CaseSensitive = true;
    sets.emplace_back("case sensitive", cased);
    SearchOptions reverse = Options(u"ALPHA", u"", u"");
    reverse.ReverseDelete = true;
    sets.emplace_back("reverse", reverse);
    sets.emplace_back("a character past the BMP and an accent",
                      Options(u"\U0001F600", u"\u00e9", u""));
    // Words the byte rule cannot take: a byte that is no character, a lone surrogate.
    sets.emplace_back("a malformed byte as a word", Options(u"\xDCFF", u"\xDCC3", u""));
    sets.emplace_back("a lone surrogate as a word", Options(u"\xD800", u"", u"\xDC80"));
    sets.emplace_back("a word across the view's cut", Options(u"aaaabeta", u"", u""));
    return sets;
}

// What START does with the line alone: whether the pass counts it.
bool PassMatches(const std::u16string& line, const SearchOptions& options) {
    culvane::LineBuffer one;
    one.SetText(line);
    return culvane::FilterPass(one, options) == 1;
}

struct Widgets {
    TMemo pane;
    TFileView view;
    bool paneUnits = false;
    TLineMarks marks{&pane, &view, [this] { return paneUnits; }, nullptr};

    Widgets() {
        pane.resize(400, 600);
        view.resize(400, 600);
        pane.show();
        view.show();
    }

    // Loads the file into the pane as a load does, and shows it in the view.
    void Load(const std::string& path) {
        std::string bytes;
        const culvane::TextEncoding encoding = culvane::LoadPaneForm(
            path, [](std::uint64_t) {}, [&](std::string_view b) { bytes += b; },
            [](std::uint64_t, std::uint64_t) {});
        paneUnits = culvane::PaneUnitsMode(encoding);
        pane.SetBytes(bytes, true);
        culvane::ShownFile shown = culvane::OpenShownFile(path, 1);
        shown.lines->WaitIndexed();
        view.SetSource(shown.lines);
    }
    long PaneLines() const { return pane.SendScintilla(QsciScintillaBase::SCI_GETLINECOUNT); }
};

std::string WriteFile(const QTemporaryDir& dir, const std::string& bytes) {
    const std::string path = dir.filePath("text.txt").toStdString();
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
    f.write(bytes.data(), static_cast<qint64>(bytes.size()));
    return path;
}

// Three lines, the first and the last marked for "alpha".
struct AlphaMarked : Widgets {
    QTemporaryDir dir;
    AlphaMarked() {
        Load(WriteFile(dir, "alpha\r\nbeta\r\nalpha beta\r\n"));
        marks.SetOptions(Options(u"alpha", u"", u""));
    }
};

// The colour painted at the right end of a line's row (where no text is).
QColor RowEnd(QWidget* viewport, int y) {
    return viewport->grab().toImage().pixelColor(viewport->width() - 3, y);
}

double Luminance(const QColor& c) {
    const auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double Contrast(const QColor& a, const QColor& b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

int Distance(const QColor& a, const QColor& b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                     std::abs(a.blue() - b.blue())});
}

} // namespace

class LineMarksTest : public QObject {
    Q_OBJECT
private slots:
    // Every line of every text, in the pane and in the view, is marked exactly when the pass
    // over that line alone counts it; the lines past the text's (after a last line end) never.
    void marksAreThePassesLines() {
        QTemporaryDir dir;
        Widgets w;
        for (const Text& text : Texts()) {
            const std::string path = WriteFile(dir, text.bytes);
            culvane::LineBuffer buffer;
            culvane::LoadFromFile(buffer, path);
            w.Load(path);
            for (const auto& [optionsName, options] : OptionSets()) {
                w.marks.SetOptions(options);
                const QByteArray where = QByteArray(text.name) + ", " + optionsName + ", line ";
                const std::size_t lines = buffer.GetCount();
                // A line longer than the view shows is read on a worker, one at a time: every
                // line is asked until none is being read.
                QTRY_VERIFY([&] {
                    for (std::uint64_t i = 0; i < w.view.LinesKnown(); ++i)
                        w.view.LineMarked(i);
                    return !w.marks.TestingLongLine();
                }());
                for (std::size_t i = 0; i < lines; ++i) {
                    const bool expected = PassMatches(buffer.Get(i), options);
                    const QByteArray at = where + QByteArray::number(qulonglong(i));
                    QVERIFY2(w.pane.LineMarked(static_cast<long>(i)) == expected,
                             ("pane: " + at).constData());
                    QVERIFY2(w.view.LineMarked(i) == expected, ("view: " + at).constData());
                }
                for (long i = static_cast<long>(lines); i < w.PaneLines(); ++i)
                    QVERIFY(!w.pane.LineMarked(i));
                for (std::uint64_t i = lines; i < w.view.LinesKnown(); ++i)
                    QVERIFY(!w.view.LineMarked(i));
            }
        }
    }

    // The check, and options that match nothing, mark no line; the check turned on again marks
    // them again.
    void theCheckAndNoOptionsMarkNothing() {
        QTemporaryDir dir;
        Widgets w;
        w.Load(WriteFile(dir, "alpha\r\nbeta\r\nalpha beta\r\n"));
        QCOMPARE(w.marks.Check()->text(), QString("Mark the lines START would touch"));
        QVERIFY(w.marks.Check()->isCheckable());
        QVERIFY(w.marks.Enabled());
        QVERIFY(w.pane.actions().contains(w.marks.Check()));
        QVERIFY(w.view.actions().contains(w.marks.Check()));
        QVERIFY(!w.pane.LineMarked(0)); // no options told yet
        w.marks.SetOptions(Options(u"alpha", u"", u""));
        QVERIFY(w.pane.LineMarked(0) && w.view.LineMarked(0) && !w.view.LineMarked(1));
        w.marks.Check()->trigger();
        QVERIFY(!w.marks.Enabled());
        for (long i = 0; i < 3; ++i)
            QVERIFY(!w.pane.LineMarked(i) && !w.view.LineMarked(std::uint64_t(i)));
        w.marks.SetEnabled(true);
        QVERIFY(w.pane.LineMarked(2) && w.view.LineMarked(2));
        w.marks.SetOptions(std::nullopt);
        for (long i = 0; i < 3; ++i)
            QVERIFY(!w.pane.LineMarked(i) && !w.view.LineMarked(std::uint64_t(i)));
    }

    // A text changed in the pane (an edit, an undo) is marked as it stands at the next paint.
    void anEditedLineIsMarkedAnew() {
        QTemporaryDir dir;
        Widgets w;
        w.Load(WriteFile(dir, "one\r\ntwo\r\n"));
        w.marks.SetOptions(Options(u"alpha", u"", u""));
        QVERIFY(!w.pane.LineMarked(1));
        w.pane.SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 5UL);
        w.pane.SendScintilla(QsciScintillaBase::SCI_ADDTEXT, 6UL, "alpha ");
        QVERIFY(w.pane.LineMarked(1));
        w.pane.undo();
        QVERIFY(!w.pane.LineMarked(1));
    }

    // Only the lines on screen are tested, each once while it stays there: a scroll by a line
    // tests the line that came into view, a new source its lines anew.
    void onlyTheLinesOnScreenAreTested() {
        QTemporaryDir dir;
        Widgets w;
        std::string text;
        for (int i = 0; i < 100000; ++i)
            text += (i % 3 == 0 ? "alpha " : "beta ") + std::to_string(i) + "\n";
        w.Load(WriteFile(dir, text));
        std::vector<std::uint64_t> asked;
        w.view.SetLineMarker([&](std::uint64_t n, const culvane::ShownLine& line) {
            asked.push_back(n);
            return line.text.starts_with(u"alpha");
        });
        w.view.ScrollTo(50000);
        QVERIFY(!w.view.grab().isNull());
        const std::size_t screen = asked.size();
        QVERIFY(screen > 5 && screen < 100);
        for (const std::uint64_t n : asked)
            QVERIFY(n >= 50000 && n < 50000 + screen);
        QVERIFY(w.view.LineMarked(50001) && !w.view.LineMarked(50000));
        w.view.ScrollTo(50001);
        QVERIFY(!w.view.grab().isNull());
        QCOMPARE(asked.size(), screen + 1);
        QCOMPARE(asked.back(), 50000 + screen);
        w.Load(WriteFile(dir, text));
        QVERIFY(!w.view.grab().isNull());
        QCOMPARE(asked.size(), 2 * screen + 1);
    }

    // A line longer than the view shows is read whole on a worker, not while the view paints:
    // it is unmarked until its answer comes, and an answer asked with options since changed is
    // never shown.
    void aLongLineIsReadOnAWorker() {
        QTemporaryDir dir;
        Widgets w;
        w.Load(WriteFile(dir, std::string(8 << 20, 'a') + " alpha\r\nbeta\r\n"));
        w.marks.SetOptions(Options(u"alpha", u"", u""));
        QVERIFY(!w.view.LineMarked(0));
        QVERIFY(w.marks.TestingLongLine());
        QTRY_VERIFY(w.view.LineMarked(0));
        QVERIFY(!w.marks.TestingLongLine());
        QVERIFY(!w.view.LineMarked(1));
        for (const char16_t* word : {u"zeta", u"alpha", u"beta"}) {
            w.marks.SetOptions(Options(word, u"", u""));
            QVERIFY(!w.view.LineMarked(0));
        }
        QTRY_VERIFY(!w.marks.TestingLongLine() && w.view.LineMarked(1));
        QVERIFY(!w.view.LineMarked(0));
    }

    // The tint is painted over the whole row of a marked line, the base colour elsewhere.
    void marksArePainted() {
        AlphaMarked w;
        const QColor tint = LineMarkTint(w.view.palette());
        const QColor base = w.view.palette().color(QPalette::Base);
        const int h = QFontMetrics(w.view.font()).height();
        QVERIFY(Distance(RowEnd(w.view.viewport(), 2), tint) <= 1);
        QVERIFY(Distance(RowEnd(w.view.viewport(), h + h / 2), base) <= 1);
        const auto paneRow = [&](long line) {
            const long at = w.pane.SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE,
                                                 static_cast<unsigned long>(line));
            return static_cast<int>(
                       w.pane.SendScintilla(QsciScintillaBase::SCI_POINTYFROMPOSITION, 0UL, at)) +
                   2;
        };
        const QColor paper = RowEnd(w.pane.viewport(), paneRow(1));
        QVERIFY(Distance(RowEnd(w.pane.viewport(), paneRow(0)), paper) > 8);
        QVERIFY(Distance(RowEnd(w.pane.viewport(), paneRow(2)),
                         RowEnd(w.pane.viewport(), paneRow(0))) <= 1);
        w.marks.SetEnabled(false);
        QVERIFY(Distance(RowEnd(w.pane.viewport(), paneRow(0)), paper) <= 1);
        QVERIFY(Distance(RowEnd(w.view.viewport(), 2), base) <= 1);
    }

    // In a light and in a dark palette, text on the tint keeps a contrast a reader needs, and
    // the tint differs visibly from the base colour and from the selection.
    void theTintSuitsLightAndDarkPalettes() {
        QPalette light;
        light.setColor(QPalette::Base, Qt::white);
        light.setColor(QPalette::Text, Qt::black);
        light.setColor(QPalette::Highlight, QColor(48, 140, 198));
        QPalette dark;
        dark.setColor(QPalette::Base, QColor(30, 30, 30));
        dark.setColor(QPalette::Text, QColor(230, 230, 230));
        dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
        for (const QPalette& p : {light, dark, QApplication::palette()}) {
            const QColor tint = LineMarkTint(p);
            QVERIFY(Contrast(tint, p.color(QPalette::Text)) >= 7.0);
            // The pane's wash over the base colour is the tint; over the text, a colour that
            // still stands out from it.
            const auto washed = [&](const QColor& under) {
                QImage image(1, 1, QImage::Format_RGB32);
                image.fill(under);
                QPainter(&image).fillRect(0, 0, 1, 1, LineMarkWash(p));
                return image.pixelColor(0, 0);
            };
            QVERIFY(Distance(washed(p.color(QPalette::Base)), tint) <= 2);
            QVERIFY(Contrast(washed(p.color(QPalette::Text)), tint) >= 7.0);
            QVERIFY(Distance(tint, p.color(QPalette::Base)) >= 16);
            QVERIFY(Distance(tint, p.color(QPalette::Highlight)) >= 48);
        }
    }

    // A screen reader is told a marked line's text (with its line break) as marked, with the
    // tint as its background; other lines carry no attributes.
    void aScreenReaderIsToldTheMarks() {
        AlphaMarked w;
        const QString marked = LineMarkAttributes(w.view.palette());
        QVERIFY(marked.contains("marked:true;"));
        QVERIFY(marked.startsWith("background-color:rgb("));
        for (QWidget* widget : {static_cast<QWidget*>(&w.view), static_cast<QWidget*>(&w.pane)}) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(widget);
            QVERIFY(a && a->textInterface());
            QAccessibleTextInterface* t = a->textInterface();
            int from = -1, to = -1;
            // The pane's offsets are made when first asked for.
            QTRY_COMPARE(t->attributes(2, &from, &to), LineMarkAttributes(widget->palette()));
            QCOMPARE(from, 0);
            QVERIFY(to == 6 || to == 7); // "alpha" and its line break
            QCOMPARE(t->attributes(to + 1, &from, &to), QString());
            QVERIFY(from >= 6 && from <= 7);
            QCOMPARE(t->attributes(15, &from, &to),
                     LineMarkAttributes(widget->palette())); // "alpha beta"
        }
    }
};

QTEST_MAIN(LineMarksTest)
#include "LineMarksTest.moc"
