/*
 * Drives a link label with synthetic enter, leave and click events and checks its colour, font,
 * visited state and callbacks. A fake opener stands in for the shell: it counts the requests,
 * keeps the last document and answers with g_openResult, which decides whether a clicked label
 * ends up visited. init installs it and resets the answer and the count before each test, so a
 * test that needs a failed opening sets the answer itself.
 */
#include "widgets/InternetLabel.h"

#include "package/QuibrelTPU.h"

#include <QEnterEvent>
#include <QSignalSpy>
#include <QtTest>

namespace {
bool g_openResult = true;
int g_opens = 0;
// Not reset by init, so it is meaningful only after a click that reached the opener.
std::string g_lastDocument;
bool FakeOpener(const culvane::ShellOpenRequest& r) {
    ++g_opens;
    g_lastDocument = r.Document;
    return g_openResult;
}

const QColor kPurple(128, 0, 128), kBlue(0, 0, 255), kRed(255, 0, 0);
} // namespace

class InternetLabelTest : public QObject {
    Q_OBJECT

    static void Enter(TInternetLabel& l) {
        QEnterEvent e(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        // sendEvent delivers before it returns, so the label's state can be checked on the next
        // line.
        QCoreApplication::sendEvent(&l, &e);
    }
    static void Leave(TInternetLabel& l) {
        QEvent e(QEvent::Leave);
        QCoreApplication::sendEvent(&l, &e);
    }
    static void Click(TInternetLabel& l) {
        // The point must lie inside the label, so tests give it a size before clicking.
        QTest::mouseClick(&l, Qt::LeftButton, {}, QPoint(2, 2));
    }

private slots:
    void init() {
        culvane::SetShellOpener(&FakeOpener);
        g_openResult = true;
        g_opens = 0;
    }

    void newLabel() {
        TInternetLabel l;
        QCOMPARE(l.FontColor(), kBlue);
        QVERIFY(!l.font().underline());
        QVERIFY(!l.font().bold());
        QCOMPARE(l.cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(!l.Visited());
        QVERIFY(l.Link().isEmpty());
        QCOMPARE(l.focusPolicy(), Qt::NoFocus);
        l.resize(50, 20);
        // With no link and no OnLinkActivating handler, a click does not reach the opener.
        Click(l);
        QCOMPARE(g_opens, 0);
    }

    void hoverClickAndLeave() {
        TInternetLabel l;
        l.resize(200, 28);
        QFont f = l.font();
        f.setBold(true);
        f.setUnderline(true);
        l.setFont(f);
        l.SetLink("https://page.example/");
        int clicks = 0, enters = 0, leaves = 0;
        l.OnClick = [&](TInternetLabel*) { ++clicks; };
        l.OnMouseEnter = [&](TInternetLabel*) { ++enters; };
        l.OnMouseLeave = [&](TInternetLabel*) { ++leaves; };
        QVERIFY(l.font().underline()); // as set, before any hover

        Enter(l);
        QCOMPARE(l.FontColor(), kRed);
        QVERIFY(l.font().underline());
        Click(l);
        QCOMPARE(clicks, 1);
        QCOMPARE(g_lastDocument, std::string("https://page.example/"));
        QVERIFY(l.Visited());
        QCOMPARE(l.FontColor(), kPurple); // at once, though still hovered
        Leave(l);
        QCOMPARE(l.FontColor(), kPurple);
        // Leaving removes the underline even though the font was set with one; bold is kept.
        QVERIFY(!l.font().underline());
        QVERIFY(l.font().bold());
        Enter(l);
        QCOMPARE(l.FontColor(), kRed);
        QCOMPARE(enters, 2);
        QCOMPARE(leaves, 1);

        g_openResult = false; // a failed opening clears Visited
        Click(l);
        QVERIFY(!l.Visited());
        // The click recolours by the visited state, so the label turns blue although the pointer
        // is still over it.
        QCOMPARE(l.FontColor(), kBlue);
    }

    void veto() {
        TInternetLabel l;
        l.resize(100, 20);
        l.SetLink("https://page.example/");
        // Set beforehand to show that a vetoed click leaves the visited state as it was.
        l.SetVisited(true);
        l.OnLinkActivating = [](TInternetLabel*, bool& can) { can = false; };
        Click(l);
        QCOMPARE(g_opens, 0);
        QVERIFY(l.Visited());

        TInternetLabel empty;
        empty.resize(100, 20);
        empty.SetVisited(true);
        // The handler's answer outweighs the empty link: the opener is called, and its failure
        // clears Visited.
        empty.OnLinkActivating = [](TInternetLabel*, bool& can) { can = true; };
        g_openResult = false;
        Click(empty);
        QCOMPARE(g_opens, 1);
        QVERIFY(!empty.Visited());
    }

    void colourWritesFollowThePointer() {
        TInternetLabel l;
        l.SetVisited(true);
        Enter(l);
        // While hovered the label keeps the over colour; the new visited colour shows once the
        // pointer leaves.
        l.SetVisitedColor(QColor(0, 128, 0));
        QCOMPARE(l.FontColor(), kRed);
        Leave(l);
        QCOMPARE(l.FontColor(), QColor(0, 128, 0));
        l.SetOverColor(QColor(1, 2, 3));
        QCOMPARE(l.FontColor(), QColor(0, 128, 0));
        Enter(l);
        QCOMPARE(l.FontColor(), QColor(1, 2, 3));
        l.SetNotVisitedColor(QColor(9, 9, 9));
        QCOMPARE(l.FontColor(), QColor(1, 2, 3));
    }

    void linkHint() {
        TInternetLabel l;
        l.SetLink("a");
        l.SetLinkHint(true);
        // Turning the hint on does not pick up the link already set; the next SetLink fills the
        // tool tip.
        QVERIFY(l.toolTip().isEmpty());
        l.SetLink("b");
        QCOMPARE(l.toolTip(), QString("b"));
    }

    void about() {
        QStringList shown;
        // ShowMessage is shared by all labels, so the earlier function is kept and put back at the
        // end.
        const auto saved = TInternetLabel::ShowMessage;
        TInternetLabel::ShowMessage = [&](const QString& t) { shown << t; };
        TInternetLabel l;
        l.SetAbout(true);
        l.SetAbout(false);
        l.SetAbout(true);
        // Only the two true writes show a message, and About still reads false after them.
        QCOMPARE(shown, QStringList({"Internet Label 2.0", "Internet Label 2.0"}));
        QVERIFY(!l.About());
        TInternetLabel::ShowMessage = saved;
    }

    void sameColourDoesNotRepaint() {
        TInternetLabel l;
        l.show();
        QVERIFY(QTest::qWaitForWindowExposed(&l));
        const QPalette before = l.palette();
        l.SetFontColor(kBlue);
        l.SetUnderline(false);
        // A new label is already blue and not underlined, so both writes change nothing; a
        // modified palette would have another cache key.
        QCOMPARE(l.palette().cacheKey(), before.cacheKey());
    }
};

QTEST_MAIN(InternetLabelTest)
#include "InternetLabelTest.moc"
