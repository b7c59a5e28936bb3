// Splitter drag handling and its bevelled look.
#include "widgets/SplitterBar.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

TSplitterBar::TSplitterBar(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::SplitHCursor);
    setFocusPolicy(Qt::NoFocus);
}

void TSplitterBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Button));
    p.setPen(palette().color(QPalette::Light));
    p.drawLine(0, 0, 0, height() - 1);
    p.setPen(palette().color(QPalette::Dark));
    p.drawLine(width() - 1, 0, width() - 1, height() - 1);
}

void TSplitterBar::mousePressEvent(QMouseEvent* event) {
    // Other buttons neither start a drag nor, in the release handler, end one that is running.
    if (event->button() != Qt::LeftButton) return;
    dragging_ = true;
    // Kept in screen coordinates, so the distance stays right even if the bar itself moves under
    // the pointer: pressed at 500 and now at 530 gives 30.
    pressX_ = qRound(event->globalPosition().x());
    lastDx_ = 0;
    // Escape must end the drag wherever the keyboard focus is.
    qApp->installEventFilter(this);
    emit dragStarted();
}

void TSplitterBar::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return;
    lastDx_ = qRound(event->globalPosition().x()) - pressX_;
    emit dragMoved(lastDx_);
}

void TSplitterBar::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragging_ || event->button() != Qt::LeftButton) return;
    lastDx_ = qRound(event->globalPosition().x()) - pressX_;
    EndDrag();
}

void TSplitterBar::EndDrag() {
    // Cleared before the signal, so slots see Dragging() as false, and the button release that
    // follows an Escape returns early instead of reporting a second finish.
    dragging_ = false;
    qApp->removeEventFilter(this);
    // After Escape this is the distance of the last move, or 0 if there was none.
    emit dragFinished(lastDx_);
}

bool TSplitterBar::eventFilter(QObject* watched, QEvent* event) {
    if (dragging_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        EndDrag();
        // Consumes the key, so the focused widget does not act on Escape too.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
