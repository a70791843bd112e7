/*
 * Counts the lock windows that are up; while any LockHold lives, LockIsUp is true and the other
 * top-level windows that were enabled when it began stay disabled.
 */
#include "browser/LockState.h"

#include <QApplication>
#include <QWidget>

#include "core/log/Log.h"

namespace pellor {

namespace {

// User-interface thread only, like every window.
int g_holds = 0;

} // namespace

bool LockIsUp()
{
    return g_holds > 0;
}

void LogRefusedWhileLocked(const QString& what)
{
    LogInfo((LockIsUp() ? "refused while locked: " : "refused in a window opened under the lock: ") +
            what.toStdString());
}

LockHold::LockHold(QWidget* lock)
{
    ++g_holds;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // Windows already disabled are left out, so the end of the hold never enables a window it
        // did not disable itself.
        if (window == lock || !window->isEnabled())
            continue;
        window->setEnabled(false);
        m_disabled.emplace_back(window);
    }
}

LockHold::~LockHold()
{
    --g_holds;
    for (const QPointer<QWidget>& window : m_disabled)
        if (window)
            window->setEnabled(true);
}

} // namespace pellor
