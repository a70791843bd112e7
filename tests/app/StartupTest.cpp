#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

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

} // namespace
} // namespace pellor
