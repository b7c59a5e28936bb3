// The main window's layout: its controls by the names they are known by, the designed pixel
// values, where every control goes for a client size, and the rule of the splitter between the
// editor pane and the right pane. The right pane keeps its width when the window is resized;
// the editor pane takes the rest.
#pragma once

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSize;
class QStatusBar;
class TBannerImage;
class TInternetLabel;
class TMemo;
class TSplitterBar;

// The controls that the layout places. The window creates them (their parent owns them).
struct TMainFormControls {
    TBannerImage* imgLogo = nullptr;
    TInternetLabel* InternetLabel = nullptr;
    QStatusBar* StatusBar = nullptr;
    TMemo* mmo = nullptr;
    TSplitterBar* Splitter = nullptr;
    QFrame* Panel4 = nullptr;    // the right pane
    QGroupBox* Panel5 = nullptr; // "Input file"
    QLineEdit* edtPath = nullptr;
    QFrame* Panel3 = nullptr; // the options panel
    QLabel* lblSearch1 = nullptr;
    QLineEdit* edtSearch1 = nullptr;
    QRadioButton* radioOR = nullptr;
    QRadioButton* radioAND = nullptr;
    QLineEdit* edtSearch2 = nullptr;
    QLabel* lblSearch3 = nullptr;
    QLineEdit* edtSearch3 = nullptr;
    QLabel* lblReplace = nullptr;
    QLineEdit* edtReplace = nullptr;
    QCheckBox* chkReverse = nullptr;
    QCheckBox* chkCase = nullptr;
    QCheckBox* chkIgnoreSpaces = nullptr;
    QFrame* Panel2 = nullptr; // the button strip
    QPushButton* btnGo = nullptr;
    QPushButton* btnSave = nullptr;
};

namespace FormLayout {

// The window: its client area as designed, and the smallest outer width (frame included).
inline constexpr int kClientWidth = 803;
inline constexpr int kClientHeight = 565;
inline constexpr int kMinOuterWidth = 619;

// Fonts: the window's and the link's pixel heights; the pane's size in points (11 px at 96 dpi).
inline constexpr int kFontPixels = 11;
inline constexpr int kLinkFontPixels = 13;
inline constexpr double kPaneFontPoints = 8.25;

// The raised frame line of the right pane, the options panel and the button strip.
inline constexpr int kPanelLineWidth = 1;
// The status bar across the window's bottom, and the progress bar in it, 4 px lower than it.
inline constexpr int kStatusHeight = 19;
inline constexpr int kProgressWidth = 120;
inline constexpr int kProgressHeight = kStatusHeight - 4;

// The right pane's width (splitter excluded) as designed.
inline constexpr int kDesignRightWidth = 334;

// The lowest client area that shows every control whole.
int MinClientHeight();

// Places every control for a client area of this size, the right pane rightWidth wide.
void ApplyLayout(const TMainFormControls& controls, const QSize& client, int rightWidth);

// The right pane's width after the splitter has been dragged by dx from where it was when the
// editor pane was editorAtPress wide: the right pane keeps a least width, and an editor pane
// dragged narrow enough snaps shut.
int RightWidthAfterDrag(int clientWidth, int editorAtPress, int dx);

} // namespace FormLayout
