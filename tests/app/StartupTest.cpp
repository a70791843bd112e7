#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <vector>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <QAbstractFileIconProvider>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QHeaderView>
#include <QAbstractProxyModel>
#include <QTreeView>
#include <QLocale>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>

#include "core/config/ConfigFile.h"
#include "core/io/AtomicFile.h"
#include "core/log/Log.h"
#include "core/text/TextHelpers.h"
#include "data/DataWorker.h"
#include "platform-sim/PlatformSimProcess.h"
#include "browser/QtMessageLog.h"
#include "widgets/TImage.h"
#include "login/LoginWindow.h"
#include "shell/MainWindow.h"
#include "app/Startup.h"
#include "tests/support/GuiTest.h"

namespace pellor {
namespace {

std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TfrmLogin* LoginWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* login = qobject_cast<TfrmLogin*>(w); login && login->isVisible())
            return login;
    return nullptr;
}

bool MainWindowShown()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<TfrmMain*>(w) && w->isVisible())
            return true;
    return false;
}

// Runs `step` on the event loop every few milliseconds until it returns true.
void Repeat(std::function<bool()> step)
{
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, step] {
        if (step()) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

// Logs in as the platform server's first store user as soon as the login window shows.
void LogInAsTheSimsStoreUser()
{
    Repeat([] {
        TfrmLogin* login = LoginWindow();
        if (!login)
            return false;
        login->logIn(QStringLiteral("md001"), QStringLiteral("md123456"));
        return true;
    });
}

TEST(Startup, SessionValuesComeBeforeAnyWindow)
{
    test::AppFolder folder;
    folder.writeConfig("[system]\nAppName=家电门店终端\n");
    PrepareStartup(folder.path());
    EXPECT_EQ(CurrentSession().AppDir, folder.path());
    EXPECT_EQ(CurrentSession().AppName, "家电门店终端");
    EXPECT_EQ(CurrentSession().ConnectionString, folder.path() + "qzvdb.db");
    EXPECT_FALSE(CurrentSession().TerminalId.empty());
    EXPECT_EQ(CurrentSession().TerminalType.size(), 1u);

    std::filesystem::remove(folder.file("config.dll"));
    PrepareStartup(folder.path());
    EXPECT_EQ(CurrentSession().AppName, "");
}

TEST(Startup, APackagedInstallationKeepsItsDataPerUserAndReadsItsArtworkBesideTheProgram)
{
    // The package's marker stands for a program folder the user cannot write (root can write any).
    test::AppFolder folder;
    test::TempDir home;
    WriteFileAtomically(folder.file("per-user-data"), "");
    folder.writeConfig("[system]\nAppName=家电门店终端\n");
    WriteFileAtomically(folder.file("terminal.id"), "TX-9\n");
    const QByteArray savedHome = qgetenv("HOME"), savedXdg = qgetenv("XDG_DATA_HOME");
    qputenv("HOME", QByteArray::fromStdString(home.path()));
    qunsetenv("XDG_DATA_HOME");
    PrepareStartup(folder.path());
    qputenv("HOME", savedHome);
    if (!savedXdg.isEmpty())
        qputenv("XDG_DATA_HOME", savedXdg);

    const std::string data = home.path() + ".local/share/pellor/";
    EXPECT_EQ(CurrentSession().AppDir, data);
    EXPECT_EQ(CurrentSession().ConnectionString, data + "qzvdb.db");
    EXPECT_EQ(CurrentSession().AppName, "家电门店终端") << "read from the seeded copy";
    EXPECT_EQ(CurrentSession().TerminalId, "TX-9");
    EXPECT_TRUE(FileExists(data + "config.dll"));
    EXPECT_EQ(ConfigPath(), data + "config.dll");
    EXPECT_EQ(ArtworkDir(), folder.path() + "images/");
    EXPECT_EQ(ImagePath(QStringLiteral("login_bg.jpg")).toStdString(), folder.path() + "images/login_bg.jpg");
}

TEST(Startup, AWaylandSessionRunsThroughXWaylandWhereThereIsOne)
{
    struct Case
    {
        const char* name;
        std::string qpa, waylandDisplay, sessionType, display, platform;
    } cases[] = {
        {"X11 session", "", "", "x11", ":0", ""},
        {"Wayland with XWayland", "", "wayland-0", "wayland", ":0", "xcb"},
        {"Wayland socket only", "", "wayland-0", "", ":1", "xcb"},
        {"Wayland session type only", "", "", "wayland", ":0", "xcb"},
        {"Wayland without XWayland", "", "wayland-0", "wayland", "", ""},
        {"platform named", "wayland", "wayland-0", "wayland", ":0", ""},
        {"offscreen", "offscreen", "wayland-0", "wayland", ":0", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseQtPlatform(c.qpa, c.waylandDisplay, c.sessionType, c.display), c.platform) << c.name;
}

TEST(Startup, ClosingTheLoginWindowEndsWithoutMainWindow)
{
    test::AppFolder folder;
    PrepareStartup(folder.path());
    bool sawLogin = false;
    Repeat([&] {
        TfrmLogin* login = LoginWindow();
        if (!login)
            return false;
        sawLogin = login->isModal();
        login->qzv_tcClick();
        return true;
    });
    EXPECT_EQ(RunStartup(test::GuiApp()), 0);
    EXPECT_TRUE(sawLogin);
    EXPECT_FALSE(MainWindowShown());
    EXPECT_EQ(QApplication::applicationDisplayName(), QStringLiteral("Pellor"));
}

TEST(Startup, SuccessfulLoginOpensTheMainWindowAndRunsTheApplication)
{
    test::AppFolder folder;
    PlatformSimProcess sim({"--sales", "5"});
    sim.writeConfig(folder.path());
    PrepareStartup(folder.path());
    test::MessageRecorder messages;
    LogInAsTheSimsStoreUser();
    bool sawMain = false;
    Repeat([&] {
        if (!MainWindowShown())
            return false;
        sawMain = true;
        QCoreApplication::exit(7);
        return true;
    });
    EXPECT_EQ(RunStartup(test::GuiApp()), 7);
    EXPECT_TRUE(sawMain);
    EXPECT_TRUE(messages.messages.empty());
    EXPECT_EQ(CurrentSession().StoreName, "合肥市长江中路家电卖场");
}

// A terminal that starts on a damaged sales database and on what killed writes left behind: the
// login and the main window need neither, the leftovers are gone before the first window, and the
// synchronisation as the main window shows tells the clerk what became of the database.
TEST(Startup, ADamagedDatabaseAndLeftoversNeitherStopTheStartNorPassUnsaid)
{
    test::AppFolder folder;
    PlatformSimProcess sim({"--sales", "5"});
    sim.writeConfig(folder.path());
    const std::string damaged = "this was a sales database until the disk gave way, and it is no more";
    std::ofstream(folder.file("qzvdb.db"), std::ios::binary) << damaged;
    for (const char* leftover : {"config.dll.a1B2c3", "flash2.qzv~.Zz9Yy8"})
        std::ofstream(folder.file(leftover)) << "half";
    std::ofstream(folder.file("notes.txt.a1B2c3")) << "the store's own";
    const std::string config = FileBytes(folder.file("config.dll"));

    PrepareStartup(folder.path());
    EXPECT_FALSE(std::filesystem::exists(folder.file("config.dll.a1B2c3")));
    EXPECT_FALSE(std::filesystem::exists(folder.file("flash2.qzv~.Zz9Yy8")));
    EXPECT_TRUE(std::filesystem::exists(folder.file("notes.txt.a1B2c3")));
    EXPECT_EQ(FileBytes(folder.file("config.dll")), config);

    test::MessageRecorder messages;
    LogInAsTheSimsStoreUser();
    bool sawMain = false;
    int ticks = 0;
    Repeat([&] {
        sawMain = sawMain || MainWindowShown();
        const bool told = !messages.messages.empty();
        if (!(sawMain && told) && ++ticks < 1500)
            return false;
        QCoreApplication::exit(7);
        return true;
    });
    EXPECT_EQ(RunStartup(test::GuiApp()), 7);
    EXPECT_TRUE(sawMain);
    ASSERT_EQ(messages.messages.size(), 1u);
    const std::string told = messages.messages[0].toStdString();
    EXPECT_NE(told.find("销售数据库已损坏"), std::string::npos) << told;
    std::string aside;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        if (entry.path().filename().string().rfind("qzvdb.db.damaged-", 0) == 0)
            aside = entry.path().string();
    ASSERT_FALSE(aside.empty());
    EXPECT_NE(told.find(std::filesystem::path(aside).filename().string()), std::string::npos) << told;
    EXPECT_EQ(FileBytes(aside), damaged);
    WaitForDataJobs(10000);
}

// Standard error sent to a file for as long as it lives.
class StandardErrorCapture
{
public:
    explicit StandardErrorCapture(const std::string& path) : m_path(path)
    {
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    ~StandardErrorCapture()
    {
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
    }
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

    std::string text() const { return FileBytes(m_path); }

private:
    std::string m_path;
    int m_saved = -1;
};

// Qt's warnings and the pages' console lines, which the web engine passes to Qt's messages, reach
// standard error with every secret of the log masked, also in the form QUrl displays an address.
TEST(Startup, QtMessagesReachStandardErrorWithTheSecretsMasked)
{
    test::GuiApp();
    test::TempDir dir;
    const std::string password = "Store 2026#x";
    RegisterLogSecret(password);
    InstallQtMessageLog();
    const QUrl address(QStringLiteral("http://h/service/login?user=md&pass=") +
                       QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(password))));
    ASSERT_NE(address.toDisplayString().toStdString().find("Store 2026%23x"), std::string::npos)
        << address.toDisplayString().toStdString();
    std::string captured;
    {
        StandardErrorCapture capture(dir.file("stderr"));
        qWarning("cannot open %s", qPrintable(address.toDisplayString()));
        qWarning() << "typed:" << QString::fromStdString(password);
        QWebEnginePage page;
        page.setHtml(QStringLiteral("<script>console.warn('console-check pass=' + %1)</script>")
                         .arg(QStringLiteral("'Store 20' + '26#x'")));
        EXPECT_TRUE(test::WaitFor([&] { return capture.text().find("console-check") != std::string::npos; }));
        captured = capture.text();
    }
    EXPECT_NE(captured.find("cannot open http://h/service/login?user=md&pass=***"), std::string::npos)
        << captured;
    EXPECT_NE(captured.find("typed: \"***\""), std::string::npos) << captured;
    EXPECT_NE(captured.find("console-check pass=***"), std::string::npos) << captured;
    for (const std::string& form : {password, std::string("Store 2026%23x"), PercentEncode(password)})
        EXPECT_EQ(captured.find(form), std::string::npos) << form << " in " << captured;
}

// Qt's file dialog as the clerk sees it, in a process of its own: Qt reads the desktop's locale
// before main() runs, so only a fresh process started under that locale shows what it does.
void ShowFileDialogAndExit()
{
    test::TempDir folder;
    std::filesystem::create_directory(folder.file("单据"));
    WriteFileAtomically(folder.file("sales.xml"), std::string(74'300, 'x'));
    test::GuiApp();
    InstallChineseFileDialogs();
    const QString path = QString::fromStdString(folder.path()).chopped(1);
    QFileDialog dialog(nullptr, QStringLiteral("打开"), path);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.show();
    auto* files = dialog.findChild<QFileSystemModel*>();
    auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    const bool listed =
        files && tree && test::WaitFor([&] {
            return files->rowCount(files->index(path)) >= 2 && files->index(path + "/单据").isValid();
        });
    if (!listed) {
        std::fputs("the dialog did not list the folder\n", stderr);
        std::_Exit(2);
    }
    // What the view shows, through whatever model it is given.
    const auto shown = [&](const QString& file, int column) {
        QModelIndex index = files->index(path + "/" + file, column);
        if (auto* proxy = qobject_cast<QAbstractProxyModel*>(tree->model()))
            index = proxy->mapFromSource(index);
        return tree->model()->data(index).toString();
    };
    const QLocale china(QLocale::Chinese, QLocale::China);
    const QString expectedDate =
        china.toString(QFileInfo(path + "/sales.xml").lastModified(), QLocale::ShortFormat);
    const QString expectedSize = china.formattedDataSize(74'300);
    std::string wrong;
    if (shown("sales.xml", 3) != expectedDate)
        wrong += "date " + shown("sales.xml", 3).toStdString() + ", not " + expectedDate.toStdString() + "\n";
    if (shown("sales.xml", 1) != expectedSize)
        wrong += "size " + shown("sales.xml", 1).toStdString() + ", not " + expectedSize.toStdString() + "\n";
    if (shown("单据", 2) != QStringLiteral("文件夹"))
        wrong += "a folder's kind is " + shown("单据", 2).toStdString() + "\n";
    // Nothing is cut short: each column is wider than its text.
    const QFontMetrics metrics(tree->font());
    for (const auto& [column, text] : {std::pair{1, expectedSize}, std::pair{3, expectedDate}})
        if (tree->header()->sectionSize(column) < metrics.horizontalAdvance(text) + 8)
            wrong += "column " + std::to_string(column) + " is too narrow for " + text.toStdString() + "\n";
    std::fputs(wrong.c_str(), stderr);
    std::_Exit(wrong.empty() ? 0 : 1);
}

TEST(Startup, QtsOwnFileDialogIsChineseWhateverTheDesktopsLocale)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* const variables[] = {"LC_ALL", "LC_TIME", "LC_NUMERIC", "LC_MESSAGES", "LANG", "LANGUAGE"};
    std::map<std::string, std::optional<std::string>> saved;
    for (const char* name : variables)
        saved[name] = std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt;
    const std::vector<std::map<std::string, std::string>> desktops = {
        {{"LANG", "en_US.UTF-8"}},
        {{"LANG", "C"}},
        {{"LC_ALL", "en_US.UTF-8"}, {"LANGUAGE", "en_US:en"}},
        {{"LANG", "zh_CN.UTF-8"}, {"LC_TIME", "en_GB.UTF-8"}, {"LC_NUMERIC", "de_DE.UTF-8"}},
    };
    for (const auto& desktop : desktops) {
        std::string name;
        for (const char* variable : variables) {
            const auto set = desktop.find(variable);
            if (set == desktop.end()) {
                unsetenv(variable);
            } else {
                setenv(variable, set->second.c_str(), 1);
                name += std::string(variable) + "=" + set->second + " ";
            }
        }
        SCOPED_TRACE(name);
        EXPECT_EXIT(ShowFileDialogAndExit(), ::testing::ExitedWithCode(0), "");
    }
    for (const auto& [name, value] : saved) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
}

TEST(Startup, ThePagesAreShownToTheDesktopsAccessibilityWhereItIsOnAndAsTheUserSaid)
{
    test::GuiApp();
    // No session bus here: only the variables speak.
    const bool hadBus = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray savedBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pellor-test-bus");
    const char* const variables[] = {"QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY",
                                     "QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "AT_SPI_BUS_ADDRESS"};
    std::map<std::string, std::optional<std::string>> saved;
    for (const char* name : variables)
        saved[name] = std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt;
    const struct
    {
        const char* name;
        std::map<std::string, std::string> set;
        bool shown;
        std::optional<std::string> after;
    } cases[] = {
        {"a plain desktop", {}, false, std::nullopt},
        {"Qt's switch", {{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}}, true, "1"},
        {"an accessibility bus of its own",
         {{"AT_SPI_BUS_ADDRESS", "unix:path=/run/user/1000/at-spi/bus"}},
         true,
         "1"},
        {"the user's own word", {{"QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", "0"}}, true, "0"},
        {"the user's own word beside Qt's switch",
         {{"QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", "yes"}, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}},
         true,
         "yes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : variables) {
            const auto set = c.set.find(name);
            if (set == c.set.end())
                unsetenv(name);
            else
                setenv(name, set->second.c_str(), 1);
        }
        EXPECT_EQ(ExposePagesToAssistiveTechnology(), c.shown);
        const char* after = std::getenv("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY");
        EXPECT_EQ(after ? std::optional<std::string>(after) : std::nullopt, c.after);
    }
    for (const auto& [name, value] : saved) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    if (hadBus)
        qputenv("DBUS_SESSION_BUS_ADDRESS", savedBus);
    else
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST(Startup, QtsFileKindsAreChinese)
{
    test::GuiApp();
    InstallChineseFileDialogs();
    test::TempDir dir;
    std::filesystem::create_directory(dir.file("单据"));
    std::filesystem::create_symlink(dir.file("gone"), dir.file("link"));
    const struct
    {
        std::string path;
        const char* kind;
    } cases[] = {{dir.file("单据"), "文件夹"}, {dir.file("link"), "快捷方式"}, {"/", "驱动器"}};
    const QAbstractFileIconProvider plain;
    const QFileIconProvider widgets;
    for (const auto& c : cases) {
        const QFileInfo info(QString::fromStdString(c.path));
        EXPECT_EQ(plain.type(info).toStdString(), c.kind) << c.path;
        EXPECT_EQ(widgets.type(info).toStdString(), c.kind) << c.path;
    }
}

} // namespace
} // namespace pellor
