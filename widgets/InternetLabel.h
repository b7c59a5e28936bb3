// TInternetLabel: a text label that behaves like a link in a web page. Its caption shows one
// colour before the link has been opened and another after, turns a third colour and
// underlined while the pointer is over it, and a click asks the desktop to open the link
// (a handler may veto that). The label never takes the keyboard focus.
#pragma once

#include <QColor>
#include <QLabel>
#include <QString>
#include <functional>

class TInternetLabel : public QLabel {
    Q_OBJECT
public:
    using TNotifyEvent = std::function<void(TInternetLabel* Sender)>;
    using TOnLinkActivating = std::function<void(TInternetLabel* Sender, bool& CanActivate)>;

    explicit TInternetLabel(QWidget* AOwner = nullptr);

    // Always false; writing true shows the about message.
    bool About() const { return FAbout; }
    void SetAbout(bool value);

    QString Link() const { return FLink; }
    void SetLink(const QString& value);
    // Copy the link into the hint at the next write of Link.
    bool LinkHint() const { return FAutoHint; }
    void SetLinkHint(bool value) { FAutoHint = value; }
    bool Visited() const { return FVisited; }
    void SetVisited(bool value);
    QColor VisitedColor() const { return FVisitedCl; }
    void SetVisitedColor(const QColor& value);
    QColor NotVisitedColor() const { return FNVisitedCl; }
    void SetNotVisitedColor(const QColor& value);
    QColor OverColor() const { return FOverCl; }
    void SetOverColor(const QColor& value);

    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseLeave;
    TNotifyEvent OnClick; // the base label's click event
    TOnLinkActivating OnLinkActivating;

    // Asks CanActivateLink and, when it agrees, opens Link and sets Visited from the outcome.
    void Visit();
    // Whether Visit may open the link now: a link is set, unless OnLinkActivating decides.
    virtual bool CanActivateLink();

    // The caption's colour as painted (for tests and subclasses).
    QColor FontColor() const;
    // Sets the caption colour; a colour the font already has changes and repaints nothing.
    void SetFontColor(const QColor& color);
    // Sets or clears the underline; no change, no repaint.
    void SetUnderline(bool on);

    // How the about message is shown; tests replace it.
    static std::function<void(const QString& text)> ShowMessage;
    // The about message's caption, the application's title; the application sets it (its
    // display name would be appended to every window title, so it does not carry the title).
    static QString MessageTitle;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    virtual void Click();

private:
    bool FAbout = false;
    bool FMouseOver = false;
    QString FLink;
    bool FAutoHint = false;
    bool FVisited = false;
    QColor FVisitedCl;
    QColor FNVisitedCl;
    QColor FOverCl;
    bool pressed_ = false;
};
