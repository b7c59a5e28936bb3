// The window's Qt tests' shared folder and error texts.
#include "app/tests/WindowTest.h"

QString WindowTest::Path(const QString& name) const {
    return QString::fromStdString(*dir_ / name.toStdString());
}

void WindowTest::init() {
    dir_ = std::make_unique<culvane::testing::TempDir>();
    errors_.clear();
}

void WindowTest::cleanup() {
    dir_.reset(); // gives HOME and XDG_CONFIG_HOME back before the next test's folder
}
