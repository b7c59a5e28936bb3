// The map of a whole text beside its scroll bar.
#include "widgets/MapStrip.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

TMapStrip::TMapStrip(QAbstractScrollArea* host, CaretShare caret)
    : QWidget(host), host_(host), caret_(std::move(caret)) {
    setObjectName("MapStrip");
    setCursor(Qt::PointingHandCursor);
    setToolTip("Where the lines START would touch lie in the whole text; click to go there");
    setAccessibleName("Map of the lines START would touch");
    setAttribute(Qt::WA_OpaquePaintEvent); // the text beneath need not be painted again
    hide();
    host_->installEventFilter(this);
    host_->viewport()->installEventFilter(this);
}

void TMapStrip::SetPieces(std::uint64_t textBytes, std::vector<Piece> pieces) {
    textBytes_ = textBytes;
    pieces_ = std::move(pieces);
    if (isHidden()) {
        Place();
        show();
    }
    update();
}

void TMapStrip::Clear() {
    textBytes_ = 0;
    pieces_.clear();
    hide();
}

std::vector<double> TMapStrip::RowCounts(std::uint64_t textBytes, const std::vector<Piece>& pieces,
                                         int height) {
    std::vector<double> rows(static_cast<std::size_t>(std::max(height, 0)), 0.0);
    if (rows.empty() || textBytes == 0) return rows;
    const double perRow = double(textBytes) / height;
    for (const Piece& piece : pieces) {
        if (piece.count == 0) continue;
        const double begin = double(piece.begin), end = double(piece.begin + piece.bytes);
        // A piece of no bytes (the empty last line) counts where it stands.
        if (piece.bytes == 0) {
            const int row = std::clamp(int(begin / perRow), 0, height - 1);
            rows[std::size_t(row)] += double(piece.count);
            continue;
        }
        const int first = std::clamp(int(begin / perRow), 0, height - 1);
        const int last = std::clamp(int(std::ceil(end / perRow)) - 1, first, height - 1);
        for (int row = first; row <= last; ++row) {
            const double overlap =
                std::min(end, (row + 1) * perRow) - std::max(begin, row * perRow);
            if (overlap > 0)
                rows[std::size_t(row)] += double(piece.count) * overlap / double(piece.bytes);
        }
    }
    return rows;
}

double TMapStrip::ShareAt(int y) const {
    return height() > 0 ? std::clamp(double(y) / height(), 0.0, 1.0) : 0.0;
}

bool TMapStrip::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize || event->type() == QEvent::Move ||
        event->type() == QEvent::LayoutRequest)
        Place();
    // The text is painted again when its caret moves (or blinks): the caret's mark follows.
    else if (event->type() == QEvent::Paint && watched == host_->viewport() && isVisible())
        update();
    return QWidget::eventFilter(watched, event);
}

void TMapStrip::Place() {
    const QRect text = host_->viewport()->geometry();
    setGeometry(text.right() + 1 - kWidth, text.top(), kWidth, text.height());
    raise();
}

void TMapStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPalette& pal = palette();
    // The strip stands apart from the text in light and dark palettes alike: the window's
    // colour for the ground, the selection's colour for the bands, the text's for the caret.
    p.fillRect(rect(), pal.color(QPalette::Window));
    const std::vector<double> rows = RowCounts(textBytes_, pieces_, height());
    const double most = rows.empty() ? 0 : *std::max_element(rows.begin(), rows.end());
    if (most > 0) {
        QColor band = pal.color(QPalette::Highlight);
        for (std::size_t row = 0; row < rows.size(); ++row) {
            if (rows[row] <= 0) continue;
            // Any matching line shows; more of them darken the band up to the full colour.
            band.setAlphaF(float(0.35 + 0.65 * std::sqrt(rows[row] / most)));
            p.fillRect(QRect(0, int(row), width(), 1), band);
        }
    }
    if (caret_) {
        const int y = std::clamp(int(caret_() * height()), 0, std::max(height() - 2, 0));
        p.fillRect(QRect(0, y, width(), 2), pal.color(QPalette::WindowText));
    }
}

void TMapStrip::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    emit jumpRequested(ShareAt(int(event->position().y())));
    update();
}
