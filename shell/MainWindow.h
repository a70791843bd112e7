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
#include "shell/UpgradeWatch.h"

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
    std::function<void()> openStatistics;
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

    WindowHandle handle() const;
    WindowChrome* chrome() const { return m_chrome; }
    GlobalHotKey* hotKey() const { return m_hotKey; }
    // The exit window once a confirmed exit has opened it.
    TfrmAccount* ExitWindow() const { return m_exitWindow; }
    TImage* moduleButton(const char* name) const;

    // The start time of the last synchronisation: the stored one, or that of the run under way.
    const std::string& lastSyncTime() const { return LastSyncTime; }
    // Stands for a run that started at `time`, as StartSalesSync leaves it.
    void setLastSyncTime(const std::string& time) { LastSyncTime = time; }
    // The identifier F1 arrives with (WM_HOTKEY's wParam); 0 before the first show.
    std::uintptr_t hotKeyAtom() const { return HotKeyAtom; }

    // --- handlers ---------------------------------------------------------------------------------
    void SysTimerTimer();
    void qzv_wdzhClick(const Originator& originator);
    void ExecClik(int itemIndex);
    void grpSysItems0Click();
    void grpSysItems1Click();
    void grpSysItems2Click();
    void grpSysItems3Click();
    void grpSysItems4Click();
    void qzv_zxspClick();
    void qzv_mdbbClick();
    void qzv_fzcdClick();

    // Hide the page, show the banner, then go: the page rules show the page once it has loaded.
    void openInMainBrowser(const QString& address);

protected:
    void showEvent(QShowEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void closeEvent(QCloseEvent*) override;

private:
    // The steps of building the window, in the order the constructor takes them.
    void setUpWindow();
    void buildHeader();
    void buildFooter();
    void buildContentArea();
    void buildPopupMenu();
    void buildTimers();
    void setUpChrome();
    void connectControls();
    void connectPages();
    void listenForMessages();
    void loadArtwork();
    void centreOnScreen();

    void layoutControls();
    void openAccountApplication();
    void focusBanner();
    std::shared_ptr<CookieJar> workerCookies(const std::vector<std::string>& addresses);
    std::shared_ptr<CookieJar> syncCookies();
    void takeBackCookies();

    // --- handlers ---------------------------------------------------------------------------------
    void FormCreate();
    void FormShow();
    void FormResize();
    bool FormCloseQuery();
    void Timer1Timer();
    void windowMessage(unsigned msg, std::intptr_t wParam, std::intptr_t lParam);
    void WebBrowser1DocumentComplete(const DocumentInfo& document);
    void WebBrowser1BeforeNavigate2(Navigation& navigation);
    void init(const Originator& originator);
    void ArrangeForUserType();
    void popHelpClick();
    void popCjwtClick(const QString& hint);
    void popExitClick();
    // The side groups as the model says.
    void refreshProjsGroup();

    // Controls, by the names the system gives them (each is also its object name).
    QWidget* Panel1 = nullptr;
    TImage* qzv_headLeft = nullptr;
    TImage* qzv_headMid = nullptr;
    TImage* qzv_headRight = nullptr;
    QLabel* lbAppName = nullptr;
    TImage* qzv_fzcd = nullptr;
    TImage* qzv_zxh = nullptr;
    TImage* qzv_zdh = nullptr;
    TImage* qzv_quit = nullptr;
    std::array<TImage*, 8> m_moduleButtonControls{}; // in the order of ModuleButtons
    TImage* qzv_wdzh = nullptr;
    TImage* qzv_jjhs = nullptr;
    TImage* qzv_zxsp = nullptr;
    TImage* qzv_mdbb = nullptr;
    QWidget* Panel2 = nullptr;
    QLabel* lbEntp = nullptr;
    QLabel* lbSysTime = nullptr;
    TImage* Image6 = nullptr;
    TImage* Image7 = nullptr;
    QWidget* Panel3 = nullptr;
    TImage* Image4 = nullptr;
    TImage* Image5 = nullptr;
    QWidget* Panel4 = nullptr;
    GroupBar* grpProjs = nullptr;
    GroupBar* grpSys = nullptr;
    BannerPlayer* ShockwaveFlash1 = nullptr;
    WebBrowser* WebBrowser1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QTimer* SysTimer = nullptr;
    QTimer* Timer1 = nullptr;
    UpgradeWatch* m_upgradeWatch = nullptr;

    // State of the window.
    std::string LastSyncTime;
    std::uintptr_t HotKeyAtom = 0;
    ModuleGroup m_projs; // what grpProjs shows
    LinkRedirector m_redirector;
    bool m_hasLinkRedirects = false;

    // One grip state for the main window class.
    static GripState Grips;

    WindowChrome* m_chrome = nullptr;
    WindowMessageTarget* m_messages = nullptr;
    GlobalHotKey* m_hotKey = nullptr;
    QPointer<TfrmAccount> m_exitWindow;
    bool m_shown = false;
    // The platform's session for the workers: each one's jar, until its cookies are taken back.
    std::vector<std::shared_ptr<CookieJar>> m_workerCookies;
};

} // namespace pellor
