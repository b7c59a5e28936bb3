// The find bar's controls, its keys and how it announces a result.
#include "widgets/FindBar.h"

#include <QAccessible>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

// Builds a form that keeps no search state outside its controls: the text, the check and the
// result are read from and written to the widgets themselves. A request leaves as findRequested,
// either from a button's click or from Enter caught by the event filter on the text box; Escape
// leaves as closeRequested from keyPressEvent. The bar starts hidden until Open, and the answer to
// a request comes back through SetResult.
TFindBar::TFindBar(QWidget* parent) : QFrame(parent) {
    setObjectName("FindBar");
    setAccessibleName("Find");
    setFrameShape(QFrame::NoFrame);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 1, 2, 1);
    layout->setSpacing(4);

    auto* label = new QLabel("&Find:", this);
    text_ = new QLineEdit(this);
    text_->setObjectName("FindText");
    text_->setAccessibleName("Find");
    text_->setClearButtonEnabled(true);
    // The text box gets its keys before the bar does, so Enter has to be caught by a filter.
    text_->installEventFilter(this);
    // The label's "&F" mnemonic moves the focus to its buddy, the text box.
    label->setBuddy(text_);

    matchCase_ = new QCheckBox("Match case", this);
    matchCase_->setObjectName("FindMatchCase");

    const auto button = [this](const char* name, Qt::ArrowType arrow, const char* text,
                               bool forward) {
        auto* b = new QToolButton(this);
        b->setObjectName(name);
        b->setArrowType(arrow);
        b->setAccessibleName(text);
        b->setToolTip(text);
        // Reached by Tab but not by a click, so after a click on a button the focus stays where it
        // was.
        b->setFocusPolicy(Qt::TabFocus);
        connect(b, &QToolButton::clicked, this, [this, forward] { emit findRequested(forward); });
        return b;
    };
    next_ = button("FindNext", Qt::DownArrow, "Find next (Enter, F3)", true);
    previous_ = button("FindPrevious", Qt::UpArrow, "Find previous (Shift+Enter, Shift+F3)", false);

    result_ = new QLabel(this);
    result_->setObjectName("FindResult");
    // Its name is its text, the result, which a screen reader hears of when it changes.
    result_->setTextFormat(Qt::PlainText);

    layout->addWidget(label);
    layout->addWidget(text_, 1);
    layout->addWidget(matchCase_);
    layout->addWidget(next_);
    layout->addWidget(previous_);
    layout->addWidget(result_);
    // Each call puts its second widget right after its first, so the pairs form one chain and must
    // stay in this order.
    setTabOrder(text_, matchCase_);
    setTabOrder(matchCase_, next_);
    setTabOrder(next_, previous_);
    hide();
}

QString TFindBar::Text() const {
    return text_->text();
}

void TFindBar::SetText(const QString& text) {
    text_->setText(text);
}

bool TFindBar::MatchCase() const {
    return matchCase_->isChecked();
}

void TFindBar::SetMatchCase(bool on) {
    matchCase_->setChecked(on);
}

void TFindBar::Open() {
    show();
    raise();
    text_->setFocus(Qt::ShortcutFocusReason);
    text_->selectAll();
}

void TFindBar::SetResult(const QString& result) {
    // The same result twice, such as "not found" after "not found", is announced once.
    if (result == result_->text()) return;
    result_->setText(result);
    // A screen reader hears of the new result through the label's name (its text) and the
    // text box's description.
    text_->setAccessibleDescription(result);
    if (QAccessible::isActive()) {
        QAccessibleEvent nameChanged(result_, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&nameChanged);
        QAccessibleEvent described(text_, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&described);
    }
}

QString TFindBar::Result() const {
    return result_->text();
}

int TFindBar::BarHeight() const {
    return sizeHint().height();
}

bool TFindBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == text_ && event->type() == QEvent::KeyPress) {
        const auto* k = static_cast<QKeyEvent*>(event);
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
            // Shift+Enter gives false, a search backwards; Enter with no Shift gives true.
            emit findRequested(!(k->modifiers() & Qt::ShiftModifier));
            // Consumed here: the text box never sees the key.
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void TFindBar::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        emit closeRequested();
        return;
    }
    QFrame::keyPressEvent(e);
}
