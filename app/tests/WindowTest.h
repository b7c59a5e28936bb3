// What the window's Qt tests share: a folder of their own for each test function (HOME and
// XDG_CONFIG_HOME point into it while it lives), the texts of the error boxes shown, and the
// window's controls by name.
#pragma once

#include "testsupport/TempDir.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <memory>

class WindowTest : public QObject {
    Q_OBJECT

public:
    // The error box of the test's application object: it collects the texts.
    void ErrorShown(const QString& text) { errors_ << text; }

protected:
    // The control of that name; a test whose window lacks it ends there.
    template <typename T> static T* Child(QObject& window, const char* name) {
        T* w = window.findChild<T*>(name);
        if (!w) qFatal("no control %s", name);
        return w;
    }
    // A file in the test's folder.
    QString Path(const QString& name) const;

    // The test's folder; HOME and XDG_CONFIG_HOME point into it while it lives.
    std::unique_ptr<culvane::testing::TempDir> dir_;
    QStringList errors_;

protected slots:
    // Run before and after each test function (a test that has more to set up calls these).
    void init();
    void cleanup();
};
