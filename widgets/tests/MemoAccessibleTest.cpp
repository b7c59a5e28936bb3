// The editor pane as a screen reader sees it, checked against what Qt's QPlainTextEdit gives
// for the same text: offsets, text around an offset, and the events of edits and undo.
#include "widgets/MemoAccessible.h"
#include "widgets/Memo.h"
#include "widgets/PaneOffsets.h"

#include <QAccessible>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QtTest>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// What an update handler was told: text events, caret moves and selections (text: the
// selection's end).
struct Told {
    QObject* object;
    QAccessible::Event type;
    int offset;
    QString text;
};
std::vector<Told> g_told;

void Capture(QAccessibleEvent* e) {
    switch (e->type()) {
    case QAccessible::TextInserted: {
        const auto* t = static_cast<QAccessibleTextInsertEvent*>(e);
        g_told.push_back({e->object(), e->type(), t->changePosition(), t->textInserted()});
        break;
    }
    case QAccessible::TextRemoved: {
        const auto* t = static_cast<QAccessibleTextRemoveEvent*>(e);
        g_told.push_back({e->object(), e->type(), t->changePosition(), t->textRemoved()});
        break;
    }
    case QAccessible::TextCaretMoved: {
        const auto* t = static_cast<QAccessibleTextCursorEvent*>(e);
        g_told.push_back({e->object(), e->type(), t->cursorPosition(), {}});
        break;
    }
    case QAccessible::StateChanged:
        if (static_cast<QAccessibleStateChangeEvent*>(e)->changedStates().busy)
            g_told.push_back({e->object(), e->type(), 0, {}});
        break;
    case QAccessible::TextSelectionChanged: {
        const auto* t = static_cast<QAccessibleTextSelectionEvent*>(e);
        g_told.push_back(
            {e->object(), e->type(), t->selectionStart(), QString::number(t->selectionEnd())});
        break;
    }
    default:
        break;
    }
}

std::vector<Told> ToldAbout(const QObject* object) {
    std::vector<Told> out;
    for (const Told& t : g_told)
        if (t.object == object) out.push_back(t);
    return out;
}

// A text mixing ASCII, multibyte characters (two, three and four bytes) and malformed bytes (a
// stray byte, a sequence cut short, continuation bytes alone, a surrogate's three-byte form),
// with LF line ends (a QPlainTextEdit has a one-unit line end), beside the text the pane's
// accessible gives for it: one U+FFFD per malformed byte.
const struct {
    const char* bytes;
    const char16_t* text;
} kPieces[] = {
    {"one caf\xC3\xA9, \xE2\x82\xAC"
     "5 and ",
     u"one caf\u00E9, \u20AC5 and "},
    {"\xF0\x9F\x98\x80 smile", u"\U0001F600 smile"},
    {" x\xFFy bad\xE2\x82 cut\n", u" x\uFFFDy bad\uFFFD\uFFFD cut\n"},
    {"two\x80\x80 words. Here", u"two\uFFFD\uFFFD words. Here"},
    {" \xED\xA0\x80z end\n\nlast line", u" \uFFFD\uFFFD\uFFFDz end\n\nlast line"},
};

QByteArray MixedBytes() {
    QByteArray b;
    for (const auto& p : kPieces)
        b += p.bytes;
    return b;
}

QString MixedText() {
    QString t;
    for (const auto& p : kPieces)
        t += QString::fromUtf16(p.text);
    return t;
}

QAccessibleTextInterface* TextOf(QWidget* w) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->textInterface() : nullptr;
}

QString Around(QAccessibleTextInterface* t, int which, int offset,
               QAccessible::TextBoundaryType type) {
    int start = -1;
    int end = -1;
    const QString s = which == 0   ? t->textBeforeOffset(offset, type, &start, &end)
                      : which == 1 ? t->textAtOffset(offset, type, &start, &end)
                                   : t->textAfterOffset(offset, type, &start, &end);
    return QString("%1-%2:'%3'").arg(start).arg(end).arg(s);
}

// The pane and a QPlainTextEdit holding the mixed text, and their accessibles' text.
struct Panes {
    TMemo m;
    QPlainTextEdit plain;
    QAccessibleTextInterface* pane = nullptr;
    QAccessibleTextInterface* ref = nullptr;
    Panes() {
        m.SetBytes(MixedBytes().toStdString(), true);
        plain.setPlainText(MixedText());
        pane = TextOf(&m);
        ref = TextOf(&plain);
    }
};

// Several mebibytes of valid UTF-8 lines mixing characters of one to four bytes: more than is
// counted at once when asked, so the pane's offsets are made at the event loop's turns.
std::string LargeText() {
    std::string text;
    for (int i = 0; text.size() < (6u << 20); ++i)
        text += "line " + std::to_string(i) + " caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 end\n";
    return text;
}

// UTF-16 units before a byte position of valid UTF-8.
long UnitsBefore(const std::string& text, std::size_t position) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(position)).size();
}

// Places spread over the text, each a character's start.
std::vector<long> Places(const std::string& text) {
    std::vector<long> out;
    for (std::size_t p = 0; p < text.size(); p += text.size() / 23 + 1) {
        while ((static_cast<unsigned char>(text[p]) & 0xC0) == 0x80)
            ++p;
        out.push_back(static_cast<long>(p));
    }
    out.push_back(static_cast<long>(text.size()));
    return out;
}

// Turns the event loop until offsets knows the whole text's count.
long Complete(TPaneOffsets& offsets) {
    for (int turns = 0; !offsets.Count() && turns < 100000; ++turns)
        QCoreApplication::processEvents();
    return offsets.Count().value_or(-1);
}

std::string PaneBytes(const TMemo& m) {
    return std::string(m.View());
}

} // namespace

class MemoAccessibleTest : public QObject {
    Q_OBJECT

private slots:
    // The platform's accessibility reaches the accessibility bus a moment after the start.
    void initTestCase() {
        QAccessible::setActive(true);
        QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 20000);
    }

    void offsetsAndTextMatchAPlainTextEdit() {
        Panes p;
        auto& [m, plain, pane, ref] = p;
        QVERIFY(pane && ref);
        QVERIFY(QAccessible::queryAccessibleInterface(&m)->editableTextInterface());

        const int count = ref->characterCount();
        QCOMPARE(pane->characterCount(), count);
        QCOMPARE(pane->text(0, count), MixedText());
        QCOMPARE(pane->text(5, 20), ref->text(5, 20));

        // The caret, stepped through the text character by character in both.
        QTextCursor cursor = plain.textCursor();
        cursor.movePosition(QTextCursor::Start);
        long position = 0;
        const long length = m.SendScintilla(QsciScintillaBase::SCI_GETLENGTH);
        QStringList wrong;
        while (true) {
            m.SendScintilla(QsciScintillaBase::SCI_GOTOPOS, static_cast<unsigned long>(position));
            plain.setTextCursor(cursor);
            if (pane->cursorPosition() != ref->cursorPosition())
                wrong << QString("byte %1: %2, not %3")
                             .arg(position)
                             .arg(pane->cursorPosition())
                             .arg(ref->cursorPosition());
            if (position >= length) break;
            position = m.SendScintilla(QsciScintillaBase::SCI_POSITIONAFTER,
                                       static_cast<unsigned long>(position));
            cursor.movePosition(QTextCursor::NextCharacter);
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join("; ")));

        // The text at, before and after every offset, for every boundary Qt's widgets know.
        const QAccessible::TextBoundaryType types[] = {
            QAccessible::CharBoundary, QAccessible::WordBoundary, QAccessible::SentenceBoundary,
            QAccessible::LineBoundary, QAccessible::ParagraphBoundary};
        for (QAccessible::TextBoundaryType type : types) {
            for (int offset = 0; offset <= count; ++offset) {
                // Inside a surrogate pair Qt's widget gives half a character; the pane never does.
                if (offset < count && ref->text(offset, offset + 1)[0].isLowSurrogate()) continue;
                for (int which = 0; which < 3; ++which) {
                    const QString got = Around(pane, which, offset, type);
                    // Before the first unit Qt's widget gives that unit again (and warns of
                    // position -1); the pane gives nothing.
                    if (which == 0 && Around(ref, 1, offset, type).startsWith("0-")) {
                        if (got != "-1--1:''") wrong << QString("before the start: %1").arg(got);
                        continue;
                    }
                    QString want = Around(ref, which, offset, type);
                    // Qt's widget may give the second half of a surrogate pair alone (the
                    // character before the one after a pair); the pane gives the character.
                    int start = -1;
                    int end = -1;
                    if (which == 0 &&
                        ref->textBeforeOffset(offset, type, &start, &end).startsWith(QChar(0xDE00)))
                        want = QString("%1-%2:'%3'")
                                   .arg(start - 1)
                                   .arg(end)
                                   .arg(ref->text(start - 1, end));
                    if (got != want)
                        wrong << QString("type %1 %2 offset %3: %4, not %5")
                                     .arg(type)
                                     .arg(QStringList{"before", "at", "after"}[which])
                                     .arg(offset)
                                     .arg(got, want);
                }
            }
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.mid(0, 10).join("\n")));
    }

    // CR LF ends a line as one character of two units, as the caret takes it; a non-character
    // is one character, as the editor's line index counts it.
    void lineEndsAndNonCharacters() {
        TMemo m;
        m.SetBytes("a\xC3\xA9\r\nb \xEF\xBF\xBE c\r\n\r\nd", true);
        QAccessibleTextInterface* pane = TextOf(&m);
        QCOMPARE(pane->characterCount(), 14);
        QCOMPARE(pane->text(0, 14), QString::fromUtf16(u"a\u00E9\r\nb \uFFFE c\r\n\r\nd"));
        const struct {
            int offset;
            QAccessible::TextBoundaryType type;
            int which; // 0 before, 1 at, 2 after
            const char* want;
        } cases[] = {
            {0, QAccessible::LineBoundary, 1, "0-2:'a\u00E9'"},
            {3, QAccessible::LineBoundary, 1, "0-2:'a\u00E9'"}, // between CR and LF
            {4, QAccessible::LineBoundary, 1, "4-9:'b \uFFFE c'"},
            {4, QAccessible::LineBoundary, 0, "0-2:'a\u00E9'"},
            {11, QAccessible::LineBoundary, 1, "11-11:''"},
            {14, QAccessible::LineBoundary, 1, "13-14:'d'"},
            {2, QAccessible::CharBoundary, 1, "2-4:'\r\n'"},
            {6, QAccessible::CharBoundary, 1, "6-7:'\uFFFE'"},
            {6, QAccessible::CharBoundary, 2, "7-8:' '"},
            {4, QAccessible::CharBoundary, 0, "2-4:'\r\n'"},
        };
        QStringList wrong;
        for (const auto& c : cases) {
            const QString got = Around(pane, c.which, c.offset, c.type);
            if (got != QString::fromUtf8(c.want))
                wrong << QString("%1/%2/%3: %4").arg(c.offset).arg(c.type).arg(c.which).arg(got);
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join("; ")));
        // Positions and offsets both ways, the non-character's inner bytes giving its start.
        const struct {
            long position;
            int offset;
        } places[] = {{0, 0}, {1, 1}, {3, 2}, {5, 4}, {7, 6}, {8, 6}, {9, 6}, {10, 7}, {17, 14}};
        for (const auto& p : places) {
            m.SendScintilla(QsciScintillaBase::SCI_SETEMPTYSELECTION,
                            static_cast<unsigned long>(p.position));
            QCOMPARE(pane->cursorPosition(), p.offset);
        }
        pane->setCursorPosition(7);
        QCOMPARE(m.SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS), 10L);
        pane->setSelection(0, 1, 6);
        int start = -1;
        int end = -1;
        pane->selection(0, &start, &end);
        QCOMPARE(std::make_pair(start, end), std::make_pair(1, 6));
        QCOMPARE(m.selectedText(), QString::fromUtf8("\xC3\xA9\r\nb "));
    }

    // Typing, deleting and undoing tell the same insertions and removals, at the same offsets,
    // as a QPlainTextEdit doing the same; the removed text is the real one (the QPlainTextEdit
    // gives spaces of its length), and the caret is told where it went.
    void editsAreToldAsByAPlainTextEdit() {
        QAccessible::installUpdateHandler(Capture);
        Panes p;
        auto& [m, plain, pane, ref] = p;
        const int afterEuro = MixedText().indexOf(u'\u20AC') + 1;
        const int afterSmile = MixedText().indexOf(QString::fromUtf16(u"\U0001F600")) + 2;
        const int afterBad = MixedText().indexOf(u'\uFFFD') + 1;
        const int secondLine = MixedText().indexOf(u'\n') + 1;
        const struct {
            const char* name;
            int caret; // -1: where it is
            int key;
            Qt::KeyboardModifiers modifiers;
        } steps[] = {
            {"type after the smile", afterSmile, Qt::Key_X, {}},
            {"undo it", -1, Qt::Key_Z, Qt::ControlModifier},
            {"backspace the euro", afterEuro, Qt::Key_Backspace, {}},
            {"undo it", -1, Qt::Key_Z, Qt::ControlModifier},
            {"backspace the smile", afterSmile, Qt::Key_Backspace, {}},
            {"undo it", -1, Qt::Key_Z, Qt::ControlModifier},
            {"backspace a bad byte", afterBad, Qt::Key_Backspace, {}},
            {"undo it", -1, Qt::Key_Z, Qt::ControlModifier},
            {"type on the second line", secondLine + 3, Qt::Key_Q, {}},
            {"delete the line end", secondLine - 1, Qt::Key_Delete, {}},
            {"undo it", -1, Qt::Key_Z, Qt::ControlModifier},
            {"select the space after the smile", afterSmile, Qt::Key_Right, Qt::ShiftModifier},
            {"and a letter more", -1, Qt::Key_Right, Qt::ShiftModifier},
            {"one less", -1, Qt::Key_Left, Qt::ShiftModifier},
            {"none", -1, Qt::Key_Left, Qt::ShiftModifier},
            {"select back over the smile", -1, Qt::Key_Left, Qt::ShiftModifier},
        };
        QStringList wrong;
        for (const auto& s : steps) {
            for (QAccessibleTextInterface* t : {pane, ref})
                if (s.caret >= 0) t->setCursorPosition(s.caret);
            const QString before = ref->text(0, ref->characterCount());
            const int caretBefore = pane->cursorPosition();
            g_told.clear();
            QTest::keyClick(&m, Qt::Key(s.key), s.modifiers);
            QTest::keyClick(&plain, Qt::Key(s.key), s.modifiers);
            const auto describe = [&](const std::vector<Told>& told, bool real) {
                QStringList out;
                for (const Told& t : told) {
                    if (t.type == QAccessible::TextCaretMoved) continue;
                    if (t.type == QAccessible::TextSelectionChanged) {
                        out << QString("selection %1-%2").arg(t.offset).arg(t.text);
                        continue;
                    }
                    const bool removed = t.type == QAccessible::TextRemoved;
                    // The reference's removed text is spaces: the real one from before. Its
                    // inserted line end is U+2029, which its text() gives as LF.
                    QString text = removed && !real ? before.mid(t.offset, t.text.size()) : t.text;
                    text.replace(QChar(QChar::ParagraphSeparator), u'\n');
                    out << QString("%1 %2 '%3'").arg(removed ? "-" : "+").arg(t.offset).arg(text);
                }
                return out.join(", ");
            };
            const QString got = describe(ToldAbout(&m), true);
            const QString want = describe(ToldAbout(&plain), false);
            if (got != want || got.isEmpty())
                wrong << QString("%1: %2, not %3").arg(s.name, got, want);
            if (pane->cursorPosition() != ref->cursorPosition())
                wrong << QString("%1: caret %2, not %3")
                             .arg(s.name)
                             .arg(pane->cursorPosition())
                             .arg(ref->cursorPosition());
            const std::vector<Told> told = ToldAbout(&m);
            if (pane->cursorPosition() != caretBefore &&
                (told.empty() || told.back().type != QAccessible::TextCaretMoved ||
                 told.back().offset != pane->cursorPosition()))
                wrong << QString("%1: the caret's move not told last").arg(s.name);
            if (pane->text(0, pane->characterCount()) != ref->text(0, ref->characterCount()))
                wrong << QString("%1: the texts differ").arg(s.name);
        }
        QAccessible::installUpdateHandler(nullptr);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join("\n")));
    }

    // The offsets of a large text are made in pieces at the event loop's turns, not in one pass
    // on the GUI thread, and without the editor's own index of 8 bytes a line. Meanwhile an
    // answer is exact or none (-1), and the accessible is busy; once complete, the pane tells
    // a screen reader so and where the caret is.
    void largeTextsAreIndexedAtTheEventLoopsTurns() {
        const std::string text = LargeText();
        TMemo m;
        m.SetBytes(text, true);
        m.SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 0UL);
        g_told.clear();
        QAccessible::installUpdateHandler(Capture);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&m);
        QAccessibleTextInterface* pane = a->textInterface();
        const long count = UnitsBefore(text, text.size());

        QCOMPARE(pane->characterCount(), -1);
        QVERIFY(a->state().busy);
        QCOMPARE(pane->cursorPosition(), 0);
        QCOMPARE(pane->text(0, 6), QString("line 0"));
        int start = -1;
        int end = -1;
        QCOMPARE(pane->textAtOffset(count - 2, QAccessible::LineBoundary, &start, &end), QString());
        QCOMPARE(std::make_pair(start, end), std::make_pair(-1, -1));

        QStringList wrong;
        TPaneOffsets& offsets = m.Offsets();
        const std::vector<long> places = Places(text);
        int turns = 0;
        for (; !offsets.Complete() && turns < 100000; ++turns) {
            for (long p : places) {
                const std::optional<long> at = offsets.Offset(p);
                if (at && *at != UnitsBefore(text, static_cast<std::size_t>(p)))
                    wrong << QString("turn %1, byte %2: offset %3").arg(turns).arg(p).arg(*at);
                const std::optional<long> back =
                    offsets.Position(UnitsBefore(text, static_cast<std::size_t>(p)));
                if (back && *back != p)
                    wrong << QString("turn %1, byte %2: position %3").arg(turns).arg(p).arg(*back);
            }
            QCoreApplication::processEvents();
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.mid(0, 10).join("\n")));
        QCOMPARE(pane->characterCount(), count);
        QVERIFY(!a->state().busy);
        const std::size_t lastLine = text.rfind('\n', text.size() - 2) + 1;
        QCOMPARE(pane->textAtOffset(count - 2, QAccessible::LineBoundary, &start, &end),
                 QString::fromUtf8(text.substr(lastLine, text.size() - 1 - lastLine)));
        QCOMPARE(std::make_pair(start, end),
                 std::make_pair(int(UnitsBefore(text, lastLine)), int(count - 1)));
        QCOMPARE(m.SendScintilla(QsciScintillaBase::SCI_GETLINECHARACTERINDEX),
                 long(QsciScintillaBase::SC_LINECHARACTERINDEX_NONE));

        const std::vector<Told> told = ToldAbout(&m);
        QAccessible::installUpdateHandler(nullptr);
        const auto busyTold = std::find_if(told.begin(), told.end(), [](const Told& t) {
            return t.type == QAccessible::StateChanged;
        });
        QVERIFY2(busyTold != told.end(), "the end of busy not told");
        QVERIFY(std::any_of(busyTold, told.end(), [](const Told& t) {
            return t.type == QAccessible::TextCaretMoved && t.offset == 0;
        }));
    }

    // An edit keeps the marks before it and moves those after it by what it changed, counted
    // around it: characters it makes or breaks across its ends included. Each case is checked
    // against offsets made afresh for the text it leaves.
    void editsMoveTheOffsetsAfterThem() {
        const std::string text = LargeText();
        TMemo m;
        m.SetBytes(text, true);
        const long count = Complete(m.Offsets());
        QCOMPARE(count, UnitsBefore(text, text.size()));
        const long middle = static_cast<long>(text.size() / 2) & ~63L;
        const std::string paste(5 << 20, 'p'); // more than is recounted around an edit
        const struct {
            const char* name;
            bool fromEnd;
            long position; // from the end when fromEnd
            long removed;
            std::string inserted;
        } cases[] = {
            {"type at the start", false, 0, 0, "x"},
            {"a four-byte character at the start", false, 0, 0, "\xF0\x9F\x98\x80"},
            {"a lead byte alone in the middle", false, middle, 0, "\xE2"},
            {"its trail bytes after it", false, middle + 1, 0, "\x82\xAC"},
            {"its lead byte taken away", false, middle, 1, ""},
            {"the trail bytes alone", false, middle, 2, ""},
            {"a span over several marks", false, 1000, 300000, ""},
            {"a line end at the end", true, 0, 0, "\n"},
            {"the last bytes", true, -3, 3, ""},
            {"a large paste", false, middle, 0, paste},
            {"typing after it", false, middle + 17, 0, "\xC3\xA9"},
        };
        QStringList wrong;
        for (const auto& c : cases) {
            const long length = m.SendScintilla(QsciScintillaBase::SCI_GETLENGTH);
            const long at = c.fromEnd ? length + c.position : c.position;
            if (c.removed)
                m.SendScintilla(QsciScintillaBase::SCI_DELETERANGE, static_cast<unsigned long>(at),
                                c.removed);
            if (!c.inserted.empty()) {
                m.SendScintilla(QsciScintillaBase::SCI_SETTARGETRANGE,
                                static_cast<unsigned long>(at), at);
                m.SendScintilla(QsciScintillaBase::SCI_REPLACETARGET,
                                static_cast<unsigned long>(c.inserted.size()), c.inserted.data());
            }
            m.EditsDone();
            TPaneOffsets fresh(m, [] {});
            const long want = Complete(fresh);
            const long got = Complete(m.Offsets());
            if (got != want)
                wrong << QString("%1: count %2, not %3").arg(c.name).arg(got).arg(want);
            const std::string now = PaneBytes(m);
            for (long p : Places(now)) {
                for (long q : {p - 2, p, p + 1}) {
                    if (fresh.Offset(q) != m.Offsets().Offset(q))
                        wrong << QString("%1: byte %2").arg(c.name).arg(q);
                    if (fresh.Position(q) != m.Offsets().Position(q))
                        wrong << QString("%1: offset %2").arg(c.name).arg(q);
                }
            }
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.mid(0, 10).join("\n")));
    }
};

QTEST_MAIN(MemoAccessibleTest)
#include "MemoAccessibleTest.moc"
