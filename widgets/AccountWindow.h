#pragma once

#include <QDialog>
#include <QLabel>
#include <QString>

#include "browser/WebBrowser.h"
#include "widgets/TImage.h"
#include "widgets/WindowChrome.h"

namespace pellor {

// The general web window: a borderless, topmost window that shows one platform page. The login and
// main windows open it for account, help and demonstration pages, for pop-ups of the main page area
// and, maximised with Tag 100, as the exit window that ends the program.
//
// The opener gives it its start address (navigated when shown) and makes it the exit window where
// it is one, before showing it. The window deletes itself when closed; show it with show() (not
// modal) or exec() (modal).
class TfrmAccount : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmAccount(QWidget* owner = nullptr);

    // The Tag that marks the exit window.
    static constexpr int ExitWindowTag = 100;

    // The fault label's text, shown in place of an error page.
    static constexpr const char* FaultText = "网络故障(新)";

    // The address the window opens when it is shown (its Hint); empty for none.
    const QString& startAddress() const { return Hint; }
    void setStartAddress(const QString& address) { Hint = address; }
    // The exit window ends the program when it closes, or at once when its advertisement is empty.
    void makeExitWindow() { Tag = ExitWindowTag; }
    bool isExitWindow() const { return Tag == ExitWindowTag; }

    WindowChrome* chrome() const { return m_chrome; }

    // Opens this window maximised (the exit window) before or after it is shown.
    void maximizeToWorkArea();

protected:
    void showEvent(QShowEvent*) override;
    void closeEvent(QCloseEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    // The steps of building the window, in the order the constructor takes them.
    void setUpWindow();
    void buildFaultLabel();
    void buildControls();
    void setUpChrome();
    void connectPages();
    void centreOnScreen();

    void layoutControls();
    void loadArtwork();

    // --- handlers ---------------------------------------------------------------------------------
    void FormShow();
    void WebBrowser1DocumentComplete(const DocumentInfo& document);
    void WebBrowser1BeforeNavigate2(Navigation& navigation);

    // The pop-up rule hands the page engine this window's browser.
    friend WebBrowser* OpenPopupAccountWindow(QWidget* owner);

    QString Hint;
    int Tag = 0; // ExitWindowTag marks the exit window

    // Controls, by the names the system gives them (each is also its object name).
    TImage* Image1 = nullptr; // caption, left side (stretched title artwork)
    TImage* Image5 = nullptr; // caption, right side carrying the title-button faces
    TImage* Image2 = nullptr; // right edge grip
    TImage* Image3 = nullptr; // left edge grip
    TImage* Image6 = nullptr; // corner grip
    TImage* Image7 = nullptr; // bottom edge grip
    TImage* qzv_zxh = nullptr;
    TImage* qzv_zdh = nullptr;
    TImage* qzv_quit = nullptr;
    QLabel* lbAppName = nullptr;
    QLabel* Label1 = nullptr; // "网络故障(新)"
    WebBrowser* WebBrowser1 = nullptr;

    // One grip state for every account window (they share it).
    static GripState Grips;

    WindowChrome* m_chrome = nullptr;
    bool m_closing = false;
};

// The pop-up rule: a new account window owned by `owner`, its browser on "about:blank", shown (not
// modal). Returns the browser that shall receive the new window's page. While a modal window (the
// lock) blocks the owner, the new window belongs to the modal one, so that it can be used and
// closed; once it is closed the modal window is on top and has the keyboard again. This holds for
// OpenAccountWindow too.
WebBrowser* OpenPopupAccountWindow(QWidget* owner);

// An account window on the address of configuration entry `key` of section "config" (with the
// terminal suffix unless `plain`); an entry that cannot be read gives a window without a page.
// Modal windows run here and are gone when this returns (nullptr); others are returned shown.
TfrmAccount* OpenAccountWindow(QWidget* owner, const QString& key, bool plain, bool modal);

// Hands an address to the desktop's default handler: web addresses only, anything else is refused.
// Returns whether it was handed over. When the desktop has no browser to take it, the clerk is told
// so in a box owned by `owner` that shows the address to copy, and the log records it.
bool OpenWithDesktop(const QString& address, QWidget* owner = nullptr);

// What the clerk is told when the desktop could not open `address`.
QString AddressNotOpenedText(const QString& address);

} // namespace pellor
