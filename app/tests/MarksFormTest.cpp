// The main window marking the lines START would touch: after the panel's pause, in the pane and
// in the file view, the lines START then takes; nothing while no line can match or with the
// context menus' check off; the check remembered in the settings file, which stays as it was
// while the check is not changed.
#include "app/Application.h"
#include "app/FormMain.h"
#include "app/tests/TestFiles.h"
#include "app/tests/WindowTest.h"
#include "widgets/FileView.h"
#include "widgets/Memo.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <vector>

class MarksFormTest : public WindowTest {
    Q_OBJECT

    QString SettingsFile() const { return Path("config/Culvane/settings.ini"); }
    // A window as the program makes it, threshold putting files of that many bytes and more in
    // the view; the path box is emptied, so the next path set loads.
    std::unique_ptr<TMainForm> Started(std::uint64_t threshold = 256 << 20) {
        auto f = std::make_unique<TMainForm>();
        TApplication::Guarded([&] { f->FormCreate(); });
        f->SetFileViewThreshold(threshold);
        Child<QLineEdit>(*f, "edtPath")->setText("");
        return f;
    }
    static void SetWords(TMainForm& f, const char* first, const char* second, const char* start) {
        Child<QLineEdit>(f, "edtSearch1")->setText(first);
        Child<QLineEdit>(f, "edtSearch2")->setText(second);
        Child<QLineEdit>(f, "edtSearch3")->setText(start);
    }
    // Waits for the panel's pause to end with the options told.
    static bool Told(TMainForm& f) {
        QSignalSpy told(f.LiveOptions(), &TLiveOptions::changed);
        return told.wait(10 * TLiveOptions::kPauseMs);
    }
    // The lines marked in the pane or the view, whichever shows the document.
    static std::vector<int> Marked(TMainForm& f) {
        std::vector<int> marked;
        auto* view = Child<TFileView>(f, "FileView");
        auto* pane = Child<TMemo>(f, "mmo");
        for (int i = 0; i < 10; ++i)
            if (view->isHidden() ? pane->LineMarked(i) : view->LineMarked(std::uint64_t(i)))
                marked.push_back(i);
        return marked;
    }
    static QAction* Check(TMainForm& f) {
        for (QAction* a : Child<TMemo>(f, "mmo")->actions())
            if (a->text() == "Mark the lines START would touch") return a;
        qFatal("no check");
    }

private slots:
    // Typing marks nothing until the pause is over, then the lines START takes in that text;
    // words START would refuse mark nothing. The same in the pane and in the view.
    void typingMarksTheLinesAfterThePause() {
        WriteAll(Path("in.txt"), "alpha one\nbeta two\n  gamma\nALPHA beta\n");
        for (const std::uint64_t threshold : {std::uint64_t(256) << 20, std::uint64_t(1)}) {
            auto f = Started(threshold);
            f->show();
            Child<QLineEdit>(*f, "edtPath")->setText(Path("in.txt"));
            QTRY_VERIFY(!f->TaskRunning());
            QCOMPARE(Child<TFileView>(*f, "FileView")->isHidden(), threshold > 1);
            // As the window before left them, options aside.
            Child<QCheckBox>(*f, "chkCase")->setChecked(false);
            Child<QRadioButton>(*f, "radioOR")->setChecked(true);
            SetWords(*f, "alpha", "", "");
            QVERIFY(Marked(*f).empty()); // until the pause is over
            QVERIFY(Told(*f));
            QCOMPARE(Marked(*f), (std::vector<int>{0, 3}));
            SetWords(*f, "alpha", "beta", "gam");
            QVERIFY(Told(*f));
            QCOMPARE(Marked(*f), (std::vector<int>{0, 1, 2, 3}));
            Child<QRadioButton>(*f, "radioAND")->setChecked(true);
            QVERIFY(Told(*f));
            QCOMPARE(Marked(*f), (std::vector<int>{2, 3}));
            Child<QCheckBox>(*f, "chkCase")->setChecked(true);
            QVERIFY(Told(*f));
            QCOMPARE(Marked(*f), (std::vector<int>{2}));
            // AND with a word missing and no start word: START would touch no line.
            SetWords(*f, "alpha", "", "");
            QVERIFY(Told(*f));
            QVERIFY(Marked(*f).empty());
            SetWords(*f, "", "", "");
            QVERIFY(Told(*f));
            QVERIFY(Marked(*f).empty());
        }
    }

    // The marks follow the text the view shows: after START, its result's lines.
    void theMarksFollowStart() {
        WriteAll(Path("in.txt"), "alpha one\nbeta two\nalpha three\n");
        auto f = Started(1);
        Child<QLineEdit>(*f, "edtPath")->setText(Path("in.txt"));
        QTRY_VERIFY(!f->TaskRunning());
        SetWords(*f, "one", "three", "");
        Child<QLineEdit>(*f, "edtReplace")->setText("");
        QVERIFY(Told(*f));
        QCOMPARE(Marked(*f), (std::vector<int>{0, 2}));
        QTest::mouseClick(Child<QPushButton>(*f, "btnGo"), Qt::LeftButton);
        QTRY_VERIFY(!f->TaskRunning());
        QCOMPARE(f->StatusText(), QString("Total replacements: 2"));
        QVERIFY(Marked(*f).empty());
    }

    // The check turns the marks off in both widgets; it is written to the settings file only
    // once it was changed, and comes back from there.
    void theCheckIsRememberedOnceChanged() {
        WriteAll(Path("in.txt"), "alpha\nbeta\n");
        {
            auto f = Started();
            QVERIFY(Check(*f)->isChecked());
            QVERIFY(Child<TFileView>(*f, "FileView")->actions().contains(Check(*f)));
        }
        const QByteArray unchanged = ReadAll(SettingsFile());
        QVERIFY(!unchanged.isEmpty());
        QVERIFY(!unchanged.contains("Marks"));
        {
            auto f = Started();
            Check(*f)->trigger();
            Child<QLineEdit>(*f, "edtPath")->setText(Path("in.txt"));
            QTRY_VERIFY(!f->TaskRunning());
            SetWords(*f, "alpha", "", "");
            QVERIFY(Told(*f));
            QVERIFY(Marked(*f).empty());
        }
        QVERIFY(ReadAll(SettingsFile()).contains("[Marks]\nMarkLines=0\n"));
        {
            auto f = Started();
            QVERIFY(!Check(*f)->isChecked());
            Check(*f)->trigger();
            Child<QLineEdit>(*f, "edtPath")->setText(Path("in.txt"));
            QTRY_VERIFY(!f->TaskRunning());
            QTRY_COMPARE(Marked(*f), (std::vector<int>{0})); // the words stored before
        }
        QVERIFY(ReadAll(SettingsFile()).contains("[Marks]\nMarkLines=1\n"));
    }
};

int main(int argc, char** argv) {
    MarksFormTest test;
    TApplication app(argc, argv, [&test](const QString& text) { test.ErrorShown(text); });
    return QTest::qExec(&test, argc, argv);
}

#include "MarksFormTest.moc"
