#include "app/Startup.h"

#include <memory>

#include <QApplication>

#include "core/DataFolder.h"
#include "core/Session.h"
#include "core/Version.h"
#include "core/io/AtomicOutputFile.h"
#include "core/log/Log.h"
#include "core/net/ProxyCredentials.h"
#include "browser/QtMessageLog.h"
#include "browser/WebEngineSetup.h"
#include "browser/WindowMessagesQt.h"
#include "login/LoginWindow.h"
#include "shell/MainWindow.h"
#include "stats/StatWindow.h"

namespace pellor {

namespace {

std::string Env(const char* name)
{
    return qEnvironmentVariable(name).toStdString();
}

} // namespace

std::string ChooseQtPlatform(const std::string& qpaPlatform, const std::string& waylandDisplay,
                             const std::string& sessionType, const std::string& display)
{
    if (!qpaPlatform.empty())
        return {};
    const bool wayland = !waylandDisplay.empty() || sessionType == "wayland";
    return wayland && !display.empty() ? "xcb" : std::string();
}

void PrepareStartup(const std::string& programDir)
{
    // Before anything can print or log: curl quotes a proxy address it cannot read back whole,
    // password and all, and Qt's warnings may quote one too.
    for (const std::string& password : ProxyPasswordsInEnvironment())
        RegisterLogSecret(password);
    InstallQtMessageLog();
    std::string seeded;
    InitSession(PrepareDataFolder(programDir, &seeded), programDir);
    // A write killed before its rename leaves its temporary file beside the target.
    RemoveLeftoverTemporaryFiles(CurrentSession().AppDir);
    OpenLog(CurrentSession().AppDir + "pellor.log", "pellor");
    LogInfo(std::string("start of version ") + ProgramVersion() + " in " + CurrentSession().AppDir +
            ", terminal " + CurrentSession().TerminalId);
    if (!seeded.empty())
        LogInfo(seeded);
    const std::string platform = ChooseQtPlatform(Env("QT_QPA_PLATFORM"), Env("WAYLAND_DISPLAY"),
                                                  Env("XDG_SESSION_TYPE"), Env("DISPLAY"));
    if (!platform.empty())
        qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(platform));
    PrepareWebEngine();
}

int RunStartup(QApplication& app)
{
    QApplication::setApplicationName(QStringLiteral("Pellor"));
    QApplication::setApplicationDisplayName(QStringLiteral("Pellor"));
    InstallFontSubstitutes();
    for (const QString& catalogue : InstallChineseInterface())
        LogError("Qt's Chinese catalogue " + catalogue.toStdString() +
                 " is missing: its own texts stay English");
    DrawPagesInSoftwareWithoutGpu();
    InstallWindowMessageDispatcher();

    auto login = std::make_unique<TfrmLogin>();
    int exitCode = 0;
    if (login->exec() == QDialog::Accepted) {
        login->releasePages();
        // The login window stays (hidden) until the end of the process: the account windows it
        // opened beside it live as long as it does.
        MainCommands().openStatistics = [] {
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
