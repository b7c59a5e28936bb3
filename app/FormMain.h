// TMainForm: the program's only window. It lays out the controls, wires them to the core
// (line buffer, filter pass, text files, settings) and shows outcomes in the status line.
// It holds the document: the LineBuffer with the file state of the last load. The editor pane
// shows that text; edits made in the pane are taken back into the buffer before any action
// reads it, and a changed buffer is put back into the pane as one step.
#pragma once

#include "LineBuffer.h"
#include "UnitINI.h"

#include <QMargins>
#include <QRect>
#include <QWidget>
#include <optional>

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStatusBar;
class TBannerImage;
class TInternetLabel;
class TMemo;
class TSplitterBar;

// The maker's page, opened by the banner and by the link band.
inline constexpr const char* kMakerPage = "https://www.orvello.example/";

class TMainForm : public QWidget, public culvane::SettingsWindow {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr);
    // Runs FormDestroy (settings are written); a failure there is reported, not thrown.
    ~TMainForm() override;

    // Creation and destruction handlers.
    void FormCreate();
    void FormDestroy();

    // Event handlers.
    void edtPathChange();
    void edtPathKeyDown(int key);
    void btnSaveClick();
    void imgLogoClick();
    void btnGoClick();

    // The document as the pane shows it now.
    const culvane::LineBuffer& Document();
    QString StatusText() const;

    // SettingsWindow
    void SetLeft(int left) override;
    void SetTop(int top) override;
    void SetWidth(int width) override;
    void SetHeight(int height) override;
    Bounds SavedBounds() const override;
    std::string BoxText(Box box) const override;
    void SetBoxText(Box box, const std::string& text) override;
    bool Checked(Check check) const override;
    void SetChecked(Check check, bool checked) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void BuildControls();
    void FillIntro();
    void ApplyLayout();
    void SetStatus(const QString& text);
    void TakePaneEdits();
    void ShowDocument(bool clearHistory);
    bool UnitsMode() const;
    QLineEdit* BoxOf(Box box) const;
    void SplitterMoved(int dx);
    QMargins Frame() const;
    QRect OuterBounds() const;
    void SetOuterSize(int width, int height);
    void PlaceOnScreen();
    void WindowExposed();
    void RememberFrame();

    TBannerImage* imgLogo;
    TInternetLabel* InternetLabel;
    QStatusBar* StatusBar;
    QLabel* statusText;
    TMemo* mmo;
    TSplitterBar* Splitter;
    QFrame* Panel4;
    QGroupBox* Panel5;
    QLineEdit* edtPath;
    QFrame* Panel3;
    QLabel* lblSearch1;
    QLineEdit* edtSearch1;
    QRadioButton* radioOR;
    QRadioButton* radioAND;
    QLineEdit* edtSearch2;
    QLabel* lblSearch3;
    QLineEdit* edtSearch3;
    QLabel* lblReplace;
    QLineEdit* edtReplace;
    QCheckBox* chkReverse;
    QCheckBox* chkCase;
    QCheckBox* chkIgnoreSpaces;
    QFrame* Panel2;
    QPushButton* btnGo;
    QPushButton* btnSave;

    culvane::LineBuffer document_;
    std::uint64_t shownRevision_ = 0;
    bool paneEdited_ = false;
    bool showing_ = false;  // the window is putting text into the pane itself
    int rightWidth_ = 334;  // width the right pane keeps when the window is resized
    int editorAtPress_ = 0; // editor width when a splitter drag began
    // Window bounds: the settings hold the outer bounds, frame included.
    std::optional<QSize> outerSize_; // the outer size the settings asked for
    bool shown_ = false;             // shown at least once
    bool framePending_ = false;      // the window system has not told the frame yet
    QMargins placedFrame_;           // the frame the placement counted
    QRect normalFrame_;              // outer bounds last seen in the normal state
    bool destroyed_ = false;
};
