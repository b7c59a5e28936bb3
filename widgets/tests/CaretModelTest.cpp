// The file view's caret and selection without a view: clamping to the lines known and out of
// surrogate pairs, Left and Right over pairs and line ends, words, and a caret that stands for
// the text's end while more lines become known.
#include "widgets/CaretModel.h"

#include <QtTest>

#include <optional>
#include <string>
#include <vector>

using culvane::TextPlace;

namespace culvane {
char* toString(const TextPlace& p) {
    return QTest::toString(QString("(%1, %2)").arg(qulonglong(p.line)).arg(qulonglong(p.column)));
}
} // namespace culvane

namespace {

// Lines from a vector, of which the first `known` are known; a line set to nullopt is one the
// source gave none for (a file changed under the view).
struct FakeLines : TCaretModel::Lines {
    std::vector<std::optional<std::u16string>> lines;
    std::uint64_t known = 0;

    FakeLines(std::vector<std::optional<std::u16string>> l)
        : lines(std::move(l)), known(lines.size()) {}
    std::uint64_t Known() const override { return known; }
    const std::u16string* Text(std::uint64_t n) const override {
        if (n >= known || !lines[n]) return nullptr;
        return &*lines[n];
    }
};

// U+1F600 as a surrogate pair.
const std::u16string kPair = u"\xD83D\xDE00";

} // namespace

class CaretModelTest : public QObject {
    Q_OBJECT

private slots:
    void placesAreClampedToTheLinesKnownAndOutOfPairs() {
        FakeLines lines({u"abc", u"x" + kPair + u"y", std::nullopt, u""});
        TCaretModel m(lines);
        const struct {
            TextPlace in, out;
        } cases[] = {
            {{0, 2}, {0, 2}}, {{0, 9}, {0, 3}}, // past the line's end
            {{1, 2}, {1, 1}},                   // inside the pair: its start
            {{1, 3}, {1, 3}},                   // after it
            {{2, 5}, {2, 0}},                   // a line the source gave none for
            {{9, 5}, {3, 0}},                   // past the lines known: the last one
        };
        for (const auto& c : cases)
            QCOMPARE(m.Clamped(c.in), c.out);
        QCOMPARE(m.LastPlace(), (TextPlace{3, 0}));

        lines.known = 0;
        QCOMPARE(m.Clamped({1, 1}), TextPlace{});
        QCOMPARE(m.LastPlace(), TextPlace{});
    }

    // Left and Right step over a pair as one character and over a line end; at the text's ends
    // they stay.
    void leftAndRightStepOverPairsAndLineEnds() {
        FakeLines lines({kPair + u"a", u"", u"b" + kPair});
        TCaretModel m(lines);
        const struct {
            TextPlace from, before, after;
        } cases[] = {
            {{0, 0}, {0, 0}, {0, 2}}, {{0, 2}, {0, 0}, {0, 3}},
            {{0, 3}, {0, 2}, {1, 0}}, {{1, 0}, {0, 3}, {2, 0}},
            {{2, 1}, {2, 0}, {2, 3}}, {{2, 3}, {2, 1}, {2, 3}}, // the last line's end
        };
        for (const auto& c : cases) {
            QCOMPARE(m.Before(c.from), c.before);
            QCOMPARE(m.After(c.from), c.after);
        }
        // While the last line is not known yet, Right stops at the end of those known.
        lines.known = 2;
        QCOMPARE(m.After({1, 0}), (TextPlace{1, 0}));
    }

    void aWordIsARunOfOneKind_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::newRow("letters, digits and _") << "ab_1 x" << 1 << 0 << 4;
        QTest::newRow("all beyond ASCII is a word")
            << QString::fromUtf8("a\u00e9\u2014b c") << 3 << 0 << 4;
        QTest::newRow("blanks") << "a \t b" << 2 << 1 << 4;
        QTest::newRow("punctuation") << "a..b" << 1 << 1 << 3;
        QTest::newRow("an escaped byte is no word character")
            << QString("a") + QChar(0xDC81) + "b" << 0 << 0 << 1;
        QTest::newRow("control characters") << QString("a") + QChar(1) + QChar(2) << 2 << 1 << 3;
        QTest::newRow("past the end: the last character's") << "ab cd" << 9 << 3 << 5;
    }
    void aWordIsARunOfOneKind() {
        QFETCH(QString, line);
        QFETCH(int, column);
        QFETCH(int, from);
        QFETCH(int, to);
        FakeLines lines({line.toStdU16String()});
        TCaretModel m(lines);
        const auto word = m.WordAt({0, std::size_t(column)});
        QCOMPARE(int(word.first), from);
        QCOMPARE(int(word.second), to);
    }

    void anEmptyLineHasAnEmptyWord() {
        FakeLines lines({u"", std::nullopt});
        TCaretModel m(lines);
        QCOMPARE(m.WordAt({0, 0}), (std::pair<std::size_t, std::size_t>{0, 0}));
        QCOMPARE(m.WordAt({1, 3}), (std::pair<std::size_t, std::size_t>{3, 3}));
    }

    void theSelectionRunsFromAnchorToCaretInOrder() {
        FakeLines lines({u"abc", u"def"});
        TCaretModel m(lines);
        m.MoveTo({1, 2}, false);
        m.MoveTo({0, 1}, true);
        QCOMPARE(m.Anchor(), (TextPlace{1, 2}));
        QCOMPARE(m.Caret(), (TextPlace{0, 1}));
        QCOMPARE(m.Selection(), (std::pair<TextPlace, TextPlace>{{0, 1}, {1, 2}}));
        m.MoveTo({0, 9}, false); // clamped, the anchor along
        QCOMPARE(m.Selection(), (std::pair<TextPlace, TextPlace>{{0, 3}, {0, 3}}));
        m.SetAnchor({5, 9});
        QCOMPARE(m.Anchor(), (TextPlace{1, 3}));
    }

    // Up and Down keep their x until a move that does not keep it.
    void theGoalXLastsWhileMovesKeepIt() {
        FakeLines lines({u"abc", u"def"});
        TCaretModel m(lines);
        QVERIFY(m.GoalX() < 0);
        m.SetGoalX(12);
        m.MoveTo({1, 1}, false, true);
        QCOMPARE(m.GoalX(), 12.0f);
        m.MoveTo({1, 2}, false);
        QVERIFY(m.GoalX() < 0);
    }

    // A caret at the end follows the end as lines become known, until it is moved; other
    // places stay, and are clamped when the lines are read again and fewer are known.
    void aCaretAtTheEndFollowsIt() {
        FakeLines lines({u"a", u"bb", u"ccc", u"dddd"});
        lines.known = 2;
        TCaretModel m(lines);
        m.SetAnchor({});
        m.MoveTo(m.LastPlace(), true);
        m.MarkAtEnd();
        QVERIFY(m.AtEnd());
        lines.known = 3;
        QVERIFY(m.FollowEnd());
        QCOMPARE(m.Caret(), (TextPlace{2, 3}));
        QCOMPARE(m.Anchor(), TextPlace{});

        lines.known = 4;
        lines.lines[3] = u"dd";
        m.Refit();
        QCOMPARE(m.Caret(), (TextPlace{3, 2}));

        m.MoveTo({1, 1}, false);
        QVERIFY(!m.AtEnd());
        lines.known = 1;
        QVERIFY(!m.FollowEnd());
        QCOMPARE(m.Caret(), (TextPlace{1, 1}));
        m.Refit();
        QCOMPARE(m.Caret(), (TextPlace{0, 1}));
        QCOMPARE(m.Anchor(), (TextPlace{0, 1}));

        m.MarkAtEnd();
        m.Reset();
        QVERIFY(!m.AtEnd());
        QCOMPARE(m.Caret(), TextPlace{});
    }
};

QTEST_APPLESS_MAIN(CaretModelTest)
#include "CaretModelTest.moc"
