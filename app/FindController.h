// TFindController: finding a text in the document shown, the pane's or the file view's, through
// the find bar at the bottom of the left panel. It owns the bar and the keys that reach it
// (Ctrl+F, F3, Shift+F3, also entries of the pane's and the view's context menus), runs a search
// of the file view on worker threads while the window stays live (its progress in the bar's
// result, stopped by Escape or by a new search), and remembers the last text sought and the case
// option once the bar was used.
#pragma once

#include "textfile/view/ShownSearch.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

class QAction;
class QShortcut;
class TFileView;
class TFindBar;
class TMemo;

class TFindController : public QObject {
    Q_OBJECT
public:
    // The options START would use now (the right-hand panel's).
    using Options = std::function<culvane::SearchOptions()>;
    // The bar is made a child of parent, the window.
    // The pane's texts up to inlineBytes are searched on the window's thread (milliseconds),
    // larger ones on a worker, as the view's are.
    TFindController(TMemo* pane, TFileView* view, QWidget* parent, Options options,
                    std::uint64_t inlineBytes);
    // Stops a search that runs and waits for its thread.
    ~TFindController() override;

    TFindBar* Bar() const { return bar_; }
    // Places the pane, the view and, when it is shown, the bar below them in the left panel.
    void Place(const QRect& left);

    // Ctrl+F: opens the bar with the selection's text, when it is short and on one line.
    void Open();
    // Escape in the bar: closes it and gives the focus back to the text.
    void Close();
    // Finds the bar's text from the caret on (forward) or back; an empty text does nothing.
    void Find(bool forward);
    // Alt+Down, Alt+Up: moves the caret to the next (previous) line START would touch.
    void FindLine(bool forward);
    // Whether a search of the file view runs on its workers.
    bool Searching() const { return static_cast<bool>(job_); }
    // Stops it, saying so.
    void Stop();

    // The remembered text and case option, put into the bar; written back only once used.
    void LoadSettings();
    void SaveSettings() const;

signals:
    // The bar was shown or hidden: the left panel is placed again.
    void layoutChanged();
    // A search ended (for tests and the end-to-end log): its result as the bar shows it.
    void finished(const QString& result);

protected:
    // Escape in the pane stops its search: the editor takes the key before any shortcut.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Job;
    QWidget* Text() const; // the pane or the view, whichever shows the document
    void FindInPane(const std::u16string& text, bool matchCase, bool forward);
    void FindInView(const std::u16string& text, bool matchCase, bool forward);
    void StartJob(const std::shared_ptr<Job>& job);
    void SearchDone(const std::shared_ptr<Job>& job);
    void PaneSearchDone(const Job& job);
    void ShowProgress();
    void Tell(const QString& result);
    void StopJob();

    TMemo* pane_;
    TFileView* view_;
    TFindBar* bar_;
    Options options_;
    const std::uint64_t inlineBytes_;
    QPointer<QShortcut> stopKey_; // the view's: it may go first
    QTimer progress_;
    std::shared_ptr<Job> job_;
    // The last hit in the view: the selection the view made of it, and where it ends.
    struct ViewHit {
        std::pair<culvane::TextPlace, culvane::TextPlace> selected;
        culvane::TextPlace end;
    };
    std::optional<ViewHit> viewHit_;
    std::thread worker_;
    bool used_ = false;
};
