// TFileView: a read-only view of a text too large for the editor pane, read line by line from a
// culvane::LineSource. It looks and moves like the pane (no wrap, no horizontal scroll bar, the
// vertical one always shown, caret keys, mouse selection, copy) but holds only the lines on
// screen: a paint reads them once per scroll position, and lays out each of them once.
//
// The vertical scroll bar's value is the first line shown; it covers the lines the source knows
// so far and grows with them while the source is indexed. Counts past the scroll bar's int range
// are scaled to it. Select all (and Shift+Ctrl+End) selects to the text's end, not to the last
// line known: the caret follows the end while more lines become known, and a copy of such a
// selection waits until the source knows them all. Undo and redo belong to the document's
// owner: the view only asks for them.
// A screen reader gets the lines on screen as the view's text (offsets count from the first one):
// TFileViewAccessible, which reads the view as TAccessibleLines. The caret and the selection are
// a TCaretModel over the lines the view reads.
#pragma once

#include "textfile/view/FileLines.h"
#include "widgets/CaretModel.h"
#include "widgets/FileViewAccessible.h"

#include <QAbstractScrollArea>
#include <QFont>
#include <QString>
#include <QTimer>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QMenu;

class TFileView : public QAbstractScrollArea, public TAccessibleLines, private TCaretModel::Lines {
    Q_OBJECT
public:
    using TextPlace = culvane::TextPlace;
    // At most this many UTF-16 code units are copied at once (128 MiB as text in memory).
    static constexpr std::size_t kCopyLimitUnits = std::size_t(64) << 20;
    // Tells the user something (a refused copy): by default a message box.
    using TellUser = std::function<void(QWidget* parent, const QString& message)>;

    explicit TFileView(QWidget* parent = nullptr, TellUser tellUser = {});
    ~TFileView() override;

    // Shows source's text (null: nothing), the caret at its start and nothing selected.
    void SetSource(std::shared_ptr<const culvane::LineSource> source);
    const std::shared_ptr<const culvane::LineSource>& Source() const { return source_; }
    // Forgets the lines read and reads them again (after the source's file changed).
    void Refresh();
    // Whether the context menu offers Undo and Redo (the owner keeps the history).
    void SetUndoRedo(bool canUndo, bool canRedo);

    TextPlace Caret() const override { return caret_.Caret(); }
    // The selection from its start to its end (equal: nothing selected).
    std::pair<TextPlace, TextPlace> Selection() const override { return caret_.Selection(); }
    // Selects from anchor to caret (clamped to the lines known) and shows the caret.
    void Select(TextPlace anchor, TextPlace caret) override;
    void SelectAll();
    // Copies the selection to the clipboard, or tells why it cannot. A selection to the text's
    // end while the source is still indexed is copied once it is complete (copyStatus tells the
    // progress); one that is too large even so is refused at once.
    void Copy();
    // Whether a copy waits for the source to know all its lines.
    bool CopyWaiting() const { return copyWaits_; }
    // Stops a copy that waits, and says so (Escape in the view).
    void StopCopyWait();
    // The lines on screen, joined by "\n".
    QString ShownText() const override;
    std::uint64_t FirstShownLine() const { return first_; }
    // Shows line first at the top (clamped to the lines known); the caret stays where it is.
    void ScrollTo(std::uint64_t first);
    // The lines the view knows (the source's count at the last look).
    std::uint64_t LinesKnown() const { return linesKnown_; }
    // The view's context menu (the caller owns it).
    QMenu* ContextMenu();
    // Lines marked by a tint of their background (TLineMarks): marker tells whether a line is
    // marked, asked once for each line read for the screen, or nothing while that is not known
    // yet (the line is unmarked meanwhile and asked again at the next paint); empty: none is.
    // Repaints.
    using LineMarker =
        std::function<std::optional<bool>(std::uint64_t number, const culvane::ShownLine& line)>;
    void SetLineMarker(LineMarker marker);
    // Whether a line on screen is marked (false for any other line).
    bool LineMarked(std::uint64_t number) const;
    // Whether the view follows the text's end: the caret is on the last line known, put there by
    // the user (Ctrl+End, the arrows, a click), or at the start of a text of one line; as lines
    // are added the caret goes on to the last one and the view keeps to the end. A move of the
    // caret off the last line ends it, until the caret is put back there.
    bool Following() const { return follow_; }
    // Puts the caret at the end of the lines known, shown, and follows the end from there, the
    // lines its index still finds included.
    void FollowEnd();
    // The source's text grew (its file was appended to): its new lines are looked for at once,
    // and then as long as the source is not complete.
    void SourceGrew();

signals:
    void undoRequested();
    void redoRequested();
    // A copy was refused; message says why (it is also told to the user).
    void copyRefused(const QString& message);
    // A status text of a copy that waits for the source: its progress, then how it ended.
    void copyStatus(const QString& text);
    void fileDropped(const QString& localPath);
    // The first lines of a source are painted (once per source).
    void linesPainted();
    // The source knows all its lines (once per source).
    void sourceComplete();
    // The view began or stopped following the text's end (Following).
    void followingChanged(bool following);

protected:
    bool event(QEvent* e) override;
    void changeEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // A line's x positions: x[i] is where code unit i starts, x[size] where the line ends.
    struct Layout {
        std::vector<float> x;
    };
    struct Line {
        culvane::ShownLine shown;
        mutable std::unique_ptr<Layout> layout; // made when first wanted
        mutable std::optional<bool> marked;     // asked when first wanted
    };

    // The lines read for the screen: [first, first + lines.size()) as the source gave them.
    struct Window {
        std::uint64_t first = 0;
        std::size_t asked = 0;
        std::vector<Line> lines;
        bool valid = false;
    };

    bool painted_ = false; // the source's first lines have been painted
    bool follow_ = false;  // Following
    // The source's lines known grow as lines are added (SourceGrew, FollowEnd), not only as
    // its index is built: a view that follows keeps to them.
    bool linesAdded_ = false;
    // Follows the end when the caret is on the last line known (and follow), else not.
    void SetFollowing(bool follow);
    void PollSource();
    void UpdateScrollBar();
    void SyncScrollBarValue();
    std::uint64_t MaxFirst() const;
    int FullLines() const; // lines wholly on screen, at least 1
    const Window& Shown() const;
    // Line n as shown: from the window, else read alone (nullptr: the source gave none).
    const Line* LineAt(std::uint64_t n) const;
    std::size_t LineLength(std::uint64_t n) const { return caret_.LineLength(n); }
    const Layout& LayoutOf(const Line& line) const;
    float Advance(char32_t c) const;
    int LineHeight() const { return lineHeight_; }
    void FontChanged();

    // TCaretModel::Lines: the lines known and their text as shown.
    std::uint64_t Known() const override { return linesKnown_; }
    const std::u16string* Text(std::uint64_t line) const override;
    // TAccessibleLines
    std::uint64_t ShownFirst() const override { return Shown().first; }
    std::size_t ShownCount() const override { return Shown().lines.size(); }
    const std::u16string& ShownLineText(std::size_t row) const override {
        return Shown().lines[row].shown.text;
    }
    bool ShownLineMarked(std::size_t row) const override;
    TextPlace Clamped(TextPlace p) const override { return caret_.Clamped(p); }
    QRect UnitRect(TextPlace p) const override;
    std::optional<TextPlace> PlaceAtPoint(const QPoint& global) const override;

    // Moves the caret (extend: keeping the anchor); keepGoal keeps the goal x of Up and Down.
    void MoveCaret(TextPlace to, bool extend, bool keepGoal = false, bool scroll = true);
    TextPlace PlaceAt(QPoint viewportPos) const;
    float CaretX(TextPlace p) const; // in line coordinates
    std::size_t ColumnAtX(const Line& line, float x) const;
    void EnsureCaretVisible();
    void TellAccessibleCaret();
    void RestartBlink();

    void PaintLine(QPainter& p, const Line& line, std::uint64_t number, int y) const;
    bool Marked(const Line& line, std::uint64_t number) const;
    // Copies the selection now: nothing when it was copied, else why not (also told).
    QString CopySelection();
    // Tells why a copy is refused, and gives that text.
    QString RefuseCopy();
    void TellCopyProgress();
    // The end of the lines known: the text's end once the source is complete.
    TextPlace LastPlace() const { return caret_.LastPlace(); }

    std::shared_ptr<const culvane::LineSource> source_;
    TellUser tellUser_;
    QTimer poll_;
    QTimer blink_;
    bool caretOn_ = true;
    std::uint64_t linesKnown_ = 0;
    std::uint64_t first_ = 0;
    int hscroll_ = 0; // pixels of the lines scrolled out on the left
    bool syncingBar_ = false;
    int wheelRest_ = 0; // eighths of a degree not yet scrolled
    TCaretModel caret_{*this};
    bool canUndo_ = false;
    bool canRedo_ = false;
    LineMarker marker_;
    bool copyWaits_ = false; // a copy of the selection waits for the source to be complete
    int copyPercent_ = -1;   // the progress a waiting copy told last

    mutable Window window_;
    mutable std::unique_ptr<Line> lone_; // a line off screen, read alone
    mutable std::uint64_t loneNumber_ = 0;
    // Advances of the view's font: BMP units in a table (negative: not measured yet), others
    // measured when met.
    mutable std::vector<float> advances_;
    mutable std::vector<std::pair<char32_t, float>> wideAdvances_;
    QFont drawFont_; // the view's font, drawn glyph by glyph as it is measured
    float spaceWidth_ = 1;
    int lineHeight_ = 1;
    int ascent_ = 0;
    float tabWidth_ = 8;
};
