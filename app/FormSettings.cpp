// The main window as the settings see it: its bounds, the text boxes, the check boxes and the
// file view's threshold, read and set by their names.
#include "app/FormMain.h"

#include "app/WindowPlacement.h"
#include "widgets/LineMarks.h"

#include <QCheckBox>
#include <QLineEdit>

#include <exception>
#include <utility>

void TMainForm::SetLeft(int left) {
    move(left, pos().y());
}
void TMainForm::SetTop(int top) {
    move(pos().x(), top);
}
void TMainForm::SetWidth(int width) {
    placement_->SetOuterWidth(width);
}
void TMainForm::SetHeight(int height) {
    placement_->SetOuterHeight(height);
}

TMainForm::Bounds TMainForm::SavedBounds() const {
    const QRect r = placement_->SavedBounds();
    return {r.left(), r.top(), r.width(), r.height()};
}

QLineEdit* TMainForm::BoxOf(Box box) const {
    switch (box) {
    case Box::Path:
        return edtPath;
    case Box::Search1:
        return edtSearch1;
    case Box::Search2:
        return edtSearch2;
    case Box::Search3:
        return edtSearch3;
    case Box::Replace:
        return edtReplace;
    }
    return edtPath;
}

std::string TMainForm::BoxText(Box box) const {
    return BoxOf(box)->text().toStdString();
}

void TMainForm::SetBoxText(Box box, const std::string& text) {
    // Setting the text a box already holds is no change; a changed path box loads at once, and
    // a failure of that load ends the caller's work here, as if it had been raised by setText.
    settingBox_ = true;
    BoxOf(box)->setText(QString::fromStdString(text));
    settingBox_ = false;
    if (std::exception_ptr failure = std::exchange(boxFailure_, nullptr))
        std::rethrow_exception(failure);
}

bool TMainForm::Checked(Check check) const {
    return (check == Check::IgnoreSpaces ? chkIgnoreSpaces : chkCase)->isChecked();
}

void TMainForm::SetChecked(Check check, bool checked) {
    (check == Check::IgnoreSpaces ? chkIgnoreSpaces : chkCase)->setChecked(checked);
}

void TMainForm::SetFileViewThreshold(std::uint64_t bytes) {
    document_->SetFileViewThreshold(bytes);
}

bool TMainForm::MarkLines() const {
    return lineMarks_->Enabled();
}

void TMainForm::SetMarkLines(bool on) {
    lineMarks_->SetEnabled(on);
}
