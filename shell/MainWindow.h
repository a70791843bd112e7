#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>
#include <string>

#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "core/WindowMessages.h"
#include "core/net/CookieJar.h"
#include "browser/WebBrowser.h"
#include "widgets/AccountWindow.h"
#include "widgets/BannerPlayer.h"
#include "widgets/GroupBar.h"
#include "widgets/PageRules.h"
#include "widgets/TImage.h"
#include "widgets/WindowChrome.h"
#include "shell/ModuleMenu.h"

namespace pellor {

class GlobalHotKey;
class WindowMessageTarget;

// The commands of the main window that windows above the shell carry out. The program entry fills
// them in (the statistics window is built on the shell, so the shell cannot name it); an empty one
// does nothing.
struct MainWindowCommands
{
    // Store statistics (qzv_mdbb), after the synchronisation has been asked for: runs the statistics
    // window modally, without owner, and destroys it.
    std::function<void()> OpenStatistics;
};
MainWindowCommands& MainCommands();

// The application's main window: the header with the module buttons, the side groups filled from the
// configuration, the platform's pages in the page area with the banner while they load, the clock,
// F1, the lock and the exit flow. It never agrees to close: a confirmed exit opens the exit window,
// which ends the program.
class TfrmMain : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    static constexpr int ClientWidth = 955;
    static constexpr int ClientHeight = 643;
    static constexpr int HeaderHeight = 110;
    static constexpr int FooterHeight = 26;
    static constexpr int SidePanelWidth = 155;
    static constexpr int SystemGroupHeight = 187;
    static constexpr int EdgeWidth = 6;
    static constexpr int RestartDelayMs = 1000;

    // Controls, by the names the rest of the program uses.
    QWidget* Panel1;
    TImage* qzv_headLeft;
    TImage* qzv_headMid;
    TImage* qzv_headRight;
    QLabel* lbAppName;
    TImage* qzv_fzcd;
    TImage* qzv_zxh;
    TImage* qzv_zdh;
    TImage* qzv_quit;
    std::array<TImage*, 8> ModuleButtonControls; // in the order of ModuleButtons
    TImage* qzv_wdzh;
    TImage* qzv_jjhs;
    TImage* qzv_zxsp;
    TImage* qzv_mdbb;
    QWidget* Panel2;
    QLabel* lbEntp;
    QLabel* lbSysTime;
    TImage* Image6;
    TImage* Image7;
    QWidget* Panel3;
    TImage* Image4;
    TImage* Image5;
    QWidget* Panel4;
    GroupBar* grpProjs;
    GroupBar* grpSys;
    BannerPlayer* ShockwaveFlash1;
    WebBrowser* WebBrowser1;
    QMenu* PopupMenu1;
    QTimer* SysTimer;
    QTimer* Timer1;

    // State of the window.
    std::string LastSyncTime;
    std::uintptr_t HotKeyAtom = 0;
    ModuleGroup Projs; // what grpProjs shows
    LinkRedirector Redirector;
    bool HasLinkRedirects = false;

    WindowHandle Handle() const;
    WindowChrome* Chrome() const { return m_chrome; }
    GlobalHotKey* HotKey() const { return m_hotKey; }
    // The exit window once a confirmed exit has opened it.
    TfrmAccount* ExitWindow() const { return m_exitWindow; }
    TImage* ModuleButton(const char* name) const;

    // One grip state for the main window class.
    static GripState Grips;

    // --- handlers ---------------------------------------------------------------------------------
    void FormCreate();
    void FormShow();
    void FormResize();
    bool FormCloseQuery();
    void SysTimerTimer();
    void Timer1Timer();
    void WindowMessage(unsigned msg, std::intptr_t wParam, std::intptr_t lParam);

    void WebBrowser1DocumentComplete(const DocumentInfo& document);
    void WebBrowser1BeforeNavigate2(Navigation& navigation);

    void qzv_wdzhClick(const Originator& originator);
    void init(const Originator& originator);
    void ArrangeForUserType();
    void ExecClik(int itemIndex);
    void grpSysItems0Click();
    void grpSysItems1Click();
    void grpSysItems2Click();
    void grpSysItems3Click();
    void grpSysItems4Click();
    void qzv_zxspClick();
    void qzv_mdbbClick();
    void qzv_fzcdClick();
    void popHelpClick();
    void popCjwtClick(const QString& hint);
    void popExitClick();

    // Hide the page, show the banner, then go: the page rules show the page once it has loaded.
    void OpenInMainBrowser(const QString& address);
    // The side groups as the model says.
    void RefreshProjsGroup();

protected:
    void showEvent(QShowEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void closeEvent(QCloseEvent*) override;

private:
    void layoutControls();
    void loadArtwork();
    void buildPopupMenu();
    void openAccountApplication();
    void focusBanner();
    std::shared_ptr<CookieJar> workerCookies(const std::vector<std::string>& addresses);
    std::shared_ptr<CookieJar> syncCookies();
    void takeBackCookies();

    WindowChrome* m_chrome = nullptr;
    WindowMessageTarget* m_messages = nullptr;
    GlobalHotKey* m_hotKey = nullptr;
    QPointer<TfrmAccount> m_exitWindow;
    bool m_shown = false;
    // The platform's session for the workers: each one's jar, until its cookies are taken back.
    std::vector<std::shared_ptr<CookieJar>> m_workerCookies;
};

} // namespace pellor
