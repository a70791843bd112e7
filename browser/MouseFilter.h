#pragma once

#include <QObject>

namespace pellor {

// The main window's application-wide mouse filter: double clicks of the left and right buttons and
// presses of the right button never reach any window of the process, web pages included. Right
// releases still pass. It sits on the application object, so it sees every mouse event of the
// process before the widget or page it is meant for.
class ApplicationMouseFilter : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Installs one filter for the process (a second call does nothing); returns it.
ApplicationMouseFilter* InstallApplicationMouseFilter();

} // namespace pellor
