// The find bar as a form: its keys ask for the next and previous hit and for closing, Tab
// reaches every part, and a result is what a screen reader is given.
#include "widgets/FindBar.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

class FindBarTest : public QObject {
    Q_OBJECT

private slots:
    void keysAskForHitsAndForClosing() {
        TFindBar bar;
        bar.Open();
        // The spies are attached after Open, so they count only what the keys and clicks below
        // cause.
        QSignalSpy find(&bar, &TFindBar::findRequested);
        QSignalSpy close(&bar, &TFindBar::closeRequested);
        QTest::keyClick(bar.TextBox(), Qt::Key_Return);
        QTest::keyClick(bar.TextBox(), Qt::Key_Enter, Qt::ShiftModifier);
        // Both buttons are looked up by object name, so a new name in the bar has to be carried
        // over here.
        QTest::mouseClick(bar.findChild<QToolButton*>("FindPrevious"), Qt::LeftButton);
        QTest::mouseClick(bar.findChild<QToolButton*>("FindNext"), Qt::LeftButton);
        // Return and the next button ask with true, Shift+Enter and the previous button with
        // false, so the four requests read true, false, false, true in the order they were made.
        QCOMPARE(find.size(), 4);
        QCOMPARE(find[0][0].toBool(), true);
        QCOMPARE(find[1][0].toBool(), false);
        QCOMPARE(find[2][0].toBool(), false);
        QCOMPARE(find[3][0].toBool(), true);
        QTest::keyClick(bar.TextBox(), Qt::Key_Escape);
        QCOMPARE(close.size(), 1);
    }

    void everyPartIsReachedAndNamed() {
        TFindBar bar;
        bar.show();
        // Keyboard focus needs a window on screen, so the bar is shown and waited for before Open.
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        bar.Open();
        QStringList names;
        // The name is read before Tab is pressed: the first entry is the part focused after Open,
        // the next three follow the tab order.
        for (int i = 0; i < 4; ++i) {
            QWidget* w = QApplication::focusWidget();
            QVERIFY(w);
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
            QVERIFY(a);
            names << a->text(QAccessible::Name);
            QTest::keyClick(w, Qt::Key_Tab);
        }
        QCOMPARE(names, QStringList({"Find", "Match case", "Find next (Enter, F3)",
                                     "Find previous (Shift+Enter, Shift+F3)"}));
        // The label names the box it is the buddy of, with its mnemonic.
        QCOMPARE(bar.findChild<QLabel*>()->buddy(), bar.TextBox());
    }

    void aResultIsWhatAScreenReaderIsGiven() {
        TFindBar bar;
        bar.Open();
        bar.SetResult("line 12,345,678");
        auto* result = bar.findChild<QLabel*>("FindResult");
        QCOMPARE(QAccessible::queryAccessibleInterface(result)->text(QAccessible::Name),
                 QString("line 12,345,678"));
        // The box carries the result as its description, so it can be read out while the focus
        // stays in the box.
        QCOMPARE(
            QAccessible::queryAccessibleInterface(bar.TextBox())->text(QAccessible::Description),
            QString("line 12,345,678"));
        QCOMPARE(bar.Result(), QString("line 12,345,678"));
    }
};

QTEST_MAIN(FindBarTest)
#include "FindBarTest.moc"
