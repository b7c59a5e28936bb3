// Splitter drag handling and its bevelled look.
#include "SplitterBar.h"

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
    if (event->button() != Qt::LeftButton) return;
    dragging_ = true;
    pressX_ = qRound(event->globalPosition().x());
    lastDx_ = 0;
    grabKeyboard();
    emit dragStarted();
}

void TSplitterBar::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return;
    lastDx_ = qRound(event->globalPosition().x()) - pressX_;
    emit dragMoved(lastDx_);
}

void TSplitterBar::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragging_ || event->button() != Qt::LeftButton) return;
    dragging_ = false;
    releaseKeyboard();
    lastDx_ = qRound(event->globalPosition().x()) - pressX_;
    emit dragFinished(lastDx_);
}

void TSplitterBar::keyPressEvent(QKeyEvent* event) {
    if (dragging_ && event->key() == Qt::Key_Escape) {
        dragging_ = false;
        releaseKeyboard();
        emit dragFinished(lastDx_);
        return;
    }
    QWidget::keyPressEvent(event);
}
