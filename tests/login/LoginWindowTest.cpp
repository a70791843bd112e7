#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <utility>

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include "core/config/ConfigFile.h"
#include "core/io/AtomicFile.h"
#include "core/log/Log.h"
#include "core/text/TextHelpers.h"
#include "platform-sim/PlatformSimProcess.h"
#include "browser/WebBrowser.h"
#include "widgets/AccountWindow.h"
#include "widgets/TImage.h"
#include "login/LoginWindow.h"
#include "tests/support/GuiTest.h"
#include "tests/support/Keyboard.h"
#include "tests/support/SquidProxy.h"
#include "tests/support/WithoutRootFileAccess.h"
#include "tests/reliability/SmallDisk.h"

namespace pellor {
namespace {

// One platform server for the whole suite: the login window is tested against the real exchange.
class LoginWindowTest : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        test::GuiApp();
        sim = new PlatformSimProcess({"--sales", "5", "--account", "店长😀:pw123456:2:表情门店", "--account",
                                      "sp1:pw654321:2:朱镕®电器"});
    }
    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
    }

protected:
    void SetUp() override
    {
        sim->clearLog();
        sim->clearFaults();
    }
    void TearDown() override
    {
        delete m_login;
        // Account windows left open by a test.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<TfrmAccount*>(w))
                delete w;
    }

    void configure()
    {
        sim->writeConfig(m_folder.path());
        CurrentSession().AppName = "Pellor 门店终端";
    }
    void show()
    {
        m_login = new TfrmLogin;
        m_login->show();
    }
    void logIn(const QString& user, const QString& password) { m_login->logIn(user, password); }
    // The window's controls, by their names.
    template <typename Control> Control* control(const char* name) const
    {
        return m_login->findChild<Control*>(QString::fromLatin1(name));
    }
    QComboBox* userBox() const { return control<QComboBox>("cbUser"); }
    QLineEdit* passwordField() const { return control<QLineEdit>("edPWD"); }
    QLabel* appNameLabel() const { return control<QLabel>("lbAppName"); }
    QLabel* storeLabel() const { return control<QLabel>("lbEntypName"); }
    WebBrowser* rightPage() const { return control<WebBrowser>("WebBrowser_Right"); }
    QTimer* revealTimer() const { return control<QTimer>("Timer1"); }
    // Logs in through `proxy`, set in the environment by the caller, with the platform by a name
    // only the proxy knows, and checks that the login and the right-hand page went through it.
    void logInThroughProxy(const test::SquidProxy& proxy);
    // The login attempt is over: the window closed, or the button is usable again.
    bool attemptOver() { return !m_login->isVisible() || !m_login->busy(); }
    std::vector<TfrmAccount*> accountWindows()
    {
        std::vector<TfrmAccount*> found;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* a = qobject_cast<TfrmAccount*>(w))
                found.push_back(a);
        return found;
    }

    static PlatformSimProcess* sim;
    test::AppFolder m_folder;
    test::MessageRecorder m_messages;
    QPointer<TfrmLogin> m_login;
};

PlatformSimProcess* LoginWindowTest::sim = nullptr;

TEST_F(LoginWindowTest, OpensWithTheRememberedUserAndFocusInThePassword)
{
    configure();
    WriteConfigString("userlist", "md001", "合肥市长江中路家电卖场");
    WriteConfigString("userlist", "xz001", "肥西县三河镇家电服务站");
    WriteConfigString("system", "lastuser", "xz001");
    show();
    EXPECT_EQ(m_login->size(), QSize(880, 516));
    EXPECT_EQ(appNameLabel()->text(), QStringLiteral("Pellor 门店终端"));
    ASSERT_EQ(userBox()->count(), 2);
    EXPECT_EQ(userBox()->itemText(0), QStringLiteral("md001"));
    EXPECT_EQ(userBox()->currentText(), QStringLiteral("xz001"));
    EXPECT_EQ(storeLabel()->text(), QStringLiteral("肥西县三河镇家电服务站"));
    EXPECT_EQ(m_login->focusWidget(), passwordField());

    // Typing a name that is not remembered empties the store label; emptying the box keeps it.
    userBox()->setEditText(QStringLiteral("md001"));
    EXPECT_EQ(storeLabel()->text(), QStringLiteral("合肥市长江中路家电卖场"));
    userBox()->setEditText(QStringLiteral("nobody"));
    EXPECT_EQ(storeLabel()->text(), QString());
    userBox()->setEditText(QStringLiteral("md001"));
    userBox()->setEditText(QStringLiteral("  "));
    EXPECT_EQ(storeLabel()->text(), QStringLiteral("合肥市长江中路家电卖场"));
}

// Tab goes from the user and the password to the form's commands, the help pictures and the title
// buttons, each shown and named; no browser out of view takes a stop. Enter on the close picture
// closes the window as its click does.
TEST_F(LoginWindowTest, EveryCommandFromTheKeyboard)
{
    configure();
    show();
    m_login->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_login));
    std::vector<std::string> names, spoken;
    for (const test::TabStop& stop : test::TabStops(m_login, QStringLiteral("cbUser"))) {
        names.push_back(stop.Name.toStdString());
        spoken.push_back(stop.spokenName.toStdString());
        EXPECT_TRUE(stop.seen) << stop.Name.toStdString() << " is a tab stop nobody sees";
    }
    EXPECT_EQ(names, (std::vector<std::string>{"cbUser", "edPWD", "qzv_dl", "qzv_tc", "qzv_zhsq", "qzv_zhsc",
                                               "qzv_zhbd", "qzv_xbxz", "qzv_cjwt", "qzv_sqzn", "qzv_gnys",
                                               "qzv_zxh", "qzv_quit"}));
    EXPECT_EQ(spoken, (std::vector<std::string>{"用户名", "密码", "登录", "退出", "账户申请",
                                                "删除记住的用户", "账户绑定", "新版下载", "常见问题",
                                                "申请指南", "功能演示", "最小化", "关闭"}));

    // A name in the user box leaves the box's name as it was.
    userBox()->setEditText(QStringLiteral("md001"));
    EXPECT_EQ(test::TabStops(m_login, QStringLiteral("cbUser")).front().spokenName.toStdString(), "用户名");

    // Once the right-hand page has come into view, it is a stop too; the hidden browser never is.
    ASSERT_TRUE(test::WaitFor([&] { return rightPage()->x() == TfrmLogin::RightPageShownLeft; }));
    const std::vector<test::TabStop> withPage = test::TabStops(m_login, QStringLiteral("cbUser"));
    EXPECT_EQ(withPage.size(), names.size() + 1);
    for (const test::TabStop& stop : withPage) {
        EXPECT_TRUE(stop.seen) << stop.Name.toStdString() << " is a tab stop nobody sees";
        EXPECT_NE(stop.Name.toStdString(), "WebBrowser1");
    }

    control<TImage>("qzv_tc")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(test::WaitFor([&] { return !m_login->isVisible(); }));
}

TEST_F(LoginWindowTest, WithoutItsBackgroundPictureTheWindowPaintsItsOwnColour)
{
    // The artwork folder without login_bg.jpg.
    std::filesystem::remove(m_folder.file("images"));
    std::filesystem::create_directory(m_folder.file("images"));
    for (const auto& entry : std::filesystem::directory_iterator(PELLOR_IMAGES_DIR))
        if (entry.path().filename() != "login_bg.jpg")
            std::filesystem::create_symlink(entry.path(),
                                            m_folder.file("images/" + entry.path().filename().string()));
    configure();
    show();
    const QImage shot = m_login->grab().toImage();
    for (const QPoint& at : {QPoint(10, 300), QPoint(200, 480), QPoint(870, 500)})
        EXPECT_EQ(shot.pixelColor(at).name(), QStringLiteral("#2a6ebb")) << at.x() << "," << at.y();
}

TEST_F(LoginWindowTest, WithoutConfigurationTheWindowOpensAndTheLoginReportsTheMissingFile)
{
    show();
    EXPECT_EQ(appNameLabel()->text(), QString());
    EXPECT_EQ(userBox()->count(), 0);
    EXPECT_EQ(m_login->focusWidget(), userBox());
    logIn(QStringLiteral("md001"), QStringLiteral("md123456"));
    ASSERT_EQ(m_messages.messages.size(), 1u);
    EXPECT_EQ(m_messages.messages[0], QStringLiteral("配置文件丢失，无法登陆!"));
    EXPECT_FALSE(m_login->busy());
    EXPECT_EQ(m_login->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(sim->requestLog(), "");
    // The side buttons still open account windows, without a page.
    m_login->qzv_cjwtClick(control<TImage>("qzv_cjwt"));
    ASSERT_EQ(accountWindows().size(), 1u);
    EXPECT_TRUE(accountWindows()[0]->startAddress().isEmpty());
}

TEST_F(LoginWindowTest, BlankUserOrPasswordIsAskedForFirst)
{
    configure();
    show();
    logIn(QStringLiteral("   "), QStringLiteral("x"));
    logIn(QStringLiteral("md001"), QStringLiteral("   "));
    ASSERT_EQ(m_messages.messages.size(), 2u);
    EXPECT_EQ(m_messages.messages[0], QStringLiteral("请输入用户名!"));
    EXPECT_EQ(m_messages.messages[1], QStringLiteral("请输入密码!"));
    EXPECT_EQ(m_login->focusWidget(), passwordField());
    EXPECT_FALSE(m_login->busy());
    EXPECT_EQ(sim->requestLog(), "");
}

TEST_F(LoginWindowTest, SuccessfulLoginFillsTheSessionRemembersTheUserAndClosesWithOk)
{
    configure();
    show();
    logIn(QStringLiteral("王店长"), QStringLiteral("wang8888"));
    EXPECT_TRUE(m_login->busy());
    ASSERT_TRUE(test::WaitFor([&] { return attemptOver(); }));
    EXPECT_TRUE(m_messages.messages.empty());
    EXPECT_EQ(m_login->result(), QDialog::Accepted);
    EXPECT_FALSE(m_login->isVisible());

    const Session& s = CurrentSession();
    EXPECT_EQ(s.UserName, "王店长");
    EXPECT_EQ(s.Password, "wang8888");
    EXPECT_EQ(s.UserType, "2");
    EXPECT_EQ(s.StoreName, "芜湖市中山路家电商场");
    EXPECT_EQ(s.TerminalList, "@4T0001@2WH-0002@"); // line 3 is not a terminal entry
    EXPECT_EQ(s.TerminalType, "4");                 // brought up to date from the answer
    EXPECT_EQ(ReadConfigString("userlist", "王店长"), "芜湖市中山路家电商场");
    EXPECT_EQ(ReadConfigString("system", "lastuser"), "王店长");

    // The hidden window gives its pages' renderers back for the rest of the run.
    m_login->releasePages();
    EXPECT_EQ(control<WebBrowser>("WebBrowser1")->page()->lifecycleState(),
              QWebEnginePage::LifecycleState::Discarded);
    EXPECT_EQ(rightPage()->page()->lifecycleState(), QWebEnginePage::LifecycleState::Discarded);
    EXPECT_FALSE(revealTimer()->isActive());

    // The user name went out as UTF-8 percent-encoded, the password never reaches the log.
    const std::string log = sim->requestLog();
    EXPECT_NE(log.find("username=%E7%8E%8B%E5%BA%97%E9%95%BF"), std::string::npos) << log;
    EXPECT_NE(log.find("usbkey=T0001&type=2&v=2&rnd="), std::string::npos) << log;
}

// Standard output and standard error of this process and of every process it starts from now on
// (the engine's own among them) go to a file until the end of the test.
class CapturedOutput
{
public:
    CapturedOutput()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        m_savedOut = ::dup(1);
        m_savedErr = ::dup(2);
        const int file = ::open(m_dir.file("output").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(file, 1);
        ::dup2(file, 2);
        ::close(file);
    }
    ~CapturedOutput()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(m_savedOut, 1);
        ::dup2(m_savedErr, 2);
        ::close(m_savedOut);
        ::close(m_savedErr);
        // What the test's own failures said is in there too.
        std::fputs(text().c_str(), stdout);
    }
    std::string text() const
    {
        std::fflush(stdout);
        std::fflush(stderr);
        return ReadWholeFile(m_dir.file("output"));
    }

private:
    test::TempDir m_dir;
    int m_savedOut = -1;
    int m_savedErr = -1;
};

// However the login fails, the password reaches neither the log, nor a message box, nor the
// output of the program or of the engine's processes.
class LoginFailureTest : public LoginWindowTest
{
protected:
    struct Case
    {
        const char* name;
        std::string server; // where config.dll sends the login
        const char* fault;  // of the platform's login, "" for none
        std::string logged; // what the log names as the reason
        // What the clerk reads.
        QString message = QStringLiteral("访问网络异常，无法登陆!");
    };

    // Each case with passwords that the address's forms write differently: a blank and a "#" (the
    // display form of an address half-decodes them), the characters of a query, Chinese, and one of
    // two letters.
    void expectNoPasswordAnywhere(PlatformSimProcess& server, const std::vector<Case>& cases)
    {
        const QString passwords[] = {QStringLiteral("Store 2026#x"), QStringLiteral("#&!%+="),
                                     QStringLiteral("门店口令9"), QStringLiteral("Zq")};
        OpenLog(m_folder.file("pellor.log"), "pellor");
        configure();
        show();
        for (const QString& password : passwords) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.name) + " with " + password.toStdString());
                m_messages.messages.clear();
                server.clearFaults();
                if (*c.fault)
                    server.setFault("login", c.fault);
                ConfigFile(m_folder.file("config.dll"))
                    .writeString("service", "qzvwsdl", EncodeConfigValue(c.server + "/service/login?"));
                logIn(QStringLiteral("md001"), password);
                ASSERT_TRUE(test::WaitFor([&] { return attemptOver(); }));
                ASSERT_EQ(m_messages.messages.size(), 1u);
                EXPECT_EQ(m_messages.messages[0], c.message);
                const std::string log = ReadWholeFile(m_folder.file("pellor.log"));
                EXPECT_NE(log.rfind(std::string("login of md001 failed: ") + c.logged), std::string::npos)
                    << log;
            }
        }
        OpenLog("", "");
        const std::string log = ReadWholeFile(m_folder.file("pellor.log"));
        const std::string printed = m_output.text();
        for (const QString& password : passwords) {
            const std::string plain = password.toStdString();
            // The forms an address gives it: as typed, percent-encoded, form-encoded, and Qt's
            // display form of an address that carries it.
            const QUrl address(QStringLiteral("http://127.0.0.1/service/login?pass=") +
                               QString::fromStdString(PercentEncode(plain)));
            const std::string shown =
                address.toString().toStdString().substr(address.toString().indexOf('=') + 1);
            for (const std::string& form : {plain, PercentEncode(plain), UrlEncode(plain), shown}) {
                EXPECT_EQ(log.find(form), std::string::npos) << form << " in " << log;
                EXPECT_EQ(printed.find(form), std::string::npos) << form << " in " << printed;
            }
        }
    }

    CapturedOutput m_output;
};

TEST_F(LoginFailureTest, APasswordAppearsNowhereWhateverTheServerDoes)
{
    PlatformSimProcess server({"--stall-seconds", "3"});
    const std::string refused = "http://127.0.0.1:" + std::to_string(PlatformSimProcess::unusedPort());
    expectNoPasswordAnywhere(
        server, {
                    {"connection refused", refused, "", "net::ERR_CONNECTION_REFUSED"},
                    {"stalled, then dropped", server.baseUrl(), "stall", "net::ERR_EMPTY_RESPONSE"},
                    {"TLS failure", server.tlsBaseUrl(), "", "certificate refused"},
                    {"HTTP 404", server.baseUrl(), "http404", "HTTP status 404"},
                    {"HTTP 500", server.baseUrl(), "http500", "HTTP status 500"},
                    {"garbage answer", server.baseUrl(), "garbage", "the answer holds no login"},
                });
}

TEST_F(LoginFailureTest, APasswordAppearsNowhereWhenTheProxyRefuses)
{
    test::SquidProxy proxy("store", "Pr0xy-pw");
    // A company's proxy between the client and the platform; without its own password it answers
    // every request with 407, and the clerk is told which proxy refused.
    qputenv("http_proxy", proxy.address().c_str());
    qunsetenv("no_proxy");
    qunsetenv("NO_PROXY");
    const std::string refused =
        "代理服务器 127.0.0.1:" + std::to_string(proxy.port()) + " 拒绝了用户名或密码";
    expectNoPasswordAnywhere(*sim, {{"proxy refusal 407", test::SquidProxy::platformUrl(sim->port()), "",
                                     refused + " (HTTP status 407", QString::fromStdString(refused)}});
    qunsetenv("http_proxy");
    EXPECT_NE(proxy.accessLog().find("/407 "), std::string::npos) << proxy.accessLog();
}

// A proxy that refuses the password written into its address (set here in upper case), or that
// cannot be reached, is named by host and port in the window and in the log, and its password
// appears nowhere; the general sentence would send the store looking at the platform. The engine
// reads the proxy variables once, when it starts: one setting for each test.
class ProxyFailureTest : public LoginFailureTest
{
protected:
    void SetUp() override
    {
        LoginFailureTest::SetUp();
        for (const char* name : Variables)
            qunsetenv(name);
    }
    void TearDown() override
    {
        for (const char* name : Variables)
            qunsetenv(name);
        LoginFailureTest::TearDown();
    }
    void expectNamed(const char* variable, const std::string& proxyAddress, const std::string& sentence,
                     const char* engineError)
    {
        qputenv(variable, proxyAddress.c_str());
        expectNoPasswordAnywhere(*sim, {{variable, test::SquidProxy::platformUrl(sim->port()), "",
                                         sentence + " (" + engineError, QString::fromStdString(sentence)}});
        const std::string log = ReadWholeFile(m_folder.file("pellor.log"));
        const std::string printed = m_output.text();
        const std::string password = proxyAddress.substr(proxyAddress.find("store:") + 6, 5);
        EXPECT_EQ(log.find(password), std::string::npos) << log;
        EXPECT_EQ(printed.find(password), std::string::npos) << printed;
    }

    static constexpr const char* Variables[] = {"http_proxy", "HTTP_PROXY", "all_proxy",
                                                "ALL_PROXY",  "no_proxy",   "NO_PROXY"};
};

TEST_F(ProxyFailureTest, AProxyThatRefusesItsPasswordIsNamed)
{
    test::SquidProxy proxy("store", "Pr0xy-pw");
    const std::string port = std::to_string(proxy.port());
    expectNamed("HTTP_PROXY", "http://store:Wr0ng-pw@127.0.0.1:" + port + "/",
                "代理服务器 127.0.0.1:" + port + " 拒绝了用户名或密码", "HTTP status 407");
    EXPECT_NE(proxy.accessLog().find("/407 "), std::string::npos) << proxy.accessLog();
}

TEST_F(ProxyFailureTest, AProxyThatCannotBeReachedIsNamed)
{
    const std::string deadPort = std::to_string(PlatformSimProcess::unusedPort());
    expectNamed("http_proxy", "http://store:Pr0xy-pw@127.0.0.1:" + deadPort + "/",
                "无法连接代理服务器 127.0.0.1:" + deadPort, "net::ERR_PROXY_CONNECTION_FAILED");
}

// The engine takes all_proxy before http_proxy: the proxy named is the one it tried, not the
// working one beside it.
TEST_F(ProxyFailureTest, TheProxyNamedIsTheOneTheEngineTried)
{
    test::SquidProxy proxy("store", "Pr0xy-pw");
    qputenv("http_proxy", ("http://store:Pr0xy-pw@127.0.0.1:" + std::to_string(proxy.port())).c_str());
    const std::string deadPort = std::to_string(PlatformSimProcess::unusedPort());
    expectNamed("all_proxy", "http://store:Pr0xy-pw@127.0.0.1:" + deadPort + "/",
                "无法连接代理服务器 127.0.0.1:" + deadPort, "net::ERR_PROXY_CONNECTION_FAILED");
    EXPECT_EQ(proxy.accessLog().find("platform.pellor.test"), std::string::npos) << proxy.accessLog();
}

// A company proxy that asks for a password, written into its address the Linux way: the engine
// is given it when the proxy asks, and the login goes through.
TEST_F(LoginWindowTest, LogsInThroughAProxyThatAsksForAPassword)
{
    test::SquidProxy proxy("store", "Pr0xy:pw@1");
    qputenv("http_proxy", ("http://store:Pr0xy%3Apw%401@127.0.0.1:" + std::to_string(proxy.port())).c_str());
    qunsetenv("no_proxy");
    qunsetenv("NO_PROXY");
    logInThroughProxy(proxy);
}

// The upper-case form alone, as many a desktop's settings write it: the engine and curl take it
// alike.
TEST_F(LoginWindowTest, LogsInThroughAProxySetInUpperCase)
{
    test::SquidProxy proxy("store", "Pr0xy:pw@1");
    qunsetenv("http_proxy");
    qputenv("HTTP_PROXY", ("http://store:Pr0xy%3Apw%401@127.0.0.1:" + std::to_string(proxy.port())).c_str());
    qunsetenv("no_proxy");
    qunsetenv("NO_PROXY");
    logInThroughProxy(proxy);
}

void LoginWindowTest::logInThroughProxy(const test::SquidProxy& proxy)
{
    configure();
    test::SquidProxy::pointConfigAtPlatformHost(m_folder.file("config.dll"), sim->port());
    show();
    logIn(QStringLiteral("md001"), QStringLiteral("md123456"));
    const bool over = test::WaitFor([&] { return attemptOver(); });
    qunsetenv("http_proxy");
    qunsetenv("HTTP_PROXY");
    ASSERT_TRUE(over);
    EXPECT_TRUE(m_messages.messages.empty()) << m_messages.messages[0].toStdString();
    EXPECT_EQ(m_login->result(), QDialog::Accepted);
    const std::string access = proxy.accessLog();
    // The proxy's log: address (without its query), then the proxy's user.
    EXPECT_NE(access.find("GET http://platform.pellor.test:" + std::to_string(sim->port()) +
                          "/service/login? store "),
              std::string::npos)
        << access;
    // The right-hand page came through it as well.
    EXPECT_NE(access.find("/pages/index0 store "), std::string::npos) << access;
}

TEST_F(LoginWindowTest, WrongPasswordShowsTheServersMessageAndKeepsTheWindowUsable)
{
    configure();
    show();
    logIn(QStringLiteral("md001"), QStringLiteral(" wrong "));
    ASSERT_TRUE(test::WaitFor([&] { return attemptOver(); }));
    ASSERT_EQ(m_messages.messages.size(), 1u);
    EXPECT_EQ(m_messages.messages[0], QStringLiteral("用户名或密码错误，请重新输入!"));
    EXPECT_TRUE(m_login->isVisible());
    EXPECT_EQ(m_login->result(), 0);
    EXPECT_EQ(CurrentSession().Password, " wrong "); // as typed, blanks included
    EXPECT_EQ(CurrentSession().UserType, "");
    EXPECT_EQ(ReadConfigString("system", "lastuser"), "");

    // Enter in the password box logs in again.
    passwordField()->setText(QStringLiteral("md123456"));
    QTest::keyClick(passwordField(), Qt::Key_Return);
    ASSERT_TRUE(test::WaitFor([&] { return !m_login->isVisible(); }));
    EXPECT_EQ(m_login->result(), QDialog::Accepted);
}

TEST_F(LoginWindowTest, BindAndRegisterRefusalsOpenTheirPagesBesideTheLoginWindow)
{
    configure();
    show();
    logIn(QStringLiteral("bind001"), QStringLiteral("bind1234"));
    ASSERT_TRUE(test::WaitFor([&] { return attemptOver(); }));
    logIn(QStringLiteral("reg001"), QStringLiteral("reg12345"));
    ASSERT_TRUE(test::WaitFor([&] { return attemptOver() && accountWindows().size() == 2; }));
    EXPECT_TRUE(m_messages.messages.empty());
    EXPECT_TRUE(m_login->isVisible());

    auto windows = accountWindows();
    ASSERT_TRUE(test::WaitFor([&] {
        return test::Control<WebBrowser>(windows[0], "WebBrowser1")->hasDocument() &&
               test::Control<WebBrowser>(windows[1], "WebBrowser1")->hasDocument();
    }));
    QStringList titles{test::Control<WebBrowser>(windows[0], "WebBrowser1")->Document().title,
                       test::Control<WebBrowser>(windows[1], "WebBrowser1")->Document().title};
    titles.sort();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("用户注册"), QStringLiteral("账户绑定")}));
    for (TfrmAccount* w : windows) {
        EXPECT_EQ(w->parentWidget(), m_login.data());
        EXPECT_TRUE(w->isVisible());
        EXPECT_FALSE(w->isModal());
    }
}

TEST_F(LoginWindowTest, UnreachableServerGivesTheNetworkMessage)
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    m_folder.writeConfig("[service]\nqzvwsdl=" +
                         EncodeConfigValue("http://127.0.0.1:" + std::to_string(port) + "/login?") + "\n");
    show();
    logIn(QStringLiteral("md001"), QStringLiteral("md123456"));
    ASSERT_TRUE(test::WaitFor([&] { return attemptOver(); }));
    ASSERT_EQ(m_messages.messages.size(), 1u);
    EXPECT_EQ(m_messages.messages[0], QStringLiteral("访问网络异常，无法登陆!"));
    EXPECT_TRUE(m_login->isVisible());
}

TEST_F(LoginWindowTest, ServerErrorPageGivesTheNetworkMessage)
{
    configure();
    sim->setFault("login", "http500");
    show();
    logIn(QStringLiteral("md001"), QStringLiteral("md123456"));
    ASSERT_TRUE(test::WaitFor([&] { return attemptOver(); }));
    ASSERT_EQ(m_messages.messages.size(), 1u);
    EXPECT_EQ(m_messages.messages[0], QStringLiteral("访问网络异常，无法登陆!"));
}

TEST_F(LoginWindowTest, NamesTheCodePageCannotHoldAreRememberedWithQuestionMarks)
{
    struct Case
    {
        const char* name;
        QString user, password;
        std::string storeName, rememberedUser, rememberedStore;
    } cases[] = {
        {"store name with a registered sign", QStringLiteral("sp1"), QStringLiteral("pw654321"), "朱镕®电器",
         "sp1", "朱镕?电器"},
        {"user name with an emoji", QStringLiteral("店长😀"), QStringLiteral("pw123456"), "表情门店", "店长?",
         "表情门店"},
    };
    configure();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        show();
        logIn(c.user, c.password);
        ASSERT_TRUE(test::WaitFor([&] { return attemptOver(); }));
        EXPECT_TRUE(m_messages.messages.empty())
            << (m_messages.messages.empty() ? std::string() : m_messages.messages[0].toStdString());
        EXPECT_EQ(m_login->result(), QDialog::Accepted);
        EXPECT_EQ(CurrentSession().StoreName, c.storeName);
        EXPECT_EQ(ReadConfigString("system", "lastuser"), c.rememberedUser);
        EXPECT_EQ(ReadConfigString("userlist", c.rememberedUser), c.rememberedStore);
        delete m_login;
        // The next start shows what the file could hold until the next login replaces it.
        show();
        EXPECT_EQ(userBox()->currentText().toStdString(), c.rememberedUser);
        EXPECT_EQ(storeLabel()->text().toStdString(), c.rememberedStore);
        delete m_login;
    }
}

TEST_F(LoginWindowTest, AProgramFolderTheUserCannotWriteStillRemembersTheUser)
{
    configure();
    show();
    ::chmod(m_folder.path().c_str(), 0555);
    {
        test::WithoutRootFileAccess asUser;
        logIn(QStringLiteral("王店长"), QStringLiteral("wang8888"));
        ASSERT_TRUE(test::WaitFor([&] { return attemptOver(); }));
    }
    ::chmod(m_folder.path().c_str(), 0755);
    EXPECT_TRUE(m_messages.messages.empty())
        << (m_messages.messages.empty() ? std::string() : m_messages.messages[0].toStdString());
    EXPECT_EQ(m_login->result(), QDialog::Accepted);
    EXPECT_EQ(ReadConfigString("system", "lastuser"), "王店长");
    EXPECT_EQ(ReadConfigString("userlist", "王店长"), "芜湖市中山路家电商场");
}

TEST_F(LoginWindowTest, AConfigurationThatCannotBeWrittenNeverStopsALogin)
{
    configure();
    const std::string config = m_folder.file("config.dll");
    show();
    ::chmod(config.c_str(), 0444);
    ::chmod(m_folder.path().c_str(), 0555);
    {
        test::WithoutRootFileAccess asUser;
        logIn(QStringLiteral("王店长"), QStringLiteral("wang8888"));
        ASSERT_TRUE(test::WaitFor([&] { return attemptOver(); }));
    }
    ::chmod(m_folder.path().c_str(), 0755);
    ::chmod(config.c_str(), 0644);
    EXPECT_EQ(m_login->result(), QDialog::Accepted);
    EXPECT_FALSE(m_login->isVisible());
    EXPECT_EQ(CurrentSession().StoreName, "芜湖市中山路家电商场");
    // One message, in Chinese, that names the file and why; the system's own words stay out of it.
    ASSERT_EQ(m_messages.messages.size(), 1u);
    const QString message = m_messages.messages[0];
    EXPECT_TRUE(message.startsWith(QStringLiteral("登录成功，但未能记住"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QString::fromStdString(config))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("没有写入权限"))) << message.toStdString();
    EXPECT_FALSE(message.contains(QStringLiteral("Permission denied"))) << message.toStdString();
    EXPECT_EQ(ReadConfigString("system", "lastuser"), "");
}

// The login on a full disk: the user cannot be remembered, and the clerk reads the cause the log
// names (磁盘空间不足), not the words of a refusal.
TEST_F(LoginWindowTest, AFullDiskIsNamedAsTheCauseTheUserWasNotRemembered)
{
    reliability::SmallDisk disk(4);
    if (!disk.skipReason().empty())
        GTEST_SKIP() << "disk-full case skipped: " << disk.skipReason();
    const std::string app = disk.path();
    std::filesystem::create_directory_symlink(PELLOR_IMAGES_DIR, app + "images");
    sim->writeConfig(app);
    CurrentSession().AppDir = app;
    CurrentSession().AppName = "Pellor 门店终端";
    const std::string config = app + "config.dll";
    const test::TempDir logs;
    OpenLog(logs.file("pellor.log"), "pellor");
    show();
    // A user whose line does not fit in what is left.
    disk.fill(0);
    logIn(QStringLiteral("王店长"), QStringLiteral("wang8888"));
    ASSERT_TRUE(test::WaitFor([&] { return attemptOver(); }));
    disk.release();
    OpenLog({}, {});
    EXPECT_EQ(m_login->result(), QDialog::Accepted);
    ASSERT_EQ(m_messages.messages.size(), 1u);
    const std::string message = m_messages.messages[0].toStdString();
    EXPECT_NE(message.find("磁盘空间不足"), std::string::npos) << message;
    EXPECT_NE(message.find(config), std::string::npos) << message;
    EXPECT_EQ(message.find("系统拒绝写入"), std::string::npos) << message;
    const std::string log = ReadWholeFile(logs.file("pellor.log"));
    EXPECT_NE(log.find("the user could not be remembered: 磁盘空间不足"), std::string::npos) << log;
    EXPECT_EQ(ReadConfigString("system", "lastuser"), "");
}

TEST_F(LoginWindowTest, ForgettingAUserRemovesItFromTheBoxWhateverItsCase)
{
    configure();
    WriteConfigString("userlist", "MD001", "合肥市长江中路家电卖场");
    WriteConfigString("userlist", "xz001", "肥西县三河镇家电服务站");
    show();
    userBox()->setEditText(QStringLiteral(" md001 "));
    m_login->qzv_zhscClick();
    ASSERT_EQ(userBox()->count(), 1);
    EXPECT_EQ(userBox()->itemText(0), QStringLiteral("xz001"));
    EXPECT_EQ(ReadConfigSection("userlist"), std::vector<std::string>{"xz001"});
}

TEST_F(LoginWindowTest, ForgettingTheLastUserLeavesTheNextStartEmpty)
{
    configure();
    WriteConfigString("userlist", "md001", "合肥市长江中路家电卖场");
    WriteConfigString("userlist", "xz001", "肥西县三河镇家电服务站");
    WriteConfigString("system", "lastuser", "md001");
    show();
    passwordField()->setText(QStringLiteral("secret"));
    m_login->qzv_zhscClick();
    EXPECT_EQ(userBox()->count(), 1);
    EXPECT_EQ(userBox()->currentText(), QString());
    EXPECT_EQ(passwordField()->text(), QString());
    EXPECT_EQ(ReadConfigSection("userlist"), std::vector<std::string>{"xz001"});
    delete m_login;

    show();
    EXPECT_EQ(userBox()->currentText(), QString());
    EXPECT_EQ(m_login->focusWidget(), userBox());
}

TEST_F(LoginWindowTest, RightPageReplacesTheBannerThreeSecondsAfterAnExpectedTitle)
{
    configure();
    show();
    EXPECT_EQ(rightPage()->x(), TfrmLogin::RightPageHiddenLeft);
    ASSERT_TRUE(test::WaitFor([&] { return rightPage()->hasDocument(); }));
    EXPECT_TRUE(revealTimer()->isActive());
    EXPECT_EQ(rightPage()->x(), TfrmLogin::RightPageHiddenLeft); // not yet
    ASSERT_TRUE(test::WaitFor([&] { return rightPage()->x() == TfrmLogin::RightPageShownLeft; }));
    EXPECT_FALSE(control<QWidget>("Panel1")->isVisible());
    EXPECT_FALSE(revealTimer()->isActive());

    // A later page without one of the words goes out of view; the banner stays hidden.
    rightPage()->navigate(QString::fromStdString(sim->baseUrl() + "/pages/info-plain"));
    ASSERT_TRUE(test::WaitFor([&] { return rightPage()->x() == TfrmLogin::RightPageHiddenLeft; }));
    EXPECT_FALSE(control<QWidget>("Panel1")->isVisible());
}

// Calls a function at the first paint of a widget.
class FirstPaint : public QObject
{
public:
    FirstPaint(QWidget* widget, std::function<void()> call) : m_call(std::move(call))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && m_call)
            std::exchange(m_call, nullptr)();
        return false;
    }

private:
    std::function<void()> m_call;
};

TEST_F(LoginWindowTest, TheArtworkIsPaintedBeforeTheBrowsersStartAndThePagesFollow)
{
    configure();
    m_login = new TfrmLogin;
    // The engine's start takes long enough to hold a first paint back: no page may exist yet, not
    // even one that a shown view makes for itself.
    qsizetype pagesAtFirstPaint = -1;
    FirstPaint probe(control<TImage>("Image1"),
                     [&] { pagesAtFirstPaint = m_login->findChildren<QWebEnginePage*>().size(); });
    m_login->show();
    ASSERT_TRUE(test::WaitFor([&] { return pagesAtFirstPaint >= 0; }));
    EXPECT_EQ(pagesAtFirstPaint, 0);

    ASSERT_TRUE(test::WaitFor([&] { return rightPage()->hasDocument(); }));
    EXPECT_NE(sim->requestLog().find("/pages/index0"), std::string::npos) << sim->requestLog();
    const QList<QWebEnginePage*> pages = m_login->findChildren<QWebEnginePage*>();
    EXPECT_EQ(pages.size(), 2);
    for (QWebEnginePage* page : pages)
        EXPECT_EQ(page->profile(), SharedWebProfile()) << "a page outside the program's profile";
}

TEST_F(LoginWindowTest, SideButtonsOpenAccountWindowsModalOrBeside)
{
    configure();
    show();
    m_login->qzv_cjwtClick(control<TImage>("qzv_gnys"));
    auto windows = accountWindows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0]->startAddress().toStdString(), ConfigEntryUrl("config", "功能演示", true));
    EXPECT_FALSE(windows[0]->isModal());

    // The account request is modal: the login window waits until it is closed.
    QString modalHint;
    QTimer::singleShot(0, [&] {
        if (auto* w = qobject_cast<TfrmAccount*>(QApplication::activeModalWidget())) {
            modalHint = w->startAddress();
            w->close();
        }
    });
    m_login->qzv_zhsqClick(control<TImage>("qzv_zhbd"));
    EXPECT_EQ(modalHint.toStdString(), ConfigEntryUrl("config", "账户绑定", true));
    EXPECT_EQ(accountWindows().size(), 1u); // the modal one is gone
}

TEST_F(LoginWindowTest, CloseCommandsEndTheWindowWithoutOk)
{
    configure();
    show();
    m_login->qzv_tcClick();
    EXPECT_FALSE(m_login->isVisible());
    EXPECT_NE(m_login->result(), QDialog::Accepted);
    delete m_login;
    show();
    m_login->chrome()->Close();
    EXPECT_FALSE(m_login->isVisible());
    EXPECT_NE(m_login->result(), QDialog::Accepted);
}

} // namespace
} // namespace pellor
