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
// The opener sets `Hint` (start address, navigated when shown) and `Tag` before showing it. The
// window deletes itself when closed; show it with show() (not modal) or exec() (modal).
class TfrmAccount : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmAccount(QWidget* owner = nullptr);

    QString Hint;
    int Tag = 0; // ExitWindowTag marks the exit window
    static constexpr int ExitWindowTag = 100;

    // The fault label's text, shown in place of an error page.
    static constexpr const char* FaultText = "网络故障(新)";

    // Controls, by the names the other windows use.
    TImage* Image1; // caption, left part (stretched title artwork)
    TImage* Image5; // caption, right part carrying the title-button faces
    TImage* Image2; // right edge grip (10)
    TImage* Image3; // left edge grip (10)
    TImage* Image6; // corner grip (0)
    TImage* Image7; // bottom edge grip (20)
    TImage* qzv_zxh;
    TImage* qzv_zdh;
    TImage* qzv_quit;
    QLabel* lbAppName;
    QLabel* Label1; // "网络故障(新)"
    WebBrowser* WebBrowser1;

    WindowChrome* Chrome() const { return m_chrome; }

    // One grip state for every account window (they share it).
    static GripState Grips;

    // Opens this window maximised (the exit window) before or after it is shown.
    void ShowMaximized();

    // --- handlers ---------------------------------------------------------------------------------
    void FormShow();
    void WebBrowser1DocumentComplete(const DocumentInfo& document);
    void WebBrowser1BeforeNavigate2(Navigation& navigation);

protected:
    void showEvent(QShowEvent*) override;
    void closeEvent(QCloseEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void layoutControls();
    void loadArtwork();

    WindowChrome* m_chrome;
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
