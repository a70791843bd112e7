/*
 * Tests for the account window, a TfrmAccount that hosts a WebBrowser named WebBrowser1 and a
 * fault label named Label1. Each test builds pages or config in a temporary app folder, opens a
 * window with the fixture's open() or with one of the opener functions, and waits with completed()
 * until the browser holds a document. The tests then check which of the browser and the label is
 * visible, and whether the window has closed itself, which the QPointer shows by turning null.
 * EndRecorder counts how often the program was asked to end, so exit windows can be told apart
 * from ordinary ones.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include <QAccessible>
#include <QDesktopServices>
#include <QPointer>
#include <QTcpServer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "core/io/AtomicFile.h"
#include "core/log/Log.h"
#include "platform-sim/PlatformSimProcess.h"
#include "widgets/AccountWindow.h"
#include "widgets/PageRules.h"
#include "tests/support/GuiTest.h"
#include "tests/support/DesktopBrowser.h"

namespace pellor {
namespace {

using test::DesktopBrowser;

// Each test gets a fresh app folder for its pages, config and log, and a recorder of program ends.
struct AccountWindowTest : ::testing::Test
{
    test::AppFolder folder;
    test::EndRecorder ends;

    // The window has no parent and is shown at once, and makeExitWindow is applied before show.
    // The QPointer lets a test see when the window deletes itself.
    QPointer<TfrmAccount> open(const QString& hint, bool exitWindow = false)
    {
        auto* window = new TfrmAccount;
        window->setStartAddress(hint);
        if (exitWindow)
            window->makeExitWindow();
        window->show();
        return window;
    }
    // A null window counts as not completed, so waits on a window that has closed end with failure
    // instead of a crash.
    static bool completed(TfrmAccount* w)
    {
        return w && test::Control<WebBrowser>(w, "WebBrowser1")->hasDocument();
    }
};

TEST_F(AccountWindowTest, ErrorTitleShowsTheFaultLabelInPlaceOfThePage)
{
    // The two titles differ only by a trailing 。 The first one brings up the fault label, while
    // the second counts as an acceptable page.
    const QString bad = folder.page("404.html", "<title>HTTP 404 未找到</title>sorry");
    const QString good = folder.page("ok.html", "<title>HTTP 404 未找到。</title>fine");
    QPointer<TfrmAccount> w = open(bad);
    ASSERT_TRUE(test::WaitFor([&] { return completed(w); }));
    EXPECT_FALSE(test::Control<WebBrowser>(w, "WebBrowser1")->isVisible());
    EXPECT_TRUE(test::Control<QLabel>(w, "Label1")->isVisible());
    EXPECT_EQ(test::Control<QLabel>(w, "Label1")->text(), QStringLiteral("网络故障(新)"));
    // The fault label must sit at a fixed position of (19, 44) in the window.
    EXPECT_EQ(test::Control<QLabel>(w, "Label1")->pos(), QPoint(19, 44));
    // The fault shows on the window's white, not on the desktop's grey.
    const QImage shot = w->grab().toImage();
    EXPECT_EQ(shot.pixelColor(w->width() / 2, w->height() / 2).name(), QStringLiteral("#ffffff"));

    // A later page with an acceptable title shows again.
    test::Control<WebBrowser>(w, "WebBrowser1")->navigate(good);
    // Navigating the same window to the acceptable page must make the browser visible again and
    // hide the fault.
    ASSERT_TRUE(test::WaitFor([&] { return test::Control<WebBrowser>(w, "WebBrowser1")->isVisible(); }));
    delete w;
    // Deleting an ordinary account window must not end the program.
    EXPECT_EQ(ends.ends, 0);
}

TEST_F(AccountWindowTest, ServerThatDoesNotAnswerIsAnErrorPage)
{
    // Listening on port 0 gets a free port, and closing the probe right away leaves nothing
    // listening there, so the connection is refused.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    QPointer<TfrmAccount> w = open(QStringLiteral("http://127.0.0.1:%1/account").arg(port));
    ASSERT_TRUE(test::WaitFor([&] { return completed(w); }));
    EXPECT_TRUE(test::Control<QLabel>(w, "Label1")->isVisible());
    EXPECT_FALSE(test::Control<WebBrowser>(w, "WebBrowser1")->isVisible());
    delete w;
}

TEST_F(AccountWindowTest, PageAskingToCloseClosesTheWindow)
{
    // The link's href is #window.close, and clicking it must close and delete the window, which
    // turns the QPointer null.
    const QString page = folder.page("close.html", "<title>bye</title><a id=l href='#window.close'>x</a>");
    QPointer<TfrmAccount> w = open(page);
    ASSERT_TRUE(test::WaitFor([&] { return completed(w); }));
    test::Control<WebBrowser>(w, "WebBrowser1")
        ->page()
        ->runJavaScript(QStringLiteral("document.getElementById('l').click()"));
    EXPECT_TRUE(test::WaitFor([&] { return w.isNull(); }));
    EXPECT_EQ(ends.ends, 0);
}

TEST_F(AccountWindowTest, ChatLinkOpensInTheDesktopBrowserAndTheWindowGoes)
{
    DesktopBrowser desktop;
    // The chat address is built from ChatLinkHost. Clicking it must hand exactly that URL to the
    // desktop once and close the window.
    const std::string chat = "http://" + std::string(ChatLinkHost) + "/chat?store=12";
    const QString page = folder.page("chat.html", "<title>客服</title><a id=l href='" + chat + "'>chat</a>");
    QPointer<TfrmAccount> w = open(page);
    ASSERT_TRUE(test::WaitFor([&] { return completed(w); }));
    test::Control<WebBrowser>(w, "WebBrowser1")
        ->page()
        ->runJavaScript(QStringLiteral("document.getElementById('l').click()"));
    ASSERT_TRUE(test::WaitFor([&] { return w.isNull(); }));
    ASSERT_EQ(desktop.opened.size(), 1u);
    EXPECT_EQ(desktop.opened[0], QUrl(QString::fromStdString(chat)));
}

// A desktop without a web browser (nothing Qt could launch on the PATH): the clerk is told which
// address could not be opened, and the log keeps it.
TEST_F(AccountWindowTest, AnAddressTheDesktopCannotOpenIsShownToTheClerk)
{
    // PATH points to an empty folder and both browser variables are unset, so Qt finds no program
    // to launch.
    test::TempDir emptyPath;
    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", emptyPath.path().c_str());
    qunsetenv("BROWSER");
    qunsetenv("DEFAULT_BROWSER");
    OpenLog(folder.file("pellor.log"), "pellor");
    test::MessageRecorder messages;
    const QString address = QStringLiteral("http://127.0.0.1:9/pages/external/1/7?pass=Secr3t");
    EXPECT_FALSE(OpenWithDesktop(address));
    // The log is closed before it is read, so the file holds the line written by OpenWithDesktop.
    OpenLog("", "");
    // PATH is restored before any ASSERT, so a failed assertion that returns early cannot leave
    // the empty PATH in place for later tests.
    qputenv("PATH", savedPath);
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0], AddressNotOpenedText(address));
    EXPECT_TRUE(messages.messages[0].contains(address));
    const std::string log = ReadWholeFile(folder.file("pellor.log"));
    // The logged address keeps everything up to pass= but replaces that value with ***.
    EXPECT_NE(log.find("no web browser to open http://127.0.0.1:9/pages/external/1/7?pass=***"),
              std::string::npos)
        << log;
}

TEST_F(AccountWindowTest, ChatLinkThatIsNoWebAddressIsNeverHandedToTheDesktop)
{
    DesktopBrowser desktop;
    // The target is a local file whose name contains ChatLinkHost. The window still closes, but
    // the desktop is given nothing.
    const QString target = folder.page(std::string(ChatLinkHost) + ".html", "<title>x</title>");
    QPointer<TfrmAccount> w = open(folder.page("start.html", "<title>start</title>"));
    ASSERT_TRUE(test::WaitFor([&] { return completed(w); }));
    test::Control<WebBrowser>(w, "WebBrowser1")->navigate(target);
    ASSERT_TRUE(test::WaitFor([&] { return w.isNull(); }));
    EXPECT_TRUE(desktop.opened.empty());
}

TEST_F(AccountWindowTest, ExitWindowEndsTheProgramOnAnEmptyPageOrWhenClosed)
{
    // An exit window whose body holds only whitespace ends the program by itself, once, with no
    // user action.
    QPointer<TfrmAccount> empty =
        open(folder.page("empty.html", "<title>广告</title><body>  \n </body>"), true);
    ASSERT_TRUE(test::WaitFor([&] { return ends.ends == 1; }));
    delete empty;

    QPointer<TfrmAccount> advert =
        open(folder.page("ad.html", "<title>广告</title><body>新品上市</body>"), true);
    // An exit window with advert content stays open and ends the program only when its chrome is
    // closed, which raises the count to 2.
    ASSERT_TRUE(test::WaitFor([&] { return completed(advert); }));
    EXPECT_EQ(ends.ends, 1);
    advert->chrome()->Close();
    EXPECT_EQ(ends.ends, 2);

    // Any other account window leaves the program running, whatever its page.
    QPointer<TfrmAccount> plain = open(folder.page("empty2.html", "<title>x</title><body></body>"));
    ASSERT_TRUE(test::WaitFor([&] { return completed(plain); }));
    plain->close();
    EXPECT_EQ(ends.ends, 2);
}

TEST_F(AccountWindowTest, ExitWindowWhoseAdvertCannotLoadStaysOpenWithTheFaultLabel)
{
    // The same refused-port setup as above: an exit window whose advert fails stays open, shows
    // the fault label and does not end the program.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    QPointer<TfrmAccount> w = open(QStringLiteral("http://127.0.0.1:%1/advert").arg(port), true);
    ASSERT_TRUE(test::WaitFor([&] { return completed(w); }));
    EXPECT_TRUE(test::Control<QLabel>(w, "Label1")->isVisible());
    EXPECT_EQ(ends.ends, 0);
    delete w;
}

TEST_F(AccountWindowTest, ExitWindowOpensMaximisedOnTopOfEverything)
{
    QPointer<TfrmAccount> w = new TfrmAccount;
    w->makeExitWindow();
    w->maximizeToWorkArea();
    w->show();
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(w->geometry(), WindowChrome::maximizedGeometry(w->screen()));
    // Maximised: the title-bar buttons stay at the right edge.
    EXPECT_EQ(test::Control<TImage>(w, "qzv_quit")->x(), w->width() - 39);
    delete w;
}

TEST_F(AccountWindowTest, OpenerWithoutItsConfigurationEntryShowsAWindowWithoutPage)
{
    // The config holds only the 常见问题 entry, with an encoded file address as its value.
    folder.writeConfig("[config]\n常见问题=" +
                       EncodeConfigValue(folder.page("faq.html", "<title>常见问题</title>").toStdString()) +
                       "\n");
    // A name with no config entry still gives a visible window, but one with an empty start
    // address that never loads a document.
    QPointer<TfrmAccount> missing = OpenAccountWindow(nullptr, QStringLiteral("没有这项"), true, false);
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->isVisible());
    EXPECT_TRUE(missing->startAddress().isEmpty());
    QPointer<TfrmAccount> faq = OpenAccountWindow(nullptr, QStringLiteral("常见问题"), true, false);
    ASSERT_TRUE(test::WaitFor([&] { return completed(faq); }));
    EXPECT_EQ(test::Control<WebBrowser>(faq, "WebBrowser1")->Document().title, QStringLiteral("常见问题"));
    EXPECT_FALSE(test::Control<WebBrowser>(missing, "WebBrowser1")->hasDocument());
    delete missing;
    delete faq;
}

TEST_F(AccountWindowTest, EveryWayItOpensItOpensOnItsPageAndItsMaximiseButtonKeepsTheKeyboard)
{
    const QString page = folder.page("page.html", "<title>帮助</title><body><p>新品上市</p></body>");
    // Three ways of opening a window, each returning a raw pointer that the loop wraps in a
    // QPointer.
    const struct
    {
        const char* name;
        std::function<TfrmAccount*()> open;
    } ways[] = {
        {"an account page", [&] { return open(page).data(); }},
        {"the exit window",
         [&] {
             auto* w = new TfrmAccount;
             w->setStartAddress(page);
             w->makeExitWindow();
             w->maximizeToWorkArea();
             w->show();
             return w;
         }},
        {"a page's pop-up",
         [&] {
             // A pop-up window starts without a page, so it is navigated here, and the window is
             // reached through the browser's top-level widget.
             WebBrowser* browser = OpenPopupAccountWindow(nullptr);
             browser->navigate(page);
             return qobject_cast<TfrmAccount*>(browser->window());
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        QPointer<TfrmAccount> w = way.open();
        ASSERT_TRUE(w);
        // The window must be active first, or the focus checks below would not reflect what a user
        // would see.
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        ASSERT_TRUE(test::WaitFor([&] { return completed(w); }));
        auto* browser = test::Control<WebBrowser>(w, "WebBrowser1");
        // The keyboard focus must be inside the browser, so a page opened any of these ways can be
        // typed into at once.
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_TRUE(browser->isAncestorOf(focus)) << "the focus is on " << focus->objectName().toStdString();
        // The page area is named and marked while it has the keyboard.
        QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(focus);
        EXPECT_EQ(spoken ? spoken->text(QAccessible::Name).toStdString() : std::string(), "页面");
        EXPECT_TRUE(browser->focusMark()->isVisible());
        // The focus mark covers exactly the web view's area.
        EXPECT_EQ(browser->focusMark()->geometry(), browser->view()->geometry());
        // A Space meant for the page stays in the window.
        QTest::keyClick(focus, Qt::Key_Space);
        EXPECT_FALSE(w->isMinimized());

        // The maximise button, from the keyboard, keeps the keyboard and says what it does next.
        auto* maximise = test::Control<TImage>(w, "qzv_zdh");
        maximise->setFocus(Qt::TabFocusReason);
        // The maximise button toggles from either state, so the expectation depends on the state
        // before the key press.
        const bool wasMaximised = w->chrome()->isMaximized();
        QTest::keyClick(maximise, Qt::Key_Space);
        EXPECT_NE(w->chrome()->isMaximized(), wasMaximised);
        QCoreApplication::processEvents();
        EXPECT_EQ(QApplication::focusWidget(), maximise);
        // After the toggle, the button's spoken name describes the next action: if the window was
        // maximised it is now restored, so the name reads 最大化.
        EXPECT_EQ(maximise->spokenName().toStdString(), wasMaximised ? "最大化" : "还原");
        EXPECT_FALSE(browser->focusMark()->isVisible());
        // Tab moves from the maximise button to the quit button.
        QTest::keyClick(maximise, Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), test::Control<TImage>(w, "qzv_quit"));
        delete w;
    }
    EXPECT_EQ(ends.ends, 0);
}

TEST_F(AccountWindowTest, PopupRuleGivesABrowserInANewShownAccountWindow)
{
    QWidget owner;
    // The pop-up window is given the owner as its parent widget and is already shown when the
    // browser is returned.
    WebBrowser* browser = OpenPopupAccountWindow(&owner);
    ASSERT_NE(browser, nullptr);
    auto* window = qobject_cast<TfrmAccount*>(browser->window());
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->parentWidget(), &owner);
}

TEST_F(AccountWindowTest, PageWhoseRendererCrashesTwiceShowsTheFaultLabel)
{
    QPointer<TfrmAccount> w = open(folder.page("form.html", "<title>补贴申请</title>申请表"));
    ASSERT_TRUE(test::WaitFor([&] { return completed(w); }));
    int crashes = 0;
    QObject::connect(test::Control<WebBrowser>(w, "WebBrowser1"), &WebBrowser::rendererCrashed,
                     [&] { ++crashes; });
    // Kills the page's render process outright, to simulate a renderer crash.
    const auto killRenderer = [&] {
        ::kill(static_cast<pid_t>(test::Control<WebBrowser>(w, "WebBrowser1")->page()->renderProcessPid()),
               SIGKILL);
    };

    int documents = 0;
    QObject::connect(test::Control<WebBrowser>(w, "WebBrowser1"), &WebBrowser::documentComplete,
                     [&] { ++documents; });
    // After the first kill the page reloads, and a single new document completion shows the
    // original page is back.
    killRenderer(); // reloaded: the page is back, no fault shown
    ASSERT_TRUE(test::WaitFor([&] { return documents == 1; }));
    EXPECT_EQ(test::Control<WebBrowser>(w, "WebBrowser1")->Document().title, QStringLiteral("补贴申请"));
    EXPECT_TRUE(test::Control<WebBrowser>(w, "WebBrowser1")->isVisible());
    EXPECT_FALSE(test::Control<QLabel>(w, "Label1")->isVisible());

    // After the second kill the browser is hidden and the fault label is shown.
    killRenderer();
    ASSERT_TRUE(test::WaitFor([&] { return crashes == 1; }));
    EXPECT_FALSE(test::Control<WebBrowser>(w, "WebBrowser1")->isVisible());
    EXPECT_TRUE(test::Control<QLabel>(w, "Label1")->isVisible());
    // The fault page the browser completes afterwards keeps it so.
    ASSERT_TRUE(
        test::WaitFor([&] { return test::Control<WebBrowser>(w, "WebBrowser1")->Document().noAnswer; }));
    EXPECT_TRUE(test::Control<QLabel>(w, "Label1")->isVisible());
    delete w;
}

TEST_F(AccountWindowTest, RefusedCertificateShowsTheNoticeRatherThanTheFaultLabel)
{
    PlatformSimProcess sim;
    // The simulator's TLS address carries a certificate the browser refuses.
    const QString address = QString::fromStdString(sim.tlsBaseUrl() + "/pages/bind");
    QPointer<TfrmAccount> w = open(address);
    ASSERT_TRUE(test::WaitFor([&] { return completed(w); }));
    // The refusal is shown as a notice inside the browser, and the notice text contains the
    // address, so the fault label stays hidden.
    EXPECT_TRUE(test::Control<WebBrowser>(w, "WebBrowser1")->Document().certificateRefused);
    EXPECT_TRUE(test::Control<WebBrowser>(w, "WebBrowser1")->Document().bodyText.contains(address));
    EXPECT_TRUE(test::Control<WebBrowser>(w, "WebBrowser1")->isVisible());
    EXPECT_FALSE(test::Control<QLabel>(w, "Label1")->isVisible());
    delete w;
}

} // namespace
} // namespace pellor
