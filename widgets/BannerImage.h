// TBannerImage: a picture drawn at its natural size, centred in its band (cut off equally at
// both sides when the band is narrower, face colour at both ends when wider). Clickable.
#pragma once

#include <QImage>
#include <QWidget>

class TBannerImage : public QWidget {
    Q_OBJECT
public:
    explicit TBannerImage(QWidget* parent = nullptr);
    void SetPicture(const QImage& image);
    const QImage& Picture() const { return image_; }
    // Left edge of the picture inside the band (negative when cut off).
    int PictureLeft() const;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QImage image_;
    bool pressed_ = false;
};
