// The main window's outer bounds: placement on the screen, the frame the window manager tells
// late, and the bounds of the normal state.
#include "app/WindowPlacement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace {
// Window states in which the window does not show its normal bounds.
constexpr Qt::WindowStates kNotNormal =
    Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen;
} // namespace

TWindowPlacement::TWindowPlacement(QWidget* window, int minOuterWidth)
    : QObject(window), window_(window), minOuterWidth_(minOuterWidth) {
    window_->installEventFilter(this);
}

QMargins TWindowPlacement::Frame() const {
    const QWindow* w = window_->windowHandle();
    return w && window_->isVisible() ? w->frameMargins() : QMargins();
}

bool TWindowPlacement::Normal() const {
    return window_->isVisible() && !(window_->windowState() & kNotNormal);
}

QRect TWindowPlacement::OuterBounds() const {
    return window_->geometry().marginsAdded(Frame());
}

void TWindowPlacement::SetOuterWidth(int width) {
    SetOuterSize({width, outerSize_ ? outerSize_->height() : OuterBounds().height()});
}

void TWindowPlacement::SetOuterHeight(int height) {
    SetOuterSize({outerSize_ ? outerSize_->width() : OuterBounds().width(), height});
}

void TWindowPlacement::SetOuterSize(QSize outer) {
    outerSize_ = outer;
    const QMargins f = Frame();
    window_->resize(outer.width() - f.left() - f.right(),
                    outer.height() - f.top() - f.bottom()); // the minimum applies
}

QRect TWindowPlacement::SavedBounds() const {
    return shown_ && !Normal() ? normalFrame_ : OuterBounds();
}

void TWindowPlacement::PlaceOnScreen() {
    const QMargins f = Frame();
    placedFrame_ = f;
    const QSize frame(f.left() + f.right(), f.top() + f.bottom());
    // The smallest width is that of the outer window.
    window_->setMinimumWidth(std::max(0, minOuterWidth_ - frame.width()));
    const QSize client =
        outerSize_ ? (*outerSize_ - frame).expandedTo(window_->minimumSize()) : window_->size();
    // Centred in the primary screen's available area, never above or left of the virtual
    // desktop; it is the frame that is centred.
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        window_->resize(client);
        return;
    }
    const QRect wa = screen->availableGeometry();
    const QRect desktop = screen->virtualGeometry();
    const QSize outer = client + frame;
    const int x = std::max(wa.left() + (wa.width() - outer.width()) / 2, desktop.left());
    const int y = std::max(wa.top() + (wa.height() - outer.height()) / 2, desktop.top());
    window_->setGeometry(QRect(QPoint(x + f.left(), y + f.top()), client));
}

void TWindowPlacement::RememberFrame() {
    if (Normal()) normalFrame_ = OuterBounds();
}

void TWindowPlacement::Shown() {
    if (shown_) return;
    shown_ = true;
    framePending_ = true;
    if (QWindow* w = window_->windowHandle()) w->installEventFilter(this);
    PlaceOnScreen();
    RememberFrame();
}

void TWindowPlacement::Exposed() {
    if (!framePending_ || !window_->windowHandle()->isExposed()) return;
    const QMargins f = Frame();
    if (f != placedFrame_ && !(window_->windowState() & kNotNormal)) PlaceOnScreen();
    // A window system without frames never tells one; the window then keeps its placement.
    if (!f.isNull()) framePending_ = false;
    RememberFrame();
}

bool TWindowPlacement::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        switch (event->type()) {
        case QEvent::Show:
            Shown();
            break;
        case QEvent::Resize:
        case QEvent::Move:
        case QEvent::WindowStateChange:
            RememberFrame();
            break;
        default:
            break;
        }
    } else if (watched == window_->windowHandle() && event->type() == QEvent::Expose) {
        Exposed();
    }
    return QObject::eventFilter(watched, event);
}
