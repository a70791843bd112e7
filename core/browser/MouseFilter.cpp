/*
 * Installs a single application-wide event filter that swallows right-button presses and left or
 * right double clicks aimed at windows, and lets every other event through.
 */
#include "MouseFilter.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPointer>

namespace pellor {

bool ApplicationMouseFilter::eventFilter(QObject* watched, QEvent* event)
{
    // Only objects of the window type are filtered; events for widgets and other objects pass
    // untouched.
    if (!watched->isWindowType())
        return false;
    if (event->type() == QEvent::MouseButtonDblClick) {
        const auto button = static_cast<QMouseEvent*>(event)->button();
        return button == Qt::LeftButton || button == Qt::RightButton;
    }
    if (event->type() == QEvent::MouseButtonPress)
        return static_cast<QMouseEvent*>(event)->button() == Qt::RightButton;
    return false;
}

ApplicationMouseFilter* InstallApplicationMouseFilter()
{
    static QPointer<ApplicationMouseFilter> filter;
    // The QPointer goes null if the filter is destroyed, so a later call creates and installs a
    // new one; an application object must already exist.
    if (!filter) {
        filter = new ApplicationMouseFilter(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(filter);
    }
    return filter;
}

} // namespace pellor
