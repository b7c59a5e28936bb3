// TSplitterBar: the vertical bar between the editor pane and the right pane. It reports the
// horizontal distance dragged with the left button; the window applies its own width rules.
// Escape during a drag ends it, keeping the width reached so far.
#pragma once

#include <QWidget>

class TSplitterBar : public QWidget {
    Q_OBJECT
public:
    explicit TSplitterBar(QWidget* parent = nullptr);
    bool Dragging() const { return dragging_; }

signals:
    void dragStarted();
    void dragMoved(int dx); // distance from the press, in pixels
    void dragFinished(int dx);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void EndDrag();
    bool dragging_ = false;
    int pressX_ = 0;
    int lastDx_ = 0;
};
