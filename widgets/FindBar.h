// TFindBar: the one-line bar that finds a text in the pane or the file view. A labelled text
// box, a "Match case" check, the buttons for the next and the previous hit, and a short result
// ("line 12,345,678", "not found", "wrapped to the top"). It is an ordinary form: every part is
// reached by Tab and named for a screen reader, and a new result is announced as the result
// label's name and description change.
//
// It only asks: Enter (or the next button) asks for the next hit, Shift+Enter (or the previous
// button) for the previous one, Escape to close. Its owner searches and tells the result.
#pragma once

#include <QFrame>
#include <QString>

class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;

class TFindBar : public QFrame {
    Q_OBJECT
public:
    explicit TFindBar(QWidget* parent = nullptr);

    QString Text() const;
    void SetText(const QString& text);
    bool MatchCase() const;
    void SetMatchCase(bool on);
    // Shows the bar, the text box focused with its text selected.
    void Open();
    // The result of the last search, shown and announced; empty: none.
    void SetResult(const QString& result);
    QString Result() const;
    // The height the bar takes at the bottom of the left panel.
    int BarHeight() const;

    QLineEdit* TextBox() const { return text_; }

signals:
    void findRequested(bool forward);
    // Escape: the owner hides the bar and gives the focus back.
    void closeRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    QLineEdit* text_;
    QCheckBox* matchCase_;
    QToolButton* next_;
    QToolButton* previous_;
    QLabel* result_;
};
