#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include <QObject>
#include <QTimer>

namespace pellor {

// What the clerk reads once the program has been upgraded beneath a running client.
inline constexpr const char* UpgradedMessage =
    "Pellor 已升级到新版本。请在方便时退出并重新启动本程序，以免旧程序与新版本的数据不一致。";

// A package upgrade replaces the program file while a client runs: the running client keeps the old
// program until it is restarted, and meets the new version's database and settings meanwhile. The
// watch notices the installed file being replaced (another file now at its path) and says so once,
// through `notify`, at the first check the lock is not up.
class UpgradeWatch : public QObject
{
    Q_OBJECT
public:
    UpgradeWatch(std::string installedPath, std::function<void()> notify, int intervalMs = 60000,
                 QObject* parent = nullptr);

    // The program file of this process, as it was installed.
    static std::string runningProgramPath();

    // One check, as the timer makes it; true when the notice was given by it.
    bool check();

private:
    struct Identity
    {
        dev_t device = 0;
        ino_t inode = 0;
        bool present = false;
    };
    static Identity identityOf(const std::string& path);

    std::string m_path;
    Identity m_started;
    std::function<void()> m_notify;
    bool m_told = false;
    QTimer m_timer;
};

} // namespace pellor
