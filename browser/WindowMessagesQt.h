#pragma once

#include <QObject>

#include "core/WindowMessages.h"

namespace pellor {

// Delivers the window messages that workers post on the UI thread, in posting order, also while a
// modal window runs its own loop. Installed once by the program (and by tests) after the
// application object exists.
void InstallWindowMessageDispatcher();

// A window's handle in the message registry for as long as the window lives: messages posted to the
// handle after the window is gone are dropped by the registry.
class WindowMessageTarget : public QObject
{
    Q_OBJECT
public:
    WindowMessageTarget(QObject* window, MessageHandler handler);
    ~WindowMessageTarget() override;
    WindowHandle handle() const { return m_handle; }

private:
    WindowHandle m_handle;
};

} // namespace pellor
