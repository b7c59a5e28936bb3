// TMapStrip: a narrow strip along the right edge of a scroll area's text (the pane's or the file
// view's), just left of its vertical scroll bar, that maps the whole text: where the lines a
// count found lie (one band per pixel row, darker where more of them lie) and where the caret is.
// A click on it asks to go to that place. It lies over the text's last pixels rather than taking
// room of its own, so the host and every control around it keep their geometry; it is hidden
// while it has nothing to show.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

class QAbstractScrollArea;

class TMapStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 8;

    // Where in the text some lines lie: [begin, begin + bytes) holds count of them.
    struct Piece {
        std::uint64_t begin = 0;
        std::uint64_t bytes = 0;
        std::int64_t count = 0;
    };
    // Where the caret is, as a share of the text from 0 to 1.
    using CaretShare = std::function<double()>;

    // Lies over host's text; caret is asked on each paint.
    TMapStrip(QAbstractScrollArea* host, CaretShare caret);

    // Shows pieces of a text of textBytes bytes (what a count found so far); nothing: hidden.
    void SetPieces(std::uint64_t textBytes, std::vector<Piece> pieces);
    void Clear();
    // The matching lines that fall on each pixel row of a strip height pixels high: a piece
    // spread evenly over the rows its bytes cover.
    static std::vector<double> RowCounts(std::uint64_t textBytes, const std::vector<Piece>& pieces,
                                         int height);
    // The share of the text a row stands for (its top), and the row a share falls on.
    double ShareAt(int y) const;

signals:
    // A click: go to this share of the text.
    void jumpRequested(double share);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // Follows the host's text area.
    void Place();

    QAbstractScrollArea* host_;
    CaretShare caret_;
    std::uint64_t textBytes_ = 0;
    std::vector<Piece> pieces_;
};
