// The entries the window adds to a text widget's context menu: the widget's own actions
// (QWidget::addAction), after the widget's standard entries. Their shortcuts, given the
// Qt::WidgetWithChildrenShortcut context, act while the widget has the focus.
#pragma once

#include <QAction>
#include <QMenu>
#include <QWidget>

inline void AppendWidgetActions(QMenu* menu, const QWidget* widget) {
    const QList<QAction*> added = widget->actions();
    if (added.isEmpty()) return;
    menu->addSeparator();
    menu->addActions(added);
}
