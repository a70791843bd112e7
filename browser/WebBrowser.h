#pragma once

#include <functional>
#include <memory>

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

class QAuthenticator;
class QWebEngineProfile;
class QWebEngineView;
class QWebEnginePage;
class QWebEngineLoadingInfo;
class QWebEngineCertificateError;
class QWebEngineDownloadRequest;
class QPrinter;

namespace pellor {

// The one profile every browser of the process uses, so the session cookies of the login reach the
// module pages. Created on first use and owned by the application object.
QWebEngineProfile* SharedWebProfile();

// The profile of the browsers made while the lock is up (the help window of F1): in memory, with
// none of the clerk's cookies, so that nothing opened at the locked counter acts as the clerk.
QWebEngineProfile* ConfinedWebProfile();

// The schemes a page may go to: the web's own, and the engine's inner pages. Anything else (ssh:,
// mailto:, file:, a desktop program's own scheme) would be handed to the desktop.
bool IsPageScheme(const QString& scheme);

// How many pop-up windows the pages may open after one click or key press of the user; what a
// page opens beyond that, on its own, is refused.
inline constexpr int PopupsPerUserAction = 3;

// The name a server proposes for a download, made safe to save under: its last path part only,
// without leading dots or blanks and without control characters; "下载文件" when nothing is left.
QString SafeDownloadName(const QString& proposed);

// What the windows learn about a finished top document.
struct DocumentInfo
{
    QUrl url;
    QString title;    // the document's own title; empty when it has none
    QString bodyText; // the body's rendered text, without markup
    // The navigation got no answer at all (refused, unresolvable, timed out): what shows is the
    // engine's own error page. An HTTP error answer is not this: it is the server's page. A page
    // whose renderer crashed twice in a row ends as such a document too.
    bool noAnswer = false;
    // The server's certificate was refused: the document is the browser's own notice naming the
    // address, meant to be read by the user (so it is not an error page to hide).
    bool certificateRefused = false;
    // Why the navigation failed, in the engine's words ("net::ERR_CONNECTION_REFUSED (-102)",
    // "HTTP status 500"), for the log; empty after a success.
    QString error;
};

// The zoom steps of the web windows, as in the common browsers: 25 % to 500 %. Returns the next step
// after `current` in `direction` (+1 larger, -1 smaller), or `current` at either end.
double NextZoomFactor(double current, int direction);

// A navigation about to start. The hook may cancel it, or change `url` to send the browser
// elsewhere instead (the pending navigation is then dropped and the new one started).
struct Navigation
{
    QString url;
    bool isMainFrame = true;
    bool cancel = false;
};

class BrowserPage;
class DownloadBar;

// The embedded browser of every web window: a Qt WebEngine view with the few operations and events
// the windows rely on. Errors that come from our own cancels never reach the windows as documents.
class WebBrowser : public QWidget
{
    Q_OBJECT
public:
    enum ReadyStateValue
    {
        ReadyUninitialized = 0,
        ReadyLoading = 1,
        ReadyComplete = 4
    };

    // When the engine starts: at once, or at the browser's first use (a navigation, its page or
    // view asked for, StartEngine()). The first browser of the program that starts brings Chromium
    // up, which takes long enough to hold a window's first paint back.
    enum class EngineStart
    {
        Now,
        OnFirstUse,
    };

    explicit WebBrowser(QWidget* parent = nullptr, EngineStart start = EngineStart::Now);
    ~WebBrowser() override;

    // A browser made while the lock is up is confined for its whole life: its own profile without
    // the clerk's session, and no print, save, download, upload, pop-up or context-menu command
    // beyond Copy. Every other browser is held the same way only while the lock is up.
    bool isConfined() const { return m_confined; }
    bool isRestricted() const;

    void startEngine();
    bool engineStarted() const { return m_page != nullptr; }

    // A plain GET; a new navigation replaces a pending one. "about:blank" is fine.
    void navigate(const QString& address);
    int readyState() const { return m_readyState; }

    // The last completed top document (empty before the first).
    bool hasDocument() const { return m_hasDocument; }
    const DocumentInfo& Document() const { return m_document; }

    using BeforeNavigateHook = std::function<void(Navigation&)>;
    void setBeforeNavigate(BeforeNavigateHook hook) { m_beforeNavigate = std::move(hook); }

    // A page asks for a new window: the hook returns a browser already placed in its new window (its
    // own hooks attached), or nullptr to refuse the window.
    using NewWindowHook = std::function<WebBrowser*()>;
    void setNewWindow(NewWindowHook hook) { m_newWindow = std::move(hook); }

    // No scroll bars and no context menu: for pages shown as part of a window's artwork.
    void setHostUiOff();

    // The print dialog for this page, printing to a PDF file offered; window.print() of the page
    // and Ctrl+P come here. One job at a time: a request while one runs is ignored.
    void print();
    bool isPrinting() const { return m_printer != nullptr; }

    // Ctrl + wheel and Ctrl +, Ctrl -, Ctrl 0 come here.
    void zoomIn();
    void zoomOut();
    void resetZoom();
    double zoomFactor() const;

    // The strip that shows this browser's running downloads.
    DownloadBar* downloads() const { return m_downloads; }

    // Gives the keyboard focus to the page as a whole, as a click into it would: no element of the
    // page gets it unless the page gives it one itself (autofocus, a script).
    void focusPage();

    QWebEngineView* view() const { return m_view; }
    QWebEnginePage* page() const;

    // What a screen reader calls the page area, the Tab stop in front of the page.
    static constexpr const char* PageAreaName = "页面";
    // The dotted frame round the page area, shown while the keyboard is anywhere in the page: the
    // page as a whole draws no mark of its own.
    QWidget* focusMark() const { return m_focusMark; }

signals:
    // Raised once per finished top document, after its title and body text have been read.
    void documentComplete(const pellor::DocumentInfo& document);
    // The page called window.close().
    void closeRequested();
    // The page's renderer crashed (or was killed) once more right after it had been reloaded for
    // an earlier crash: the window shows its fault view now, as for an error page. (The browser
    // then completes a document without answer, so a window that only applies its error-page rule
    // hides the page as well.)
    void rendererCrashed();
    // A print job of this page ended; false when it could not be printed.
    void printFinished(bool ok);
    // A download started from this page ended: `path` is where the file went when `completed`.
    void downloadFinished(const QString& path, bool completed);

private:
    friend class BrowserPage;
    friend void StartDownload(QWebEngineDownloadRequest* download);
    enum class OwnPage
    {
        None,
        CertificateNotice,
        CrashFault,
        InsecureRedirect
    };

    bool acceptNavigation(const QUrl& url, bool isMainFrame, bool byPage, bool isRedirect);
    void refuseInsecureRedirect(const QUrl& from, const QUrl& to);
    bool isEngineOwnAddress(const QUrl& url, bool byPage) const;
    void logRefusedAddress(const QUrl& url);
    QWebEnginePage* createWindow();
    void onLoadingChanged(const QWebEngineLoadingInfo& info);
    void onUrlChanged(const QUrl& url);
    void onCertificateError(const QWebEngineCertificateError& error);
    void onProxyAuthentication(const QUrl& url, QAuthenticator* authenticator, const QString& proxyHost);
    void onRendererTerminated(int status);
    void onPrintFinished(bool ok);
    void startDownload(QWebEngineDownloadRequest* download);
    void onDownloadEnded(QWebEngineDownloadRequest* download);
    void showOwnPage(OwnPage kind, const QString& html, const QUrl& address);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showContextMenu(const QPoint& position);
    void followFocus(QWidget* now);

    const bool m_confined;
    QWebEngineView* m_view = nullptr;
    BrowserPage* m_page = nullptr;
    bool m_hostUiOff = false;
    int m_readyState = ReadyUninitialized;
    quint64 m_generation = 0; // drops late text of an earlier navigation
    bool m_hasDocument = false;
    DocumentInfo m_document;
    BeforeNavigateHook m_beforeNavigate;
    NewWindowHook m_newWindow;
    QUrl m_lastUrl;
    QUrl m_navigationTarget;          // where the top document is going (each redirect included)
    bool m_openedByLocalFile = false; // a pop-up of a local file's page, which may show local files

    std::unique_ptr<QPrinter> m_printer; // the running print job's; the engine prints into it
    DownloadBar* m_downloads = nullptr;
    QWidget* m_focusMark = nullptr;
    // Our own notice pages: which one is loading, and for what address.
    OwnPage m_ownPage = OwnPage::None;
    int m_proxyAnswers = 0; // credentials given to the proxy since the last page that loaded
    QUrl m_ownPageAddress;
    QString m_refusedCertificate; // why the last certificate was refused
    // A page whose renderer crashed is reloaded once; a second crash of it shows the fault view.
    QUrl m_crashedUrl;
    bool m_reloadedAfterCrash = false;
};

} // namespace pellor
