// Centred picture drawing and click detection for the banner.
#include "widgets/BannerImage.h"

#include <QMouseEvent>
#include <QPainter>

TBannerImage::TBannerImage(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::ArrowCursor);
}

void TBannerImage::SetPicture(const QImage& image) {
    image_ = image;
    update();
}

int TBannerImage::PictureLeft() const {
    // Integer halving rounds toward zero, so the cut differs by at most one pixel per side.
    return (width() - image_.width()) / 2;
}

void TBannerImage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    if (!image_.isNull())
        p.drawImage(QPoint(PictureLeft(), (height() - image_.height()) / 2), image_);
}

void TBannerImage::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
}

void TBannerImage::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = pressed_ && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    pressed_ = false;
    if (click) emit clicked();
}
