#include "browser/MouseFilter.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPointer>

namespace pellor {

bool ApplicationMouseFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonDblClick) {
        const auto button = static_cast<QMouseEvent*>(event)->button();
        return button == Qt::LeftButton || button == Qt::RightButton;
    }
    // The right press is taken from the widget (a page's view included), not from its top-level
    // window: the window must still see the press, or it drops the release that has to pass.
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType())
        return static_cast<QMouseEvent*>(event)->button() == Qt::RightButton;
    return false;
}

ApplicationMouseFilter* InstallApplicationMouseFilter()
{
    static QPointer<ApplicationMouseFilter> filter;
    if (!filter) {
        filter = new ApplicationMouseFilter(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(filter);
    }
    return filter;
}

} // namespace pellor
