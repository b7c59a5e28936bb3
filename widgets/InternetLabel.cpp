// The link label's colours, pointer handling and opening of its link.
#include "widgets/InternetLabel.h"

#include "package/QuibrelTPU.h"

#include <QApplication>
#include <QMessageBox>
#include <QMouseEvent>

// Draws a link whose colour follows two flags, visited and pointer over it, and turns a left click
// into an opening of the link. A press and a release inside the label lead to Click, which calls
// OnClick and then Visit; Visit asks CanActivateLink, opens the link and records the outcome
// through SetVisited.
QString TInternetLabel::MessageTitle;

// The title is chosen at each call, so a MessageTitle set later still counts. The call returns
// once the box is closed.
std::function<void(const QString&)> TInternetLabel::ShowMessage = [](const QString& text) {
    const QString title =
        MessageTitle.isEmpty() ? QApplication::applicationDisplayName() : MessageTitle;
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok);
    box.exec();
};

TInternetLabel::TInternetLabel(QWidget* AOwner) : QLabel(AOwner) {
    FMouseOver = false;
    FAutoHint = false;
    FVisited = false;
    FVisitedCl = QColor(128, 0, 128); // purple
    FNVisitedCl = QColor(0, 0, 255);  // blue
    FOverCl = QColor(255, 0, 0);      // red
    setCursor(Qt::PointingHandCursor);
    SetFontColor(FNVisitedCl);
    QFont f = font();
    f.setBold(false);
    f.setItalic(false);
    f.setUnderline(false);
    f.setStrikeOut(false);
    setFont(f);
    FAbout = false;
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(false);
}

void TInternetLabel::SetAbout(bool value) {
    if (value) ShowMessage(QStringLiteral("Internet Label 2.0"));
}

void TInternetLabel::SetLink(const QString& value) {
    FLink = value;
    if (FAutoHint) setToolTip(value);
}

void TInternetLabel::SetVisited(bool value) {
    FVisited = value;
    SetFontColor(value ? FVisitedCl : FNVisitedCl);
}

void TInternetLabel::SetVisitedColor(const QColor& value) {
    FVisitedCl = value;
    // The colour is stored in any case but painted only if it is the one showing now; otherwise
    // leaveEvent or SetVisited picks it up later.
    if (FVisited && !FMouseOver) SetFontColor(value);
}

void TInternetLabel::SetNotVisitedColor(const QColor& value) {
    FNVisitedCl = value;
    if (!FVisited && !FMouseOver) SetFontColor(value);
}

void TInternetLabel::SetOverColor(const QColor& value) {
    FOverCl = value;
    if (FMouseOver) SetFontColor(value);
}

QColor TInternetLabel::FontColor() const {
    return palette().color(QPalette::WindowText);
}

void TInternetLabel::SetFontColor(const QColor& color) {
    // An equal colour may be merely inherited from the parent; it is skipped only if the label has
    // a palette of its own, else a later change of the parent's would show through.
    if (FontColor() == color && testAttribute(Qt::WA_SetPalette)) return;
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color);
    setPalette(p); // repaints
}

void TInternetLabel::SetUnderline(bool on) {
    if (font().underline() == on) return;
    QFont f = font();
    f.setUnderline(on);
    setFont(f);
}

void TInternetLabel::enterEvent(QEnterEvent*) {
    FMouseOver = true;
    SetFontColor(FOverCl);
    SetUnderline(true);
    if (OnMouseEnter) OnMouseEnter(this);
}

void TInternetLabel::leaveEvent(QEvent*) {
    FMouseOver = false;
    SetUnderline(false);
    SetFontColor(FVisited ? FVisitedCl : FNVisitedCl);
    if (OnMouseLeave) OnMouseLeave(this);
}

void TInternetLabel::mousePressEvent(QMouseEvent* event) {
    // Pressing another button while the left one is held clears the flag, so that left release is
    // no click.
    pressed_ = event->button() == Qt::LeftButton;
}

void TInternetLabel::mouseReleaseEvent(QMouseEvent* event) {
    // A release outside the label, after dragging off it, cancels the click.
    const bool click = pressed_ && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    pressed_ = false;
    if (click) Click();
}

void TInternetLabel::Click() {
    // Runs before Visit, so a link set by the handler is the one opened.
    if (OnClick) OnClick(this);
    Visit();
}

bool TInternetLabel::CanActivateLink() {
    bool canActivate = !FLink.isEmpty();
    // The handler gets the default answer by reference and may turn it either way.
    if (OnLinkActivating) OnLinkActivating(this, canActivate);
    return canActivate;
}

void TInternetLabel::Visit() {
    if (!CanActivateLink()) return;
    const bool opened =
        culvane::ShellOpen(FLink.toStdString(), std::nullopt, culvane::SW_SHOWNORMAL);
    // A failed opening clears an earlier visited state, while a veto above leaves it as it was.
    SetVisited(opened);
}
