#include "app/Startup.h"

#include <cstring>
#include <memory>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDateTime>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QTranslator>
#include <QTreeView>

#include "core/DataFolder.h"
#include "core/FailureReason.h"
#include "core/Session.h"
#include "core/Version.h"
#include "core/config/ConfigFile.h"
#include "core/io/AtomicOutputFile.h"
#include "core/log/Log.h"
#include "core/net/ProxyCredentials.h"
#include "browser/MessageBox.h"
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

// Qt 6 asks for these under QAbstractFileIconProvider; its catalogue has them only under QFileDialog.
class FileKindTranslator : public QTranslator
{
public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* source, const char* disambiguation,
                      int n) const override
    {
        (void)disambiguation;
        (void)n;
        if (!context || std::strcmp(context, "QAbstractFileIconProvider") != 0 || !source)
            return {};
        static const struct
        {
            const char* source;
            const char* text;
        } Texts[] = {{"Folder", "文件夹"},   {"File Folder", "文件夹"}, {"File", "文件"},
                     {"%1 File", "%1 文件"}, {"Drive", "驱动器"},       {"Shortcut", "快捷方式"},
                     {"Alias", "别名"},      {"Unknown", "未知"}};
        for (const auto& text : Texts)
            if (std::strcmp(text.source, source) == 0)
                return QString::fromUtf8(text.text);
        return {};
    }
    bool isEmpty() const override { return false; }
};

// What org.a11y.Bus says of one of its switches; false where there is no session bus or no
// accessibility bus. Asking must not start the bus, and must not hold the start up for long.
bool AccessibilityBusSwitch(const char* property)
{
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected())
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.a11y.Status") << QString::fromLatin1(property);
    get.setAutoStartService(false);
    const QDBusMessage reply = session.call(get, QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

} // namespace

bool DesktopReadsScreens(bool qtAlwaysOn, const std::string& atSpiBusAddress, bool busEnabled)
{
    return qtAlwaysOn || !atSpiBusAddress.empty() || busEnabled;
}

bool ExposePagesToAssistiveTechnology()
{
    constexpr const char* Variable = "QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY";
    // The engine asks whether the variable is set at all: "0" shows the pages as well.
    if (qEnvironmentVariableIsSet(Variable))
        return true;
    const bool alwaysOn = qEnvironmentVariableIsSet("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
    const std::string busAddress = Env("AT_SPI_BUS_ADDRESS");
    const bool reads = DesktopReadsScreens(
        alwaysOn, busAddress,
        !alwaysOn && busAddress.empty() &&
            (AccessibilityBusSwitch("IsEnabled") || AccessibilityBusSwitch("ScreenReaderEnabled")));
    if (!reads)
        return false;
    qputenv(Variable, "1");
    LogInfo("the desktop's accessibility is on: the web pages are shown to it");
    return true;
}

namespace {

// The file dialog's size and date columns as a Chinese clerk reads them. Qt formats them with
// QLocale::system(), which it reads from LANG before main() runs, where nothing can set it.
class ChineseFileColumns : public QIdentityProxyModel
{
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    enum Column
    {
        Size = 1,
        Modified = 3,
    };

    QVariant data(const QModelIndex& index, int role) const override
    {
        auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files || (index.column() != Size && index.column() != Modified))
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        const QLocale china(QLocale::Chinese, QLocale::China);
        if (index.column() == Modified)
            return china.toString(files->lastModified(source), QLocale::ShortFormat);
        if (files->isDir(source))
            return QIdentityProxyModel::data(index, role);
        return china.formattedDataSize(files->size(source));
    }
};

// Every file dialog of Qt's own, whoever opens it (the pages' uploads and downloads, the data
// commands, a print to a file), gets the Chinese columns as it is shown.
class ChineseFileDialogs : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* dialog = qobject_cast<QFileDialog*>(watched); dialog && !dialog->proxyModel())
                giveChineseColumns(dialog);
        return false;
    }

private:
    static void giveChineseColumns(QFileDialog* dialog)
    {
        auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        if (!tree) // the desktop's own dialog
            return;
        dialog->setProxyModel(new ChineseFileColumns(dialog));
        // Qt sizes these columns for "128.88 GB" and "10/29/81 02:02PM" in Latin letters.
        const QLocale china(QLocale::Chinese, QLocale::China);
        const QFontMetrics metrics(tree->font());
        constexpr int Padding = 24;
        QHeaderView* header = tree->header();
        header->resizeSection(ChineseFileColumns::Size,
                              metrics.horizontalAdvance(china.formattedDataSize(999'990'000'000)) + Padding);
        header->resizeSection(ChineseFileColumns::Modified,
                              metrics.horizontalAdvance(china.toString(
                                  QDateTime(QDate(2026, 12, 28), QTime(23, 59)), QLocale::ShortFormat)) +
                                  Padding);
    }
};

} // namespace

void InstallChineseFileDialogs()
{
    QCoreApplication::installTranslator(new FileKindTranslator(QCoreApplication::instance()));
    QCoreApplication::instance()->installEventFilter(new ChineseFileDialogs(QCoreApplication::instance()));
}

std::string ChooseQtPlatform(const std::string& qpaPlatform, const std::string& waylandDisplay,
                             const std::string& sessionType, const std::string& display)
{
    if (!qpaPlatform.empty())
        return {};
    const bool wayland = !waylandDisplay.empty() || sessionType == "wayland";
    return wayland && !display.empty() ? "xcb" : std::string();
}

std::string StartFailureText(const std::exception& error)
{
    return "Pellor 无法启动：" + FailureReasonText(error);
}

std::string PrepareStartup(const std::string& programDir)
{
    // Before anything can print or log: curl quotes a proxy address it cannot read back whole,
    // password and all, and Qt's warnings may quote one too.
    for (const std::string& password : ProxyPasswordsInEnvironment())
        RegisterLogSecret(password);
    InstallQtMessageLog();
    // The log is named before the folder is made or seeded, so a start that stops there leaves its
    // reason in the log or, where nothing can be written, in the journal.
    OpenLog({}, "pellor");
    std::string seeded;
    SettingsFallback fallback;
    try {
        const std::string dataDir = DataFolderFor(CurrentDataFolderInputs(programDir));
        OpenLog(dataDir + "pellor.log", "pellor");
        InitSession(PrepareDataFolder(programDir, &seeded, &fallback), programDir);
        // A write killed before its rename leaves its temporary file beside the target.
        RemoveLeftoverTemporaryFiles(CurrentSession().AppDir);
    } catch (const std::exception& error) {
        LogError(std::string("the start failed: ") + error.what());
        std::string reason = FailureReasonText(error);
        if (const auto* config = dynamic_cast<const ConfigError*>(&error);
            config && !config->forUser().empty())
            reason = config->forUser() + "请告知 IT 人员。";
        else if (reason == error.what()) // a fault with no words of the clerk's
            reason = "数据文件夹无法使用（" + reason + "）。请告知 IT 人员。";
        throw UserFacingError(error.what(), reason);
    }
    LogInfo(std::string("start of version ") + ProgramVersion() + " in " + CurrentSession().AppDir +
            ", terminal " + CurrentSession().TerminalId);
    if (!seeded.empty())
        LogInfo(seeded);
    if (!fallback.log.empty())
        LogError(fallback.log);
    const std::string platform = ChooseQtPlatform(Env("QT_QPA_PLATFORM"), Env("WAYLAND_DISPLAY"),
                                                  Env("XDG_SESSION_TYPE"), Env("DISPLAY"));
    if (!platform.empty())
        qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(platform));
    PrepareWebEngine();
    return fallback.forUser;
}

int ShowStartFailure(int& argc, char** argv, const std::string& text)
{
    // Without a display Qt ends the process before a box could show: standard error, the log and the
    // journal have said it.
    if (Env("QT_QPA_PLATFORM").empty() && Env("DISPLAY").empty() && Env("WAYLAND_DISPLAY").empty())
        return 1;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pellor"));
    QApplication::setApplicationDisplayName(QStringLiteral("Pellor"));
    InstallFontSubstitutes();
    InstallChineseInterface();
    ShowMessage(nullptr, QString::fromStdString(text));
    return 1;
}

int RunStartup(QApplication& app, const std::string& notice)
{
    QApplication::setApplicationName(QStringLiteral("Pellor"));
    QApplication::setApplicationDisplayName(QStringLiteral("Pellor"));
    InstallFontSubstitutes();
    for (const QString& catalogue : InstallChineseInterface())
        LogError("Qt's Chinese catalogue " + catalogue.toStdString() +
                 " is missing: its own texts stay English");
    InstallChineseFileDialogs();
    DrawPagesInSoftwareWithoutGpu();
    ExposePagesToAssistiveTechnology();
    InstallWindowMessageDispatcher();
    if (!notice.empty())
        ShowMessage(nullptr, QString::fromStdString(notice));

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
