/*
 * Drives the store terminal's main window end to end against a platform-sim process. For each
 * fixture test, the current session points at a temporary program folder holding the simulator's
 * config and header pictures. The window is then shown, and the simulator's request log is read
 * back to see which pages and services the window asked for. Helpers poll the Qt event loop until
 * a condition holds, filter the log by substring and collect the visible account windows. Controls
 * are reached by object name through test::Control and driven by public slots or by real key,
 * mouse and window-system events. Standalone tests cover the hot-key filter, GroupBar and the lock
 * window alone, and main picks a platform before building the QApplication.
 */
#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDesktopServices>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QWebEnginePage>
#include <QTimer>
#include <QUrl>

#include "core/Session.h"
#include "core/WindowMessages.h"
#include "core/config/ConfigFile.h"
#include "core/io/AtomicFile.h"
#include "core/log/Log.h"
#include "data/DataWorker.h"
#include "platform-sim/PlatformSimProcess.h"
#include "browser/ErrorReport.h"
#include "browser/LockState.h"
#include "browser/MessageBox.h"
#include "browser/WebEngineSetup.h"
#include "browser/WindowMessagesQt.h"
#include "widgets/AccountWindow.h"
#include "shell/BannerWorker.h"
#include "shell/HotKey.h"
#include "shell/LockWindow.h"
#include "shell/MainWindow.h"
#include "tests/support/TempDir.h"
#include "tests/support/DesktopBrowser.h"
#include "tests/support/GuiTest.h"
#include "tests/support/Keyboard.h"
#include "tests/support/SavedSession.h"

namespace pellor {
namespace {

using test::DesktopBrowser;
using test::MessageRecorder;

// Polls done every 20 ms through QTest::qWait, so timers, queued signals and network replies run
// between checks. done is tried before the deadline, so a condition already true returns at once.
// With the default 20000 ms it gives up and returns false about 20 s after the call.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 20000)
{
    // The steady clock keeps a change of the system clock during the wait from stretching or
    // cutting the timeout.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QTest::qWait(20);
    }
    return true;
}

// Returns, in order, each line of text that contains the substring; an empty containing string
// matches every line. Example: "a\nbx\nc" with "x" gives {"bx"}. An empty text gives an empty
// vector, and a trailing newline adds no empty last line because the loop stops once start reaches
// the size.
std::vector<std::string> Lines(const std::string& text, const std::string& containing)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // With no newline left, the rest of the text is the last line, so a log not ending in a
        // newline still has its final request counted.
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.find(containing) != std::string::npos)
            lines.push_back(line);
        // Steps past the newline itself; end + 1 may equal the size, which ends the loop.
        start = end + 1;
    }
    return lines;
}

// Writes a picture of one solid colour. The ASSERT_TRUE only returns from this helper, so SetUp
// goes on after a failed save while the failure is still recorded.
void SaveJpeg(const std::string& path, int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(QString::fromStdString(path), "JPEG"));
}

// qobject_cast gives null for top-level widgets of other types. Hidden account windows are left
// out, so a window that is closed but not yet deleted is not counted. The order is that of
// QApplication::topLevelWidgets.
std::vector<TfrmAccount*> AccountWindows()
{
    std::vector<TfrmAccount*> windows;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* account = qobject_cast<TfrmAccount*>(w); account && account->isVisible())
            windows.push_back(account);
    }
    return windows;
}

// The list is gathered completely before any delete, so deleting does not disturb the scan of
// top-level widgets; hidden account windows are not deleted.
void CloseAccountWindows()
{
    for (TfrmAccount* w : AccountWindows())
        delete w;
}

// A program folder with config.dll for a running platform-sim, two header pictures of different
// widths (so the one in use shows in the header's size) and a logged-in session.
class MainWindowTest : public ::testing::Test
{
protected:
    // Fills every session field the window reads. The window is only created inside the tests,
    // after this, so it sees these values from its constructor on.
    void SetUp() override
    {
        Session& s = CurrentSession();
        s.AppDir = m_dir.path();
        // m_dir.path() ends with a separator, so plain concatenation gives a file inside the
        // folder.
        s.ConnectionString = m_dir.path() + "qzvdb.db";
        s.AppName = "Pellor 门店终端";
        s.StoreName = "示范门店";
        s.UserName = "store";
        s.Password = "Secret9";
        s.UserType = "2";
        s.TerminalId = "T-0001";
        s.TerminalType = "1";
        // writeConfig gets the folder without its trailing separator, for example "/tmp/x/"
        // becomes "/tmp/x".
        m_sim.writeConfig(m_dir.path().substr(0, m_dir.path().size() - 1));
        std::filesystem::create_directories(m_dir.path() + "images");
        // The two header widths, 560 and 640, are the qzv_headLeft widths the arrangement test
        // expects for the compact and the full layout.
        SaveJpeg(m_dir.path() + "images/qzv_head1.jpg", 560, 110, Qt::darkBlue);
        SaveJpeg(m_dir.path() + "images/qzv_head2.jpg", 640, 110, Qt::blue);
        SaveJpeg(m_dir.path() + "images/qzv_headMid.jpg", 8, 110, Qt::blue);
        // Empties the simulator's request log, so counts in each test start from nothing.
        m_sim.clearLog();
        // Every request to end the application is counted in m_ends, which the exit test reads
        // before and after closing the exit window.
        g_endApplicationHook.set([this] { ++m_ends; });
    }

    // The order matters. Popups go first, then the main window. Background data and banner jobs
    // are then awaited and posted messages drained, so nothing from this test reaches the next
    // one.
    void TearDown() override
    {
        CloseAccountWindows();
        // m_main is a QPointer, so a window already destroyed elsewhere yields null here and the
        // delete does nothing.
        delete m_main;
        g_endApplicationHook.clear();
        WaitForDataJobs(30000);
        WaitForBannerWorkers(30000);
        DispatchPostedMessages();
        // Clears command hooks such as openStatistics, whose lambda captures a local of the
        // finished test by reference.
        MainCommands() = {};
    }

    // Created and shown, and its first welcome page loaded.
    TfrmMain* showMain()
    {
        // The window is shown before waiting, because the welcome page only loads into a shown
        // window.
        m_main = new TfrmMain;
        m_main->show();
        // EXPECT rather than ASSERT: a timeout is recorded, but the caller still gets the window
        // and goes on.
        EXPECT_TRUE(WaitFor([&] {
            return test::Control<WebBrowser>(m_main, "WebBrowser1")->hasDocument() &&
                   test::Control<WebBrowser>(m_main, "WebBrowser1")->isVisible();
        }));
        return m_main;
    }

    std::vector<std::string> requests(const std::string& containing)
    {
        return Lines(m_sim.requestLog(), containing);
    }
    std::string pages() const { return "http://127.0.0.1:" + std::to_string(m_sim.port()) + "/pages/"; }

    // Declared before m_sim, so the folder exists when the simulator is built and outlives it on
    // destruction.
    test::TempDir m_dir;
    PlatformSimProcess m_sim{{"--sales", "30"}};
    test::SavedSession m_savedSession;
    // A QPointer becomes null when the window is destroyed, so TearDown and m_main.data() never
    // see a dangling address.
    QPointer<TfrmMain> m_main;
    // Records each message box text shown during the test in messages and answers questions from
    // answers, as the exit and lock tests rely on.
    MessageRecorder m_messages;
    int m_ends = 0;
};

TEST_F(MainWindowTest, StartupRequestsTheWelcomePageTwiceAndFillsTheShell)
{
    showMain();
    EXPECT_EQ(m_main->windowTitle(), "Tavro");
    EXPECT_EQ(test::Control<QLabel>(m_main, "lbAppName")->text(), "Pellor 门店终端");
    EXPECT_EQ(test::Control<QLabel>(m_main, "lbEntp")->text(), "门店名称: 示范门店");
    EXPECT_EQ(test::Control<GroupBar>(m_main, "grpProjs")->Caption(), "我的账户");
    EXPECT_EQ(test::Control<GroupBar>(m_main, "grpSys")->Caption(), "辅助功能");
    EXPECT_FALSE(test::Control<BannerPlayer>(m_main, "ShockwaveFlash1")->isVisible());

    // Waits for at least two welcome requests, then asserts exactly two, so a third request still
    // fails the test.
    ASSERT_TRUE(WaitFor([&] { return requests("/pages/welcome/").size() >= 2; }));
    const std::vector<std::string> welcome = requests("/pages/welcome/");
    ASSERT_EQ(welcome.size(), 2u);
    // mod is 1 on the first request and 0 on the second; rnd is a time of day such as 09:05:31.
    const std::regex shape(
        R"(GET /pages/welcome/1\?keySeq=T-0001&entp_type=1&mod=([01])&rnd=\d\d:\d\d:\d\d)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(welcome[0], m, shape)) << welcome[0];
    EXPECT_EQ(m[1], "1");
    ASSERT_TRUE(std::regex_match(welcome[1], m, shape)) << welcome[1];
    EXPECT_EQ(m[1], "0");
    // The restart refills the group from the first module.
    EXPECT_EQ(test::Control<GroupBar>(m_main, "grpProjs")->Caption(), "我的账户");
    // Once both welcome requests are in, Timer1 must have stopped, so no further restart follows.
    EXPECT_FALSE(test::Control<QTimer>(m_main, "Timer1")->isActive());

    // The banner worker fetched both banners named by the banner folder and recorded them.
    ASSERT_TRUE(WaitForBannerWorkers(30000));
    EXPECT_TRUE(std::filesystem::exists(m_dir.file("flash1.qzv")));
    EXPECT_TRUE(std::filesystem::exists(m_dir.file("flash2.qzv")));
    // The config's system section records the second banner under its file name with a non-empty
    // value.
    EXPECT_FALSE(ReadConfigString("system", "flash2.qzv").empty());

    // A store user's first start synchronises; the success stores the run's start time.
    ASSERT_TRUE(
        WaitFor([&] { return ReadConfigString("system", "DownLoad") != "2000-01-01 00:00:00"; }, 60000));
    EXPECT_EQ(ReadConfigString("system", "DownLoad"), m_main->lastSyncTime());
    // Exactly one sales request: a store user's first start synchronises once.
    EXPECT_EQ(requests("/service/sales").size(), 1u);
}

TEST_F(MainWindowTest, FailedSynchronisationRestoresTheStoredTime)
{
    // The simulator answers the sales service with HTTP 500, so the synchronisation fails.
    m_sim.setFault("sales", "http500");
    showMain();
    ASSERT_TRUE(WaitFor([&] { return !requests("/service/sales").empty(); }));
    // Waits for the data worker's jobs to end, so the failure has been handled before the stored
    // time is compared.
    ASSERT_TRUE(WaitForDataJobs(60000));
    ASSERT_TRUE(WaitFor([&] { return m_main->lastSyncTime() == "2000-01-01 00:00:00"; }));
    EXPECT_EQ(ReadConfigString("system", "DownLoad"), "2000-01-01 00:00:00");

    // The two codes through the window's message handle; anything else changes nothing.
    m_main->setLastSyncTime("2026-01-02 03:04:05");
    // lParam 7 is neither of the two result codes, so neither the window's time nor DownLoad may
    // change.
    PostMessage(m_main->handle(), WM_SYNC_DONE, 1, 7);
    // There is no condition to wait for when nothing should change, so a fixed 50 ms gives the
    // posted message time to be dispatched.
    QTest::qWait(50);
    EXPECT_EQ(m_main->lastSyncTime(), "2026-01-02 03:04:05");
    EXPECT_EQ(ReadConfigString("system", "DownLoad"), "2000-01-01 00:00:00");
    // Succeeded writes the window's lastSyncTime into DownLoad.
    PostMessage(m_main->handle(), WM_SYNC_DONE, 1, MessageValue(JobResult::Succeeded));
    ASSERT_TRUE(WaitFor([&] { return ReadConfigString("system", "DownLoad") == "2026-01-02 03:04:05"; }));
    m_main->setLastSyncTime("2026-02-02 00:00:00");
    // Failed resets lastSyncTime to the stored value, here the one written by the success just
    // before.
    PostMessage(m_main->handle(), WM_SYNC_DONE, 1, MessageValue(JobResult::Failed));
    ASSERT_TRUE(WaitFor([&] { return m_main->lastSyncTime() == "2026-01-02 03:04:05"; }));
}

TEST_F(MainWindowTest, ModuleButtonsRefillTheGroupAndKeepLongerModulesItems)
{
    showMain();
    ASSERT_TRUE(WaitFor([&] {
        return !test::Control<QTimer>(m_main, "Timer1")->isActive() &&
               requests("/pages/welcome/").size() >= 2;
    }));
    // The group always holds eight entries; the welcome module's eighth is 操作指南.
    ASSERT_EQ(test::Control<GroupBar>(m_main, "grpProjs")->items().size(), 8u);
    EXPECT_EQ(test::Control<GroupBar>(m_main, "grpProjs")->items()[7].Caption, "操作指南");

    // A real click on 咨询投诉 (two items).
    m_sim.clearLog();
    // A real mouse click at (30, 30) inside the module button, so the event path of a click is
    // exercised, not just the slot.
    QTest::mouseClick(m_main->moduleButton("qzv_zxts"), Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_EQ(test::Control<GroupBar>(m_main, "grpProjs")->Caption(), "咨询投诉");
    const auto& items = test::Control<GroupBar>(m_main, "grpProjs")->items();
    ASSERT_EQ(items.size(), 8u);
    EXPECT_EQ(items[0].Caption, "在线咨询");
    EXPECT_EQ(items[1].Caption, "投诉建议");
    // Entries past the module's own items keep a row with an empty caption, so the group stays at
    // eight.
    for (std::size_t i = 2; i < 8; ++i)
        EXPECT_EQ(items[i].Caption, "") << i;
    ASSERT_TRUE(WaitFor([&] { return !requests("/pages/welcome/").empty(); }));
    // Clicking this module's button also reloads the welcome page with the module's number, here
    // 6.
    EXPECT_NE(requests("/pages/welcome/")[0].find("&mod=6&rnd="), std::string::npos);

    // 家电销售 (six items), then the system item 欢迎页面: module number 0, the group stays.
    m_main->qzv_wdzhClick(Originator::button("qzv_jdxs", "4"));
    EXPECT_EQ(test::Control<GroupBar>(m_main, "grpProjs")->items()[5].Caption, "价格公示");
    EXPECT_EQ(test::Control<GroupBar>(m_main, "grpProjs")->items()[6].Caption, "");
    m_sim.clearLog();
    // The system item 欢迎页面 reloads the welcome page with module number 0 but leaves the module
    // group's caption as it was.
    m_main->grpSysItems0Click();
    ASSERT_TRUE(WaitFor([&] { return !requests("/pages/welcome/").empty(); }));
    EXPECT_NE(requests("/pages/welcome/")[0].find("&mod=0&rnd="), std::string::npos);
    EXPECT_EQ(test::Control<GroupBar>(m_main, "grpProjs")->Caption(), "家电销售");
}

TEST_F(MainWindowTest, ArrangementPerUserAndTerminalType)
{
    // User type 3 first, so the first case sees the items exactly as a fresh window arranges them.
    CurrentSession().UserType = "3";
    showMain();
    struct Case
    {
        const char* userType;
        const char* terminalType;
        // A user type other than "1" and "2" leaves the items as they are: first, on a fresh window.
    } cases[] = {{"3", "1"}, {"1", "1"}, {"1", "2"}, {"1", "3"}, {"1", "4"}, {"2", "1"}, {"2", "4"}};
    // Tags of 我的账户's items, in order: 3, 3, 3 (left out), 1, 2, 4, 3, 3.
    const int tags[] = {3, 3, 3, 1, 2, 4, 3, 3};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.userType) + "/" + c.terminalType);
        CurrentSession().UserType = c.userType;
        CurrentSession().TerminalType = c.terminalType;
        // Session types are changed after the window exists, so the arrangement is expected to be
        // redone by re-clicking 我的账户.
        m_main->qzv_wdzhClick(Originator::button("qzv_wdzh", "1"));
        // Only user type 1 on terminal type 1 gets the compact header: qzv_jjhs hides and the
        // later pictures move 78 pixels left, 241 to 163 and 553 to 475.
        const bool compact = std::string(c.userType) == "1" && std::string(c.terminalType) == "1";
        EXPECT_EQ(test::Control<TImage>(m_main, "qzv_jjhs")->isVisible(), !compact);
        EXPECT_EQ(m_main->moduleButton("qzv_jdxs")->x(), compact ? 163 : 241);
        EXPECT_EQ(test::Control<TImage>(m_main, "qzv_mdbb")->x(), compact ? 475 : 553);
        // The header's left part is as wide as the picture in use, 560 compact or 640 full.
        EXPECT_EQ(test::Control<TImage>(m_main, "qzv_headLeft")->width(), compact ? 560 : 640);
        EXPECT_EQ(test::Control<TImage>(m_main, "qzv_headMid")->x(),
                  test::Control<TImage>(m_main, "qzv_headLeft")->width());
        for (int i = 0; i < 8; ++i) {
            const GroupBar::Item& item = test::Control<GroupBar>(m_main, "grpProjs")->items()[i];
            // An item matches when its tag equals the terminal type, for example tag 4 on terminal
            // "4".
            const bool matches = std::to_string(tags[i]) == c.terminalType;
            // User type 1 on terminal "2": index 4 (tag 2) shows and is enabled, index 3 (tag 1)
            // is hidden, and index 0 (tag 3) shows greyed.
            if (std::string(c.userType) == "1") {
                EXPECT_EQ(item.Visible, matches || tags[i] == 3) << i;
                EXPECT_EQ(item.enabled, matches) << i;
            } else if (std::string(c.userType) == "2") {
                EXPECT_EQ(item.enabled, matches || tags[i] == 3) << i;
            } else {
                EXPECT_TRUE(item.enabled) << i;
            }
        }
    }
}

TEST_F(MainWindowTest, ItemsOpenInThePageAreaOrTheDesktopBrowser)
{
    // While it lives, collects in opened each address handed to the desktop browser.
    DesktopBrowser desktop;
    showMain();
    ASSERT_TRUE(WaitFor([&] {
        return !test::Control<QTimer>(m_main, "Timer1")->isActive() &&
               requests("/pages/welcome/").size() >= 2;
    }));

    // 政策文件: open mode 1, the address exactly as stored.
    m_main->ExecClik(6);
    ASSERT_EQ(desktop.opened.size(), 1u);
    EXPECT_EQ(desktop.opened[0].toString().toStdString(), pages() + "external/1/7");

    // 账户信息: the page area, banner first, with the terminal and the date-time ending.
    m_sim.clearLog();
    // Item 0's row is clicked at its centre, so the group's hit test is part of the path.
    const QRect row = test::Control<GroupBar>(m_main, "grpProjs")->itemRect(0);
    QTest::mouseClick(test::Control<GroupBar>(m_main, "grpProjs"), Qt::LeftButton, {}, row.center());
    // While the item page loads, the banner shows in the page area and the browser stays hidden.
    EXPECT_FALSE(test::Control<WebBrowser>(m_main, "WebBrowser1")->isVisible());
    EXPECT_TRUE(test::Control<BannerPlayer>(m_main, "ShockwaveFlash1")->isVisible());
    ASSERT_TRUE(WaitFor([&] { return !requests("/pages/item/").empty(); }));
    // Rnd is the date, optionally followed by the time with its space written as %20.
    const std::regex shape(R"(GET /pages/item/1/1\?keySeq=T-0001&Rnd=\d{4}-\d\d-\d\d(%20\d\d:\d\d:\d\d)?)");
    EXPECT_TRUE(std::regex_match(requests("/pages/item/")[0], shape)) << requests("/pages/item/")[0];
    ASSERT_TRUE(WaitFor([&] { return test::Control<WebBrowser>(m_main, "WebBrowser1")->isVisible(); }));
    EXPECT_FALSE(test::Control<BannerPlayer>(m_main, "ShockwaveFlash1")->isVisible());
    // Once loaded, the browser takes exactly the banner's place.
    EXPECT_EQ(test::Control<WebBrowser>(m_main, "WebBrowser1")->geometry(),
              test::Control<BannerPlayer>(m_main, "ShockwaveFlash1")->geometry());
    // Still one desktop address: the item in the page area did not also go to the desktop browser.
    EXPECT_EQ(desktop.opened.size(), 1u);
}

TEST_F(MainWindowTest, ErrorPagesKeepTheBannerAndRedirectsFollowTheFirstKey)
{
    showMain();
    ASSERT_TRUE(WaitFor([&] {
        return !test::Control<QTimer>(m_main, "Timer1")->isActive() &&
               requests("/pages/welcome/").size() >= 2;
    }));
    // A short pause lets the startup pages settle before another address is loaded.
    QTest::qWait(300);

    // The error page loads, yet the browser stays hidden and the banner stays in its place.
    m_main->openInMainBrowser(QString::fromStdString(pages() + "error404"));
    ASSERT_TRUE(WaitFor([&] {
        return test::Control<WebBrowser>(m_main, "WebBrowser1")
            ->Document()
            .url.toString()
            .contains("error404");
    }));
    EXPECT_FALSE(test::Control<WebBrowser>(m_main, "WebBrowser1")->isVisible());
    EXPECT_TRUE(test::Control<BannerPlayer>(m_main, "ShockwaveFlash1")->isVisible());

    // A title with one blank more, as the page's <title> gives it, is an ordinary page.
    m_main->openInMainBrowser(QString::fromStdString(pages() + "error-near"));
    ASSERT_TRUE(WaitFor([&] {
        return test::Control<WebBrowser>(m_main, "WebBrowser1")
            ->Document()
            .url.toString()
            .contains("error-near");
    }));
    // The title differs from an error title only by its trailing blank; the page is expected to be
    // shown normally.
    EXPECT_EQ(test::Control<WebBrowser>(m_main, "WebBrowser1")->Document().title,
              QStringLiteral("HTTP 404 未找到 "));
    EXPECT_TRUE(WaitFor([&] { return test::Control<WebBrowser>(m_main, "WebBrowser1")->isVisible(); }));
    EXPECT_FALSE(test::Control<BannerPlayer>(m_main, "ShockwaveFlash1")->isVisible());

    m_sim.clearLog();
    // The old address redirects; the request that follows carries from=shop, from the address's
    // first part, and the terminal's keySeq.
    m_main->openInMainBrowser(QString::fromStdString(pages() + "old-shop/old-service"));
    ASSERT_TRUE(WaitFor([&] { return !requests("/pages/moved").empty(); }));
    EXPECT_EQ(requests("/pages/moved")[0], "GET /pages/moved?from=shop&keySeq=T-0001");
    ASSERT_TRUE(WaitFor([&] { return test::Control<WebBrowser>(m_main, "WebBrowser1")->isVisible(); }));
}

// A barcode scanner ends every code with Enter: no element of a loaded page holds the keyboard
// focus unless the page gives it one, so an Enter at the counter opens nothing.
TEST_F(MainWindowTest, AStrayEnterOnALoadedPageOpensNoLink)
{
    showMain();
    // Activating the window lets the key events below reach its focus widget.
    m_main->activateWindow();
    ASSERT_TRUE(WaitFor([&] {
        return !test::Control<QTimer>(m_main, "Timer1")->isActive() &&
               requests("/pages/welcome/").size() >= 2;
    }));
    ASSERT_TRUE(WaitFor([&] {
        return test::Control<WebBrowser>(m_main, "WebBrowser1")->isVisible() && QApplication::focusWidget();
    }));
    QTest::qWait(300);
    QString active;
    // The script result arrives through an asynchronous callback, so active stays empty until it
    // runs; an empty tagName would never end the wait and fails the assertion.
    test::Control<WebBrowser>(m_main, "WebBrowser1")
        ->page()
        ->runJavaScript(QStringLiteral("document.activeElement ? document.activeElement.tagName : ''"),
                        [&](const QVariant& result) { active = result.toString(); });
    ASSERT_TRUE(WaitFor([&] { return !active.isEmpty(); }));
    // The page's body holds the focus, not a link or a form element.
    EXPECT_EQ(active, QStringLiteral("BODY"));

    m_sim.clearLog();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // The absence of a request cannot be waited for, so a fixed second is given for any page load
    // the Enter might start.
    QTest::qWait(1000);
    // On failure the whole request log is printed to show what was loaded.
    EXPECT_TRUE(requests("/pages/").empty()) << m_sim.requestLog();
}

TEST_F(MainWindowTest, PopUpsOfThePageAreaOpenInAccountWindows)
{
    showMain();
    ASSERT_TRUE(WaitFor([&] {
        return !test::Control<QTimer>(m_main, "Timer1")->isActive() &&
               requests("/pages/welcome/").size() >= 2;
    }));
    // With auto=1 the page opens a child window by itself; it must come up as an account window.
    m_main->openInMainBrowser(QString::fromStdString(pages() + "popup?auto=1"));
    ASSERT_TRUE(WaitFor([&] { return !AccountWindows().empty(); }));
    TfrmAccount* popup = AccountWindows()[0];
    // The popup belongs to the main window and stays on top of it.
    EXPECT_EQ(popup->parentWidget(), m_main.data());
    EXPECT_TRUE(popup->windowFlags() & Qt::WindowStaysOnTopHint);
    ASSERT_TRUE(WaitFor([&] {
        return test::Control<WebBrowser>(popup, "WebBrowser1")
            ->Document()
            .url.toString()
            .contains("popup-child");
    }));
}

TEST_F(MainWindowTest, SystemItemsAndMenuOpenTheirPages)
{
    showMain();
    ASSERT_TRUE(WaitFor([&] {
        return !test::Control<QTimer>(m_main, "Timer1")->isActive() &&
               requests("/pages/welcome/").size() >= 2;
    }));
    struct Case
    {
        const char* terminalType;
        std::function<void()> command;
        const char* request;
    } cases[] = {
        {"1", [&] { m_main->grpSysItems1Click(); }, "GET /pages/service/1"},
        {"4", [&] { m_main->grpSysItems1Click(); }, "GET /pages/service/2"},
        {"2", [&] { m_main->grpSysItems1Click(); }, "GET /pages/service/2"},
        {"1", [&] { m_main->grpSysItems2Click(); }, "GET /pages/dealers"},
    };
    // Each command runs with the terminal type set just before it, so the page chosen depends on
    // the type at click time.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        CurrentSession().TerminalType = c.terminalType;
        m_sim.clearLog();
        c.command();
        // Right after the command, before any page arrives, the banner fills the page area.
        EXPECT_TRUE(test::Control<BannerPlayer>(m_main, "ShockwaveFlash1")->isVisible());
        ASSERT_TRUE(WaitFor([&] { return !requests("/pages/").empty(); }));
        EXPECT_EQ(requests("/pages/")[0], c.request);
    }

    // The popup menu: its items in order, opened 5 pixels into the menu button.
    QStringList captions;
    // Separators are written as "-", so the joined string also checks where the groups of the menu
    // split.
    for (QAction* action : test::Control<QMenu>(m_main, "PopupMenu1")->actions())
        captions << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(captions.join(QLatin1Char('|')),
              "使用帮助|常见问题|在线客服|功能演示|-|导出销售数据|导入销售数据|-|退出系统");
    m_main->qzv_fzcdClick();
    ASSERT_TRUE(WaitFor([&] { return test::Control<QMenu>(m_main, "PopupMenu1")->isVisible(); }));
    // The menu is moved left where the screen ends.
    EXPECT_EQ(test::Control<QMenu>(m_main, "PopupMenu1")->pos().y(),
              test::Control<TImage>(m_main, "qzv_fzcd")->mapToGlobal(QPoint(5, 5)).y());
    // Hidden again so the actions below are triggered without an open menu in the way.
    test::Control<QMenu>(m_main, "PopupMenu1")->hide();

    struct MenuCase
    {
        const char* action;
        const char* terminalType;
        std::string page;
    } menuCases[] = {{"popHelp", "1", pages() + "help/1"},
                     {"popHelp", "3", pages() + "help/2"},
                     {"popCjwt", "1", pages() + "faq"},
                     {"popGnys", "1", pages() + "demo"}};
    for (const MenuCase& c : menuCases) {
        SCOPED_TRACE(c.action);
        CurrentSession().TerminalType = c.terminalType;
        // Actions are found by object name and triggered directly, as choosing them in the menu
        // would.
        test::Control<QMenu>(m_main, "PopupMenu1")
            ->findChild<QAction*>(QString::fromLatin1(c.action))
            ->trigger();
        // Each action opens exactly one account window, belonging to the main window; it is closed
        // before the next case so the count stays exact.
        ASSERT_EQ(AccountWindows().size(), 1u);
        EXPECT_EQ(AccountWindows()[0]->startAddress().toStdString(), c.page);
        EXPECT_EQ(AccountWindows()[0]->parentWidget(), m_main.data());
        CloseAccountWindows();
    }
}

TEST_F(MainWindowTest, OnlyStoreUsersGetTheShopAndTheStatistics)
{
    int statistics = 0;
    // Replaces the statistics command with a counter; TearDown clears it again.
    MainCommands().openStatistics = [&] { ++statistics; };
    CurrentSession().UserType = "1";
    showMain();
    ASSERT_TRUE(WaitFor([&] {
        return !test::Control<QTimer>(m_main, "Timer1")->isActive() &&
               requests("/pages/welcome/").size() >= 2;
    }));
    // The same checks run for both buttons through member function pointers.
    for (auto click : {&TfrmMain::qzv_zxspClick, &TfrmMain::qzv_mdbbClick}) {
        m_messages.messages.clear();
        m_sim.clearLog();
        (m_main->*click)();
        // A user of type 1 gets one refusal message and an account window with the apply page
        // instead of the shop or the statistics.
        ASSERT_EQ(m_messages.messages.size(), 1u);
        EXPECT_EQ(m_messages.messages[0], "非Merdan用户无法使用该项功能");
        ASSERT_EQ(AccountWindows().size(), 1u);
        ASSERT_TRUE(WaitFor([&] { return !requests("/pages/apply").empty(); }));
        CloseAccountWindows();
    }
    EXPECT_EQ(statistics, 0);
    // User type 1 causes no service request at all, not even a synchronisation.
    EXPECT_TRUE(requests("/service/").empty()) << "no synchronisation for user type 1";
    EXPECT_EQ(test::Control<QWidget>(m_main, "Panel4")->width(), TfrmMain::SidePanelWidth);

    // The type is changed on the live window, so the handlers are expected to read the session
    // when clicked.
    CurrentSession().UserType = "2";
    m_sim.clearLog();
    m_main->qzv_zxspClick();
    // The online shop folds the side panel to 1 pixel, and the banner moves to the panel's edge at
    // EdgeWidth + 1.
    EXPECT_EQ(test::Control<QWidget>(m_main, "Panel4")->width(), 1);
    EXPECT_EQ(test::Control<BannerPlayer>(m_main, "ShockwaveFlash1")->x(), TfrmMain::EdgeWidth + 1);
    ASSERT_TRUE(WaitFor([&] { return !requests("/pages/shop").empty(); }));
    EXPECT_EQ(requests("/pages/shop")[0], "GET /pages/shop?keySeq=T-0001");
    // Any module button brings the side panel back to its full width.
    m_main->qzv_wdzhClick(Originator::button("qzv_kcgl", "2"));
    EXPECT_EQ(test::Control<QWidget>(m_main, "Panel4")->width(), TfrmMain::SidePanelWidth);

    // The statistics: a synchronisation is asked for (due: the stored time is long past), then the
    // statistics window.
    m_main->qzv_mdbbClick();
    EXPECT_EQ(statistics, 1);
    ASSERT_TRUE(WaitFor([&] { return !requests("/service/sales").empty(); }, 30000));
    // The synchronisation requested for the statistics carries ftype=2.
    EXPECT_NE(requests("/service/sales")[0].find("ftype=2"), std::string::npos);
}

TEST_F(MainWindowTest, ExitAsksAndOpensTheExitWindowButNeverCloses)
{
    showMain();
    // The next question is answered with no.
    m_messages.answers = {false};
    // A refused close keeps the window up and opens no account window.
    m_main->close();
    EXPECT_EQ(m_messages.messages.back(), "您确认要退出当前系统吗？");
    EXPECT_TRUE(m_main->isVisible());
    EXPECT_TRUE(AccountWindows().empty());

    // 退出系统 of the system group and of the menu take the same path.
    m_messages.answers = {true};
    // Answered yes, 退出系统 opens the exit window, yet the main window stays visible.
    m_main->grpSysItems4Click();
    EXPECT_TRUE(m_main->isVisible());
    QPointer<TfrmAccount> exitWindow = m_main->ExitWindow();
    ASSERT_TRUE(exitWindow);
    EXPECT_TRUE(exitWindow->isExitWindow());
    EXPECT_EQ(exitWindow->startAddress().toStdString(), pages() + "advert?keySeq=T-0001");
    // The exit window covers the screen's maximised area and stays on top.
    EXPECT_EQ(exitWindow->geometry(), WindowChrome::maximizedGeometry(exitWindow->screen()));
    EXPECT_TRUE(exitWindow->windowFlags() & Qt::WindowStaysOnTopHint);
    ASSERT_TRUE(WaitFor([&] { return test::Control<WebBrowser>(exitWindow, "WebBrowser1")->hasDocument(); }));
    // Ending the application waits for the exit window; only closing it counts one end.
    EXPECT_EQ(m_ends, 0);
    exitWindow->close();
    EXPECT_EQ(m_ends, 1);
}

TEST_F(MainWindowTest, LockHoldsUntilTheSessionPassword)
{
    // Logging goes to a file in the temporary folder, so the lock's log lines can be read at the
    // end.
    OpenLog(m_dir.file("pellor.log"), "pellor");
    showMain();
    // The first lock request is refused and only its question is recorded.
    m_messages.answers = {false};
    m_main->grpSysItems3Click();
    EXPECT_EQ(m_messages.messages.back(), "请确认是否锁定系统？");

    m_messages.messages.clear();
    m_messages.answers = {true};
    int helpWindowsWhileLocked = -1;
    bool refusedClose = false, refusedEscape = false, refusedEnter = false;
    QString fieldAfterWrong;
    // The second grpSysItems3Click below does not return while the lock is up; this zero-delay
    // timer runs inside the lock's modal loop and drives it. An ASSERT here only leaves the
    // lambda.
    QTimer::singleShot(0, [&] {
        auto* lock = qobject_cast<TfrmSysLock*>(QApplication::activeModalWidget());
        ASSERT_NE(lock, nullptr);
        auto* field = lock->findChild<QLineEdit*>(QStringLiteral("edPWD"));
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(lock->findChild<QLabel*>(QStringLiteral("lbAppName"))->text(), "Pellor 门店终端");
        EXPECT_TRUE(lock->isModal());
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        // Alt+F4 and Esc are close requests the window refuses; Enter tests nothing.
        lock->close();
        refusedClose = lock->isVisible();
        QTest::keyClick(field, Qt::Key_Escape);
        refusedEscape = lock->isVisible();
        QTest::keyClicks(field, "Secret9");
        QTest::keyClick(field, Qt::Key_Return);
        // The right password with Enter leaves the lock up and adds no message; the one message is
        // the lock question.
        refusedEnter = lock->isVisible() && m_messages.messages.size() == 1;
        // F1 still reaches the help window.
        QTest::keyClick(field, Qt::Key_F1);
        WaitFor([&] { return !AccountWindows().empty(); }, 5000);
        helpWindowsWhileLocked = static_cast<int>(AccountWindows().size());
        // Case counts.
        lock->unlockWith("secret9");
        fieldAfterWrong = field->text();
        field->setText("Secret9");
        // The correct password and a click on the unlock picture end the modal loop, so the call
        // below returns.
        QTest::mouseClick(lock->findChild<TImage*>(QStringLiteral("qzv_js")), Qt::LeftButton, {},
                          QPoint(10, 10));
    });
    m_main->grpSysItems3Click();
    EXPECT_TRUE(refusedClose);
    EXPECT_TRUE(refusedEscape);
    EXPECT_TRUE(refusedEnter);
    EXPECT_EQ(helpWindowsWhileLocked, 1);
    EXPECT_EQ(fieldAfterWrong, "secret9");
    ASSERT_EQ(m_messages.messages.size(), 2u);
    EXPECT_EQ(m_messages.messages[1], "密钥错误!");
    EXPECT_TRUE(TfrmSysLock::isUnlocked());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // Support sees the lock, the refused try and the unlock in the log, never the password.
    OpenLog("", "");
    const std::string log = ReadWholeFile(m_dir.file("pellor.log"));
    for (const char* line :
         {"INFO locked by store", "INFO unlock of store refused: wrong password", "INFO unlocked by store"})
        EXPECT_NE(log.find(line), std::string::npos) << line << " in " << log;
    // Searching "ecret9" finds the password whatever case its first letter has.
    EXPECT_EQ(log.find("ecret9"), std::string::npos) << log;
}

// At the counter without a mouse: Tab reaches every command of the window in a sensible order, each
// stop shows and has a name for a screen reader, and Space or Enter runs what a click runs.
TEST_F(MainWindowTest, EveryCommandFromTheKeyboard)
{
    showMain();
    ASSERT_TRUE(WaitFor([&] {
        return !test::Control<QTimer>(m_main, "Timer1")->isActive() &&
               requests("/pages/welcome/").size() >= 2;
    }));
    m_main->activateWindow();
    // Tab order only applies in the active window, so the test waits for activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_main));

    // In reading order: the title buttons, the header's modules (user type 2 on terminal type 1 sees
    // all eight), the side groups and the page when it shows.
    const std::vector<test::TabStop> stops = test::TabStops(m_main);
    std::vector<std::string> expected{"qzv_fzcd", "qzv_zxh",  "qzv_zdh",  "qzv_quit", "qzv_wdzh",
                                      "qzv_kcgl", "qzv_jjhs", "qzv_jdxs", "qzv_zfbt", "qzv_zxts",
                                      "qzv_zxsp", "qzv_mdbb", "grpProjs", "grpSys"};
    // The page is a stop only while the browser shows.
    if (test::Control<WebBrowser>(m_main, "WebBrowser1")->isVisible())
        expected.push_back("WebBrowser1");
    EXPECT_EQ(test::StopNames(stops), expected);
    const std::vector<std::string> spoken{"菜单",     "最小化",   "最大化",   "关闭",     "我的账户",
                                          "库存管理", "旧机回收", "家电销售", "政府补贴", "咨询投诉",
                                          "在线商铺", "门店报表", "我的账户", "辅助功能"};
    // Every stop must be seen, but spoken names are compared only for the fourteen fixed stops,
    // not the page.
    for (std::size_t i = 0; i < stops.size(); ++i) {
        EXPECT_TRUE(stops[i].seen) << stops[i].Name.toStdString() << " is a tab stop nobody sees";
        if (i < spoken.size()) {
            EXPECT_EQ(stops[i].spokenName.toStdString(), spoken[i]) << stops[i].Name.toStdString();
        }
    }

    // Assistive technology sees a window, named by its title.
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(m_main);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->role(), QAccessible::Window);
    EXPECT_EQ(window->text(QAccessible::Name).toStdString(), "Tavro");

    // The ASSERT inside the lambda only leaves the lambda, so a missing focus widget is recorded
    // and the test goes on.
    const auto key = [](Qt::Key k) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, k);
    };
    // Presses Tab up to 40 times until the named widget has the focus; returns false if it never
    // gets there.
    const auto tabTo = [&](const QString& name) {
        for (int i = 0; i < 40; ++i) {
            QWidget* focus = QApplication::focusWidget();
            if (focus && focus->objectName() == name)
                return true;
            key(Qt::Key_Tab);
        }
        return false;
    };

    // Space on 咨询投诉 and Enter on 家电销售 fill the side group as clicks do.
    ASSERT_TRUE(tabTo("qzv_zxts"));
    key(Qt::Key_Space);
    EXPECT_EQ(test::Control<GroupBar>(m_main, "grpProjs")->Caption(), "咨询投诉");
    // In the expected order 家电销售, 政府补贴, 咨询投诉, two Backtabs from 咨询投诉 land on 家电销售.
    key(Qt::Key_Backtab);
    key(Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "qzv_jdxs");
    key(Qt::Key_Return);
    EXPECT_EQ(test::Control<GroupBar>(m_main, "grpProjs")->Caption(), "家电销售");

    // The side group's items with the arrows: Down skips what cannot be clicked, Enter opens.
    ASSERT_TRUE(tabTo("grpProjs"));
    EXPECT_EQ(test::Control<GroupBar>(m_main, "grpProjs")->currentItem(), 0);
    m_sim.clearLog();
    // Scans back from the last entry to the last clickable one; with 家电销售's items, 价格公示 is greyed
    // for this user.
    int last = static_cast<int>(test::Control<GroupBar>(m_main, "grpProjs")->items().size()) - 1;
    while (last >= 0 && !test::Control<GroupBar>(m_main, "grpProjs")->isClickable(last))
        --last;
    ASSERT_GT(last, 0);
    // last + 1 may equal the item count, so isClickable must also answer false past the end.
    EXPECT_FALSE(test::Control<GroupBar>(m_main, "grpProjs")->isClickable(last + 1))
        << "user type 2 on terminal type 1: 价格公示 is greyed";
    key(Qt::Key_End);
    EXPECT_EQ(test::Control<GroupBar>(m_main, "grpProjs")->currentItem(), last);
    // Down at the last clickable item stays there rather than wrapping or stopping on a greyed
    // row.
    key(Qt::Key_Down);
    EXPECT_EQ(test::Control<GroupBar>(m_main, "grpProjs")->currentItem(), last)
        << "the last item stays the current one";
    key(Qt::Key_Return);
    // Enter opens exactly one page.
    ASSERT_TRUE(WaitFor([&] { return requests("/pages/").size() == 1; }));

    // 系统锁定 (the fourth system item) asks first; the refusal leaves everything as it was.
    ASSERT_TRUE(tabTo("grpSys"));
    // Home, then three Downs reach the fourth system item, 系统锁定.
    key(Qt::Key_Home);
    for (int i = 0; i < 3; ++i)
        key(Qt::Key_Down);
    m_messages.answers = {false};
    key(Qt::Key_Space);
    ASSERT_FALSE(m_messages.messages.empty());
    EXPECT_EQ(m_messages.messages.back(), "请确认是否锁定系统？");

    // The online shop folds the side panel away: its groups are no tab stops while it is folded.
    m_main->qzv_zxspClick();
    // While the panel is folded, its two groups are no tab stops, and every remaining stop is
    // still seen.
    std::vector<std::string> folded = test::StopNames(test::TabStops(m_main));
    EXPECT_EQ(std::count(folded.begin(), folded.end(), "grpProjs"), 0);
    EXPECT_EQ(std::count(folded.begin(), folded.end(), "grpSys"), 0);
    for (const test::TabStop& stop : test::TabStops(m_main))
        EXPECT_TRUE(stop.seen) << stop.Name.toStdString() << " is a tab stop nobody sees";
    // Unfolding brings grpSys back as exactly one stop.
    m_main->qzv_wdzhClick(Originator::button("qzv_kcgl", "2"));
    folded = test::StopNames(test::TabStops(m_main));
    EXPECT_EQ(std::count(folded.begin(), folded.end(), "grpSys"), 1);

    // The close button asks whether to exit.
    ASSERT_TRUE(tabTo("qzv_quit"));
    m_messages.answers = {false};
    key(Qt::Key_Space);
    EXPECT_EQ(m_messages.messages.back(), "您确认要退出当前系统吗？");
    EXPECT_TRUE(m_main->isVisible());
}

TEST_F(MainWindowTest, MaximiseAndRestoreFromTheKeyboardLeaveTheKeyboardOnTheButton)
{
    showMain();
    m_main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_main));
    auto* maximise = test::Control<TImage>(m_main, "qzv_zdh");
    maximise->setFocus(Qt::TabFocusReason);
    const QRect normal = m_main->geometry();
    const QRect maximised = WindowChrome::maximizedGeometry(m_main->screen());
    // If the normal geometry already equalled the maximised one, the toggling below would prove
    // nothing.
    ASSERT_NE(normal, maximised);
    for (const QRect& after : {maximised, normal}) {
        // The resize comes back from the window system after the press: the focus must outlive it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        ASSERT_TRUE(WaitFor([&] { return m_main->geometry() == after; }));
        // Events queued by the resize are processed before the focus is checked, since they could
        // still move it.
        QCoreApplication::processEvents();
        EXPECT_EQ(QApplication::focusWidget(), maximise);
        // The button's spoken name follows the state: 还原 when maximised, 最大化 otherwise.
        EXPECT_EQ(maximise->spokenName().toStdString(), after == maximised ? "还原" : "最大化");
    }
    QTest::keyClick(maximise, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), test::Control<TImage>(m_main, "qzv_quit"));

    // On round to the page area: a stop with a name and a mark.
    auto* page = test::Control<WebBrowser>(m_main, "WebBrowser1");
    EXPECT_FALSE(page->focusMark()->isVisible());
    // Tabs at most 40 times until the focus lies inside the browser.
    for (int i = 0; i < 40 && !page->isAncestorOf(QApplication::focusWidget()); ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(page->isAncestorOf(QApplication::focusWidget()));
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(QApplication::focusWidget());
    EXPECT_EQ(spoken ? spoken->text(QAccessible::Name).toStdString() : std::string(), "页面");
    // The focus mark shows only once the page area holds the keyboard.
    EXPECT_TRUE(page->focusMark()->isVisible());
}

// The screen as the clerk sees it: every visible window at its place, the later ones above.
QImage ScreenShot(const std::vector<QWidget*>& windows)
{
    // On xcb the real screen is grabbed. Elsewhere each visible window's own grab is painted at
    // its frame position on a plain canvas, in list order, so later windows lie above.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    QImage screen(QGuiApplication::primaryScreen()->geometry().size(), QImage::Format_RGB32);
    screen.fill(QColor(0x30, 0x30, 0x30));
    QPainter painter(&screen);
    for (QWidget* window : windows)
        if (window && window->isVisible())
            painter.drawPixmap(window->frameGeometry().topLeft(), window->grab());
    return screen;
}

TEST_F(MainWindowTest, HelpOpenedWhileLockedIsUsableAndGivesTheLockBackWhenClosed)
{
    // The real artwork of the lock and the account window, as the artwork tool draws it.
    for (const auto& entry : std::filesystem::directory_iterator(PELLOR_IMAGES_DIR)) {
        const std::string name = entry.path().filename().string();
        if ((name.rfind("lock_", 0) == 0 || name.rfind("acct_", 0) == 0 || name == "qzv_js.jpg" ||
             name == "qzv_quit.jpg") &&
            !std::filesystem::exists(m_dir.path() + "images/" + name))
            std::filesystem::copy_file(entry.path(), m_dir.path() + "images/" + name);
    }
    showMain();
    m_messages.answers = {true};
    // Screenshots for a person to look at, when asked for.
    const QString shots = qEnvironmentVariable("PELLOR_SCREENSHOT_DIR");
    bool helpOpened = false, helpClosedByItsButton = false, lockOnTop = false, lockHasTheKeyboard = false;
    bool mainHeld = false, helpConfined = false;
    // Runs inside the lock's modal loop, started by the grpSysItems3Click below.
    QTimer::singleShot(0, [&] {
        auto* lock = qobject_cast<TfrmSysLock*>(QApplication::activeModalWidget());
        ASSERT_NE(lock, nullptr);
        // The lock holds every window, whatever the window system makes of its modality.
        mainHeld = LockIsUp() && !m_main->isEnabled() && lock->isEnabled();
        // F1 as the system delivers it while the lock is up.
        PostMessage(m_main->handle(), WM_HOTKEY, static_cast<std::intptr_t>(m_main->hotKeyAtom()), 0);
        helpOpened = WaitFor([&] { return !AccountWindows().empty(); }, 10000);
        // If help never opens, unlocking ends the modal loop, so the test can report instead of
        // hanging.
        if (!helpOpened)
            return lock->unlockWith("Secret9");
        QPointer<TfrmAccount> help = AccountWindows()[0];
        WaitFor([&] { return test::Control<WebBrowser>(help, "WebBrowser1")->hasDocument(); }, 10000);
        helpConfined =
            help->isEnabled() && test::Control<WebBrowser>(help, "WebBrowser1")->isConfined() &&
            test::Control<WebBrowser>(help, "WebBrowser1")->page()->profile() != SharedWebProfile();
        if (!shots.isEmpty())
            ScreenShot({m_main, lock, help}).save(shots + QStringLiteral("/lock-with-help.png"));
        // Its close button, clicked through the window system, where a blocked window gets nothing.
        QTest::mouseClick(help->windowHandle(), Qt::LeftButton, {},
                          test::Control<TImage>(help, "qzv_quit")
                              ->mapTo(help, test::Control<TImage>(help, "qzv_quit")->rect().center()));
        // help is a QPointer, so a deleted window counts as closed as well as a hidden one.
        helpClosedByItsButton = WaitFor([&] { return !help || !help->isVisible(); }, 5000);
        WaitFor([&] { return QApplication::activeWindow() == lock; }, 2000);
        lockOnTop = QApplication::activeModalWidget() == lock && lock->isVisible();
        auto* field = lock->findChild<QLineEdit*>(QStringLiteral("edPWD"));
        lockHasTheKeyboard = QApplication::activeWindow() == lock && lock->focusWidget() == field;
        if (!shots.isEmpty())
            ScreenShot({m_main, lock}).save(shots + QStringLiteral("/lock-after-help.png"));
        // Unlocking works as ever.
        QTest::keyClicks(field, "Secret9");
        lock->qzv_jsClick();
        // If pressing the unlock picture left the lock up, unlockWith still ends the modal loop.
        if (lock->isVisible())
            lock->unlockWith("Secret9");
    });
    m_main->grpSysItems3Click();
    EXPECT_TRUE(helpOpened);
    EXPECT_TRUE(mainHeld) << "the main window takes input behind the lock";
    EXPECT_TRUE(helpConfined) << "the help window over the lock is a full browser with the clerk's session";
    EXPECT_FALSE(LockIsUp());
    EXPECT_TRUE(m_main->isEnabled());
    EXPECT_TRUE(helpClosedByItsButton) << "the help window opened over the lock could not be used";
    EXPECT_TRUE(lockOnTop);
    EXPECT_TRUE(lockHasTheKeyboard);
    EXPECT_TRUE(TfrmSysLock::isUnlocked());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(HotKey, F1WithAModifierIsThePagesKey)
{
    // X11 modifier states: Shift 0x1, Lock 0x2, Control 0x4, Mod1 (Alt) 0x8, Mod2 (Num Lock) 0x10,
    // Mod4 (logo) 0x40.
    constexpr unsigned F1 = 67;
    struct Case
    {
        unsigned keycode, state;
        bool help;
    } cases[] = {
        {F1, 0x0, true},  {F1, 0x2, true},  {F1, 0x10, true},  {F1, 0x12, true},  {F1, 0x1, false},
        {F1, 0x4, false}, {F1, 0x8, false}, {F1, 0x40, false}, {F1, 0x11, false}, {68, 0x0, false},
    };
    // The F1 keycode is passed in, so the check compares the key against it, not against a fixed
    // value.
    for (const Case& c : cases)
        EXPECT_EQ(GlobalHotKey::isHelpKeyPress(c.keycode, c.state, F1), c.help)
            << c.keycode << " " << c.state;
}

TEST(GroupBar, RowsFontsAndClicks)
{
    GroupBar bar(QStringLiteral("grpTest"));
    bar.resize(155, 300);
    bar.setCaption(QStringLiteral("我的账户"));
    // Each entry is caption, visible and enabled: 乙 is hidden, 丙 is greyed and the fourth has no
    // caption.
    bar.setItems({{QStringLiteral("甲"), true, true},
                  {QStringLiteral("乙"), false, true},
                  {QStringLiteral("丙"), true, false},
                  {QString(), true, true}});
    EXPECT_EQ(bar.captionFont().pixelSize(), 12);
    EXPECT_TRUE(bar.captionFont().bold());
    EXPECT_EQ(bar.itemFont().pixelSize(), 11);
    // Rows are 25 pixels tall below a 30-pixel caption, and a hidden row takes no space: 甲 at 30,
    // 丙 at 55, the empty row at 80, so the content ends at 105.
    EXPECT_EQ(bar.itemRect(0), QRect(0, 30, 155, 25));
    EXPECT_TRUE(bar.itemRect(1).isEmpty()) << "a hidden item takes no row";
    EXPECT_EQ(bar.itemRect(2), QRect(0, 55, 155, 25));
    EXPECT_EQ(bar.itemRect(3), QRect(0, 80, 155, 25));
    EXPECT_EQ(bar.contentHeight(), 105);
    // y 29 is still the caption and y 105 is past the last row, so both give -1.
    EXPECT_EQ(bar.itemAt(QPoint(10, 29)), -1);
    EXPECT_EQ(bar.itemAt(QPoint(10, 104)), 3);
    EXPECT_EQ(bar.itemAt(QPoint(10, 105)), -1);

    std::vector<int> clicked;
    QObject::connect(&bar, &GroupBar::itemClicked, [&](int index) { clicked.push_back(index); });
    bar.show();
    // y 10 hits the caption, 40 甲, 60 the greyed 丙 and 90 the empty row; the right click at 40 is
    // ignored, leaving {0, 3}.
    for (int y : {10, 40, 60, 90})
        QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(20, y));
    QTest::mouseClick(&bar, Qt::RightButton, {}, QPoint(20, 40));
    // The caption and the disabled item ignore clicks; the empty row keeps what it opened before.
    EXPECT_EQ(clicked, (std::vector<int>{0, 3}));
}

// The keyboard and a screen reader in a group: the arrows go over what can be clicked, Space and
// Enter click; the reader finds the items that show a caption, by name, with a press action.
TEST(GroupBar, KeyboardAndScreenReader)
{
    GroupBar bar(QStringLiteral("grpTest"));
    bar.resize(155, 300);
    bar.setCaption(QStringLiteral("我的账户"));
    bar.setItems({{QStringLiteral("甲"), true, true},
                  {QStringLiteral("乙"), false, true},
                  {QStringLiteral("丙"), true, false},
                  {QString(), true, true},
                  {QStringLiteral("丁"), true, true}});
    std::vector<int> clicked;
    QObject::connect(&bar, &GroupBar::itemClicked, [&](int index) { clicked.push_back(index); });
    bar.show();
    bar.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&bar));
    bar.setFocus(Qt::TabFocusReason);
    // The current item starts at the first entry.
    EXPECT_EQ(bar.currentItem(), 0);
    struct Step
    {
        Qt::Key key;
        int current;
    } steps[] = {{Qt::Key_Down, 4}, {Qt::Key_Down, 4},   {Qt::Key_Space, 4}, {Qt::Key_Up, 0},
                 {Qt::Key_Up, 0},   {Qt::Key_Return, 0}, {Qt::Key_End, 4},   {Qt::Key_Home, 0}};
    for (const Step& step : steps) {
        QTest::keyClick(&bar, step.key);
        EXPECT_EQ(bar.currentItem(), step.current) << step.key;
    }
    // Space clicked 丁 and Return clicked 甲, in that order.
    EXPECT_EQ(clicked, (std::vector<int>{4, 0}));

    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&bar);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name).toStdString(), "我的账户");
    std::vector<std::string> names;
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface* item = list->child(i);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->role(), QAccessible::ListItem);
        EXPECT_EQ(list->indexOfChild(item), i);
        names.push_back(item->text(QAccessible::Name).toStdString());
    }
    // The reader sees only visible rows with a caption, three here; the greyed 丙 is reported but
    // disabled.
    EXPECT_EQ(names, (std::vector<std::string>{"甲", "丙", "丁"}));
    EXPECT_TRUE(list->child(1)->state().disabled);
    // Pressing through the reader clicks what can be clicked, and nothing else.
    clicked.clear();
    for (int i = 0; i < list->childCount(); ++i)
        list->child(i)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // Pressing through the reader reports the bar's own indexes, 0 and 4, not the reader's child
    // positions, and skips the greyed item.
    EXPECT_EQ(clicked, (std::vector<int>{0, 4}));
}

TEST(SysLock, EmptySessionPasswordUnlocksWithAnEmptyField)
{
    test::SavedSession savedSession;
    CurrentSession().Password = "";
    MessageRecorder messages;
    TfrmSysLock lock;
    // Clicks the unlock picture from inside the modal loop, with the field left empty.
    QTimer::singleShot(0, [&] { lock.qzv_jsClick(); });
    lock.exec();
    EXPECT_TRUE(TfrmSysLock::isUnlocked());
    // An empty field against an empty session password unlocks with no message.
    EXPECT_TRUE(messages.messages.empty());
}

// The lock window from the keyboard: the field, then the unlock picture, which Space presses; Enter
// in the field still does nothing.
TEST(SysLock, UnlocksFromTheKeyboard)
{
    test::SavedSession savedSession;
    CurrentSession().Password = "Secret9";
    MessageRecorder messages;
    TfrmSysLock lock;
    std::vector<std::string> stops;
    std::vector<QString> spoken;
    // Runs inside exec, so the lock is shown and modal while its stops are listed.
    QTimer::singleShot(0, [&] {
        lock.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&lock));
        for (const test::TabStop& stop : test::TabStops(&lock)) {
            stops.push_back(stop.Name.toStdString());
            spoken.push_back(stop.spokenName);
            EXPECT_TRUE(stop.seen) << stop.Name.toStdString();
        }
        QTest::keyClicks(QApplication::focusWidget(), "Secret9");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // Enter in the field does not unlock, even with the right password typed.
        EXPECT_TRUE(lock.isVisible());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), lock.findChild<TImage*>(QStringLiteral("qzv_js")));
        // Space on the unlock picture unlocks, which ends exec.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    });
    lock.exec();
    EXPECT_TRUE(TfrmSysLock::isUnlocked());
    EXPECT_TRUE(messages.messages.empty());
    EXPECT_EQ(stops, (std::vector<std::string>{"edPWD", "qzv_js"}));
    EXPECT_EQ(spoken, (std::vector<QString>{"密码", "解锁"}));
}

TEST_F(MainWindowTest, ClockAndF1)
{
    m_main = new TfrmMain;
    // Before the first tick the clock label holds this fixed text.
    EXPECT_EQ(test::Control<QLabel>(m_main, "lbSysTime")->text(), "当前时间:2010-06-05 18:18:18");
    // One timer tick formats the current date and time into the label.
    m_main->SysTimerTimer();
    EXPECT_TRUE(std::regex_match(test::Control<QLabel>(m_main, "lbSysTime")->text().toStdString(),
                                 std::regex(R"(当前时间:\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
        << test::Control<QLabel>(m_main, "lbSysTime")->text().toStdString();
    EXPECT_TRUE(test::Control<QTimer>(m_main, "SysTimer")->isActive());

    // showMain creates a shown window of its own and stores it in m_main.
    showMain();
    ASSERT_NE(m_main->hotKey(), nullptr);
    EXPECT_NE(m_main->hotKeyAtom(), 0u);
    // A hot-key message with another identifier is not ours.
    PostMessage(m_main->handle(), WM_HOTKEY, static_cast<std::intptr_t>(m_main->hotKeyAtom() + 1), 0);
    QTest::qWait(50);
    EXPECT_TRUE(AccountWindows().empty());
    // F1 pressed on the banner opens help/1, the help page for terminal type 1.
    QTest::keyClick(test::Control<BannerPlayer>(m_main, "ShockwaveFlash1"), Qt::Key_F1);
    ASSERT_TRUE(WaitFor([&] { return AccountWindows().size() == 1; }));
    EXPECT_EQ(AccountWindows()[0]->startAddress().toStdString(), pages() + "help/1");
}

// Counts the mouse events that reach a widget.
struct MouseCounter : QObject
{
    int doubleClicks = 0, rightPresses = 0, rightReleases = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonDblClick)
            ++doubleClicks;
        // The cast is only used after the event type is checked, since the && conditions stop
        // early for other events.
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::RightButton)
            ++rightPresses;
        if (event->type() == QEvent::MouseButtonRelease && mouse->button() == Qt::RightButton)
            ++rightReleases;
        // Returns false, so the counted events still go on to the widget.
        return false;
    }
};

TEST_F(MainWindowTest, CreatingTheWindowSwallowsDoubleClicksAndRightPressesEverywhere)
{
    showMain();
    MouseCounter counter;
    test::Control<GroupBar>(m_main, "grpSys")->installEventFilter(&counter);
    QWindow* window = m_main->windowHandle();
    // The first system item's centre is mapped into window coordinates, because the events below
    // go to the QWindow.
    const QPoint at =
        test::Control<GroupBar>(m_main, "grpSys")
            ->mapTo(m_main.data(), test::Control<GroupBar>(m_main, "grpSys")->itemRect(0).center());
    QTest::mouseDClick(window, Qt::LeftButton, {}, at);
    QTest::mouseDClick(window, Qt::RightButton, {}, at);
    QTest::mousePress(window, Qt::RightButton, {}, at);
    QTest::mouseRelease(window, Qt::RightButton, {}, at);
    EXPECT_EQ(counter.doubleClicks, 0);
    EXPECT_EQ(counter.rightPresses, 0);
    // Every release of the right button passes: two of the double click, one of the single press.
    EXPECT_EQ(counter.rightReleases, 3);
}

TEST_F(MainWindowTest, BrokenModuleSectionIsReportedAndTheRestartIsNotArmed)
{
    // Empties the qzv_wdzh section of config.dll before the window is built.
    ConfigFile config(m_dir.file("config.dll"));
    for (const std::string& key : config.readSection("qzv_wdzh"))
        config.deleteKey("qzv_wdzh", key);
    // Shown directly, not through showMain, because the welcome page cannot be waited for here.
    m_main = new TfrmMain;
    m_main->show();
    // A message names the broken section, the restart timer stays off and the window still shows.
    ASSERT_FALSE(m_messages.messages.empty());
    EXPECT_NE(m_messages.messages.back().indexOf("qzv_wdzh"), -1) << m_messages.messages.back().toStdString();
    EXPECT_FALSE(test::Control<QTimer>(m_main, "Timer1")->isActive());
    EXPECT_TRUE(m_main->isVisible());
}

} // namespace
} // namespace pellor

int main(int argc, char** argv)
{
    // Test discovery at build time runs without the test environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Runs before the QApplication is constructed; the order of these calls is kept.
    pellor::PrepareWebEngine();
    QApplication app(argc, argv);
    pellor::InstallFontSubstitutes();
    pellor::InstallWindowMessageDispatcher();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
