// TMatchCount: how many lines START would touch with the options the panel says now, counted
// before START by START's own engine over the whole text, on worker threads, while the window
// stays live: the streaming filter with no output over the file the view shows, the pane's
// pass over the pane's bytes (a text of up to inlineBytes on the GUI thread, where it takes
// milliseconds). The count shows in its own label in the status bar as it grows ("at least N
// lines would change", then "N lines would change"; "would be kept" in reverse mode), and is
// restarted when the options or the text change. It needs the processors START needs, so it
// waits while a load, START or SAVE runs, and starts again after. A text shown from a file that
// is changed meanwhile stops the count, which then says so: no count of a text that is no longer
// shown is ever shown as its count. Where each piece's matching lines lie is told to the maps
// (counted()).
//
// The pane's bytes are read in place by the worker: every edit of the pane stops the count
// before it is made (the pane tells each one before it happens), and the count starts again a
// short pause after the last one.
#pragma once

#include "filter/SearchOptions.h"
#include "widgets/MapStrip.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class QLabel;
class TDocumentController;
class TMemo;

class TMatchCount : public QObject {
    Q_OBJECT
public:
    // The pause after the pane's last edit before the count starts again.
    static constexpr int kEditPauseMs = 250;
    // How often a running count shows how far it is.
    static constexpr int kShowMs = 100;
    // A file the view shows that keeps growing is counted again no sooner than this after the
    // last count ended, nor sooner than kGrowthShare times that count's time: however fast it
    // grows, counting it takes at most a fifth of the processors' time.
    static constexpr int kGrowthPauseMs = 1000;
    static constexpr int kGrowthShare = 4;
    // How often the view's text is looked at for growth that its label does not show (a few
    // bytes more of a large file leave its size as the label gives it).
    static constexpr int kGrowthLookMs = 500;

    // label shows the count (hidden until a text is loaded); document and pane are the window's;
    // panel gives the options the panel says now (TMainForm::PanelOptions), read as each count
    // starts.
    using Panel = std::function<culvane::SearchOptions()>;
    TMatchCount(TDocumentController* document, TMemo* pane, QLabel* label, Panel panel,
                std::uint64_t inlineBytes, QObject* parent);
    // Stops a running count and waits for its threads.
    ~TMatchCount() override;

    // The panel's options changed (TLiveOptions::changed): the count starts again.
    void OptionsChanged();
    // A text was loaded: from now on the count is shown.
    void Loaded();

    // What the count found so far, for the maps: the text's bytes and where its matching lines
    // lie, piece by piece in order; nothing while there is no count.
    std::uint64_t TextBytes() const { return textBytes_; }
    const std::vector<TMapStrip::Piece>& Pieces() const { return pieces_; }
    // Whether the count is complete (its label then gives START's count).
    bool Complete() const { return complete_; }
    std::int64_t Count() const { return count_; }
    // Whether the pieces are of the file view's text (else of the pane's).
    bool OfFileView() const { return ofFileView_; }
    // Stops a running count (if any) and waits for its thread; nothing more is shown of it. The
    // window calls it before the pane goes, whose bytes the count may read.
    void Stop();

    // "N lines would change" and its kin, as the label says it.
    static QString CountText(std::int64_t count, bool partial, bool reverse);

signals:
    // More of the text was counted (or the count was let go: TextBytes() is 0).
    void counted();

private:
    // What one count's threads share with the window.
    struct Job {
        std::atomic<bool> stop{false};
        std::mutex mutex; // over the rest
        std::vector<TMapStrip::Piece> pieces;
        std::int64_t count = 0;
        bool done = false;
        bool failed = false; // the file changed (or could not be read)
    };

    // Starts the count anew at the next turn of the event loop (several asks make one start).
    void Restart();
    // The view's label was told again: the view shows another text, its file changed, or it
    // grew (then the count is made again at the growth's pace).
    void ViewChanged();
    // The count of a grown file, at the pace of kGrowthPauseMs and kGrowthShare.
    void CountGrowthLater();
    // The view's text grew since it was counted, its label the same or not.
    void LookForGrowth();
    void RestartAfterEdit();
    // Starts the count of the document shown now.
    void Begin();
    // Shows what the running count found so far.
    void Poll();
    void Show(const QString& text);
    void ForgetPieces();
    // An edit of the pane is about to be made, or was made.
    void PaneModified(int modificationType);

    TDocumentController* document_;
    TMemo* pane_;
    QLabel* label_;
    const Panel panel_;
    culvane::SearchOptions options_; // of the count shown
    const std::uint64_t inlineBytes_;
    bool loaded_ = false;

    std::shared_ptr<Job> job_;
    std::thread worker_;
    QTimer poll_;
    QTimer soon_;                        // the next start, at the next turn of the event loop
    QTimer editPause_;                   // the next start after the pane's edits
    QTimer growthPause_;                 // the next start after the view's file grew
    QTimer growthLook_;                  // LookForGrowth, while the view's text is counted
    const void* countedLines_ = nullptr; // the view's text counted (its FileLines)
    bool grewMeanwhile_ = false;         // the view's file grew while it was counted
    std::int64_t least_ = 0; // while a grown file is counted again: its count before it grew
    std::chrono::steady_clock::time_point started_{}, ended_{};

    std::uint64_t textBytes_ = 0;
    std::vector<TMapStrip::Piece> pieces_; // copied from the job's as it goes
    std::int64_t count_ = 0;
    bool complete_ = false;
    bool ofFileView_ = false;
};
