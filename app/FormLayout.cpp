// Where the main window's controls go: the designed pixel values and the rules that keep them in
// place as the window and the splitter move.
#include "app/FormLayout.h"

#include "widgets/BannerImage.h"
#include "widgets/InternetLabel.h"
#include "widgets/Memo.h"
#include "widgets/SplitterBar.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <algorithm>
#include <cmath>

namespace FormLayout {
namespace {

// --- Geometry, in pixels. Positions inside a panel are relative to that panel.

// The bands across the window: banner and link line above the panes, the status bar below.
constexpr int kBannerHeight = 106;
constexpr int kLinkHeight = 28;
constexpr int kTop = kBannerHeight + kLinkHeight; // 134: the panes' top
constexpr int kSplitterWidth = 3;

// Splitter drags: the right pane keeps at least this width (splitter included); an editor
// pane this narrow or narrower snaps shut.
constexpr int kMinRightWidth = 33;
constexpr int kEditorSnapWidth = 30;

// The right pane holds the input-file box and the options panel, each inset this much from
// its sides and top, and the button strip below them.
constexpr int kPanelInset = 4;
// The input-file box and its path box (inset as much from the right as from the left).
constexpr int kFileBoxHeight = 66;
constexpr int kPathBoxLeft = 21;
constexpr int kPathBoxTop = 30;

// The options panel: its top in the right pane and its height.
constexpr int kOptionsTop = 76;
constexpr int kOptionsHeight = 299;
// Its text boxes, inset as much from the right as from the left; the two lower ones are one
// pixel lower than the word boxes.
constexpr int kBoxLeft = 18;
constexpr int kWordBoxHeight = 21;
constexpr int kLowerBoxHeight = 20;
constexpr int kSearch1Top = 33;
constexpr int kSearch2Top = 74;
constexpr int kSearch3Top = 137;
constexpr int kReplaceTop = 198;
// A caption's top is this far above its box's top, so that it ends 3 px above the box.
constexpr int kCaptionAbove = 16;
constexpr int kCaptionHeight = 13;
// The captions' widths as designed; a longer text widens them.
constexpr int kSearch1CaptionWidth = 188;
constexpr int kSearch3CaptionWidth = 145;
constexpr int kReplaceCaptionWidth = 62;
// The OR and AND buttons keep their centres at these places of the panel's designed width.
constexpr double kOptionsDesignWidth = 326;
constexpr double kOrCentre = 124;
constexpr double kAndCentre = 175;
constexpr int kRadioTop = 57;
constexpr int kRadioHeight = 14;
constexpr int kOrWidth = 38;
constexpr int kAndWidth = 44;
// The check boxes, one below the other at the panel's left.
constexpr int kCheckLeft = 7;
constexpr int kReverseTop = 238;
constexpr int kReverseWidth = 97;
constexpr int kReverseHeight = 17;
constexpr int kCaseTop = 260;
constexpr int kCaseWidth = 94;
constexpr int kIgnoreSpacesTop = 280;
constexpr int kIgnoreSpacesWidth = 243;
constexpr int kCheckHeight = 15;

// The button strip starts below the options panel and ends this far above the right pane's
// bottom border; it is inset as much from the pane's sides.
constexpr int kStripTop = 378;
constexpr int kStripBottomGap = 1;
constexpr int kStripInset = 1;
// The buttons keep their centres at these places of the strip's designed size.
constexpr double kStripDesignWidth = 332;
constexpr double kStripDesignHeight = 33;
constexpr double kGoCentreX = 124;
constexpr double kGoCentreY = 15;
constexpr double kSaveCentreX = 208;
constexpr double kSaveCentreY = 16;
constexpr int kGoWidth = 80;
constexpr int kGoHeight = 30;
constexpr int kSaveWidth = 75;
constexpr int kSaveHeight = 25;

// Rounds to the nearest integer, halves away from zero.
int RoundHalfAway(double v) {
    return static_cast<int>(std::lround(v));
}

// The start of a control of length whose centre keeps its place, centre of an extent designed
// as design, in the extent's present size.
int Centred(double centre, double design, int size, int length) {
    return RoundHalfAway(centre * size / design) - length / 2;
}

} // namespace

int MinClientHeight() {
    // The button strip as high as START.
    return kTop + kStripTop + kGoHeight + kStripBottomGap + kStatusHeight; // 562
}

void ApplyLayout(const TMainFormControls& c, const QSize& client, int rightWidth) {
    const int W = client.width();
    const int H = client.height();
    const int middle = std::max(0, H - kTop - kStatusHeight);
    const int m = std::max(0, W - kSplitterWidth - rightWidth);
    const int P = std::max(0, W - kSplitterWidth - m);

    c.imgLogo->setGeometry(0, 0, W, kBannerHeight);
    c.InternetLabel->setGeometry(0, kBannerHeight, W, kLinkHeight);
    c.StatusBar->setGeometry(0, H - kStatusHeight, W, kStatusHeight);
    c.mmo->setGeometry(0, kTop, m, middle);
    c.Splitter->setGeometry(m, kTop, kSplitterWidth, middle);
    c.Panel4->setGeometry(m + kSplitterWidth, kTop, P, middle);

    const int G = P - 2 * kPanelInset;
    c.Panel5->setGeometry(kPanelInset, kPanelInset, G, kFileBoxHeight);
    c.edtPath->setGeometry(kPathBoxLeft, kPathBoxTop, G - 2 * kPathBoxLeft, kWordBoxHeight);

    const int V = P - 2 * kPanelInset;
    const int boxWidth = V - 2 * kBoxLeft;
    c.Panel3->setGeometry(kPanelInset, kOptionsTop, V, kOptionsHeight);
    c.edtSearch1->setGeometry(kBoxLeft, kSearch1Top, boxWidth, kWordBoxHeight);
    c.edtSearch2->setGeometry(kBoxLeft, kSearch2Top, boxWidth, kWordBoxHeight);
    c.edtSearch3->setGeometry(kBoxLeft, kSearch3Top, boxWidth, kLowerBoxHeight);
    c.edtReplace->setGeometry(kBoxLeft, kReplaceTop, boxWidth, kLowerBoxHeight);
    // A caption sits 3 px above its box; it is never cut shorter than its text.
    const auto place = [](QLabel* l, int boxY, int w) {
        l->setGeometry(kBoxLeft, boxY - kCaptionAbove, std::max(w, l->sizeHint().width()),
                       kCaptionHeight);
    };
    place(c.lblSearch1, kSearch1Top, kSearch1CaptionWidth);
    place(c.lblSearch3, kSearch3Top, kSearch3CaptionWidth);
    place(c.lblReplace, kReplaceTop, kReplaceCaptionWidth);
    c.radioOR->setGeometry(Centred(kOrCentre, kOptionsDesignWidth, V, kOrWidth), kRadioTop,
                           kOrWidth, kRadioHeight);
    c.radioAND->setGeometry(Centred(kAndCentre, kOptionsDesignWidth, V, kAndWidth), kRadioTop,
                            kAndWidth, kRadioHeight);
    c.chkReverse->setGeometry(kCheckLeft, kReverseTop, kReverseWidth, kReverseHeight);
    c.chkCase->setGeometry(kCheckLeft, kCaseTop, kCaseWidth, kCheckHeight);
    c.chkIgnoreSpaces->setGeometry(kCheckLeft, kIgnoreSpacesTop, kIgnoreSpacesWidth, kCheckHeight);

    // The strip is never lower than START. The buttons keep their centres at fixed fractions of
    // it; in a strip too low for that (below 32 px) a button is moved down or up into it.
    const int S = P - 2 * kStripInset;
    const int T = std::max(middle - kStripTop - kStripBottomGap, kGoHeight);
    c.Panel2->setGeometry(kStripInset, kStripTop, S, T);
    const auto inStrip = [T](int y, int h) { return std::clamp(y, 0, T - h); };
    c.btnGo->setGeometry(Centred(kGoCentreX, kStripDesignWidth, S, kGoWidth),
                         inStrip(Centred(kGoCentreY, kStripDesignHeight, T, kGoHeight), kGoHeight),
                         kGoWidth, kGoHeight);
    c.btnSave->setGeometry(
        Centred(kSaveCentreX, kStripDesignWidth, S, kSaveWidth),
        inStrip(Centred(kSaveCentreY, kStripDesignHeight, T, kSaveHeight), kSaveHeight), kSaveWidth,
        kSaveHeight);
}

int RightWidthAfterDrag(int clientWidth, int editorAtPress, int dx) {
    int m = std::min(editorAtPress + dx, clientWidth - kMinRightWidth);
    if (m <= kEditorSnapWidth) m = 0; // the editor pane snaps shut
    return clientWidth - kSplitterWidth - m;
}

} // namespace FormLayout
