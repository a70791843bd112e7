#include "WebBrowser.h"

#include <exception>

#include <QApplication>
#include <QContextMenuEvent>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "core/browser/ErrorReport.h"

namespace pellor {

namespace {

// Chromium's code for a load that was stopped: by our own cancel in the before-navigate hook or
// because a newer navigation replaced it. Neither is a document the windows should see.
constexpr int ErrAborted = -3;

} // namespace

QWebEngineProfile* SharedWebProfile()
{
    static QPointer<QWebEngineProfile> profile;
    if (!profile) {
        // Off the record: the platform's session lives in memory for the run of the program only.
        profile = new QWebEngineProfile(qApp);
    }
    return profile;
}

class BrowserPage : public QWebEnginePage
{
public:
    BrowserPage(WebBrowser* owner) : QWebEnginePage(SharedWebProfile(), owner), m_owner(owner) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        return m_owner->acceptNavigation(url, isMainFrame);
    }
    QWebEnginePage* createWindow(WebWindowType) override { return m_owner->createWindow(); }

private:
    WebBrowser* m_owner;
};

WebBrowser::WebBrowser(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new QWebEngineView(this);
    m_page = new BrowserPage(this);
    m_view->setPage(m_page);
    layout->addWidget(m_view);

    connect(m_page, &QWebEnginePage::loadingChanged, this, &WebBrowser::onLoadingChanged);
    connect(m_page, &QWebEnginePage::windowCloseRequested, this, &WebBrowser::CloseRequested);
    connect(m_page, &QWebEnginePage::urlChanged, this, &WebBrowser::onUrlChanged);
}

void WebBrowser::onUrlChanged(const QUrl& url)
{
    // A jump to an anchor of the same document never asks the engine's navigation hook, yet the
    // platform's pages use "#window.close" that way: such jumps are reported to the hook too (they
    // cannot be cancelled any more).
    const bool sameDocument = url.hasFragment() && m_lastUrl.isValid() && url != m_lastUrl &&
                              url.adjusted(QUrl::RemoveFragment) == m_lastUrl.adjusted(QUrl::RemoveFragment);
    m_lastUrl = url;
    if (!sameDocument || !m_beforeNavigate)
        return;
    Navigation navigation;
    navigation.url = url.toString(QUrl::FullyEncoded);
    try {
        m_beforeNavigate(navigation);
    } catch (const std::exception& e) {
        ReportError(window(), e);
    }
}

WebBrowser::~WebBrowser()
{
    // The page must go before the view that shows it.
    m_view->setPage(nullptr);
    delete m_page;
}

QWebEnginePage* WebBrowser::Page() const
{
    return m_page;
}

void WebBrowser::Navigate(const QString& address)
{
    m_page->load(QUrl(address));
}

void WebBrowser::SetHostUiOff()
{
    m_page->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
}

bool WebBrowser::acceptNavigation(const QUrl& url, bool isMainFrame)
{
    if (!m_beforeNavigate)
        return true;
    Navigation navigation;
    navigation.url = url.toString(QUrl::FullyEncoded);
    navigation.isMainFrame = isMainFrame;
    const QString original = navigation.url;
    try {
        m_beforeNavigate(navigation);
    } catch (const std::exception& e) {
        // Nothing may unwind through the engine's own frames.
        ReportError(window(), e);
        return true;
    }
    if (navigation.cancel)
        return false;
    if (navigation.url != original) {
        // A load started inside the hook would be swallowed by the engine: start it right after.
        QPointer<WebBrowser> self(this);
        const QString target = navigation.url;
        QTimer::singleShot(0, this, [self, target] {
            if (self)
                self->Navigate(target);
        });
        return false;
    }
    return true;
}

QWebEnginePage* WebBrowser::createWindow()
{
    if (!m_newWindow)
        return nullptr;
    WebBrowser* browser = nullptr;
    try {
        browser = m_newWindow();
    } catch (const std::exception& e) {
        ReportError(window(), e);
        return nullptr;
    }
    return browser ? browser->Page() : nullptr;
}

void WebBrowser::onLoadingChanged(const QWebEngineLoadingInfo& info)
{
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        ++m_generation;
        m_readyState = ReadyLoading;
        return;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        m_readyState = m_hasDocument ? ReadyComplete : ReadyUninitialized;
        return;
    case QWebEngineLoadingInfo::LoadFailedStatus:
        if (info.errorCode() == ErrAborted) {
            m_readyState = m_hasDocument ? ReadyComplete : ReadyUninitialized;
            return;
        }
        break;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        break;
    }

    DocumentInfo document;
    document.url = info.url();
    document.noAnswer = info.status() == QWebEngineLoadingInfo::LoadFailedStatus &&
                        info.errorDomain() != QWebEngineLoadingInfo::HttpStatusCodeDomain;
    const quint64 generation = m_generation;
    QPointer<WebBrowser> self(this);
    // innerText of the body only: toPlainText() would add the text of every frame.
    m_page->runJavaScript(QStringLiteral("[document.title, document.body ? document.body.innerText : '']"),
                          [self, generation, document](const QVariant& result) mutable {
                              if (!self || self->m_generation != generation)
                                  return;
                              const QVariantList parts = result.toList();
                              if (parts.size() == 2) {
                                  document.title = parts[0].toString();
                                  document.bodyText = parts[1].toString();
                              }
                              self->m_readyState = ReadyComplete;
                              self->m_hasDocument = true;
                              self->m_document = document;
                              try {
                                  emit self->DocumentComplete(self->m_document);
                              } catch (const std::exception& e) {
                                  ReportError(self->window(), e);
                              }
                          });
}

} // namespace pellor
