#include "Startup.h"

#include <memory>

#include <QApplication>

#include "core/Session.h"
#include "core/log/Log.h"
#include "browser/WebEngineSetup.h"
#include "browser/WindowMessagesQt.h"
#include "login/LoginWindow.h"
#include "shell/MainWindow.h"
#include "stats/StatWindow.h"

namespace pellor {

void PrepareStartup(const std::string& appDir)
{
    InitSession(appDir);
    OpenLog(session().AppDir + "pellor.log", "pellor");
    LogInfo("start in " + session().AppDir + ", terminal " + session().TerminalId);
    PrepareWebEngine();
}

int RunStartup(QApplication& app)
{
    QApplication::setApplicationName(QStringLiteral("Pellor"));
    QApplication::setApplicationDisplayName(QStringLiteral("Pellor"));
    InstallFontSubstitutes();
    InstallWindowMessageDispatcher();

    auto login = std::make_unique<TfrmLogin>();
    int exitCode = 0;
    if (login->exec() == QDialog::Accepted) {
        // The login window stays (hidden) until the end of the process: the account windows it
        // opened beside it live as long as it does.
        MainCommands().OpenStatistics = [] {
            TfrmStat statistics;
            statistics.exec();
        };
        auto main = std::make_unique<TfrmMain>();
        main->show();
        exitCode = app.exec();
    }
    return exitCode;
}

} // namespace pellor
