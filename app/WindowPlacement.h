// TWindowPlacement: the main window's outer bounds, frame included, which the settings hold.
// The window comes back with the outer size it was closed with, centred in the primary screen;
// Qt sizes the client area, so the frame is taken off the stored size. A window manager tells
// the frame only once the window is on the screen (on X11 after the first mapping), so the
// first showing places the window with the frame known so far and places it again, once, when
// the window is first exposed with a different frame. It also remembers the bounds of the
// normal state, which are the ones stored while the window is maximised, minimised or hidden.
#pragma once

#include <QMargins>
#include <QObject>
#include <QRect>
#include <QSize>
#include <optional>

class QWidget;

class TWindowPlacement : public QObject {
    Q_OBJECT
public:
    // Watches window, its parent, from now on; the window is never narrower than minOuterWidth
    // outside.
    TWindowPlacement(QWidget* window, int minOuterWidth);

    QRect OuterBounds() const;
    // The outer size the settings ask for, one side at a time; the minimum size applies.
    void SetOuterWidth(int width);
    void SetOuterHeight(int height);
    // The bounds to store: those of the normal state once the window has been shown and is no
    // longer in it (the next run opens normal, and a hidden window's frame is unknown).
    QRect SavedBounds() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QMargins Frame() const;
    bool Normal() const;
    void SetOuterSize(QSize outer);
    void PlaceOnScreen();
    void Shown();
    void Exposed();
    void RememberFrame();

    QWidget* window_;
    const int minOuterWidth_;
    std::optional<QSize> outerSize_; // the outer size the settings asked for
    bool shown_ = false;             // shown at least once
    bool framePending_ = false;      // the window system has not told the frame yet
    QMargins placedFrame_;           // the frame the placement counted
    QRect normalFrame_;              // outer bounds last seen in the normal state
};
