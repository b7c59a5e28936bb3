// TMainForm: the program's only window. It lays out the controls, wires them to the core
// (filter pass, text files, settings) and shows outcomes in the status line.
// The document's life (its tasks, its state and what waits meanwhile) is TDocumentController's;
// the window reads the controls, asks the controller, and shows what it reports.
#pragma once

#include "app/DocumentController.h"
#include "app/FormLayout.h"
#include "app/LiveOptions.h"
#include "filter/LineBuffer.h"
#include "settings/UnitINI.h"

#include <QWidget>

#include <cstdint>

class QLabel;
class QProgressBar;
class QShortcut;
class TFileView;
class TFindController;
class TLineMarks;
class TMatchCount;
class TWindowPlacement;

// The maker's page, opened by the banner and by the link band.
inline constexpr const char* kMakerPage = "https://www.orvello.example/";

// The controls are members by their names through TMainFormControls, which the layout places.
class TMainForm : public QWidget, public culvane::SettingsWindow, private TMainFormControls {
    Q_OBJECT
public:
    // inlineTaskBytes, taskPieceBytes: see TDocumentController.
    explicit TMainForm(QWidget* parent = nullptr,
                       std::uint64_t inlineTaskBytes = TDocumentController::kInlineTaskBytes,
                       std::size_t taskPieceBytes = culvane::kPanePieceBytes);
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

    // The options START would use, as the right-hand panel's controls say now.
    culvane::SearchOptions PanelOptions() const;
    // Tells them a short pause after the user changes them.
    TLiveOptions* LiveOptions() const { return liveOptions_; }
    // Finding a text in the document shown.
    TFindController* Finder() const { return find_; }

    // The document as the pane shows it now (a copy, for checks).
    culvane::LineBuffer Document() const;
    QString StatusText() const;
    // Whether a load, START or SAVE is running on the worker thread.
    bool TaskRunning() const;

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
    void SetFileViewThreshold(std::uint64_t bytes) override;
    bool MarkLines() const override;
    void SetMarkLines(bool on) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // A handler connected to a signal or called from an event filter runs through one of
    // these. Qt's own code is built without exceptions: a failure unwound through it leaks what
    // its frames hold. So the failure is caught at the handler's edge and reported as one that
    // escaped the handler (the application object's report), or, while SetBoxText sets a box,
    // handed to it, which raises it once the box is set.
    template <typename... Args> auto Handler(void (TMainForm::*handler)(Args...)) {
        return [this, handler](Args... args) { RunHandler([&] { (this->*handler)(args...); }); };
    }
    void RunHandler(const std::function<void()>& body);
    bool settingBox_ = false;
    std::exception_ptr boxFailure_;

    void BuildControls(std::uint64_t inlineTaskBytes, std::size_t taskPieceBytes);
    void FillIntro();
    void ApplyLayout();
    void SetStatus(const QString& text);
    // What the document controller reports.
    void ShowDocumentState(DocumentState state);
    void FileLoaded();
    void FilterDone();
    // The pane or the file view takes the document's place.
    void ShowDocumentKind(bool fromFile);
    // A file dropped on the window, the path box or the pane, unless the path box waits.
    void DropPath(const QString& file);
    QLineEdit* BoxOf(Box box) const;
    void SplitterMoved(int dx);
    // The count of the lines START would touch, and the maps of where they lie.
    void BuildCount(std::uint64_t inlineTaskBytes);

    QLabel* statusText;
    QLabel* viewLabel;
    QLabel* countLabel;
    QProgressBar* progress;
    TFileView* fileView;
    QShortcut* escStopsLoad;
    TDocumentController* document_;
    TLiveOptions* liveOptions_;
    TFindController* find_ = nullptr;
    TLineMarks* lineMarks_;
    TMatchCount* matchCount_;

    int rightWidth_ = FormLayout::kDesignRightWidth; // kept when the window is resized
    int editorAtPress_ = 0;                          // editor width when a splitter drag began
    TWindowPlacement* placement_;
    bool destroyed_ = false;
};
