/*
 * Tests the browser layer against real Qt WebEngine and widgets. They cover the error box text
 * with secrets masked, the documents a WebBrowser reports, its navigation and new-window hooks,
 * the startup checks for sandbox, software rendering and graphics devices, the application-wide
 * mouse filter, cross-thread window messages and the Chinese interface. Browser tests serve pages
 * from a test::AppFolder. They wait on the documentComplete signal, recorded by DocumentLog,
 * through test::WaitFor instead of sleeping for a fixed time. Several tests change process-wide
 * state (environment, default locale, application event filter, a registered log secret), and only
 * some of them restore it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <QAction>
#include <QDate>
#include <QLocale>
#include <QMouseEvent>
#include <QTcpServer>
#include <QWebEnginePage>
#include <QThread>

#include "browser/ErrorReport.h"
#include "browser/MouseFilter.h"
#include "browser/WebEngineSetup.h"
#include "browser/WebBrowser.h"
#include "browser/WindowMessagesQt.h"
#include "core/FailureReason.h"
#include "core/config/ConfigFile.h"
#include "core/log/Log.h"
#include "tests/support/GuiTest.h"
#include "tests/support/TempDir.h"

namespace pellor {
namespace {

// What the error box says: each error's own sentence for the clerk, and never a secret, whichever
// kind of error carries it (the log masks it on its own way).
TEST(ErrorReport, TheBoxSaysEachErrorsOwnReasonWithTheSecretsMasked)
{
    // Registered before any case runs, so the secret can be masked in each reason. The second and
    // third cases show that a UserFacingError and a ConfigError quoting it both come out with
    // "***" in its place.
    RegisterLogSecret("Box-Secret-7");
    struct Case
    {
        const char* name;
        std::exception_ptr error;
        QString shown;
    } cases[] = {
        {"the terminal of another store",
         std::make_exception_ptr(UserFacingError("technical", "终端 PL1 上次登录的门店是“一店”")),
         QStringLiteral("终端 PL1 上次登录的门店是“一店”")},
        {"a reason quoting a secret",
         std::make_exception_ptr(UserFacingError("technical", "代理 http://u:Box-Secret-7@h:1 拒绝")),
         QStringLiteral("代理 http://u:***@h:1 拒绝")},
        {"a configuration sentence quoting a secret",
         std::make_exception_ptr(ConfigError("technical", "配置项 Box-Secret-7 无法读取。")),
         QStringLiteral("配置项 *** 无法读取。")},
    };
    for (const Case& c : cases) {
        try {
            // Each error is rethrown and caught as std::exception, so TextForUser is reached
            // through a base-class reference, the way a catch site would hold it, and must still
            // find each kind's own sentence.
            std::rethrow_exception(c.error);
        } catch (const std::exception& error) {
            EXPECT_EQ(TextForUser(error), c.shown) << c.name;
        }
    }
}

// Records the documents a browser completes.
struct DocumentLog
{
    // The browser is the connection's context object, so Qt ends the connection when the browser
    // is destroyed.
    explicit DocumentLog(WebBrowser* browser)
    {
        QObject::connect(browser, &WebBrowser::documentComplete, browser,
                         [this](const DocumentInfo& d) { documents.push_back(d); });
    }
    std::vector<DocumentInfo> documents;
};

// A loopback port that refuses connections: taken, then released.
int ClosedPort()
{
    QTcpServer server;
    // Port 0 lets the system pick a free loopback port. Closing the server right after leaves that
    // port unbound, so a connection to it is refused.
    server.listen(QHostAddress::LocalHost, 0);
    const int port = server.serverPort();
    server.close();
    return port;
}

TEST(WebBrowser, CompletesADocumentWithItsTitleAndBodyText)
{
    test::AppFolder folder;
    const QString url = folder.page(
        "a.html", "<html><head><title>门店首页</title></head>"
                  "<body><p>第一行</p><p>second</p><iframe srcdoc='frame text'></iframe></body></html>");
    const QString untitled = folder.page("b.html", "<html><body>only body</body></html>");
    WebBrowser browser;
    browser.resize(400, 300);
    browser.show();
    DocumentLog log(&browser);
    // Before the first navigate the browser reports ReadyUninitialized, not a completed state.
    EXPECT_EQ(browser.readyState(), WebBrowser::ReadyUninitialized);

    browser.navigate(url);
    // ASSERT stops the test if no document arrives, because the indexing below would otherwise
    // read an empty vector.
    ASSERT_TRUE(test::WaitFor([&] { return !log.documents.empty(); }));
    EXPECT_EQ(browser.readyState(), WebBrowser::ReadyComplete);
    EXPECT_EQ(log.documents[0].title, QStringLiteral("门店首页"));
    EXPECT_TRUE(log.documents[0].bodyText.contains(QStringLiteral("第一行")));
    EXPECT_TRUE(log.documents[0].bodyText.contains(QStringLiteral("second")));
    // The iframe's srcdoc text is absent: bodyText covers only the top document's body.
    EXPECT_FALSE(log.documents[0].bodyText.contains(QStringLiteral("frame text"))); // the top body only
    EXPECT_FALSE(log.documents[0].noAnswer);

    browser.navigate(untitled);
    ASSERT_TRUE(test::WaitFor([&] { return log.documents.size() == 2; }));
    EXPECT_EQ(log.documents[1].title, QString()); // not the address
    EXPECT_EQ(log.documents[1].bodyText.trimmed(), QStringLiteral("only body"));
}

TEST(WebBrowser, RefusedConnectionIsADocumentWithoutAnswer)
{
    test::AppFolder folder;
    WebBrowser browser;
    DocumentLog log(&browser);
    // The page cannot answer, yet a document is still raised, flagged noAnswer, so callers learn
    // the navigation ended.
    browser.navigate(QStringLiteral("http://127.0.0.1:%1/login").arg(ClosedPort()));
    ASSERT_TRUE(test::WaitFor([&] { return !log.documents.empty(); }));
    EXPECT_TRUE(log.documents[0].noAnswer);
}

TEST(WebBrowser, CancelledNavigationLeavesThePageAndRaisesNoDocument)
{
    test::AppFolder folder;
    const QString first = folder.page("first.html", "<title>first</title><a id=l href='blocked.html'>x</a>");
    folder.page("blocked.html", "<title>blocked</title>");
    WebBrowser browser;
    browser.resize(300, 200);
    browser.show();
    DocumentLog log(&browser);
    std::vector<QString> seen;
    // The hook sees every navigation, including the one started by navigate(), so seen ends up
    // holding first.html and then blocked.html. Setting cancel on the second keeps the browser on
    // the first page.
    browser.setBeforeNavigate([&](Navigation& n) {
        seen.push_back(n.url);
        if (n.url.contains(QStringLiteral("blocked")))
            n.cancel = true;
    });
    browser.navigate(first);
    ASSERT_TRUE(test::WaitFor([&] { return log.documents.size() == 1; }));
    // The link is clicked by script, so the cancelled navigation is one the page starts itself,
    // not one passed through navigate().
    browser.page()->runJavaScript(QStringLiteral("document.getElementById('l').click()"));
    ASSERT_TRUE(test::WaitFor([&] { return seen.size() == 2; }));
    QTest::qWait(300); // nothing may follow: give a stray document its chance to show
    EXPECT_EQ(log.documents.size(), 1u);
    // After the cancel, Document() still describes first.html and the state stays ReadyComplete.
    EXPECT_EQ(browser.Document().title, QStringLiteral("first"));
    EXPECT_EQ(browser.readyState(), WebBrowser::ReadyComplete);
}

TEST(WebBrowser, HookCanSendTheNavigationElsewhere)
{
    test::AppFolder folder;
    const QString start = folder.page("start.html", "<title>start</title>");
    const QString elsewhere = folder.page("elsewhere.html", "<title>elsewhere</title>");
    WebBrowser browser;
    DocumentLog log(&browser);
    // Rewriting n.url sends the load elsewhere. Exactly one document completes, with the rewritten
    // page's title; start.html never completes.
    browser.setBeforeNavigate([&](Navigation& n) {
        if (n.url.contains(QStringLiteral("start")))
            n.url = elsewhere;
    });
    browser.navigate(start);
    ASSERT_TRUE(test::WaitFor([&] { return !log.documents.empty(); }));
    EXPECT_EQ(log.documents.size(), 1u);
    EXPECT_EQ(log.documents[0].title, QStringLiteral("elsewhere"));
}

TEST(WebBrowser, PopupGoesToTheBrowserTheHookSuppliesAndWindowCloseIsReported)
{
    test::AppFolder folder;
    const QString opener = folder.page("opener.html", "<title>opener</title>");
    const QString popup =
        folder.page("popup.html", "<title>popup</title><script>function bye(){window.close()}</script>");
    WebBrowser browser;
    browser.show();
    DocumentLog log(&browser);
    std::unique_ptr<WebBrowser> created;
    // The hook builds the popup's browser and keeps ownership in created; only a raw pointer goes
    // back to WebBrowser.
    browser.setNewWindow([&] {
        created = std::make_unique<WebBrowser>();
        created->show();
        return created.get();
    });
    browser.navigate(opener);
    ASSERT_TRUE(test::WaitFor([&] { return !log.documents.empty(); }));
    browser.page()->runJavaScript(QStringLiteral("window.open('%1', '_blank')").arg(popup));
    // created is tested first because the hook runs only after the engine handles window.open.
    ASSERT_TRUE(test::WaitFor([&] { return created && created->hasDocument(); }));
    EXPECT_EQ(created->Document().title, QStringLiteral("popup"));

    bool closeRequested = false;
    // The popup's script calls window.close(), which must surface as the closeRequested signal on
    // the popup browser.
    QObject::connect(created.get(), &WebBrowser::closeRequested, [&] { closeRequested = true; });
    created->page()->runJavaScript(QStringLiteral("bye()"));
    EXPECT_TRUE(test::WaitFor([&] { return closeRequested; }));
}

// Counts the mouse events that reach a widget.
class MouseCounter : public QWidget
{
public:
    // Each counter is bumped only by events that get past any application-level filter to this
    // widget.
    int doubleClicks = 0, leftPresses = 0, rightPresses = 0, rightReleases = 0;

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        (e->button() == Qt::RightButton ? rightPresses : leftPresses)++;
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::RightButton)
            ++rightReleases;
    }
    void mouseDoubleClickEvent(QMouseEvent*) override { ++doubleClicks; }
};

TEST(WebEngineSetup, OnlyRootLosesTheSandboxAndIsToldSo)
{
    // The variable is cleared first, so the result shows only what PrepareWebEngine sets, and it
    // is restored before the checks run.
    const QByteArray saved = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    testing::internal::CaptureStderr();
    PrepareWebEngine();
    const std::string said = testing::internal::GetCapturedStderr();
    const QByteArray sandboxOff = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", saved);
    // The expected outcome depends on whether the tests run with effective user id 0. Only then
    // must the sandbox be disabled and the notice printed to stderr.
    if (geteuid() == 0) {
        EXPECT_EQ(sandboxOff, "1");
        EXPECT_EQ(said, RootSandboxNotice);
    } else {
        EXPECT_TRUE(sandboxOff.isEmpty()) << "a normal user keeps the sandbox";
        EXPECT_EQ(said, "");
    }
}

TEST(WebEngineSetup, OnlySoftwareRasterisersDrawThePagesInSoftware)
{
    // Renderer names as Mesa, Google and the hardware drivers give them.
    const struct
    {
        const char* renderer;
        bool software;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Google SwiftShader", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"NVIDIA GeForce GTX 1050/PCIe/SSE2", false},
        {"", false},
    };
    // The empty renderer name is not treated as software.
    for (const auto& c : cases)
        EXPECT_EQ(IsSoftwareGlRenderer(QString::fromUtf8(c.renderer)), c.software) << c.renderer;
}

// Which machines start OpenGL at all: those with a GPU's DRM node or NVIDIA's device.
TEST(GraphicsDevice, OnlyADrmNodeOrAnNvidiaDeviceCounts)
{
    struct Case
    {
        const char* name;
        // Paths are relative to a temporary folder that stands in for the device folder.
        std::vector<std::string> files; // under the device folder
        bool device;
    } cases[] = {
        {"nothing", {}, false},
        {"a render node", {"dri/renderD128"}, true},
        {"a card", {"dri/card0"}, true},
        {"NVIDIA's driver", {"nvidia0", "nvidiactl"}, true},
        {"only the links of a dri folder", {"dri/by-path/pci-0000:00:02.0-card"}, false},
        {"other devices", {"null", "tty0", "fb0"}, false},
    };
    // The by-path case shows that a file nested deeper under dri, which is neither a card nor a
    // render node, does not count.
    for (const Case& c : cases) {
        test::TempDir dev;
        for (const std::string& file : c.files) {
            const std::filesystem::path path = dev.path() + file;
            std::filesystem::create_directories(path.parent_path());
            // One NUL byte is written so that each listed device exists as a regular file.
            std::ofstream(path).put('\0');
        }
        EXPECT_EQ(HasGraphicsDevice(dev.path()), c.device) << c.name;
    }
}

TEST(ApplicationMouseFilter, SwallowsDoubleClicksAndRightPressesButNotRightReleases)
{
    test::GuiApp();
    MouseCounter widget;
    widget.resize(100, 100);
    widget.show();
    // QTest events sent to a window that is not yet exposed may not be delivered, so the test
    // waits for it first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    QWindow* window = widget.windowHandle();

    InstallApplicationMouseFilter();
    // Repeated calls return the same filter object. That is what lets the cleanup below remove it
    // by calling the installer again.
    EXPECT_EQ(InstallApplicationMouseFilter(), InstallApplicationMouseFilter()); // one per process
    QTest::mouseDClick(window, Qt::LeftButton, {}, QPoint(10, 10));
    // A right double-click is swallowed too, and its presses must not reach rightPresses.
    QTest::mouseDClick(window, Qt::RightButton, {}, QPoint(10, 10));
    QTest::mousePress(window, Qt::RightButton, {}, QPoint(20, 20));
    QTest::mouseRelease(window, Qt::RightButton, {}, QPoint(20, 20));
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_EQ(widget.doubleClicks, 0);
    EXPECT_EQ(widget.rightPresses, 0);
    // EXPECT_GE because the right double-click's own releases may also get through alongside the
    // explicit release.
    EXPECT_GE(widget.rightReleases, 1);
    // The left single click must still arrive; only double-clicks are swallowed for the left
    // button.
    EXPECT_GE(widget.leftPresses, 1);
    // The filter is removed so that later tests in the same process receive unfiltered mouse
    // events.
    QCoreApplication::instance()->removeEventFilter(InstallApplicationMouseFilter());
}

TEST(WindowMessages, WorkerMessagesArriveInOrderOnTheUiThreadAndDropWhenTheWindowIsGone)
{
    test::GuiApp();
    std::vector<std::intptr_t> received;
    bool onUiThread = true;
    auto* window = new QObject;
    auto* target = new WindowMessageTarget(window, [&](unsigned msg, std::intptr_t, std::intptr_t lParam) {
        // The check runs for every delivered message, so a single delivery on the worker thread
        // turns onUiThread false for good.
        onUiThread = onUiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        if (msg == WM_JOB_PROGRESS)
            received.push_back(lParam);
    });
    // The handle is taken on the UI thread and copied into the workers; PostMessage is called from
    // the workers.
    const WindowHandle handle = target->handle();
    std::thread worker([handle] {
        // Posts 101 messages carrying lParam 0 through 100. The loop below checks that they arrive
        // in exactly that order.
        for (int i = 0; i <= 100; ++i)
            PostMessage(handle, WM_JOB_PROGRESS, 1, i);
    });
    worker.join();
    ASSERT_TRUE(test::WaitFor([&] { return received.size() == 101; }));
    EXPECT_TRUE(onUiThread);
    for (int i = 0; i <= 100; ++i)
        EXPECT_EQ(received[static_cast<std::size_t>(i)], i);

    // Posted, then the window goes before the UI thread gets to it.
    std::thread late([handle] { PostMessage(handle, WM_JOB_PROGRESS, 1, -100); });
    late.join();
    // The window is deleted before the event loop runs again, so the message already queued from
    // the late worker must be dropped.
    delete window;
    // The wait gives a stray delivery its chance to show before the count is checked.
    QTest::qWait(50);
    EXPECT_EQ(received.size(), 101u);
    // Once the window is gone, PostMessage on the old handle reports failure.
    EXPECT_FALSE(PostMessage(handle, WM_JOB_PROGRESS, 1, 5));
}

} // namespace
} // namespace pellor

namespace pellor {
namespace {

// Under an English session the client's own dialogs and the page's menu still speak Chinese, and
// dates are written the Chinese way.
TEST(ChineseInterface, QtsAndTheEnginesOwnTextsAreChineseWhateverTheSession)
{
    test::GuiApp();
    // English is set as the default first, so the checks show that InstallChineseInterface
    // overrides the session.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The test counts an empty result as a successful installation.
    EXPECT_TRUE(InstallChineseInterface().isEmpty());
    struct Case
    {
        const char* context;
        const char* english;
    } cases[] = {
        {"QFileDialog", "Look in:"},
        {"QFileDialog", "File &name:"},
        {"QPrintDialog", "Print"},
        {"QPlatformTheme", "Cancel"},
    };
    for (const Case& c : cases) {
        const QString text = QCoreApplication::translate(c.context, c.english);
        // Only a difference from the English source is checked, not the exact Chinese wording.
        EXPECT_NE(text, QString::fromLatin1(c.english)) << c.context << " " << c.english;
    }
    WebBrowser browser;
    for (auto action : {QWebEnginePage::Back, QWebEnginePage::Forward, QWebEnginePage::Reload,
                        QWebEnginePage::SavePage, QWebEnginePage::ViewSource}) {
        const QString text = browser.page()->action(action)->text();
        // 0x4e00 is the first code point of the CJK Unified Ideographs block, so any character at
        // or above it counts as Chinese text in the action's label.
        EXPECT_TRUE(std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x4e00; }))
            << text.toStdString();
    }
    // The long date format must carry the Chinese year, month and day markers and the weekday,
    // even though the default locale was set to English above.
    EXPECT_EQ(QLocale().toString(QDate(2026, 12, 13), QLocale::LongFormat),
              QStringLiteral("2026年12月13日星期日"));
}

} // namespace
} // namespace pellor
