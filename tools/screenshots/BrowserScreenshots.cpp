// Shows the web windows' dialogs and views against a local platform-sim and saves each as a PNG,
// for a person to look at:  browser_screenshots <folder>
// Under Xvfb (DISPLAY set) the whole screen is taken, so dialogs show over their windows; without a
// display the windows are drawn offscreen one by one.

#include <cstdio>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "core/Session.h"
#include "platform-sim/PlatformSimProcess.h"
#include "browser/BrowserDialogs.h"
#include "browser/DownloadBar.h"
#include "browser/MessageBox.h"
#include "browser/PellorApplication.h"
#include "browser/WebEngineSetup.h"
#include "browser/WindowMessagesQt.h"
#include "widgets/AccountWindow.h"

using namespace pellor;

namespace {

std::string g_folder;

void Save(QWidget* window, const char* name)
{
    QPixmap picture;
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        picture = QGuiApplication::primaryScreen()->grabWindow(0);
    else
        picture = window->grab();
    const std::string path = g_folder + name + ".png";
    picture.save(QString::fromStdString(path));
    std::printf("%s\n", path.c_str());
}

bool WaitFor(const std::function<bool()>& condition)
{
    return QTest::qWaitFor(condition, 30000);
}

// Runs `act`, which opens modal dialogs one after the other, and takes a picture of each while it
// is up before closing it.
void WithModal(std::initializer_list<const char*> names, const std::function<void()>& act)
{
    std::vector<const char*> pending(names);
    QWidget* last = nullptr;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == last || pending.empty())
            return;
        last = modal;
        const char* name = pending.front();
        pending.erase(pending.begin());
        QTest::qWait(400);
        Save(modal, name);
        modal->close();
    });
    poll.start(100);
    act();
    WaitFor([&] { return pending.empty(); });
}

void WithModal(const char* name, const std::function<void()>& act)
{
    WithModal({name}, act);
}

// The browser of an account window, found by its name.
WebBrowser* PageOf(const TfrmAccount* window)
{
    return window->findChild<WebBrowser*>(QStringLiteral("WebBrowser1"));
}

TfrmAccount* OpenWindow(const QString& address)
{
    auto* window = new TfrmAccount;
    window->setStartAddress(address);
    window->show();
    WaitFor([&] { return PageOf(window)->hasDocument(); });
    QTest::qWait(300);
    return window;
}

void Run(PlatformSimProcess& sim)
{
    const auto page = [&](const std::string& path) { return QString::fromStdString(sim.baseUrl() + path); };
    const auto js = [](WebBrowser* browser, const QString& script) {
        browser->page()->runJavaScript(script);
    };

    // Printing: the dialog with its printers, "print to file (PDF)" among them.
    TfrmAccount* printing = OpenWindow(page("/pages/print"));
    WithModal("01-print-dialog", [&] { js(PageOf(printing), QStringLiteral("window.print()")); });
    delete printing;

    // Downloads: Save As with the server's name, then the progress strip of the window.
    TfrmAccount* downloads = OpenWindow(page("/pages/downloads"));
    WithModal({"02-save-as", "02-save-as-closed"}, [&] {
        js(PageOf(downloads), QStringLiteral("document.getElementById('price-list').click()"));
    });
    g_fileDialogHook.set([](QWidget*, const FileRequest& request) {
        return QStringList{QString::fromStdString(g_folder) + QFileInfo(request.suggestion).fileName()};
    });
    g_messageHook.set([](QWidget*, const QString&, MessageButtons) { return true; });
    js(PageOf(downloads), QStringLiteral("document.getElementById('slow').click()"));
    WaitFor([&] {
        const QStringList rows = PageOf(downloads)->downloads()->rowTexts();
        return !rows.isEmpty() && !rows[0].contains(QStringLiteral("0 字节 /"));
    });
    QTest::qWait(1500);
    Save(downloads, "03-download-progress");
    g_messageHook.clear();
    PageOf(downloads)->downloads()->cancelAll();
    WithModal("04-download-cancelled", [] {});
    WithModal("05-download-saved", [&] {
        g_fileDialogHook.set([](QWidget*, const FileRequest& request) {
            return QStringList{QString::fromStdString(g_folder) + QFileInfo(request.suggestion).fileName()};
        });
        js(PageOf(downloads), QStringLiteral("document.getElementById('notice').click()"));
    });
    g_fileDialogHook.clear();
    delete downloads;

    // The pages' own dialogs.
    TfrmAccount* dialogs = OpenWindow(page("/pages/dialogs"));
    WithModal("06-alert",
              [&] { js(PageOf(dialogs), QStringLiteral("document.getElementById('alert').click()")); });
    WithModal("07-confirm",
              [&] { js(PageOf(dialogs), QStringLiteral("document.getElementById('confirm').click()")); });
    WithModal("08-prompt",
              [&] { js(PageOf(dialogs), QStringLiteral("document.getElementById('prompt').click()")); });
    delete dialogs;

    // An upload field's file dialog.
    TfrmAccount* upload = OpenWindow(page("/pages/upload"));
    WithModal("09-upload-dialog", [&] {
        const QRect field(QPoint(14, 60), QSize(300, 40));
        QWidget* target = PageOf(upload)->view()->focusProxy();
        QTest::mouseClick(target, Qt::LeftButton, {}, field.center());
    });
    delete upload;

    // Zoomed to 150 %.
    TfrmAccount* zoomed = OpenWindow(page("/pages/item/1/1"));
    PageOf(zoomed)->zoomIn();
    PageOf(zoomed)->zoomIn();
    PageOf(zoomed)->zoomIn();
    PageOf(zoomed)->zoomIn();
    QTest::qWait(800);
    Save(zoomed, "10-zoom-150");
    delete zoomed;

    // A refused certificate, and a page whose renderer crashed twice.
    TfrmAccount* certificate = OpenWindow(QString::fromStdString(sim.tlsBaseUrl() + "/pages/faq"));
    Save(certificate, "11-certificate-refused");
    delete certificate;
    TfrmAccount* crashed = OpenWindow(page("/pages/kill"));
    for (int i = 0; i < 2; ++i) {
        ::kill(static_cast<pid_t>(PageOf(crashed)->page()->renderProcessPid()), SIGKILL);
        QTest::qWait(1500);
    }
    WaitFor([&] { return crashed->findChild<QLabel*>(QStringLiteral("Label1"))->isVisible(); });
    Save(crashed, "12-crashed-twice");
    delete crashed;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: browser_screenshots <folder>\n");
        return 2;
    }
    g_folder = std::filesystem::absolute(argv[1]).string() + "/";
    std::filesystem::create_directories(g_folder);
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    PrepareWebEngine();
    PellorApplication app(argc, argv);
    InstallFontSubstitutes();
    InstallWindowMessageDispatcher();
    std::error_code ignored;
    std::filesystem::create_directory_symlink(PELLOR_IMAGES_DIR, g_folder + "images", ignored);
    CurrentSession().AppDir = g_folder;
    CurrentSession().AppName = "家电下乡 以旧换新 终端门店系统";
    PlatformSimProcess sim;
    Run(sim);
    return 0;
}
