// Installing an accessible of the window's own for a kind of widget, once.
#pragma once

#include <QAccessible>
#include <QObject>

// Makes Qt ask for Accessible(widget, side) for every object that is both a Widget and a Side
// (the interface the accessible reads it through); installs once. Qt asks the factories for an
// object's most derived class first, so this accessible is made before any other for it.
template <typename Widget, typename Side, typename Accessible> void InstallAccessible() {
    static const bool installed = [] {
        QAccessible::installFactory([](const QString&, QObject* object) -> QAccessibleInterface* {
            auto* widget = qobject_cast<Widget*>(object);
            auto* side = dynamic_cast<Side*>(object);
            return widget && side ? new Accessible(widget, side) : nullptr;
        });
        return true;
    }();
    (void)installed;
}
