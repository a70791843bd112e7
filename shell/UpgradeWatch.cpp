/*
 * Watches by timer whether the file at the installed path is still the same file, by comparing its
 * device and inode from stat with those taken at construction. Another identity means another file
 * now stands at the path. With no path or no file at the start, the timer never starts and check()
 * always returns false. The notice is given at most once, after which the timer stops.
 */
#include "shell/UpgradeWatch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "browser/LockState.h"
#include "core/log/Log.h"

namespace pellor {

UpgradeWatch::UpgradeWatch(std::string installedPath, std::function<void()> notify, int intervalMs,
                           QObject* parent)
    : QObject(parent), m_path(std::move(installedPath)), m_started(identityOf(m_path)),
      m_notify(std::move(notify))
{
    if (m_path.empty() || !m_started.present)
        return;
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { check(); });
    m_timer.start();
}

std::string UpgradeWatch::runningProgramPath()
{
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    // readlink does not add a terminator, so the returned length sizes the string. A failure gives
    // an empty path, which the watch treats as nothing to watch.
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

UpgradeWatch::Identity UpgradeWatch::identityOf(const std::string& path)
{
    struct stat info
    {
    };
    if (path.empty() || ::stat(path.c_str(), &info) != 0)
        return {};
    return {info.st_dev, info.st_ino, true};
}

bool UpgradeWatch::check()
{
    if (m_told || !m_started.present)
        return false;
    const Identity now = identityOf(m_path);
    // Absent for a moment while the package manager swaps the files: it is judged at a later check.
    if (!now.present || (now.device == m_started.device && now.inode == m_started.inode))
        return false;
    // Not over the lock: the clerk reads it after unlocking.
    if (LockIsUp())
        return false;
    // The flag is set and the timer stopped before notify runs, so a check reached while the
    // notice is still showing returns false instead of giving a second notice.
    m_told = true;
    m_timer.stop();
    LogInfo("the program at " + m_path + " was replaced by an upgrade; the clerk is asked to restart");
    if (m_notify)
        m_notify();
    return true;
}

} // namespace pellor
