#pragma once

#include <string>

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include "core/LoginExchange.h"
#include "browser/WebBrowser.h"
#include "widgets/BannerPlayer.h"
#include "widgets/TImage.h"
#include "widgets/WindowChrome.h"
#include "login/LoginLayout.h"

namespace pellor {

// The login window: the remembered users of this terminal, the user name and password, and the
// login exchange with the platform. Shown modally at start-up; it ends with Accepted only after a
// successful login.
class TfrmLogin : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmLogin(QWidget* parent = nullptr);

    // The page words that show the right-hand page in place of the banner.
    static const QStringList RightPageTitleWords;
    static constexpr int RevealDelayMs = 3000;
    static constexpr int RightPageShownLeft = LoginRect("Panel1").x;
    static constexpr int RightPageHiddenLeft = RightPageShownLeft + 6000;
    // The browsers start once the window has painted, or after this long if it never does.
    static constexpr int PagesWithoutPaintMs = 1000;

    WindowChrome* chrome() const { return m_chrome; }
    bool busy() const { return !qzv_dl->isEnabled(); }

    // After a successful login the window stays hidden for the rest of the run (the account windows
    // it opened live as long as it does): its two pages are discarded, which gives their renderer
    // processes back. The browsers stay, empty.
    void releasePages();

    // Fills in the user and the password and clicks the login picture, as the clerk does.
    void logIn(const QString& user, const QString& password);

    // --- handlers ---------------------------------------------------------------------------------
    void FormShow();
    void qzv_dlClick();
    void cbUserChange();
    void qzv_zhscClick();
    void qzv_zhsqClick(TImage* sender);
    void qzv_cjwtClick(TImage* sender);
    void qzv_tcClick();
    void WebBrowser_RightDocumentComplete(const DocumentInfo& document);
    void Timer1Timer();
    void WebBrowser1DocumentComplete(const DocumentInfo& document);

protected:
    void showEvent(QShowEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void closeEvent(QCloseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildBackground();
    void buildBannerAndPages();
    void buildButtons();
    void buildTexts(const QFont& base);
    void buildFields();
    void connectControls();
    TImage* addButton(const char* name, const QString& hint);
    // Slides the right-hand page into view or out of it; out of view it takes no input, so it is no
    // tab stop that nobody sees.
    void placeRightPage(bool inView);
    void startLoginRequest();
    void endAttempt();
    void loginSucceeded(const LoginAnswer& answer);
    void openRefusalPage(const char* key);
    void startPages();

    // Controls, by the names the layout uses.
    TImage* Image1; // background artwork; its top strip drags the window
    TImage* qzv_cjwt;
    TImage* qzv_sqzn;
    TImage* qzv_gnys;
    TImage* qzv_dl;
    TImage* qzv_tc;
    TImage* qzv_zhsq;
    TImage* qzv_zhsc;
    TImage* qzv_zhbd;
    TImage* qzv_xbxz;
    TImage* qzv_fzcd;
    TImage* qzv_zxh;
    TImage* qzv_quit;
    QLabel* lbAppName;
    QLabel* Label1;
    QLabel* lbEntypName;
    QLabel* Label3;
    QComboBox* cbUser;
    QLineEdit* edPWD;
    WebBrowser* WebBrowser1;      // the login exchange; out of view
    WebBrowser* WebBrowser_Right; // a platform page that replaces the banner
    QWidget* Panel1;
    BannerPlayer* ShockwaveFlash1;
    QTimer* Timer1;

    WindowChrome* m_chrome;
    bool m_filling = false; // programmatic changes of the user box are no user edits
    bool m_painted = false; // the window's artwork has been on the screen
    QString m_rightPage;    // the right-hand page, loaded once the window has painted
    std::string m_request;  // the login request under way: what the log masks its password in
};

} // namespace pellor
