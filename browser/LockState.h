#pragma once

#include <vector>

#include <QPointer>
#include <QString>

class QWidget;

namespace pellor {

// The lock screen's hold on the program. While a lock window shows, the program takes input only at
// that window and at the windows opened over it (the help window of F1). Every way a web page has
// out of its box (printing, saving, downloads, uploads, pop-ups, the desktop's opener, the commands
// of the context menu beyond Copy) asks LockIsUp() first, so that no window can be turned into a
// way round the lock, whichever window it is and however it was opened.
bool LockIsUp();

// Logs a way out that was refused because of the lock or because the browser asking is confined.
void LogRefusedWhileLocked(const QString& what);

// Held by the lock window while it shows. Every other top-level window that exists when it starts
// is disabled until it ends, so that none takes input behind the lock, whatever the window system
// makes of the lock's modality (a window that stays on top, a dialog a page brings up later).
class LockHold
{
public:
    explicit LockHold(QWidget* lock);
    ~LockHold();
    LockHold(const LockHold&) = delete;
    LockHold& operator=(const LockHold&) = delete;

private:
    std::vector<QPointer<QWidget>> m_disabled;
};

} // namespace pellor
