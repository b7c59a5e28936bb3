// The editor pane: documents built through the loader, swapped in, and undone back to the
// document shown before.
#include "widgets/Memo.h"

#include <QAccessible>
#include <QMenu>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <string>
#include <utility>
#include <vector>

class MemoTest : public QObject {
    Q_OBJECT

    static QByteArray Text(const TMemo& m) {
        const std::string_view v = m.View();
        return QByteArray(v.data(), static_cast<qsizetype>(v.size()));
    }
    static void Show(TMemo& m, std::string_view bytes, bool keepPrevious) {
        auto loader = m.NewLoader(bytes.size());
        loader->Add(bytes.substr(0, bytes.size() / 2));
        loader->Add(bytes.substr(bytes.size() / 2));
        m.ShowDocument(loader->Finish(), keepPrevious);
    }

private slots:
    void aLoadedDocumentIsOfThePanesKind() {
        TMemo m;
        const std::string bytes("a\r\nb\0\xFF\xC3\xA9\r\n", 10);
        Show(m, bytes, false);
        QCOMPARE(Text(m), QByteArray(bytes.data(), 10));
        QCOMPARE(m.SendScintilla(QsciScintillaBase::SCI_GETCODEPAGE),
                 long(QsciScintillaBase::SC_CP_UTF8));
        QCOMPARE(m.SendScintilla(QsciScintillaBase::SCI_GETEOLMODE),
                 long(QsciScintillaBase::SC_EOL_CRLF));
        QCOMPARE(m.SendScintilla(QsciScintillaBase::SCI_GETDOCUMENTOPTIONS),
                 long(QsciScintillaBase::SC_DOCUMENTOPTION_TEXT_LARGE |
                      QsciScintillaBase::SC_DOCUMENTOPTION_STYLES_NONE));
        QCOMPARE(m.lines(), 3);
        QVERIFY(!m.isUndoAvailable()); // a loaded text has no history
        QTest::keyClick(&m, Qt::Key_Return);
        QCOMPARE(Text(m), QByteArray("\r\n") + QByteArray(bytes.data(), 10));
        QVERIFY(m.isUndoAvailable()); // edits are collected
        m.undo();
        QCOMPARE(Text(m), QByteArray(bytes.data(), 10));
    }

    void undoReachesBackToTheDocumentShownBefore() {
        TMemo m;
        m.SetBytes("one\r\n", true);
        QTest::keyClicks(&m, "0");
        Show(m, "two\r\n", true);
        QTest::keyClicks(&m, "x");
        QCOMPARE(Text(m), QByteArray("xtwo\r\n"));
        QTest::keyClick(&m, Qt::Key_Z, Qt::ControlModifier); // the edit first
        QCOMPARE(Text(m), QByteArray("two\r\n"));
        QTest::keyClick(&m, Qt::Key_Backspace, Qt::AltModifier); // then the whole document
        QCOMPARE(Text(m), QByteArray("0one\r\n"));
        m.undo(); // and then that document's own history
        QCOMPARE(Text(m), QByteArray("one\r\n"));
        m.undo();
        QCOMPARE(Text(m), QByteArray("one\r\n"));

        // Documents kept in a row come back in turn, each with the edits made in it.
        Show(m, "two\r\n", true);
        QTest::keyClicks(&m, "y");
        Show(m, "three\r\n", true);
        m.undo();
        QCOMPARE(Text(m), QByteArray("ytwo\r\n"));
        m.undo();
        QCOMPARE(Text(m), QByteArray("two\r\n"));
        m.undo();
        QCOMPARE(Text(m), QByteArray("one\r\n"));

        // A document shown without keeping the one before has no way back, to any of them.
        Show(m, "four", true);
        Show(m, "five", false);
        m.undo();
        QCOMPARE(Text(m), QByteArray("five"));
    }

    // Redo goes forward again through the documents undo went back through, until an edit.
    void redoGoesForwardThroughTheDocumentsUndoLeft() {
        TMemo m;
        m.SetBytes("one", true);
        Show(m, "two", true);
        Show(m, "three", true);
        const auto undoRedoEnabled = [&] {
            std::unique_ptr<QMenu> menu(m.ContextMenu());
            return std::make_pair(menu->actions()[0]->isEnabled(), menu->actions()[1]->isEnabled());
        };
        QCOMPARE(undoRedoEnabled(), std::make_pair(true, false));
        QAction added("Added"); // the window's own entries follow the standard ones
        m.addAction(&added);
        QCOMPARE(std::unique_ptr<QMenu>(m.ContextMenu())->actions().back(), &added);
        m.undo();
        m.undo();
        QCOMPARE(Text(m), QByteArray("one"));
        QCOMPARE(undoRedoEnabled(), std::make_pair(false, true));
        m.redo();
        QCOMPARE(Text(m), QByteArray("two"));
        QTest::keyClick(&m, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(Text(m), QByteArray("three"));
        m.redo();
        QCOMPARE(Text(m), QByteArray("three"));

        // An edit ends the way forward; the edit's own undo and redo work as usual.
        m.undo();
        QTest::keyClicks(&m, "x");
        QCOMPARE(Text(m), QByteArray("xtwo"));
        m.undo();
        QCOMPARE(Text(m), QByteArray("two"));
        m.redo();
        m.redo();
        QCOMPARE(Text(m), QByteArray("xtwo"));
        m.undo();
        m.undo();
        QCOMPARE(Text(m), QByteArray("one"));
    }

    // Redo right after undoing a pass is the pass again, whatever the keys and whatever the
    // document before it still had to redo: a pass is an edit, and an edit ends the way forward.
    void redoAfterUndoingAPassIsThePass() {
        const struct {
            const char* name;
            bool typedAndUndone; // the document before the pass had an undone edit
            int key;
            Qt::KeyboardModifiers modifiers;
        } cases[] = {
            {"redo()", true, 0, {}},
            {"Ctrl+Shift+Z", true, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier},
            {"Ctrl+Y", false, Qt::Key_Y, Qt::ControlModifier},
        };
        QStringList failed;
        for (const auto& c : cases) {
            TMemo m;
            m.SetBytes("one", true);
            if (c.typedAndUndone) {
                QTest::keyClicks(&m, "x");
                m.undo();
            }
            Show(m, "two", true);
            m.undo();
            QCOMPARE(Text(m), QByteArray("one"));
            if (c.key)
                QTest::keyClick(&m, Qt::Key(c.key), c.modifiers);
            else
                m.redo();
            if (Text(m) != QByteArray("two"))
                failed << QString("%1 gave %2").arg(c.name, QString::fromUtf8(Text(m)));
        }
        QVERIFY2(failed.isEmpty(), qPrintable(failed.join("; ")));
    }

    // The documents kept for undo hold at most as much as the text shown or the policy's share
    // of memory: the oldest go first, the one the last pass replaced always stays, and what
    // stays comes back in order.
    void undoKeepsOnlyWhatItsMemoryBudgetAllows() {
        struct Case {
            std::uint64_t share;
            std::vector<std::string> texts;  // loaded, then each shown by a pass
            std::vector<std::string> undone; // what undo brings back, in turn, to the end
        };
        const std::string k4(4000, 'k'), k2(2000, 'h'), small("s\r\n");
        const Case cases[] = {
            // All fit in the share.
            {100000, {k4, k4 + "1", k4 + "2"}, {k4 + "1", k4}},
            // Each pass keeps 4 KB; the share takes two of them, the shown text no more.
            {9000, {k4 + "0", k4 + "1", k4 + "2", k4 + "3", k4 + "4"}, {k4 + "3", k4 + "2"}},
            // A large text shown lets as much be kept as it holds itself.
            {10, {k2 + "0", k4 + "1", k4 + k4}, {k4 + "1", k2 + "0"}},
            // ... and no more: the oldest goes when a smaller text is shown.
            {10, {k2 + "0", k4 + "1", k4 + k4, k4 + "3"}, {k4 + k4}},
            // The text the last pass replaced stays, however small the budget.
            {10, {k4, k4 + "1", small}, {k4 + "1"}},
        };
        for (const Case& c : cases) {
            TMemo m(nullptr, culvane::UndoBudget::OfBytes(c.share));
            Show(m, c.texts[0], false);
            for (std::size_t k = 1; k < c.texts.size(); ++k)
                Show(m, c.texts[k], true);
            for (const std::string& back : c.undone) {
                m.undo();
                QCOMPARE(Text(m), QByteArray::fromStdString(back));
            }
            const QByteArray last = Text(m);
            m.undo();
            QCOMPARE(Text(m), last); // nothing further back
            QVERIFY(!m.isUndoAvailable());
            // Redo goes forward again through all that undo went back through.
            for (std::size_t k = 0; k < c.undone.size(); ++k)
                m.redo();
            QCOMPARE(Text(m), QByteArray::fromStdString(c.texts.back()));
        }
    }

    void aReadOnlyPaneUndoesNothing() {
        // A worker may be reading the pane's bytes in place while it is read-only.
        TMemo m;
        m.SetBytes("one", true);
        QTest::keyClicks(&m, "0");
        Show(m, "two", true);
        QTest::keyClicks(&m, "x");
        m.setReadOnly(true);
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(&m, Qt::Key_Z, Qt::ControlModifier);
            m.undo();
        }
        QCOMPARE(Text(m), QByteArray("xtwo"));
    }

    // The size a loader is made for is a hint (a compressed file's text size is an estimate):
    // a text larger than announced is taken whole.
    void aLoaderTakesMoreThanItsHint() {
        TMemo m;
        std::string text;
        for (int i = 0; i < 200000; ++i)
            text += "line " + std::to_string(i) + "\r\n";
        auto loader = m.NewLoader(100);
        for (std::size_t at = 0; at < text.size(); at += 65536)
            loader->Add(std::string_view(text).substr(at, 65536));
        m.ShowDocument(loader->Finish(), false);
        QCOMPARE(Text(m), QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    }

    // With no screen reader (none is on the offscreen platform), caret moves, typing and undo
    // make no line character index: nothing is counted.
    void noScreenReaderNoIndex() {
        QVERIFY(!QAccessible::isActive());
        TMemo m;
        m.SetBytes("one\r\ntwo \xC3\xA9\xFF\r\nthree", true);
        m.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m));
        QTest::keyClick(&m, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(&m, "ab");
        QTest::keyClick(&m, Qt::Key_Home, Qt::ControlModifier);
        QTest::keyClicks(&m, "c");
        QTest::keyClick(&m, Qt::Key_PageDown);
        QTest::keyClick(&m, Qt::Key_Z, Qt::ControlModifier);
        QTest::keyClick(&m, Qt::Key_Z, Qt::ControlModifier);
        QTest::qWait(20);
        QCOMPARE(m.text(), QString::fromUtf8("one\r\ntwo \xC3\xA9\xEF\xBF\xBD\r\nthree"));
        QCOMPARE(m.SendScintilla(QsciScintillaBase::SCI_GETLINECHARACTERINDEX),
                 long(QsciScintillaBase::SC_LINECHARACTERINDEX_NONE));
    }

    // textChanged no longer comes from the editor library (its notifications after edits are
    // off): once per insertion or deletion, whatever made it, and never for a caret move.
    void textChangedComesOncePerEdit() {
        TMemo m;
        m.SetBytes("abc\r\ndef", true);
        QSignalSpy changed(&m, &QsciScintilla::textChanged);
        QSignalSpy lines(&m, &QsciScintilla::linesChanged);
        QTest::keyClick(&m, Qt::Key_Right);
        QCOMPARE(changed.count(), 0);
        QTest::keyClicks(&m, "x");
        QCOMPARE(changed.count(), 1); // told when the key is over
        QCOMPARE(lines.count(), 0);
        QTest::keyClick(&m, Qt::Key_Return);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(lines.count(), 1);
        m.undo(); // the letter and the line end typed after it, two deletions
        QCOMPARE(m.text(), QString("abc\r\ndef"));
        QCOMPARE(changed.count(), 4);
        // An edit through a message is told by the next turn of the event loop.
        m.SendScintilla(QsciScintillaBase::SCI_INSERTTEXT, 0UL, "y");
        QTRY_COMPARE(changed.count(), 5);
        m.SetBytes("new", false); // a deletion and an insertion
        QCOMPARE(changed.count(), 7);
    }

    // An input method is given the caret's line, not its paragraph (the whole of a text without
    // blank lines), with the caret and anchor in UTF-16 units; in a long line, a part of it
    // around the caret that starts and ends between characters.
    void anInputMethodIsGivenTheCaretsLine() {
        TMemo m;
        m.SetBytes("one\r\ntw\xC3\xA9 \xF0\x9F\x98\x80 three\r\nfour", true);
        QWidget& w = m;
        m.SendScintilla(QsciScintillaBase::SCI_SETSEL, 7UL,
                        14L); // from after "tw" to before " three"
        QCOMPARE(w.inputMethodQuery(Qt::ImSurroundingText).toString(),
                 QString::fromUtf8("tw\xC3\xA9 \xF0\x9F\x98\x80 three"));
        QCOMPARE(w.inputMethodQuery(Qt::ImAnchorPosition).toInt(), 2);
        QCOMPARE(w.inputMethodQuery(Qt::ImCursorPosition).toInt(), 6);

        // 4096 bytes before the caret falls inside the euro sign: the part starts with it.
        std::string line(20000, 'a');
        line.replace(4093, 3, "\xE2\x82\xAC");
        m.SetBytes(line, true);
        m.SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 8190UL);
        const QString around = w.inputMethodQuery(Qt::ImSurroundingText).toString();
        QCOMPARE(around.size(), 1 + 8190);
        QCOMPARE(around[0], QChar(0x20AC));
        QCOMPARE(w.inputMethodQuery(Qt::ImCursorPosition).toInt(), 1 + 4094);
    }

    void anUnfinishedLoaderIsGivenBack() {
        TMemo m;
        auto loader = m.NewLoader(1 << 20);
        loader->Add(std::string(1000, 'x'));
        loader.reset(); // checked by the sanitizer build: nothing leaks
        QCOMPARE(Text(m), QByteArray());
    }
};

QTEST_MAIN(MemoTest)
#include "MemoTest.moc"
