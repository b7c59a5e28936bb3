// Main window: controls in their design state, and the handlers that tie them to the document
// controller and the settings.
#include "app/FormMain.h"

#include "app/Application.h"
#include "app/DocumentController.h"
#include "app/FindController.h"
#include "app/IntroText.h"
#include "app/JpegImage.h"
#include "app/MatchCount.h"
#include "app/WindowPlacement.h"
#include "filter/FilterPass.h"
#include "package/QuibrelTPU.h"
#include "textfile/save/SaveJournal.h"
#include "widgets/BannerImage.h"
#include "widgets/FileView.h"
#include "widgets/InternetLabel.h"
#include "widgets/LineMarks.h"
#include "widgets/MapStrip.h"
#include "widgets/Memo.h"
#include "widgets/SplitterBar.h"
#include "widgets/TextInput.h"

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QFile>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QStatusBar>
#include <iterator>

// Every status report, for diagnostics and end-to-end tests; off unless enabled through Qt's
// logging rules (culvane.status.debug=true).
Q_LOGGING_CATEGORY(lcStatus, "culvane.status", QtInfoMsg)

namespace {

// A panel framed by a raised line: the right pane, the options panel and the button strip.
QFrame* RaisedPanel(const char* name, QWidget* parent) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(name);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setLineWidth(FormLayout::kPanelLineWidth);
    return panel;
}

} // namespace

TMainForm::TMainForm(QWidget* parent, std::uint64_t inlineTaskBytes, std::size_t taskPieceBytes)
    : QWidget(parent) {
    Q_INIT_RESOURCE(resources); // the pictures live in a static library
    setObjectName("MainForm");
    setWindowTitle("CULVANE");
    // The design font's stand-in: a sans-serif of about its width, at the same pixel heights.
    QFont::insertSubstitutions("MS Sans Serif", {"Liberation Sans", "DejaVu Sans"});
    QFont f("MS Sans Serif");
    f.setPixelSize(FormLayout::kFontPixels);
    setFont(f);
    QIcon icon;
    for (int size : {16, 24, 32, 48})
        icon.addFile(QString(":/assets/culvane-%1.png").arg(size), QSize(size, size));
    setWindowIcon(icon);
    setAcceptDrops(true);
    BuildControls(inlineTaskBytes, taskPieceBytes);
    FillIntro();
    resize(FormLayout::kClientWidth, FormLayout::kClientHeight);
    placement_ = new TWindowPlacement(this, FormLayout::kMinOuterWidth);
    setMinimumSize(FormLayout::kMinOuterWidth, FormLayout::MinClientHeight());
    ApplyLayout();
}

TMainForm::~TMainForm() {
    matchCount_->Stop(); // the count may read the pane too
    document_->Stop();   // a task may read the pane, which goes with the window
    if (!destroyed_) TApplication::Guarded([this] { FormDestroy(); });
}

void TMainForm::BuildControls(std::uint64_t inlineTaskBytes, std::size_t taskPieceBytes) {
    imgLogo = new TBannerImage(this);
    imgLogo->setObjectName("imgLogo");
    QFile banner(":/assets/banner.jpg");
    if (banner.open(QIODevice::ReadOnly)) {
        const QByteArray data = banner.readAll();
        TApplication::Guarded([&] { imgLogo->SetPicture(DecodeJpeg(data)); });
    }
    connect(imgLogo, &TBannerImage::clicked, this, Handler(&TMainForm::imgLogoClick));

    InternetLabel = new TInternetLabel(this);
    InternetLabel->setObjectName("InternetLabel");
    InternetLabel->setText("Orvello");
    InternetLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QFont lf("MS Sans Serif");
    lf.setPixelSize(FormLayout::kLinkFontPixels);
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
    // Says, beside the status text, that a text is shown read-only from its file.
    viewLabel = new QLabel(StatusBar);
    viewLabel->setObjectName("ViewLabel");
    viewLabel->hide();
    // A click on it loads the file again, as Enter in the path box does (a file rotated or cut
    // on disk is then shown anew).
    viewLabel->setToolTip("Click to load the file again.");
    viewLabel->installEventFilter(this);
    StatusBar->addPermanentWidget(viewLabel);
    // Says, beside the view's label, how many lines START would touch (once a text is loaded).
    countLabel = new QLabel(StatusBar);
    countLabel->setObjectName("CountLabel");
    countLabel->hide();
    StatusBar->addPermanentWidget(countLabel);
    // Shown beside the status text, which it never changes, while a long task runs.
    progress = new QProgressBar(StatusBar);
    progress->setObjectName("Progress");
    progress->setFixedSize(FormLayout::kProgressWidth, FormLayout::kProgressHeight);
    StatusBar->addPermanentWidget(progress);

    mmo = new TMemo(this);
    mmo->setObjectName("mmo");
    mmo->setToolTip("Enter the path to your text file or use copy/paste.");
    QFont paneFont("MS Sans Serif");
    paneFont.setPointSizeF(FormLayout::kPaneFontPoints); // the editor sizes its font in points
    mmo->setFont(paneFont);
    // Takes the pane's place for a text shown read-only from its file.
    fileView = new TFileView(this);
    fileView->setObjectName("FileView");
    fileView->setFont(paneFont);
    fileView->hide();
    connect(fileView, &TFileView::fileDropped, this, &TMainForm::DropPath);
    connect(fileView, &TFileView::copyStatus, this, &TMainForm::SetStatus);
    document_ = new TDocumentController(mmo, fileView, progress, inlineTaskBytes, this,
                                        culvane::UndoBudget::OfFreeDisk(), taskPieceBytes);
    document_->SetFileViewThreshold(culvane::kDefaultFileViewThreshold);
    connect(document_, &TDocumentController::kindChanged, this, &TMainForm::ShowDocumentKind);
    connect(document_, &TDocumentController::viewLabelChanged, this, [this](const QString& text) {
        viewLabel->setText(text);
        viewLabel->setVisible(!text.isEmpty());
        qCDebug(lcStatus).noquote() << "view:" << text;
    });
    connect(document_, &TDocumentController::stateChanged, this, &TMainForm::ShowDocumentState);
    connect(document_, &TDocumentController::statusReported, this, &TMainForm::SetStatus);
    connect(document_, &TDocumentController::fileLoaded, this, &TMainForm::FileLoaded);
    connect(document_, &TDocumentController::filterDone, this, &TMainForm::FilterDone);
    connect(mmo, &TMemo::fileDropped, this, &TMainForm::DropPath);
    // Escape stops a running load; it is no key of the window otherwise.
    escStopsLoad = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escStopsLoad->setContext(Qt::WindowShortcut);
    escStopsLoad->setEnabled(false);
    connect(escStopsLoad, &QShortcut::activated, document_, &TDocumentController::StopLoad);

    Splitter = new TSplitterBar(this);
    Splitter->setObjectName("Splitter");
    connect(Splitter, &TSplitterBar::dragStarted, this, [this] { editorAtPress_ = mmo->width(); });
    connect(Splitter, &TSplitterBar::dragMoved, this, &TMainForm::SplitterMoved);
    connect(Splitter, &TSplitterBar::dragFinished, this, &TMainForm::SplitterMoved);

    Panel4 = RaisedPanel("Panel4", this);

    Panel5 = new QGroupBox("Input file", Panel4);
    Panel5->setObjectName("Panel5");
    edtPath = new QLineEdit("INI", Panel5);
    edtPath->setObjectName("edtPath");
    edtPath->setToolTip("Just input the a valid path to a txt file and the file will be loaded "
                        "automatically. Hit ENTER to refresh/reload.");
    edtPath->installEventFilter(this);
    connect(edtPath, &QLineEdit::textChanged, this, Handler(&TMainForm::edtPathChange));

    Panel3 = RaisedPanel("Panel3", Panel4);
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

    // Whatever follows the options START would use hears of them through liveOptions_.
    liveOptions_ = new TLiveOptions([this] { return PanelOptions(); }, this);
    for (QLineEdit* e : {edtSearch1, edtSearch2, edtSearch3, edtReplace})
        connect(e, &QLineEdit::textChanged, liveOptions_, &TLiveOptions::Touch);
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{
             chkReverse, chkCase, chkIgnoreSpaces, radioOR, radioAND})
        connect(b, &QAbstractButton::toggled, liveOptions_, &TLiveOptions::Touch);
    // The lines START would touch are marked for the options told last, none while no line can
    // match them.
    lineMarks_ = new TLineMarks(
        mmo, fileView, [this] { return document_->PaneUnitsMode(); }, this);
    const auto markFor = [this](const culvane::SearchOptions& options) {
        lineMarks_->SetOptions(TLiveOptions::NothingToMatch(options).isEmpty()
                                   ? std::optional<culvane::SearchOptions>(options)
                                   : std::nullopt);
    };
    markFor(liveOptions_->Current());
    connect(liveOptions_, &TLiveOptions::changed, this, markFor);

    BuildCount(inlineTaskBytes);

    Panel2 = RaisedPanel("Panel2", Panel4);
    btnGo = new QPushButton("START", Panel2);
    btnGo->setObjectName("btnGo");
    btnGo->setToolTip("Search for the specified words and replace them");
    btnGo->setEnabled(false);
    connect(btnGo, &QPushButton::clicked, this, Handler(&TMainForm::btnGoClick));
    btnSave = new QPushButton("SAVE", Panel2);
    btnSave->setObjectName("btnSave");
    btnSave->setToolTip("Save the result/output file as txt in the same folder as the input");
    connect(btnSave, &QPushButton::clicked, this, Handler(&TMainForm::btnSaveClick));

    // Tab order: within the options panel from the line-start box up to the first word's box.
    // The file view stands in the pane's place when shown; hidden, Tab passes it by.
    const QWidget* const order[] = {mmo,        fileView,   edtPath,  edtSearch3, edtSearch2,
                                    edtSearch1, radioOR,    radioAND, chkCase,    chkIgnoreSpaces,
                                    edtReplace, chkReverse, btnGo,    btnSave};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        QWidget::setTabOrder(const_cast<QWidget*>(order[i]), const_cast<QWidget*>(order[i + 1]));
    find_ = new TFindController(
        mmo, fileView, this, [this] { return PanelOptions(); }, inlineTaskBytes);
    connect(find_, &TFindController::layoutChanged, this, &TMainForm::ApplyLayout);
    mmo->setFocus();
}

void TMainForm::BuildCount(std::uint64_t inlineTaskBytes) {
    matchCount_ = new TMatchCount(
        document_, mmo, countLabel, [this] { return PanelOptions(); }, inlineTaskBytes, this);
    connect(liveOptions_, &TLiveOptions::changed, matchCount_, &TMatchCount::OptionsChanged);
    auto* paneMap = new TMapStrip(mmo, [this] {
        const long length = mmo->SendScintilla(QsciScintillaBase::SCI_GETLENGTH);
        const long caret = mmo->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS);
        return length > 0 ? double(caret) / double(length) : 0.0;
    });
    paneMap->setObjectName("PaneMap");
    auto* viewMap = new TMapStrip(fileView, [this] {
        const std::uint64_t lines = fileView->LinesKnown();
        return lines > 0 ? double(fileView->Caret().line) / double(lines) : 0.0;
    });
    viewMap->setObjectName("ViewMap");
    connect(matchCount_, &TMatchCount::counted, this, [this, paneMap, viewMap] {
        TMapStrip* shown = matchCount_->OfFileView() ? viewMap : paneMap;
        TMapStrip* other = shown == viewMap ? paneMap : viewMap;
        other->Clear();
        if (matchCount_->TextBytes() == 0)
            shown->Clear();
        else
            shown->SetPieces(matchCount_->TextBytes(), matchCount_->Pieces());
    });
    connect(paneMap, &TMapStrip::jumpRequested, this, [this](double share) {
        const long length = mmo->SendScintilla(QsciScintillaBase::SCI_GETLENGTH);
        const long line = mmo->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION,
                                             static_cast<unsigned long>(share * double(length)));
        mmo->setCursorPosition(int(line), 0);
        // The line comes to the middle of the pane.
        const long onScreen = mmo->SendScintilla(QsciScintillaBase::SCI_LINESONSCREEN);
        mmo->setFirstVisibleLine(int(std::max(0L, line - onScreen / 2)));
    });
    connect(viewMap, &TMapStrip::jumpRequested, this, [this](double share) {
        const auto line = static_cast<std::uint64_t>(share * double(fileView->LinesKnown()));
        fileView->Select({line, 0}, {line, 0});
    });
}

void TMainForm::FillIntro() {
    mmo->SetBytes(IntroText(), true);
}

// --- Layout

void TMainForm::ApplyLayout() {
    FormLayout::ApplyLayout(*this, size(), rightWidth_);
    fileView->setGeometry(mmo->geometry());
    if (find_) find_->Place(mmo->geometry());
}

void TMainForm::SplitterMoved(int dx) {
    rightWidth_ = FormLayout::RightWidthAfterDrag(width(), editorAtPress_, dx);
    ApplyLayout();
}

void TMainForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    ApplyLayout();
}

// --- Document and pane

culvane::LineBuffer TMainForm::Document() const {
    return document_->Document();
}

bool TMainForm::TaskRunning() const {
    return document_->TaskRunning();
}

void TMainForm::ShowDocumentState(DocumentState state) {
    edtPath->setReadOnly(PathBoxWaits(state));
    escStopsLoad->setEnabled(LoadStoppable(state));
}

void TMainForm::ShowDocumentKind(bool fromFile) {
    // The focus, or the window's focus to come while it is inactive, moves along.
    const bool focused = focusWidget() == mmo || focusWidget() == fileView;
    QWidget* shown = fromFile ? static_cast<QWidget*>(fileView) : mmo;
    QWidget* hidden = fromFile ? static_cast<QWidget*>(mmo) : fileView;
    shown->show();
    if (focused) shown->setFocus();
    hidden->hide();
}

void TMainForm::FileLoaded() {
    btnGo->setEnabled(true);
}

void TMainForm::FilterDone() {
    btnSave->setFocus();
}

// A dropped file's path goes into the path box, whose change handler loads it and reports its
// own failure.
void TMainForm::DropPath(const QString& file) {
    if (!PathBoxWaits(document_->State())) edtPath->setText(file);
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
    // A save that a kill stopped is finished (or its leftovers removed) before the settings
    // load a file, which may be its target; the status line says so only when there was one.
    const culvane::RecoveryReport recovery = culvane::FinishInterruptedSaves();
    culvane::LoadSettings(*this);
    find_->LoadSettings();
    if (!recovery.messages.empty()) {
        QStringList messages;
        for (const std::string& message : recovery.messages)
            messages << QString::fromStdString(message);
        SetStatus(messages.join(' '));
    }
}

void TMainForm::FormDestroy() {
    destroyed_ = true;
    document_->Stop(); // a stopped save leaves its target untouched
    culvane::SaveSettings(*this);
    find_->SaveSettings();
}

void TMainForm::edtPathChange() {
    document_->Load(edtPath->text());
}

void TMainForm::edtPathKeyDown(int key) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter) edtPathChange();
}

void TMainForm::btnSaveClick() {
    document_->Save(edtPath->text());
}

void TMainForm::imgLogoClick() {
    culvane::OpenURL(kMakerPage);
}

void TMainForm::btnGoClick() {
    document_->Filter(PanelOptions());
}

culvane::SearchOptions TMainForm::PanelOptions() const {
    return culvane::MakeSearchOptions(
        culvane::SearchControls<std::u16string>{.first = edtSearch1->text().toStdU16String(),
                                                .second = edtSearch2->text().toStdU16String(),
                                                .start = edtSearch3->text().toStdU16String(),
                                                .replacement = edtReplace->text().toStdU16String(),
                                                .caseSensitive = chkCase->isChecked(),
                                                .ignoreSpaces = chkIgnoreSpaces->isChecked(),
                                                .bothWords = radioAND->isChecked(),
                                                .reverse = chkReverse->isChecked()});
}

void TMainForm::RunHandler(const std::function<void()>& body) {
    try {
        body();
    } catch (...) {
        if (settingBox_ && !boxFailure_)
            boxFailure_ = std::current_exception();
        else
            TApplication::ShowException(std::current_exception());
    }
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == viewLabel && event->type() == QEvent::MouseButtonRelease)
        RunHandler([&] { edtPathChange(); });
    if (watched == edtPath) {
        if (event->type() == QEvent::KeyPress) {
            // Runs before the box handles the key, which it then still gets.
            const int key = static_cast<QKeyEvent*>(event)->key();
            RunHandler([&] { edtPathKeyDown(key); });
        } else if (event->type() == QEvent::DragEnter || event->type() == QEvent::Drop) {
            const QString file = AcceptFileDrop(static_cast<QDropEvent*>(event));
            if (!file.isEmpty()) {
                if (event->type() == QEvent::Drop) DropPath(file);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
    AcceptFileDrop(event);
}

void TMainForm::dropEvent(QDropEvent* event) {
    const QString file = AcceptFileDrop(event);
    if (!file.isEmpty()) DropPath(file);
}
