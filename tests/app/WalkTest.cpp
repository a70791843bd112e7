// A store clerk's day through every window of the program, started by the real program entry
// against a running platform-sim: the login, the welcome page, a module with one of its pages, a
// pop-up of the page area, the help window through F1, the lock, the synchronisation that the first
// start runs, the statistics window with its paging and a report, the data file out and back in,
// and the end through the advertisement of the exit window. Each step checks what the user sees:
// window titles, labels, pages, grid rows, the boxes shown and the files written.
//
// The modal windows (login, lock, statistics, progress) run their own loops; the steps inside them
// are started by a watcher that waits for the window to come up. A step that fails closes what it
// opened, so a fault ends the walk with its message instead of leaving a window waiting for input.

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>

#include "core/config/ConfigFile.h"
#include "data/DataWorker.h"
#include "data/db/SalesDatabase.h"
#include "platform-sim/PlatformSimProcess.h"
#include "dataui/DataMenuCommands.h"
#include "widgets/AccountWindow.h"
#include "login/LoginWindow.h"
#include "browser/ProfileCookies.h"
#include "shell/BannerWorker.h"
#include "shell/LockWindow.h"
#include "shell/MainWindow.h"
#include "stats/StatGridModel.h"
#include "stats/StatWindow.h"
#include "app/Startup.h"
#include "tests/support/GuiTest.h"
#include "tests/support/RunCommand.h"

// Failure messages name the texts the user would have seen.
static void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace pellor {
namespace {

// The first demo account of the platform, a store user (user type 2) on a store terminal, here with
// a store name that CP936 cannot hold whole: config.dll remembers it with a "?".
const QString User = QStringLiteral("md001");
const QString Password = QStringLiteral("md123456");
const QString Store = QStringLiteral("合肥市长江中路家电卖场®");
const QString RememberedStore = QStringLiteral("合肥市长江中路家电卖场?");
const QString AppName = QStringLiteral("Pellor门店终端");
const char* const TerminalId = "T-WALK-0001";
constexpr int SalesPerStore = 250;

// Synchronisation and the first start of WebEngine can be slow on a loaded machine.
constexpr int LongGuardMs = 120000;
// The whole walk; only a walk that hangs reaches it.
constexpr int WalkGuardMs = 10 * 60 * 1000;
// RunStartup's result when the walk ended without the exit window ending the program.
constexpr int WalkBroken = 99;

// Waits on the event loop; the guard only ends a wait that would never be met.
bool WaitFor(const std::function<bool()>& condition)
{
    return test::WaitFor(condition, LongGuardMs);
}

std::vector<TfrmAccount*> AccountWindows()
{
    std::vector<TfrmAccount*> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* account = qobject_cast<TfrmAccount*>(w); account && account->isVisible())
            windows.push_back(account);
    return windows;
}

template <typename Window> Window* VisibleWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<Window*>(w); window && window->isVisible())
            return window;
    return nullptr;
}

// The browser shows a finished page of that title (the banner is gone from over it).
bool Shows(const WebBrowser* browser, const QString& title)
{
    return browser->isVisible() && browser->hasDocument() && browser->Document().title == title;
}

bool ShowsText(const WebBrowser* browser, const QString& text)
{
    return browser->isVisible() && browser->hasDocument() && browser->Document().bodyText.contains(text);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t Occurrences(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

std::vector<std::string> Lines(const std::string& text, const std::string& containing)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(containing) != std::string::npos)
            lines.push_back(line);
    return lines;
}

long long CountRows(const std::string& database, const char* where = "1=1")
{
    Database db(database);
    Statement query = db.prepare(std::string("select count(*) from tInfo where ") + where);
    query.step();
    return query.integer(0);
}

void Click(QWidget* widget, QPoint at = {})
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, at.isNull() ? widget->rect().center() : at);
}

class Walk : public ::testing::Test
{
protected:
    void SetUp() override
    {
        {
            std::ofstream id(m_folder.file("terminal.id"));
            id << TerminalId << "\n";
        }
        m_sim.writeConfig(m_folder.path());
        std::filesystem::create_directories(m_folder.file("reports"));
        SetReportFolder(QString::fromStdString(m_folder.file("reports")));
        SetReportOpener([this](const QString& path) {
            m_openedReports.push_back(path);
            return true;
        });
        g_dataFileDialogHook.set([this](QWidget*, DataFileDialog dialog) {
            m_dialogs.push_back(dialog);
            return QString::fromStdString(m_dataFile);
        });
    }

    void TearDown() override
    {
        EXPECT_TRUE(WaitForDataJobs(LongGuardMs));
        EXPECT_TRUE(WaitForBannerWorkers(LongGuardMs));
        g_dataFileDialogHook.clear();
        SetReportOpener({});
        SetReportFolder({});
        MainCommands() = {};
    }

    // Runs `steps` once a modal window of class Window is up (from its own loop), then `after`
    // whatever the steps made of it. Returns the watcher: stop it once the command that opens the
    // window has returned, so that it never acts on a later window.
    template <typename Window>
    QTimer* whenModal(std::function<void(Window*)> steps, std::function<void(Window*)> after)
    {
        auto& timer = *m_watchers.emplace_back(std::make_unique<QTimer>());
        auto since = std::make_shared<QElapsedTimer>();
        since->start();
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [&timer, since, steps, after] {
            auto* window = qobject_cast<Window*>(QApplication::activeModalWidget());
            if (!window || !window->isVisible()) {
                if (since->elapsed() > LongGuardMs) {
                    timer.stop();
                    ADD_FAILURE() << "no modal " << Window::staticMetaObject.className() << " came up";
                }
                return;
            }
            timer.stop();
            QPointer<Window> guard(window);
            steps(window);
            if (guard)
                after(guard);
        });
        timer.start();
        return &timer;
    }

    // The message boxes shown since the last call, in order.
    std::vector<QString> newMessages()
    {
        std::vector<QString> shown(m_messages.messages.begin() + static_cast<long>(m_seenMessages),
                                   m_messages.messages.end());
        m_seenMessages = m_messages.messages.size();
        return shown;
    }

    std::string requests(const std::string& containing)
    {
        return join(Lines(m_sim.requestLog(), containing));
    }
    static std::string join(const std::vector<std::string>& lines)
    {
        std::string text;
        for (const std::string& line : lines)
            text += line + "\n";
        return text;
    }
    std::string pages() const { return m_sim.baseUrl() + "/pages/"; }
    std::string databasePath() const { return m_folder.file("qzvdb.db"); }

    // ---- the steps -------------------------------------------------------------------------------
    void logIn(TfrmLogin* login);
    void welcomePage(TfrmMain* main);
    void synchronisation(TfrmMain* main);
    void module(TfrmMain* main);
    void popUp(TfrmMain* main);
    void helpThroughF1(TfrmMain* main);
    void lock(TfrmMain* main);
    void lockWindow(TfrmSysLock* lock, TfrmMain* main);
    void statistics(TfrmMain* main);
    void statisticsWindow(TfrmStat* stat);
    void report(TfrmStat* stat);
    void exportAndImport(TfrmMain* main);
    void menuCommand(TfrmMain* main, const char* action);
    void exitThroughTheAdvertisement(TfrmMain* main);
    void walkMainWindow(TfrmMain* main);

    test::AppFolder m_folder;
    // The platform keeps its session in the login's cookie: the lists and the banners need it.
    PlatformSimProcess m_sim{
        {"--sales", std::to_string(SalesPerStore), "--days", "5", "--start-date", "recent",
         "--require-session", "--account",
         User.toStdString() + ":" + Password.toStdString() + ":2:" + Store.toStdString()}};
    test::MessageRecorder m_messages;
    std::size_t m_seenMessages = 0;
    std::vector<std::unique_ptr<QTimer>> m_watchers;
    std::vector<QString> m_openedReports;
    std::vector<DataFileDialog> m_dialogs;
    std::string m_dataFile = m_folder.file("Tavro销售数据.xml");
    // Set by the last step just before the exit window ends the program.
    bool m_walkedToTheEnd = false;
};

void Walk::logIn(TfrmLogin* login)
{
    EXPECT_EQ(login->windowTitle(), QStringLiteral("系统登陆"));
    EXPECT_TRUE(login->isModal());
    auto* userBox = login->findChild<QComboBox*>(QStringLiteral("cbUser"));
    auto* passwordField = login->findChild<QLineEdit*>(QStringLiteral("edPWD"));
    ASSERT_TRUE(userBox && passwordField);
    EXPECT_EQ(login->findChild<QLabel*>(QStringLiteral("lbAppName"))->text(), AppName);
    EXPECT_EQ(userBox->currentText(), QString()) << "nobody has logged in on this terminal yet";

    // A mistyped password: the platform's refusal, and the window stays.
    QTest::keyClicks(userBox->lineEdit(), User);
    QTest::keyClicks(passwordField, QStringLiteral("md12345"));
    EXPECT_EQ(passwordField->displayText(), QStringLiteral("*******"));
    QTest::keyClick(passwordField, Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return m_messages.messages.size() > m_seenMessages && !login->busy(); }));
    EXPECT_EQ(newMessages(), std::vector<QString>{QStringLiteral("用户名或密码错误，请重新输入!")});
    EXPECT_TRUE(login->isVisible());

    // The right one, with the login button.
    passwordField->clear();
    QTest::keyClicks(passwordField, Password);
    Click(login->findChild<TImage*>(QStringLiteral("qzv_dl")));
    ASSERT_TRUE(WaitFor([&] { return !login->isVisible(); }));
    EXPECT_EQ(login->result(), QDialog::Accepted);
    EXPECT_TRUE(newMessages().empty());
    EXPECT_EQ(CurrentSession().UserType, "2");
    EXPECT_EQ(CurrentSession().StoreName, Store.toStdString());
    // Two attempts, both from this terminal.
    const std::vector<std::string> attempts = Lines(m_sim.requestLog(), "/service/login");
    ASSERT_EQ(attempts.size(), 2u);
    for (const std::string& attempt : attempts)
        EXPECT_NE(attempt.find("&username=md001&usbkey=T-WALK-0001&type=2&"), std::string::npos) << attempt;
    // The terminal remembers its user for the next start.
    EXPECT_EQ(ReadConfigString("system", "lastuser"), User.toStdString());
    EXPECT_EQ(ReadConfigString("userlist", User.toStdString()), RememberedStore.toStdString());
}

void Walk::welcomePage(TfrmMain* main)
{
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Tavro"));
    EXPECT_EQ(test::Control<QLabel>(main, "lbAppName")->text(), AppName);
    EXPECT_EQ(test::Control<QLabel>(main, "lbEntp")->text(), QStringLiteral("门店名称: ") + Store);
    EXPECT_EQ(test::Control<GroupBar>(main, "grpSys")->Caption(), QStringLiteral("辅助功能"));
    QStringList system;
    for (const GroupBar::Item& item : test::Control<GroupBar>(main, "grpSys")->items())
        system << item.Caption;
    EXPECT_EQ(system.join(QLatin1Char('|')),
              QStringLiteral("欢迎页面|在线客服|经销商园地|系统锁定|退出系统"));

    // The welcome page of the first module, then once more a second later as the general one.
    ASSERT_TRUE(WaitFor([&] {
        return !test::Control<QTimer>(main, "Timer1")->isActive() &&
               ShowsText(test::Control<WebBrowser>(main, "WebBrowser1"),
                         QStringLiteral("当前模块: 欢迎页面"));
    }));
    EXPECT_EQ(test::Control<WebBrowser>(main, "WebBrowser1")->Document().title,
              QStringLiteral("欢迎使用 家电下乡 以旧换新 门店服务平台"));
    EXPECT_TRUE(test::Control<WebBrowser>(main, "WebBrowser1")
                    ->Document()
                    .bodyText.contains(QStringLiteral("终端类型: 家电卖场")));
    EXPECT_FALSE(test::Control<BannerPlayer>(main, "ShockwaveFlash1")->isVisible());
    EXPECT_EQ(test::Control<GroupBar>(main, "grpProjs")->Caption(), QStringLiteral("我的账户"));
    // The first module's welcome page, then a second later the general one. On a slow start the
    // engine may still be starting the first load when the second replaces it (a new navigation
    // replaces a pending one), so the first request may never leave; the general one always comes.
    const std::regex shape(
        R"(GET /pages/welcome/2\?keySeq=T-WALK-0001&entp_type=2&mod=([01])&rnd=\d\d:\d\d:\d\d)");
    const auto general = [&] {
        const std::vector<std::string> lines = Lines(m_sim.requestLog(), "/pages/welcome/");
        std::smatch last;
        return !lines.empty() && std::regex_match(lines.back(), last, shape) && last[1] == "0";
    };
    ASSERT_TRUE(WaitFor(general)) << join(Lines(m_sim.requestLog(), "/pages/welcome/"));
    ASSERT_TRUE(WaitFor([&] {
        return ShowsText(test::Control<WebBrowser>(main, "WebBrowser1"),
                         QStringLiteral("当前模块: 欢迎页面"));
    }));
    const std::vector<std::string> welcome = Lines(m_sim.requestLog(), "/pages/welcome/");
    ASSERT_LE(welcome.size(), 2u) << join(welcome);
    std::smatch m;
    if (welcome.size() == 2) {
        ASSERT_TRUE(std::regex_match(welcome[0], m, shape)) << welcome[0];
        EXPECT_EQ(m[1], "1");
    }

    // The clock in the footer runs.
    ASSERT_TRUE(WaitFor([&] {
        return test::Control<QLabel>(main, "lbSysTime")->text() !=
               QStringLiteral("当前时间:2010-06-05 18:18:18");
    }));
    EXPECT_TRUE(std::regex_match(test::Control<QLabel>(main, "lbSysTime")->text().toStdString(),
                                 std::regex(R"(当前时间:\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
        << test::Control<QLabel>(main, "lbSysTime")->text().toStdString();

    // The banner worker fetched both banners beside the program and recorded their versions.
    ASSERT_TRUE(WaitForBannerWorkers(LongGuardMs));
    EXPECT_GT(std::filesystem::file_size(m_folder.file("flash1.qzv")), 0u);
    EXPECT_GT(std::filesystem::file_size(m_folder.file("flash2.qzv")), 0u);
    EXPECT_EQ(ReadConfigString("system", "flash1.qzv"), "2009.06.01");
    EXPECT_EQ(ReadConfigString("system", "flash2.qzv"), "2009.06.01");
}

void Walk::synchronisation(TfrmMain* main)
{
    // The first start of a store user copies the store's sales and returns into the local table.
    ASSERT_TRUE(WaitFor([&] { return ReadConfigString("system", "DownLoad") != "2000-01-01 00:00:00"; }));
    ASSERT_TRUE(WaitForDataJobs(LongGuardMs));
    EXPECT_EQ(ReadConfigString("system", "DownLoad"), main->lastSyncTime());
    EXPECT_EQ(requests("/service/sales") + requests("/service/returns"),
              "GET /service/sales?usbkey=T-WALK-0001&jdxxid=&yjhxid=\n"
              "GET /service/returns?usbkey=T-WALK-0001&jdxxdate=&yjhxdate=\n");

    // The lists went with the login's session, and the cookie their answers set came back into the
    // web profile.
    const std::vector<HttpCookie> profile = ProfileCookiesFor({m_sim.baseUrl()});
    auto cookie = [&](const std::string& name) -> std::string {
        for (const HttpCookie& c : profile)
            if (c.name == name)
                return c.value;
        return {};
    };
    ASSERT_FALSE(cookie("JSESSIONID").empty());
    EXPECT_FALSE(cookie("lastService").empty());
    EXPECT_EQ(m_sim.get("/service/sales?usbkey=T-WALK-0001&jdxxid=&yjhxid=").status, 403);

    const std::string list = m_sim
                                 .get("/service/sales?usbkey=T-WALK-0001&jdxxid=&yjhxid=", 60,
                                      "JSESSIONID=" + cookie("JSESSIONID"))
                                 .body;
    ASSERT_EQ(Occurrences(list, "<ownSys>"), static_cast<std::size_t>(SalesPerStore));
    EXPECT_EQ(CountRows(databasePath()), SalesPerStore);
    EXPECT_EQ(CountRows(databasePath(), "单位名称 <> '合肥市长江中路家电卖场®'"), 0);
    EXPECT_TRUE(newMessages().empty()) << "the synchronisation runs unseen";
}

void Walk::module(TfrmMain* main)
{
    // 库存管理 in the header: its menu in the side group and its welcome page.
    m_sim.clearLog();
    Click(main->moduleButton("qzv_kcgl"), QPoint(30, 30));
    EXPECT_EQ(test::Control<GroupBar>(main, "grpProjs")->Caption(), QStringLiteral("库存管理"));
    QStringList captions;
    std::vector<bool> enabled;
    for (const GroupBar::Item& item : test::Control<GroupBar>(main, "grpProjs")->items()) {
        captions << item.Caption;
        enabled.push_back(item.enabled);
    }
    // The items of the first module beyond this one's five stay, without captions; a store terminal
    // can use the items of every terminal and of its own type only.
    EXPECT_EQ(captions.join(QLatin1Char('|')),
              QStringLiteral("入库登记|库存查询|调拨管理|库存盘点|库存报表|||"));
    EXPECT_EQ(std::vector<bool>(enabled.begin(), enabled.begin() + 5),
              (std::vector<bool>{true, true, true, false, false}));
    ASSERT_TRUE(WaitFor([&] {
        return ShowsText(test::Control<WebBrowser>(main, "WebBrowser1"),
                         QStringLiteral("当前模块: 库存管理"));
    }));

    // Its first item opens in the page area, the banner showing until the page is there.
    Click(test::Control<GroupBar>(main, "grpProjs"),
          test::Control<GroupBar>(main, "grpProjs")->itemRect(0).center());
    EXPECT_TRUE(test::Control<BannerPlayer>(main, "ShockwaveFlash1")->isVisible());
    ASSERT_TRUE(WaitFor([&] {
        return Shows(test::Control<WebBrowser>(main, "WebBrowser1"), QStringLiteral("库存管理 - 入库登记"));
    }));
    EXPECT_FALSE(test::Control<BannerPlayer>(main, "ShockwaveFlash1")->isVisible());
    EXPECT_EQ(test::Control<WebBrowser>(main, "WebBrowser1")->geometry(),
              test::Control<BannerPlayer>(main, "ShockwaveFlash1")->geometry());
    const std::vector<std::string> item = Lines(m_sim.requestLog(), "/pages/item/");
    ASSERT_EQ(item.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        item[0], std::regex(R"(GET /pages/item/2/1\?keySeq=T-WALK-0001&Rnd=\d{4}-\d\d-\d\d.*)")))
        << item[0];
}

void Walk::popUp(TfrmMain* main)
{
    // Back to the welcome page (the module's menu stays), then its pop-up example.
    Click(test::Control<GroupBar>(main, "grpSys"),
          test::Control<GroupBar>(main, "grpSys")->itemRect(0).center());
    ASSERT_TRUE(WaitFor([&] {
        return ShowsText(test::Control<WebBrowser>(main, "WebBrowser1"),
                         QStringLiteral("当前模块: 欢迎页面"));
    }));
    EXPECT_EQ(test::Control<GroupBar>(main, "grpProjs")->Caption(), QStringLiteral("库存管理"));
    test::Control<WebBrowser>(main, "WebBrowser1")
        ->page()
        ->runJavaScript(QStringLiteral("document.getElementById('popup').click()"));
    ASSERT_TRUE(WaitFor([&] {
        return Shows(test::Control<WebBrowser>(main, "WebBrowser1"), QStringLiteral("弹出窗口示例"));
    }));

    test::Control<WebBrowser>(main, "WebBrowser1")
        ->page()
        ->runJavaScript(QStringLiteral("document.getElementById('open').click()"));
    ASSERT_TRUE(WaitFor([&] { return AccountWindows().size() == 1; }));
    QPointer<TfrmAccount> popup = AccountWindows()[0];
    EXPECT_EQ(popup->parentWidget(), main);
    EXPECT_EQ(popup->windowTitle(), AppName);
    EXPECT_EQ(test::Control<QLabel>(popup, "lbAppName")->text(), AppName);
    EXPECT_TRUE(popup->windowFlags() & Qt::WindowStaysOnTopHint);
    ASSERT_TRUE(WaitFor(
        [&] { return Shows(test::Control<WebBrowser>(popup, "WebBrowser1"), QStringLiteral("弹出窗口")); }));
    EXPECT_TRUE(test::Control<WebBrowser>(popup, "WebBrowser1")
                    ->Document()
                    .bodyText.contains(QStringLiteral("本页由平台页面用 window.open 打开。")));
    EXPECT_FALSE(test::Control<QLabel>(popup, "Label1")->isVisible());
    // The page that opened it stays.
    EXPECT_TRUE(Shows(test::Control<WebBrowser>(main, "WebBrowser1"), QStringLiteral("弹出窗口示例")));

    // Its close button closes only the pop-up.
    Click(test::Control<TImage>(popup, "qzv_quit"));
    ASSERT_TRUE(WaitFor([&] { return popup.isNull(); }));
    EXPECT_TRUE(main->isVisible());
    EXPECT_TRUE(AccountWindows().empty());
}

void Walk::helpThroughF1(TfrmMain* main)
{
    QTest::keyClick(main, Qt::Key_F1);
    ASSERT_TRUE(WaitFor([&] { return AccountWindows().size() == 1; }));
    QPointer<TfrmAccount> help = AccountWindows()[0];
    // A store terminal gets the general help.
    EXPECT_EQ(help->startAddress().toStdString(), pages() + "help/2");
    EXPECT_EQ(help->parentWidget(), main);
    ASSERT_TRUE(WaitFor(
        [&] { return Shows(test::Control<WebBrowser>(help, "WebBrowser1"), QStringLiteral("使用帮助")); }));
    EXPECT_TRUE(test::Control<WebBrowser>(help, "WebBrowser1")
                    ->Document()
                    .bodyText.contains(QStringLiteral("按 F1 随时打开本帮助。")));
    Click(test::Control<TImage>(help, "qzv_quit"));
    ASSERT_TRUE(WaitFor([&] { return help.isNull(); }));
    EXPECT_TRUE(newMessages().empty());
}

void Walk::lockWindow(TfrmSysLock* lock, TfrmMain* main)
{
    EXPECT_EQ(newMessages(), std::vector<QString>{QStringLiteral("请确认是否锁定系统？")});
    EXPECT_EQ(lock->windowTitle(), QStringLiteral("系统锁定"));
    auto* passwordField = lock->findChild<QLineEdit*>(QStringLiteral("edPWD"));
    auto* unlock = lock->findChild<TImage*>(QStringLiteral("qzv_js"));
    ASSERT_TRUE(passwordField && unlock);
    EXPECT_EQ(lock->findChild<QLabel*>(QStringLiteral("lbAppName"))->text(), AppName);
    EXPECT_EQ(passwordField->text(), QString());
    EXPECT_EQ(passwordField->echoMode(), QLineEdit::Password);
    // The main window stays in view underneath, and its clock goes on.
    EXPECT_TRUE(main->isVisible());
    const QString clock = test::Control<QLabel>(main, "lbSysTime")->text();
    EXPECT_TRUE(WaitFor([&] { return test::Control<QLabel>(main, "lbSysTime")->text() != clock; }));

    // Closing without the password is refused.
    lock->close();
    EXPECT_TRUE(lock->isVisible());

    QTest::keyClicks(passwordField, QStringLiteral("md12345"));
    Click(unlock);
    EXPECT_EQ(newMessages(), std::vector<QString>{QStringLiteral("密钥错误!")});
    EXPECT_TRUE(lock->isVisible());
    EXPECT_EQ(passwordField->text(), QStringLiteral("md12345")) << "what was typed stays";

    passwordField->clear();
    QTest::keyClicks(passwordField, Password);
    Click(unlock);
    EXPECT_TRUE(newMessages().empty());
    EXPECT_TRUE(WaitFor([&] { return !lock->isVisible(); }));
}

void Walk::lock(TfrmMain* main)
{
    bool shown = false;
    QTimer* watch = whenModal<TfrmSysLock>(
        [&](TfrmSysLock* lock) {
            shown = true;
            lockWindow(lock, main);
        },
        [](TfrmSysLock* lock) {
            if (lock->isVisible()) {
                // The steps failed: let the walk go on to report it.
                lock->unlockWith(Password);
                lock->close();
            }
        });
    // 系统锁定 in the side group.
    Click(test::Control<GroupBar>(main, "grpSys"),
          test::Control<GroupBar>(main, "grpSys")->itemRect(3).center());
    watch->stop();
    EXPECT_TRUE(shown);
    EXPECT_TRUE(TfrmSysLock::isUnlocked());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(main->isVisible());
}

void Walk::report(TfrmStat* stat)
{
    // 导出销售统计: the workbook is written into the report folder and handed to the spreadsheet
    // application.
    Click(stat->findChild<QLabel*>(QStringLiteral("lbXSTJ")));
    ASSERT_EQ(m_openedReports.size(), 1u);
    const QString path = m_openedReports[0];
    EXPECT_EQ(path, stat->lastReportPath());
    EXPECT_TRUE(path.startsWith(QString::fromStdString(m_folder.file("reports/"))));
    EXPECT_TRUE(path.contains(QStringLiteral("终端门店销售统计")));
    EXPECT_TRUE(path.endsWith(QStringLiteral(".xlsx")));
    EXPECT_TRUE(newMessages().empty()) << "a report that opens shows no box";
    EXPECT_TRUE(stat->isVisible());

    const auto sheet = test::RunCommand("unzip", {"-p", path.toStdString(), "xl/worksheets/sheet1.xml"});
    ASSERT_EQ(sheet.exitCode, 0) << sheet.output;
    const QDate today = QDate::currentDate();
    const std::string heading =
        "统计时间: " + today.addDays(-7).toString(QStringLiteral("yyyy-MM-dd")).toStdString() + " 至 " +
        today.toString(QStringLiteral("yyyy-MM-dd")).toStdString() + "     销售类型: 销售合计";
    for (const std::string& text : {std::string("终端门店销售统计"), heading})
        EXPECT_NE(sheet.output.find(">" + text + "<"), std::string::npos) << text;
    // The grand total counts the sales that were not returned; its count is the next cell, a number
    // the spreadsheet can add up.
    const std::size_t total = sheet.output.find(">总 计<");
    ASSERT_NE(total, std::string::npos);
    const std::size_t countStart = sheet.output.find("<v>", total) + 3;
    const std::string count =
        sheet.output.substr(countStart, sheet.output.find("</v>", countStart) - countStart);
    EXPECT_EQ(count, std::to_string(CountRows(databasePath(), "退货时间 is null")));
}

void Walk::statisticsWindow(TfrmStat* stat)
{
    const auto* model = stat->findChild<StatGridModel*>(QStringLiteral("GridModel"));
    auto* programme = stat->findChild<QComboBox*>(QStringLiteral("edtLB"));
    const auto* count = stat->findChild<StatusPane*>(QStringLiteral("RzStatus_count"));
    const auto* pageCount = stat->findChild<StatusPane*>(QStringLiteral("RzStatus_pagecount"));
    ASSERT_TRUE(model && programme && count && pageCount);
    const auto pane = [&](const char* name) {
        return stat->findChild<StatusPane*>(QString::fromLatin1(name));
    };

    EXPECT_EQ(stat->windowTitle(), AppName);
    EXPECT_EQ(stat->findChild<QLabel*>(QStringLiteral("lbAppName"))->text(), AppName);
    const QDate today = QDate::currentDate();
    EXPECT_EQ(stat->findChild<QDateEdit*>(QStringLiteral("dtBDate"))->date(), today.addDays(-7));
    EXPECT_EQ(stat->findChild<QDateEdit*>(QStringLiteral("dtEDate"))->date(), today);
    EXPECT_EQ(programme->currentText(), QStringLiteral("销售合计"));

    // Page 1 of the week's sales, a hundred rows, newest first.
    const auto cell = [&](int row, int column) { return model->cell(row, column); };
    EXPECT_EQ(count->text(), QStringLiteral("总记录数：%1").arg(SalesPerStore));
    EXPECT_EQ(pageCount->text(), QStringLiteral("[第1页/共3页]"));
    ASSERT_EQ(model->rowCount(), 100);
    EXPECT_EQ(cell(1, 0), QStringLiteral("1"));
    EXPECT_EQ(cell(100, 0), QStringLiteral("100"));
    for (int row = 2; row <= 100; ++row)
        ASSERT_GE(cell(row - 1, 1), cell(row, 1)) << "row " << row;

    struct Step
    {
        StatusPane* pane;
        const char* pages;
        int rows;
        int first;
    } steps[] = {{pane("RzStatus_Next"), "[第2页/共3页]", 100, 101},
                 {pane("RzStatus_Last"), "[第3页/共3页]", 50, 201},
                 {pane("RzStatus_Previous"), "[第2页/共3页]", 100, 101},
                 {pane("RzStatus_FirstPage"), "[第1页/共3页]", 100, 1}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.pages);
        Click(step.pane);
        EXPECT_EQ(pageCount->text(), QString::fromUtf8(step.pages));
        ASSERT_EQ(model->rowCount(), step.rows);
        EXPECT_EQ(cell(1, 0), QString::number(step.first));
        EXPECT_EQ(cell(step.rows, 0), QString::number(step.first + step.rows - 1));
    }

    // One programme only: back on page 1 with its count.
    programme->setCurrentIndex(1);
    const long long jdxx = CountRows(databasePath(), "销售类型 = '家电下乡'");
    ASSERT_GT(jdxx, 0);
    EXPECT_EQ(count->text(), QStringLiteral("总记录数：%1").arg(jdxx));
    for (int row = 1; row <= model->rowCount(); ++row)
        ASSERT_EQ(cell(row, 6), QStringLiteral("家电下乡")) << "row " << row;
    programme->setCurrentIndex(0);
    EXPECT_EQ(count->text(), QStringLiteral("总记录数：%1").arg(SalesPerStore));

    report(stat);
}

void Walk::statistics(TfrmMain* main)
{
    m_sim.clearLog();
    bool shown = false;
    QTimer* watch = whenModal<TfrmStat>(
        [&](TfrmStat* stat) {
            shown = true;
            statisticsWindow(stat);
            Click(stat->findChild<QPushButton*>(QStringLiteral("btnReturn")));
            EXPECT_FALSE(stat->isVisible());
        },
        [](TfrmStat* stat) { stat->close(); });
    // 门店报表 in the header.
    Click(test::Control<TImage>(main, "qzv_mdbb"), QPoint(30, 30));
    watch->stop();
    EXPECT_TRUE(shown);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The synchronisation it asks for is not due again on the same day.
    EXPECT_EQ(requests("/service/sales"), "");
}

void Walk::menuCommand(TfrmMain* main, const char* name)
{
    Click(test::Control<TImage>(main, "qzv_fzcd"));
    ASSERT_TRUE(WaitFor([&] { return test::Control<QMenu>(main, "PopupMenu1")->isVisible(); }));
    QAction* action =
        test::Control<QMenu>(main, "PopupMenu1")->findChild<QAction*>(QString::fromLatin1(name));
    ASSERT_NE(action, nullptr) << name;
    Click(test::Control<QMenu>(main, "PopupMenu1"),
          test::Control<QMenu>(main, "PopupMenu1")->actionGeometry(action).center());
    EXPECT_FALSE(test::Control<QMenu>(main, "PopupMenu1")->isVisible());
}

void Walk::exportAndImport(TfrmMain* main)
{
    // 导出销售数据 writes every record of the store into the data file the user names.
    menuCommand(main, "popExportData");
    EXPECT_EQ(newMessages(), std::vector<QString>{QStringLiteral("数据导出成功!")});
    const std::string written = ReadFile(m_dataFile);
    EXPECT_EQ(written.rfind("<?xml version=\"1.0\" encoding=\"gb2312\"?>", 0), 0u) << written.substr(0, 80);
    EXPECT_EQ(Occurrences(written, "<row "), static_cast<std::size_t>(SalesPerStore));

    // The local table loses the records of one programme; 导入销售数据 brings them back from the file
    // and leaves the records still there alone.
    long long removed = 0;
    {
        pellor::Database db(databasePath());
        db.exec("delete from tInfo where 销售类型 = '以旧换新'");
        removed = db.changes();
    }
    ASSERT_GT(removed, 0);
    ASSERT_EQ(CountRows(databasePath()), SalesPerStore - removed);
    menuCommand(main, "popImportData");
    EXPECT_EQ(newMessages(), std::vector<QString>{QStringLiteral("数据导入成功!")});
    EXPECT_EQ(CountRows(databasePath()), SalesPerStore);
    EXPECT_EQ(m_dialogs,
              (std::vector<DataFileDialog>{DataFileDialog::SaveDialog1, DataFileDialog::OpenDialog1}));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // The statistics show the whole week again.
    QString count;
    QTimer* watch = whenModal<TfrmStat>(
        [&](TfrmStat* stat) {
            count = stat->findChild<StatusPane*>(QStringLiteral("RzStatus_count"))->text();
        },
        [](TfrmStat* stat) { Click(stat->findChild<QPushButton*>(QStringLiteral("btnReturn"))); });
    Click(test::Control<TImage>(main, "qzv_mdbb"), QPoint(30, 30));
    watch->stop();
    EXPECT_EQ(count, QStringLiteral("总记录数：%1").arg(SalesPerStore));
}

void Walk::exitThroughTheAdvertisement(TfrmMain* main)
{
    // The close button asks first; Cancel keeps everything as it is.
    m_messages.setAnswer(false);
    Click(test::Control<TImage>(main, "qzv_quit"));
    EXPECT_EQ(newMessages(), std::vector<QString>{QStringLiteral("您确认要退出当前系统吗？")});
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(main->ExitWindow(), nullptr);

    m_messages.setAnswer(true);
    Click(test::Control<TImage>(main, "qzv_quit"));
    EXPECT_EQ(newMessages(), std::vector<QString>{QStringLiteral("您确认要退出当前系统吗？")});
    QPointer<TfrmAccount> exitWindow = main->ExitWindow();
    ASSERT_TRUE(exitWindow);
    EXPECT_TRUE(main->isVisible()) << "the main window never closes itself";
    EXPECT_TRUE(exitWindow->isExitWindow());
    EXPECT_EQ(exitWindow->startAddress().toStdString(), pages() + "advert?keySeq=" + TerminalId);
    EXPECT_EQ(exitWindow->geometry(), WindowChrome::maximizedGeometry(exitWindow->screen()));
    EXPECT_TRUE(exitWindow->windowFlags() & Qt::WindowStaysOnTopHint);
    ASSERT_TRUE(WaitFor([&] {
        return Shows(test::Control<WebBrowser>(exitWindow, "WebBrowser1"), QStringLiteral("感谢使用"));
    }));
    EXPECT_TRUE(test::Control<WebBrowser>(exitWindow, "WebBrowser1")
                    ->Document()
                    .bodyText.contains(QStringLiteral("感谢使用门店服务平台")));

    // Closing the advertisement ends the program.
    m_walkedToTheEnd = true;
    Click(test::Control<TImage>(exitWindow, "qzv_quit"));
}

void Walk::walkMainWindow(TfrmMain* main)
{
    const std::vector<std::pair<const char*, void (Walk::*)(TfrmMain*)>> steps = {
        {"welcome page", &Walk::welcomePage},
        {"synchronisation", &Walk::synchronisation},
        {"a module", &Walk::module},
        {"a pop-up", &Walk::popUp},
        {"help through F1", &Walk::helpThroughF1},
        {"the lock", &Walk::lock},
        {"statistics and a report", &Walk::statistics},
        {"export and import", &Walk::exportAndImport},
        {"exit through the advertisement", &Walk::exitThroughTheAdvertisement},
    };
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        (this->*step)(main);
        if (HasFatalFailure())
            return;
    }
}

TEST_F(Walk, EveryWindowAsAStoreUserSeesIt)
{
    PrepareStartup(m_folder.path());
    ASSERT_EQ(CurrentSession().TerminalId, TerminalId);
    ASSERT_EQ(CurrentSession().AppName, AppName.toStdString());

    QTimer* loginWatch = whenModal<TfrmLogin>(
        [&](TfrmLogin* login) {
            SCOPED_TRACE("login");
            logIn(login);
        },
        [](TfrmLogin* login) {
            if (login->isVisible())
                login->qzv_tcClick();
        });
    bool sawMain = false;
    QTimer walkGuard;
    walkGuard.setSingleShot(true);
    QObject::connect(&walkGuard, &QTimer::timeout, [&] {
        ADD_FAILURE() << (m_walkedToTheEnd ? "closing the exit window did not end the program"
                                           : "the walk did not end in time");
        // A lock window still up must let the program end.
        if (TfrmSysLock* lock = VisibleWindow<TfrmSysLock>())
            lock->unlockWith(Password);
        QCoreApplication::exit(WalkBroken);
    });
    walkGuard.start(WalkGuardMs);
    QTimer mainWatch;
    mainWatch.setInterval(20);
    QObject::connect(&mainWatch, &QTimer::timeout, [&] {
        TfrmMain* main = VisibleWindow<TfrmMain>();
        if (!main)
            return;
        mainWatch.stop();
        sawMain = true;
        walkMainWindow(main);
        if (m_walkedToTheEnd) {
            // The end is asked for: the loop stops as soon as this returns.
            walkGuard.start(LongGuardMs);
            return;
        }
        for (TfrmAccount* w : AccountWindows())
            w->hide();
        QCoreApplication::exit(WalkBroken);
    });
    mainWatch.start();

    const int exitCode = RunStartup(test::GuiApp());
    walkGuard.stop();
    loginWatch->stop();
    mainWatch.stop();
    EXPECT_TRUE(sawMain);
    EXPECT_TRUE(m_walkedToTheEnd);
    EXPECT_EQ(exitCode, 0) << "the exit window ends the program";
    EXPECT_EQ(VisibleWindow<TfrmMain>(), nullptr);
    EXPECT_TRUE(AccountWindows().empty());
}

} // namespace
} // namespace pellor
