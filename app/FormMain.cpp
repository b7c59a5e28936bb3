// Main window: controls in their design state, layout rules, and the handlers that tie the
// controls to the core.
#include "app/FormMain.h"

#include "app/Application.h"
#include "app/JpegImage.h"
#include "app/TaskRunner.h"
#include "base/Exceptions.h"
#include "base/Utf.h"
#include "filter/FilterPass.h"
#include "package/QuibrelTPU.h"
#include "textfile/Decompression.h"
#include "textfile/PaneForm.h"
#include "textfile/TextFile.h"
#include "widgets/BannerImage.h"
#include "widgets/InternetLabel.h"
#include "widgets/Memo.h"
#include "widgets/SplitterBar.h"

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QUrl>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>

// Every status report, for diagnostics and end-to-end tests; off unless enabled through Qt's
// logging rules (culvane.status.debug=true).
Q_LOGGING_CATEGORY(lcStatus, "culvane.status", QtInfoMsg)

namespace {

// --- Geometry, in pixels. Positions inside a panel are relative to that panel.

// The window: its client area as designed, and the smallest outer width.
constexpr int kClientWidth = 803;
constexpr int kClientHeight = 565;
constexpr int kMinOuterWidth = 619;

// Fonts: the window's and the link's pixel heights; the pane's size in points (11 px at 96 dpi).
constexpr int kFontPixels = 11;
constexpr int kLinkFontPixels = 13;
constexpr double kPaneFontPoints = 8.25;

// The bands across the window: banner, link line and status bar; the panes fill the middle.
constexpr int kBannerHeight = 106;
constexpr int kLinkHeight = 28;
constexpr int kStatusHeight = 19;
constexpr int kTop = kBannerHeight + kLinkHeight; // 134: the panes' top
constexpr int kSplitterWidth = 3;
// The raised frame line of the right pane, the options panel and the button strip.
constexpr int kPanelLineWidth = 1;
// The progress bar in the status bar: its width, and how much lower than the bar it is.
constexpr int kProgressWidth = 120;
constexpr int kProgressShorter = 4;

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
// The lowest client area that shows every control whole: the button strip as high as START.
constexpr int kMinClientHeight =
    kTop + kStripTop + kGoHeight + kStripBottomGap + kStatusHeight; // 562

// Window states in which the window does not show its normal bounds.
constexpr Qt::WindowStates kNotNormal =
    Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen;

// Rounds to the nearest integer, halves away from zero.
int RoundHalfAway(double v) {
    return static_cast<int>(std::lround(v));
}

// A path text as the file system spells it.
std::string FileName(const QString& text) {
    return QFile::encodeName(text).toStdString();
}

const char* const kIntro[] = {
    "",
    "                                            -=[ CULVANE ]=-",
    "",
    "There are lots of tools out there who allow you to search for a word and replace it with ",
    "something diffrent.",
    "",
    "This tool is a diffrent kind of text replacer. It will search for a word and will "
    "replace/delete the ",
    "lines that contains that word.",
    "You can activate the 'AND' box if you want to find a line that contains the 'First word' "
    "and ",
    "'Second word' in diffrent places.",
    "",
    "If you leave that field empty, the lines will be deleted.",
    "If you enter a space the lines will be blanked.",
    "",
    "",
    "Culvane is written and given away free by Orvello.",
};

} // namespace

TMainForm::TMainForm(QWidget* parent) : QWidget(parent) {
    Q_INIT_RESOURCE(resources); // the pictures live in a static library
    setObjectName("MainForm");
    setWindowTitle("CULVANE");
    // The design font's stand-in: a sans-serif of about its width, at the same pixel heights.
    QFont::insertSubstitutions("MS Sans Serif", {"Liberation Sans", "DejaVu Sans"});
    QFont f("MS Sans Serif");
    f.setPixelSize(kFontPixels);
    setFont(f);
    QIcon icon;
    for (int size : {16, 24, 32, 48})
        icon.addFile(QString(":/assets/culvane-%1.png").arg(size), QSize(size, size));
    setWindowIcon(icon);
    setAcceptDrops(true);
    BuildControls();
    FillIntro();
    resize(kClientWidth, kClientHeight);
    setMinimumSize(kMinOuterWidth, kMinClientHeight);
    ApplyLayout();
}

TMainForm::~TMainForm() {
    tasks_->Stop(); // a task may read the pane, which goes with the window
    if (!destroyed_) TApplication::Guarded([this] { FormDestroy(); });
}

void TMainForm::BuildControls() {
    imgLogo = new TBannerImage(this);
    imgLogo->setObjectName("imgLogo");
    QFile banner(":/assets/banner.jpg");
    if (banner.open(QIODevice::ReadOnly)) {
        const QByteArray data = banner.readAll();
        TApplication::Guarded([&] { imgLogo->SetPicture(DecodeJpeg(data)); });
    }
    connect(imgLogo, &TBannerImage::clicked, this, &TMainForm::imgLogoClick);

    InternetLabel = new TInternetLabel(this);
    InternetLabel->setObjectName("InternetLabel");
    InternetLabel->setText("Orvello");
    InternetLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QFont lf("MS Sans Serif");
    lf.setPixelSize(kLinkFontPixels);
    lf.setBold(true);
    lf.setUnderline(true);
    InternetLabel->setFont(lf);
    InternetLabel->SetLink(kMakerPage);
    InternetLabel->SetLinkHint(false);
    InternetLabel->SetVisited(false);
    InternetLabel->SetVisitedColor(QColor(128, 0, 128));
    InternetLabel->SetNotVisitedColor(QColor(0, 0, 255));
    InternetLabel->SetOverColor(QColor(255, 0, 0));

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName("StatusBar");
    StatusBar->setSizeGripEnabled(true);
    StatusBar->setFont(QApplication::font("QStatusBar"));
    statusText = new QLabel(StatusBar);
    statusText->setObjectName("StatusText");
    StatusBar->addWidget(statusText, 1);
    statusText->setText("Visit Orvello's two web sites for more free software.");
    // Shown beside the status text, which it never changes, while a long task runs.
    progress = new QProgressBar(StatusBar);
    progress->setObjectName("Progress");
    progress->setFixedSize(kProgressWidth, kStatusHeight - kProgressShorter);
    StatusBar->addPermanentWidget(progress);
    tasks_ = new TTaskRunner(progress, this);

    mmo = new TMemo(this);
    mmo->setObjectName("mmo");
    mmo->setToolTip("Enter the path to your text file or use copy/paste.");
    QFont paneFont("MS Sans Serif");
    paneFont.setPointSizeF(kPaneFontPoints); // the editor sizes its font in points
    mmo->setFont(paneFont);
    connect(mmo, &TMemo::fileDropped, this, [this](const QString& path) {
        if (task_ == Task::Start || task_ == Task::Save) return; // the path box waits
        edtPath->setText(path);
    });
    // Escape stops a running load; it is no key of the window otherwise.
    escStopsLoad = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escStopsLoad->setContext(Qt::WindowShortcut);
    escStopsLoad->setEnabled(false);
    connect(escStopsLoad, &QShortcut::activated, this, &TMainForm::StopLoad);

    Splitter = new TSplitterBar(this);
    Splitter->setObjectName("Splitter");
    connect(Splitter, &TSplitterBar::dragStarted, this, [this] { editorAtPress_ = mmo->width(); });
    connect(Splitter, &TSplitterBar::dragMoved, this, &TMainForm::SplitterMoved);
    connect(Splitter, &TSplitterBar::dragFinished, this, &TMainForm::SplitterMoved);

    Panel4 = new QFrame(this);
    Panel4->setObjectName("Panel4");
    Panel4->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel4->setLineWidth(kPanelLineWidth);

    Panel5 = new QGroupBox("Input file", Panel4);
    Panel5->setObjectName("Panel5");
    edtPath = new QLineEdit("INI", Panel5);
    edtPath->setObjectName("edtPath");
    edtPath->setToolTip("Just input the a valid path to a txt file and the file will be loaded "
                        "automatically. Hit ENTER to refresh/reload.");
    edtPath->installEventFilter(this);
    connect(edtPath, &QLineEdit::textChanged, this, &TMainForm::edtPathChange);

    Panel3 = new QFrame(Panel4);
    Panel3->setObjectName("Panel3");
    Panel3->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel3->setLineWidth(kPanelLineWidth);
    const auto box = [this](const char* name) {
        auto* e = new QLineEdit("INI", Panel3);
        e->setObjectName(name);
        return e;
    };
    const auto caption = [this](const char* name, const char* text) {
        auto* l = new QLabel(text, Panel3);
        l->setObjectName(name);
        return l;
    };
    lblSearch1 = caption("lblSearch1", "Search all lines that contains this words:");
    edtSearch1 = box("edtSearch1");
    radioOR = new QRadioButton("OR", Panel3);
    radioOR->setObjectName("radioOR");
    radioOR->setChecked(true);
    radioAND = new QRadioButton("AND", Panel3);
    radioAND->setObjectName("radioAND");
    edtSearch2 = box("edtSearch2");
    lblSearch3 = caption("lblSearch3", "Search all lines that starts with:");
    edtSearch3 = box("edtSearch3");
    lblReplace = caption("lblReplace", "Replace with");
    edtReplace = box("edtReplace");
    edtReplace->setToolTip(
        "Use the 'CRLF' special word if you want to insert or search for a ENTER character.");
    const auto check = [this](const char* name, const char* text, const char* hint, bool on) {
        auto* c = new QCheckBox(text, Panel3);
        c->setObjectName(name);
        c->setToolTip(hint);
        c->setChecked(on);
        return c;
    };
    chkReverse = check("chkReverse", "Reverse delete",
                       "Instead of deleteng the specified lines it will keep those lines and "
                       "delete the others",
                       false);
    chkCase = check("chkCase", "Case sensitive", "Ignore case", false);
    chkIgnoreSpaces = check("chkIgnoreSpaces", "Ignore blank spaces at the begining of the line",
                            "If your search string is 'www.' but the line contains some spaces in "
                            "front of your string then those spaces will be ignored",
                            true);

    Panel2 = new QFrame(Panel4);
    Panel2->setObjectName("Panel2");
    Panel2->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel2->setLineWidth(kPanelLineWidth);
    btnGo = new QPushButton("START", Panel2);
    btnGo->setObjectName("btnGo");
    btnGo->setToolTip("Search for the specified words and replace them");
    btnGo->setEnabled(false);
    connect(btnGo, &QPushButton::clicked, this, &TMainForm::btnGoClick);
    btnSave = new QPushButton("SAVE", Panel2);
    btnSave->setObjectName("btnSave");
    btnSave->setToolTip("Save the result/output file as txt in the same folder as the input");
    connect(btnSave, &QPushButton::clicked, this, &TMainForm::btnSaveClick);

    // Tab order: within the options panel from the line-start box up to the first word's box.
    const QWidget* const order[] = {mmo,        edtPath,  edtSearch3, edtSearch2,      edtSearch1,
                                    radioOR,    radioAND, chkCase,    chkIgnoreSpaces, edtReplace,
                                    chkReverse, btnGo,    btnSave};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        QWidget::setTabOrder(const_cast<QWidget*>(order[i]), const_cast<QWidget*>(order[i + 1]));
    mmo->setFocus();
}

void TMainForm::FillIntro() {
    std::string text;
    for (const char* line : kIntro)
        text.append(line).append("\r\n");
    mmo->SetBytes(text, true);
}

// --- Layout

void TMainForm::ApplyLayout() {
    const int W = width();
    const int H = height();
    const int middle = std::max(0, H - kTop - kStatusHeight);
    const int m = std::max(0, W - kSplitterWidth - rightWidth_);
    const int P = std::max(0, W - kSplitterWidth - m);

    imgLogo->setGeometry(0, 0, W, kBannerHeight);
    InternetLabel->setGeometry(0, kBannerHeight, W, kLinkHeight);
    StatusBar->setGeometry(0, H - kStatusHeight, W, kStatusHeight);
    mmo->setGeometry(0, kTop, m, middle);
    Splitter->setGeometry(m, kTop, kSplitterWidth, middle);
    Panel4->setGeometry(m + kSplitterWidth, kTop, P, middle);

    const int G = P - 2 * kPanelInset;
    Panel5->setGeometry(kPanelInset, kPanelInset, G, kFileBoxHeight);
    edtPath->setGeometry(kPathBoxLeft, kPathBoxTop, G - 2 * kPathBoxLeft, kWordBoxHeight);

    const int V = P - 2 * kPanelInset;
    const int boxWidth = V - 2 * kBoxLeft;
    Panel3->setGeometry(kPanelInset, kOptionsTop, V, kOptionsHeight);
    edtSearch1->setGeometry(kBoxLeft, kSearch1Top, boxWidth, kWordBoxHeight);
    edtSearch2->setGeometry(kBoxLeft, kSearch2Top, boxWidth, kWordBoxHeight);
    edtSearch3->setGeometry(kBoxLeft, kSearch3Top, boxWidth, kLowerBoxHeight);
    edtReplace->setGeometry(kBoxLeft, kReplaceTop, boxWidth, kLowerBoxHeight);
    // A caption sits 3 px above its box; it is never cut shorter than its text.
    const auto place = [](QLabel* l, int boxY, int w) {
        l->setGeometry(kBoxLeft, boxY - kCaptionAbove, std::max(w, l->sizeHint().width()),
                       kCaptionHeight);
    };
    place(lblSearch1, kSearch1Top, kSearch1CaptionWidth);
    place(lblSearch3, kSearch3Top, kSearch3CaptionWidth);
    place(lblReplace, kReplaceTop, kReplaceCaptionWidth);
    // The start of a control of length whose centre keeps its place, centre of an extent
    // designed as design, in the extent's present size.
    const auto centred = [](double centre, double design, int size, int length) {
        return RoundHalfAway(centre * size / design) - length / 2;
    };
    radioOR->setGeometry(centred(kOrCentre, kOptionsDesignWidth, V, kOrWidth), kRadioTop, kOrWidth,
                         kRadioHeight);
    radioAND->setGeometry(centred(kAndCentre, kOptionsDesignWidth, V, kAndWidth), kRadioTop,
                          kAndWidth, kRadioHeight);
    chkReverse->setGeometry(kCheckLeft, kReverseTop, kReverseWidth, kReverseHeight);
    chkCase->setGeometry(kCheckLeft, kCaseTop, kCaseWidth, kCheckHeight);
    chkIgnoreSpaces->setGeometry(kCheckLeft, kIgnoreSpacesTop, kIgnoreSpacesWidth, kCheckHeight);

    // The strip is never lower than START. The buttons keep their centres at fixed fractions of
    // it; in a strip too low for that (below 32 px) a button is moved down or up into it.
    const int S = P - 2 * kStripInset;
    const int T = std::max(middle - kStripTop - kStripBottomGap, kGoHeight);
    Panel2->setGeometry(kStripInset, kStripTop, S, T);
    const auto inStrip = [T](int y, int h) { return std::clamp(y, 0, T - h); };
    btnGo->setGeometry(centred(kGoCentreX, kStripDesignWidth, S, kGoWidth),
                       inStrip(centred(kGoCentreY, kStripDesignHeight, T, kGoHeight), kGoHeight),
                       kGoWidth, kGoHeight);
    btnSave->setGeometry(
        centred(kSaveCentreX, kStripDesignWidth, S, kSaveWidth),
        inStrip(centred(kSaveCentreY, kStripDesignHeight, T, kSaveHeight), kSaveHeight), kSaveWidth,
        kSaveHeight);
}

void TMainForm::SplitterMoved(int dx) {
    const int W = width();
    int m = std::min(editorAtPress_ + dx, W - kMinRightWidth);
    if (m <= kEditorSnapWidth) m = 0; // the editor pane snaps shut
    rightWidth_ = W - kSplitterWidth - m;
    ApplyLayout();
}

void TMainForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    ApplyLayout();
    RememberFrame();
}

void TMainForm::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    RememberFrame();
}

void TMainForm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) RememberFrame();
}

// --- Window bounds
//
// The settings hold the outer bounds, frame included, and the window comes back with the outer
// size it was closed with. Qt sizes the client area, so the frame is taken off the stored size.
// A window manager tells the frame only once the window is on the screen (on X11 after the
// first mapping), so the first showing places the window with the frame known so far and
// places it again, once, when the window is first exposed with a different frame.

QMargins TMainForm::Frame() const {
    const QWindow* w = windowHandle();
    return w && isVisible() ? w->frameMargins() : QMargins();
}

QRect TMainForm::OuterBounds() const {
    return geometry().marginsAdded(Frame());
}

void TMainForm::SetOuterSize(int width, int height) {
    outerSize_ = QSize(width, height);
    const QMargins f = Frame();
    resize(width - f.left() - f.right(), height - f.top() - f.bottom()); // the minimum applies
}

void TMainForm::PlaceOnScreen() {
    const QMargins f = Frame();
    placedFrame_ = f;
    const QSize frame(f.left() + f.right(), f.top() + f.bottom());
    // The smallest width is that of the outer window.
    setMinimumWidth(std::max(0, kMinOuterWidth - frame.width()));
    const QSize client = outerSize_ ? (*outerSize_ - frame).expandedTo(minimumSize()) : size();
    // Centred in the primary screen's available area, never above or left of the virtual
    // desktop; it is the frame that is centred.
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        resize(client);
        return;
    }
    const QRect wa = screen->availableGeometry();
    const QRect desktop = screen->virtualGeometry();
    const QSize outer = client + frame;
    const int x = std::max(wa.left() + (wa.width() - outer.width()) / 2, desktop.left());
    const int y = std::max(wa.top() + (wa.height() - outer.height()) / 2, desktop.top());
    setGeometry(QRect(QPoint(x + f.left(), y + f.top()), client));
}

void TMainForm::RememberFrame() {
    if (isVisible() && !(windowState() & kNotNormal)) normalFrame_ = OuterBounds();
}

void TMainForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shown_) return;
    shown_ = true;
    framePending_ = true;
    if (QWindow* w = windowHandle()) w->installEventFilter(this);
    PlaceOnScreen();
    RememberFrame();
}

void TMainForm::WindowExposed() {
    if (!framePending_ || !windowHandle()->isExposed()) return;
    const QMargins f = Frame();
    if (f != placedFrame_ && !(windowState() & kNotNormal)) PlaceOnScreen();
    // A window system without frames never tells one; the window then keeps its placement.
    if (!f.isNull()) framePending_ = false;
    RememberFrame();
}

// --- Document and pane

bool TMainForm::UnitsMode() const {
    return culvane::PaneUnitsMode(encoding_);
}

culvane::LineBuffer TMainForm::Document() const {
    culvane::LineBuffer copy;
    copy.SetText(culvane::PaneText(mmo->View(), UnitsMode()));
    if (encoding_) copy.SetEncoding(*encoding_);
    return copy;
}

bool TMainForm::TaskRunning() const {
    return tasks_->Busy();
}

// While a task runs, the controls whose use would conflict with it do nothing: the pane is
// read-only (a pass and a save read its bytes in place; a load replaces it), START and SAVE
// wait, and during START and SAVE the path box waits too.
void TMainForm::BeginTask(Task task) {
    task_ = task;
    mmo->setReadOnly(true);
    if (task != Task::Load) edtPath->setReadOnly(true);
    escStopsLoad->setEnabled(task == Task::Load);
}

void TMainForm::EndTask() {
    task_ = Task::None;
    mmo->setReadOnly(false);
    edtPath->setReadOnly(false);
    escStopsLoad->setEnabled(false);
}

// A stopped load leaves the pane empty, as a failed one does, and reports nothing. Its thread is
// not waited for: it may be making a large document's room, which no stop cuts short, and the
// window would stop answering meanwhile; the document it makes is thrown away.
void TMainForm::StopLoad() {
    if (task_ != Task::Load) return;
    tasks_->Leave();
    EndTask();
}

QString TMainForm::StatusText() const {
    return statusText->text();
}

void TMainForm::SetStatus(const QString& text) {
    statusText->setText(text);
    qCDebug(lcStatus).noquote() << text;
}

// --- Handlers

void TMainForm::FormCreate() {
    culvane::LoadSettings(*this);
}

void TMainForm::FormDestroy() {
    destroyed_ = true;
    tasks_->Stop(); // a stopped save leaves its target untouched
    EndTask();
    culvane::SaveSettings(*this);
}

void TMainForm::edtPathChange() {
    if (task_ == Task::Start || task_ == Task::Save) return; // the path box waits
    StopLoad(); // a new path replaces the load still running
    if (!culvane::FileExists(FileName(edtPath->text()))) {
        SetStatus("Invalid path!");
        return;
    }
    mmo->SetBytes({}, true);
    const std::string path = FileName(edtPath->text());
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    const std::uint64_t hint = ec ? 0 : size;
    struct Job {
        std::unique_ptr<TPaneLoader> loader;
        culvane::TextEncoding encoding = culvane::TextEncoding::Default;
    };
    auto job = std::make_shared<Job>();
    const TMemo* memo = mmo;
    BeginTask(Task::Load);
    tasks_->Start(
        "load",
        [job, path, memo](const culvane::PaneStep& step) {
            // The document's room is made once the text's size is known.
            job->encoding = culvane::LoadPaneForm(
                path, [&](std::uint64_t size) { job->loader = memo->NewLoader(size); },
                [&](std::string_view bytes) { job->loader->Add(bytes); }, step);
        },
        [this, job](std::exception_ptr failure) {
            EndTask();
            if (failure) std::rethrow_exception(failure); // the pane stays empty
            encoding_ = job->encoding;
            mmo->ShowDocument(job->loader->Finish(), false);
            btnGo->setEnabled(true);
        },
        // A small compressed file may hold a large text: loaded on the worker, so Esc stops it.
        hint > InlineTaskBytes || culvane::IsCompressedFile(path));
}

void TMainForm::edtPathKeyDown(int key) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter) edtPathChange();
}

void TMainForm::btnSaveClick() {
    if (task_ != Task::None) return;
    const std::string target = FileName(edtPath->text() + ".txt");
    const std::string_view pane = mmo->View();
    const std::optional<culvane::TextEncoding> encoding = encoding_;
    BeginTask(Task::Save);
    tasks_->Start(
        "SAVE",
        [target, pane, encoding](const culvane::PaneStep& step) {
            culvane::SavePaneForm(target, pane, encoding, step);
        },
        [this](std::exception_ptr failure) {
            EndTask();
            if (failure) std::rethrow_exception(failure);
            SetStatus("Saved as: " + edtPath->text() + ".txt");
        },
        pane.size() > InlineTaskBytes);
}

void TMainForm::imgLogoClick() {
    culvane::OpenURL(kMakerPage);
}

void TMainForm::btnGoClick() {
    if (task_ != Task::None) return;
    culvane::SearchOptions o;
    o.FirstWord = edtSearch1->text().toStdU16String();
    o.SecondWord = edtSearch2->text().toStdU16String();
    o.StartWord = edtSearch3->text().toStdU16String();
    o.Replacement = edtReplace->text().toStdU16String();
    o.CaseSensitive = chkCase->isChecked();
    o.IgnoreSpaces = chkIgnoreSpaces->isChecked();
    o.Mode = radioAND->isChecked() ? culvane::mmAnd : culvane::mmOr;
    o.ReverseDelete = chkReverse->isChecked();
    const std::string_view pane = mmo->View();
    const bool units = UnitsMode();
    struct Job {
        std::unique_ptr<TPaneLoader> loader;
        culvane::PaneFilterResult result;
    };
    auto job = std::make_shared<Job>();
    const TMemo* memo = mmo;
    BeginTask(Task::Start);
    tasks_->Start(
        "START",
        [job, pane, units, o, memo](const culvane::PaneStep& step) {
            // The new document's room is made once its exact size is known.
            job->result = culvane::FilterPaneForm(
                pane, units, o, [&](std::uint64_t size) { job->loader = memo->NewLoader(size); },
                [&](std::string_view bytes) { job->loader->Add(bytes); }, step);
        },
        [this, job](std::exception_ptr failure) {
            EndTask();
            if (failure) std::rethrow_exception(failure);
            // Only a changed text replaces the pane's, as one step of its undo history.
            if (job->result.changed) mmo->ShowDocument(job->loader->Finish(), true);
            btnSave->setFocus();
            SetStatus(QString::fromStdString(culvane::TotalReplacementsText(job->result.count)));
        },
        pane.size() > InlineTaskBytes);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == windowHandle() && event->type() == QEvent::Expose) WindowExposed();
    if (watched == edtPath) {
        if (event->type() == QEvent::KeyPress) {
            // Runs before the box handles the key, which it then still gets.
            edtPathKeyDown(static_cast<QKeyEvent*>(event)->key());
        } else if (event->type() == QEvent::DragEnter || event->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            const QString file = DroppedLocalFile(drop->mimeData());
            if (!file.isEmpty()) {
                drop->acceptProposedAction();
                if (event->type() == QEvent::Drop && task_ != Task::Start && task_ != Task::Save)
                    edtPath->setText(file);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
    if (!DroppedLocalFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* event) {
    const QString file = DroppedLocalFile(event->mimeData());
    if (file.isEmpty()) return;
    event->acceptProposedAction();
    if (task_ == Task::Start || task_ == Task::Save) return; // the path box waits
    edtPath->setText(file);
}

// --- Settings

void TMainForm::SetLeft(int left) {
    move(left, pos().y());
}
void TMainForm::SetTop(int top) {
    move(pos().x(), top);
}
void TMainForm::SetWidth(int width) {
    SetOuterSize(width, outerSize_ ? outerSize_->height() : OuterBounds().height());
}
void TMainForm::SetHeight(int height) {
    SetOuterSize(outerSize_ ? outerSize_->width() : OuterBounds().width(), height);
}

TMainForm::Bounds TMainForm::SavedBounds() const {
    // Maximised, minimised or already hidden, a window that has been shown gives the bounds of
    // its normal state: the next run opens normal, and a hidden window's frame is unknown.
    const bool normalNow = isVisible() && !(windowState() & kNotNormal);
    const QRect r = shown_ && !normalNow ? normalFrame_ : OuterBounds();
    return {r.left(), r.top(), r.width(), r.height()};
}

QLineEdit* TMainForm::BoxOf(Box box) const {
    switch (box) {
    case Box::Path:
        return edtPath;
    case Box::Search1:
        return edtSearch1;
    case Box::Search2:
        return edtSearch2;
    case Box::Search3:
        return edtSearch3;
    case Box::Replace:
        return edtReplace;
    }
    return edtPath;
}

std::string TMainForm::BoxText(Box box) const {
    return BoxOf(box)->text().toStdString();
}

void TMainForm::SetBoxText(Box box, const std::string& text) {
    // Setting the text a box already holds is no change; a changed path box loads at once.
    BoxOf(box)->setText(QString::fromStdString(text));
}

bool TMainForm::Checked(Check check) const {
    return (check == Check::IgnoreSpaces ? chkIgnoreSpaces : chkCase)->isChecked();
}

void TMainForm::SetChecked(Check check, bool checked) {
    (check == Check::IgnoreSpaces ? chkIgnoreSpaces : chkCase)->setChecked(checked);
}
