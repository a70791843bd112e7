/*
 * Tests the program's start, from the preparation of the session up to the first windows and the
 * start-failure box. Most tests call PrepareStartup on a temporary program folder, which fills
 * CurrentSession and picks the data folder (the program folder itself, or a folder under HOME when
 * the folder carries the per-user-data marker). Tests that need the windows first schedule their
 * clicks through Repeat and then enter RunStartup, whose event loop runs those steps; Repeat must
 * come first because RunStartup only returns once its loop ends. Tests that change environment
 * variables save them and put them back, because every test shares one process. The last tests run
 * the built client in a process of its own, as another user, on a virtual X display.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
#include "tests/support/JournalNamespace.h"
#include "tests/support/RunCommand.h"
#include "tests/support/WithoutRootFileAccess.h"
#include "tests/reliability/SmallDisk.h"
#include "browser/MessageBox.h"

namespace pellor {
namespace {

// Reads the whole file in binary. A file that cannot be opened yields an empty string, because the
// stream fails and the iterator range is empty.
std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The first visible login window among the top-level widgets, or nullptr. A login window that
// exists but is not yet shown does not count, so callers wait until the clerk could actually use
// it.
TfrmLogin* LoginWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* login = qobject_cast<TfrmLogin*>(w); login && login->isVisible())
            return login;
    return nullptr;
}

// True once any top-level main window is visible.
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
    // The timer has no parent and lives until the step succeeds. It fires only while an event loop
    // runs, so a test sets it up before RunStartup, and RunStartup's loop then drives it every 20
    // ms.
    auto* timer = new QTimer;
    timer->setInterval(20);
    // `step` is copied into the slot, so the caller's std::function may go out of scope.
    // deleteLater frees the timer on a later turn of the loop, not inside its own timeout.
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
    // Returning false keeps polling until the login window is visible. The fixed user and password
    // are the ones the platform simulator serves.
    Repeat([] {
        TfrmLogin* login = LoginWindow();
        if (!login)
            return false;
        login->logIn(QStringLiteral("md001"), QStringLiteral("md123456"));
        return true;
    });
}

// The session must be filled by PrepareStartup alone, before any window exists. The database path
// is the application folder plus "qzvdb.db", because folder paths end in a slash.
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

    // Without config.dll, a second PrepareStartup leaves AppName empty. This shows that the
    // session is filled afresh and does not keep the name of the earlier run.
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
    // HOME is restored right after PrepareStartup because later tests in this process read it.
    // XDG_DATA_HOME is only put back when it had a value.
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

// Each case gives QT_QPA_PLATFORM, WAYLAND_DISPLAY, XDG_SESSION_TYPE and DISPLAY, then the
// expected platform. For example, a Wayland socket with DISPLAY ":1" and no session type gives
// "xcb". An explicitly named platform, and a Wayland session with no X display, both give an empty
// choice.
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

// The login window's close button must end RunStartup with 0 and no main window. The login window
// must also be modal, and the application's display name must be set by the time the loop ends.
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

// The simulator serves five sales, and writeConfig points the folder's configuration at it.
// Exiting the loop with 7 checks that RunStartup returns the event loop's own code. The store name
// is checked to come from the simulator's reply.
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
    // The database file is replaced by plain text, and files named like the temporaries of
    // interrupted writes are left beside config.dll.
    test::AppFolder folder;
    PlatformSimProcess sim({"--sales", "5"});
    sim.writeConfig(folder.path());
    const std::string damaged = "this was a sales database until the disk gave way, and it is no more";
    std::ofstream(folder.file("qzvdb.db"), std::ios::binary) << damaged;
    // These leftovers carry the names of the program's own files plus a suffix. notes.txt.a1B2c3
    // has the same pattern but is not a program file, so it must survive. config.dll itself must
    // keep its bytes.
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
    // 1500 ticks of 20 ms bound the wait at about 30 seconds. The step ends earlier once the main
    // window has shown and a message has been recorded.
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
    // The damaged database is expected to be moved aside under the prefix qzvdb.db.damaged-. The
    // clerk's message must name the moved file, and the file must keep the original bytes.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        if (entry.path().filename().string().rfind("qzvdb.db.damaged-", 0) == 0)
            aside = entry.path().string();
    ASSERT_FALSE(aside.empty());
    EXPECT_NE(told.find(std::filesystem::path(aside).filename().string()), std::string::npos) << told;
    EXPECT_EQ(FileBytes(aside), damaged);
    // Waits for the data jobs that the synchronisation started, before the test folders are
    // removed at the end of the scope.
    WaitForDataJobs(10000);
}

// Standard error sent to a file for as long as it lives.
class StandardErrorCapture
{
public:
    // stdio's buffer is flushed first, so that text written earlier does not land in the file. The
    // original descriptor 2 is kept in m_saved, then 2 is pointed at the freshly truncated file.
    // The extra descriptor is closed because dup2 already holds the file on 2.
    explicit StandardErrorCapture(const std::string& path) : m_path(path)
    {
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    // Flushes again so that buffered text reaches the file before descriptor 2 is restored. The
    // saved copy is then closed.
    ~StandardErrorCapture()
    {
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
    }
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

    // May be read while the capture is still active, and it sees whatever has reached the file so
    // far.
    std::string text() const { return FileBytes(m_path); }

private:
    std::string m_path;
    int m_saved = -1;
};

// Qt's warnings and the pages' console lines, which the web engine passes to Qt's messages, reach
// standard error with every secret of the log masked, also in the form QUrl displays an address.
TEST(Startup, QtMessagesReachStandardErrorWithTheSecretsMasked)
{
    // The secret is registered before the Qt message handler is installed, and every line must
    // show it only as ***.
    test::GuiApp();
    test::TempDir dir;
    const std::string password = "Store 2026#x";
    RegisterLogSecret(password);
    InstallQtMessageLog();
    // The password is percent-encoded into the query. The assertion then checks that
    // toDisplayString keeps the encoded '#', so the test also covers the encoded form of the
    // secret.
    const QUrl address(QStringLiteral("http://h/service/login?user=md&pass=") +
                       QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(password))));
    ASSERT_NE(address.toDisplayString().toStdString().find("Store 2026%23x"), std::string::npos)
        << address.toDisplayString().toStdString();
    std::string captured;
    {
        StandardErrorCapture capture(dir.file("stderr"));
        // Covers the printf form of qWarning, while the next line covers the streaming form, which
        // quotes strings and so should yield typed: "***".
        qWarning("cannot open %s", qPrintable(address.toDisplayString()));
        qWarning() << "typed:" << QString::fromStdString(password);
        QWebEnginePage page;
        // The script joins the password from two literals, so the page's source never holds it.
        // Only the console line that the engine hands to Qt contains it whole.
        page.setHtml(QStringLiteral("<script>console.warn('console-check pass=' + %1)</script>")
                         .arg(QStringLiteral("'Store 20' + '26#x'")));
        // Polls the capture file until the page's console line has arrived, because the page
        // reports asynchronously.
        EXPECT_TRUE(test::WaitFor([&] { return capture.text().find("console-check") != std::string::npos; }));
        captured = capture.text();
    }
    EXPECT_NE(captured.find("cannot open http://h/service/login?user=md&pass=***"), std::string::npos)
        << captured;
    EXPECT_NE(captured.find("typed: \"***\""), std::string::npos) << captured;
    EXPECT_NE(captured.find("console-check pass=***"), std::string::npos) << captured;
    // None of the three spellings may appear: the plain password, the display form with %23, and
    // PercentEncode's form.
    for (const std::string& form : {password, std::string("Store 2026%23x"), PercentEncode(password)})
        EXPECT_EQ(captured.find(form), std::string::npos) << form << " in " << captured;
}

// Qt's file dialog as the clerk sees it, in a process of its own: Qt reads the desktop's locale
// before main() runs, so only a fresh process started under that locale shows what it does.
void ShowFileDialogAndExit()
{
    // Runs in the death test's child process, and it ends with std::_Exit so that no destructors
    // or exit handlers of the test runner run there. The exit code is 0 when everything matches, 1
    // with the mismatches written to stderr, and 2 when the folder never got listed.
    test::TempDir folder;
    std::filesystem::create_directory(folder.file("单据"));
    WriteFileAtomically(folder.file("sales.xml"), std::string(74'300, 'x'));
    test::GuiApp();
    InstallChineseFileDialogs();
    // The TempDir path ends in a slash, and chopped(1) removes it so the path matches the keys of
    // the file system model's indexes.
    const QString path = QString::fromStdString(folder.path()).chopped(1);
    QFileDialog dialog(nullptr, QStringLiteral("打开"), path);
    // Forces Qt's own widget dialog instead of a desktop dialog, since that is the dialog the
    // Chinese texts are installed for.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.show();
    auto* files = dialog.findChild<QFileSystemModel*>();
    auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    const bool listed =
        files && tree && test::WaitFor([&] {
            // The folder counts as listed once it has at least the two entries made above and the
            // subfolder has a valid index.
            return files->rowCount(files->index(path)) >= 2 && files->index(path + "/单据").isValid();
        });
    if (!listed) {
        std::fputs("the dialog did not list the folder\n", stderr);
        std::_Exit(2);
    }
    // What the view shows, through whatever model it is given.
    const auto shown = [&](const QString& file, int column) {
        // The view may sit behind a proxy model, so the index is mapped through it before reading
        // the text that is shown. Columns 1, 2 and 3 are taken here as size, kind and date.
        QModelIndex index = files->index(path + "/" + file, column);
        if (auto* proxy = qobject_cast<QAbstractProxyModel*>(tree->model()))
            index = proxy->mapFromSource(index);
        return tree->model()->data(index).toString();
    };
    const QLocale china(QLocale::Chinese, QLocale::China);
    const QString expectedDate =
        china.toString(QFileInfo(path + "/sales.xml").lastModified(), QLocale::ShortFormat);
    // The expected size of the 74,300-byte file is formatted by the Chinese locale, whatever the
    // desktop's locale is.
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
    // Each column must be at least 8 pixels wider than its expected text. Otherwise the header
    // would cut the text short.
    for (const auto& [column, text] : {std::pair{1, expectedSize}, std::pair{3, expectedDate}})
        if (tree->header()->sectionSize(column) < metrics.horizontalAdvance(text) + 8)
            wrong += "column " + std::to_string(column) + " is too narrow for " + text.toStdString() + "\n";
    std::fputs(wrong.c_str(), stderr);
    std::_Exit(wrong.empty() ? 0 : 1);
}

TEST(Startup, QtsOwnFileDialogIsChineseWhateverTheDesktopsLocale)
{
    // The threadsafe style re-executes the test binary for each death test. The child therefore
    // starts fresh under the variables set below, and Qt reads the locale anew.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* const variables[] = {"LC_ALL", "LC_TIME", "LC_NUMERIC", "LC_MESSAGES", "LANG", "LANGUAGE"};
    std::map<std::string, std::optional<std::string>> saved;
    // Records which variables were set and their values, so that variables that were unset can be
    // removed again afterwards.
    for (const char* name : variables)
        saved[name] = std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt;
    const std::vector<std::map<std::string, std::string>> desktops = {
        {{"LANG", "en_US.UTF-8"}},
        {{"LANG", "C"}},
        {{"LC_ALL", "en_US.UTF-8"}, {"LANGUAGE", "en_US:en"}},
        {{"LANG", "zh_CN.UTF-8"}, {"LC_TIME", "en_GB.UTF-8"}, {"LC_NUMERIC", "de_DE.UTF-8"}},
    };
    // Each desktop sets only its listed variables and unsets the rest. The last desktop is Chinese
    // in general but has foreign time and number formats, and the dialog must still be wholly
    // Chinese.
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
    // Puts back the earlier value of each variable, or removes it if it had none.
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
    // Points the session bus at a path that does not exist, so the answer depends on the
    // environment variables alone.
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
        // Each case starts from a clean set of variables, because any name the case does not list
        // was unset just above.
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
    // The bus address is restored only if it was set. Otherwise it is removed again.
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
    // The link's target never exists, so the kind must come from the link itself and not from what
    // it points to.
    std::filesystem::create_symlink(dir.file("gone"), dir.file("link"));
    const struct
    {
        std::string path;
        const char* kind;
    } cases[] = {{dir.file("单据"), "文件夹"}, {dir.file("link"), "快捷方式"}, {"/", "驱动器"}};
    // Both the widget-free provider and the widgets' provider must report the same kinds, so both
    // are checked.
    const QAbstractFileIconProvider plain;
    const QFileIconProvider widgets;
    for (const auto& c : cases) {
        const QFileInfo info(QString::fromStdString(c.path));
        EXPECT_EQ(plain.type(info).toStdString(), c.kind) << c.path;
        EXPECT_EQ(widgets.type(info).toStdString(), c.kind) << c.path;
    }
}

// An installation laid out as the package lays it out (the program folder marked for data per
// user), with the platform's settings in its config.dll, and a home folder of the clerk's.
class PackagedStart : public ::testing::Test
{
protected:
    // Every packaged start here uses the marked program folder, and the platform file has CRLF
    // line ends.
    void SetUp() override
    {
        test::GuiApp();
        m_savedHome = qgetenv("HOME");
        m_savedXdg = qgetenv("XDG_DATA_HOME");
        WriteFileAtomically(m_program.file("per-user-data"), "");
        ConfigFile::create(platform(), "[system]\r\nAppName=平台设置\r\n");
    }
    // HOME is always restored, and XDG_DATA_HOME only if it had a value. The log is reopened with
    // empty arguments before the test's folders are removed.
    void TearDown() override
    {
        qputenv("HOME", m_savedHome);
        if (!m_savedXdg.isEmpty())
            qputenv("XDG_DATA_HOME", m_savedXdg);
        OpenLog({}, {});
    }

    std::string platform() const { return m_program.file("config.dll"); }
    // The platform's file as IT installed it, for root alone (install -m 600). In this process,
    // which runs as root, another account owns it (root reads any file of its own); a client started
    // as nobody meets it as root's (`owner` 0).
    void refusePlatformFile(uid_t owner = 65534)
    {
        // Running as root, ownership goes to `owner` with mode 0600. Any other account cannot make
        // a file foreign to itself, so mode 0000 makes it unreadable instead.
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(platform().c_str(), owner, owner), 0);
        }
        ::chmod(platform().c_str(), ::geteuid() == 0 ? 0600 : 0000);
    }
    // PrepareStartup as the clerk runs it, with `home` as the home folder.
    std::string prepare(const std::string& home)
    {
        qputenv("HOME", QByteArray::fromStdString(home));
        qunsetenv("XDG_DATA_HOME");
        // WithoutRootFileAccess lasts only for this call, so the checks on the files' permissions
        // count as they would for the clerk. Returns the notice that PrepareStartup hands back.
        test::WithoutRootFileAccess asClerk;
        return PrepareStartup(m_program.path());
    }
    // What the clerk reads of a start that cannot go on.
    std::string failure(const std::string& home)
    {
        // Turns the exception into the text the clerk would read. When nothing is thrown, the
        // fixed sentence makes a failed EXPECT_EQ show that the start went on.
        try {
            prepare(home);
        } catch (const std::exception& error) {
            return StartFailureText(error);
        }
        return "the start went on";
    }

    test::TempDir m_program;
    test::TempDir m_home;
    QByteArray m_savedHome, m_savedXdg;
};

TEST_F(PackagedStart, APlatformFileTheClerkCannotReadStopsAFirstStartAndNamesIt)
{
    refusePlatformFile();
    const std::string data = m_home.path() + ".local/share/pellor/";
    // On a first start there is no account copy to fall back on, so the start stops and names the
    // platform file in the clerk's text.
    EXPECT_EQ(failure(m_home.path()), "Pellor 无法启动：无法读取配置文件 " + platform() +
                                          "（没有读取权限）。请告知 IT 人员：本机的用户需要能读取配置文件 " +
                                          platform() + "。");
    // The log lives in the per-user data folder and records the failure in English with the
    // system's error text. No account copy of config.dll may be created.
    const std::string log = FileBytes(data + "pellor.log");
    EXPECT_NE(log.find("ERROR the start failed: cannot read " + platform() + ": Permission denied"),
              std::string::npos)
        << log;
    EXPECT_FALSE(std::filesystem::exists(data + "config.dll"));
}

// The account's own config.dll holds the platform's settings as they last came in: the start goes
// on with it, and the clerk, before the login window, and the log are told why.
TEST_F(PackagedStart, WithTheAccountsOwnCopyTheStartGoesOnAndSaysSo)
{
    // The first start, with a readable platform file, seeds the account's copy with AppName
    // "平台设置".
    prepare(m_home.path());
    const std::string data = m_home.path() + ".local/share/pellor/";
    ASSERT_EQ(CurrentSession().AppName, "平台设置");
    // The platform file then changes and becomes unreadable. The second start must run on the
    // account's copy and therefore keep the old AppName.
    ConfigFile::create(platform(), "[system]\r\nAppName=新的平台设置\r\n");
    refusePlatformFile();

    const std::string notice = prepare(m_home.path());
    EXPECT_EQ(
        notice,
        "无法读取配置文件 " + platform() + "（没有读取权限），本次使用本账户保存的配置文件 " + data +
            "config.dll，平台最近下发的设置可能尚未生效。请告知 IT 人员：本机的用户需要能读取配置文件 " +
            platform() + "。");
    EXPECT_EQ(CurrentSession().AppDir, data);
    EXPECT_EQ(CurrentSession().AppName, "平台设置");
    const std::string log = FileBytes(data + "pellor.log");
    EXPECT_NE(log.find("ERROR cannot read " + platform() + ": Permission denied; the account's own " + data +
                       "config.dll is used instead"),
              std::string::npos)
        << log;

    test::MessageRecorder messages;
    bool loginBeforeNotice = false;
    // Records whether the notice had already come before the login window showed. The expectation
    // further down requires that it had.
    Repeat([&] {
        TfrmLogin* login = LoginWindow();
        if (!login)
            return false;
        loginBeforeNotice = messages.messages.empty();
        login->qzv_tcClick();
        return true;
    });
    // The notice is passed to RunStartup, which must show it exactly once and word for word.
    EXPECT_EQ(RunStartup(test::GuiApp(), notice), 0);
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].toStdString(), notice);
    EXPECT_FALSE(loginBeforeNotice);
}

// A first start on a home with no room left for the account's config.dll; the log cannot take a
// line either, so the system journal has the error.
TEST_F(PackagedStart, AFullHomeStopsAFirstStartNamingTheFileTheDiskCouldNotTake)
{
    // A filesystem of its own lets the test fill the disk. The test is skipped where such a
    // filesystem cannot be made.
    reliability::SmallDisk disk(4);
    if (!disk.skipReason().empty())
        GTEST_SKIP() << "disk-full case skipped: " << disk.skipReason();
    test::JournalNamespace journal;
    // The platform's module menus: more than the full disk leaves.
    std::string config = "[system]\r\nAppName=平台设置\r\n[menu]\r\n";
    // 400 module lines make the configuration larger than the room the full disk leaves, so
    // seeding the account copy must fail.
    for (int i = 0; i < 400; ++i)
        config +=
            "module" + std::to_string(i) + "=http://platform.example/module/" + std::to_string(i) + "\r\n";
    ConfigFile::create(platform(), config);
    const std::string home = disk.path() + "home/";
    std::filesystem::create_directory(home);
    const std::string data = home + ".local/share/pellor/";

    disk.fill(0);
    const std::string told = failure(home);
    // The disk is released before the checks, so the log and journal can be read.
    disk.release();
    EXPECT_EQ(told, "Pellor 无法启动：磁盘空间不足：" + data +
                        "config.dll.seed。请告知 IT 人员：数据文件夹 " + data +
                        " 所在的磁盘已满，需要清理出空间。");
    // The half-written seed file must be removed after the failure. The journal must hold exactly
    // one entry, but only where a journal namespace is available.
    EXPECT_FALSE(std::filesystem::exists(data + "config.dll.seed"));
    if (journal.available()) {
        const std::vector<std::string> entries = journal.entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_NE(entries[0].find("the start failed: cannot prepare the data folder " + data),
                  std::string::npos)
            << entries[0];
    }
}

// An X server of the test's own: Xvfb on the first free display, which it names itself.
class VirtualDisplay
{
public:
    VirtualDisplay()
    {
        // If the pipe cannot be made, no server starts, m_pid stays -1 and the name stays empty.
        int pipeEnds[2];
        if (::pipe(pipeEnds) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(pipeEnds[0]);
            // With -displayfd, Xvfb picks the first free display and writes its number to this
            // descriptor. If exec fails, the child ends with 127 and the parent's read finds
            // nothing.
            const std::string fd = std::to_string(pipeEnds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten",
                     "tcp", "-ac", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipeEnds[1]);
        char buffer[32] = {};
        // Reads at most 31 bytes, leaving the buffer terminated. A trailing newline is dropped, so
        // "7\n" becomes ":7".
        const ssize_t n = ::read(pipeEnds[0], buffer, sizeof buffer - 1);
        ::close(pipeEnds[0]);
        if (n > 0)
            m_name = ":" + std::string(buffer, static_cast<std::size_t>(n - (buffer[n - 1] == '\n')));
    }
    ~VirtualDisplay()
    {
        // Stops the server and reaps it, only when the fork succeeded.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // ":N", empty when the server did not start.
    const std::string& name() const { return m_name; }

private:
    pid_t m_pid = -1;
    std::string m_name;
};

// The client copied into a program folder (it finds its folder through /proc/self/exe) and started
// as the clerk: under root as the user nobody, through setpriv.
class ClientProcess
{
public:
    ClientProcess(const std::string& program, const std::string& home, const std::string& display,
                  const std::string& errors)
    {
        std::vector<std::string> args;
        // Running as root, setpriv starts the client as the user and group 65534 with no
        // supplementary groups. A non-root test runs the client as itself.
        if (::geteuid() == 0)
            args = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        // env removes XDG_DATA_HOME and QT_QPA_PLATFORM, so the client picks its data folder from
        // HOME and its platform for itself. It also sets HOME and DISPLAY for the client.
        for (const std::string& arg :
             {std::string("env"), std::string("-u"), std::string("XDG_DATA_HOME"), std::string("-u"),
              std::string("QT_QPA_PLATFORM"), "HOME=" + home, "DISPLAY=" + display, program})
            args.push_back(arg);
        m_pid = ::fork();
        if (m_pid == 0) {
            // The client's stdout and stderr both go to the `errors` file.
            const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
            std::vector<char*> argv;
            for (std::string& arg : args)
                argv.push_back(arg.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~ClientProcess()
    {
        // Kills only a process that has not been reaped yet. A process whose exit code is known
        // has already been waited for.
        if (m_pid > 0 && !m_exitCode) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    pid_t pid() const { return m_pid; }
    // The exit code once the process has ended within `seconds`.
    std::optional<int> exitCode(int seconds)
    {
        // Polls with WNOHANG up to seconds × 10 times, 100 ms apart. A process ended by a signal
        // counts as -1. Once an exit code is known it is kept, and later calls return it without
        // polling.
        for (int i = 0; i < seconds * 10 && !m_exitCode; ++i) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
                m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            else
                ::usleep(100'000);
        }
        return m_exitCode;
    }

private:
    pid_t m_pid = -1;
    std::optional<int> m_exitCode;
};

// The visible windows of process `pid` on `display` whose title holds `title`, once there is one.
std::string WindowOf(const std::string& display, pid_t pid, const std::string& title)
{
    // Tries up to 300 times, 100 ms apart, which is about 30 seconds. xdotool prints one window id
    // per line, and the first one is returned.
    for (int i = 0; i < 300; ++i) {
        const auto found =
            test::RunCommand("env", {"DISPLAY=" + display, "xdotool", "search", "--all", "--onlyvisible",
                                     "--pid", std::to_string(pid), "--name", title});
        if (found.exitCode == 0 && !found.output.empty())
            return found.output.substr(0, found.output.find('\n'));
        ::usleep(100'000);
    }
    return {};
}

// The client itself, started as the clerk starts it: what stops the start shows in a box of its
// own ("温馨提示") with the sentence standard error and the log carry, and the box's OK ends the
// client with 1; where the account's own config.dll serves, the box comes and the client goes on.
TEST_F(PackagedStart, TheClientShowsWhyItCannotStartInABox)
{
    const VirtualDisplay display;
    if (display.name().empty())
        GTEST_SKIP() << "Xvfb did not start";
    const std::string client = m_program.file("pellor");
    // The built client and a link to the artwork are placed in the marked program folder. The
    // client locates its folder through its own executable.
    std::filesystem::copy_file(PELLOR_CLIENT, client);
    std::filesystem::create_directory_symlink(PELLOR_IMAGES_DIR, m_program.file("images"));
    ::chmod(m_program.path().c_str(), 0755);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(m_home.path().c_str(), 65534, 65534), 0);
    }
    // Owner 0 with mode 0600 makes the platform file root's, which the client, started as nobody,
    // cannot read.
    refusePlatformFile(0);
    const std::string data = m_home.path() + ".local/share/pellor/";
    const std::string expected =
        "pellor: Pellor 无法启动：无法读取配置文件 " + platform() + "（没有读取权限）";
    {
        ClientProcess run(client, m_home.path(), display.name(), m_home.file("stderr"));
        const std::string box = WindowOf(display.name(), run.pid(), MessageCaption);
        EXPECT_FALSE(box.empty()) << "no box came up";
        EXPECT_FALSE(run.exitCode(0)) << "the client ended with the box up";
        EXPECT_NE(FileBytes(m_home.file("stderr")).find(expected), std::string::npos)
            << FileBytes(m_home.file("stderr"));
        EXPECT_NE(FileBytes(data + "pellor.log").find("ERROR the start failed: cannot read " + platform()),
                  std::string::npos);
        if (!box.empty())
            test::RunCommand("env", {"DISPLAY=" + display.name(), "xdotool", "windowfocus", "--sync", box,
                                     "key", "Return"});
        EXPECT_EQ(run.exitCode(20), std::optional<int>(1));
    }

    // The account's own copy, as an earlier start with a readable file left it.
    ::chmod(platform().c_str(), 0644);
    // The account's copy is written as an earlier start would have left it, and handed to the user
    // 65534 when running as root.
    ConfigFile::create(data + "config.dll", "[system]\r\nAppName=本账户的设置\r\n");
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown((data + "config.dll").c_str(), 65534, 65534), 0);
    }
    refusePlatformFile(0);
    // This time the box must come up while the client goes on. The destructor then terminates the
    // client.
    ClientProcess run(client, m_home.path(), display.name(), m_home.file("stderr"));
    EXPECT_FALSE(WindowOf(display.name(), run.pid(), MessageCaption).empty()) << "no box came up";
    EXPECT_NE(FileBytes(data + "pellor.log").find("the account's own " + data + "config.dll is used instead"),
              std::string::npos);
}

} // namespace
} // namespace pellor
