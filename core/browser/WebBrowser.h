#pragma once

#include <functional>

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

class QWebEngineProfile;
class QWebEngineView;
class QWebEnginePage;
class QWebEngineLoadingInfo;

namespace pellor {

// The one profile every browser of the process uses, so the session cookies of the login reach the
// module pages. Created on first use and owned by the application object.
QWebEngineProfile* SharedWebProfile();

// What the windows learn about a finished top document.
struct DocumentInfo
{
    QUrl url;
    QString title;    // the document's own title; empty when it has none
    QString bodyText; // the body's rendered text, without markup
    // The navigation got no answer at all (refused, unresolvable, timed out): what shows is the
    // engine's own error page. An HTTP error answer is not this: it is the server's page.
    bool noAnswer = false;
};

// A navigation about to start. The hook may cancel it, or change `url` to send the browser
// elsewhere instead (the pending navigation is then dropped and the new one started).
struct Navigation
{
    QString url;
    bool isMainFrame = true;
    bool cancel = false;
};

class BrowserPage;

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

    explicit WebBrowser(QWidget* parent = nullptr);
    ~WebBrowser() override;

    // A plain GET; a new navigation replaces a pending one. "about:blank" is fine.
    void Navigate(const QString& address);
    int ReadyState() const { return m_readyState; }

    // The last completed top document (empty before the first).
    bool HasDocument() const { return m_hasDocument; }
    const DocumentInfo& Document() const { return m_document; }

    using BeforeNavigateHook = std::function<void(Navigation&)>;
    void SetBeforeNavigate(BeforeNavigateHook hook) { m_beforeNavigate = std::move(hook); }

    // A page asks for a new window: the hook returns a browser already placed in its new window (its
    // own hooks attached), or nullptr to refuse the window.
    using NewWindowHook = std::function<WebBrowser*()>;
    void SetNewWindow(NewWindowHook hook) { m_newWindow = std::move(hook); }

    // No scroll bars and no context menu: for pages shown as part of a window's artwork.
    void SetHostUiOff();

    QWebEngineView* View() const { return m_view; }
    QWebEnginePage* Page() const;

signals:
    // Raised once per finished top document, after its title and body text have been read.
    void DocumentComplete(const pellor::DocumentInfo& document);
    // The page called window.close().
    void CloseRequested();

private:
    friend class BrowserPage;
    bool acceptNavigation(const QUrl& url, bool isMainFrame);
    QWebEnginePage* createWindow();
    void onLoadingChanged(const QWebEngineLoadingInfo& info);
    void onUrlChanged(const QUrl& url);

    QWebEngineView* m_view = nullptr;
    BrowserPage* m_page = nullptr;
    int m_readyState = ReadyUninitialized;
    quint64 m_generation = 0; // drops late text of an earlier navigation
    bool m_hasDocument = false;
    DocumentInfo m_document;
    BeforeNavigateHook m_beforeNavigate;
    NewWindowHook m_newWindow;
    QUrl m_lastUrl;
};

} // namespace pellor
