#include "browser/WebBrowser.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <string>
#include <vector>

#include <QApplication>
#include <QAuthenticator>
#include <QChildEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <QPen>
#include <QMimeDatabase>
#include <QOpenGLWidget>
#include <QPointer>
#include <QPrinter>
#include <QSslCertificate>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWheelEvent>

#include "core/log/Log.h"
#include "core/net/ProxyCredentials.h"
#include "core/net/TrustStore.h"
#include "browser/BrowserDialogs.h"
#include "browser/DownloadBar.h"
#include "browser/ErrorReport.h"
#include "browser/LockState.h"
#include "browser/MessageBox.h"
#include "browser/ProfileCookies.h"
#include "browser/WebEngineSetup.h"

namespace pellor {

namespace {

// Chromium's code for a load that was stopped: by our own cancel in the before-navigate hook or
// because a newer navigation replaced it. Neither is a document the windows should see.
constexpr int ErrAborted = -3;

constexpr std::array<double, 17> ZoomSteps{0.25, 0.33, 0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                           1.25, 1.5,  1.75, 2.0,  2.5,  3.0, 4.0, 5.0};

// Addresses go into the log in one form: fully encoded, with every password's value masked.
QString LoggedAddress(const QUrl& address)
{
    return QString::fromStdString(AddressForLog(address.toString(QUrl::FullyEncoded).toStdString()));
}

QString HtmlEscaped(const QString& text)
{
    return text.toHtmlEscaped();
}

// The browser's own notice pages, in the look of the platform's plain pages.
QString NoticePage(const QString& title, const QString& body)
{
    return QStringLiteral(
               "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>%1</title>"
               "<style>body{font-family:'Noto Sans CJK SC',sans-serif;font-size:13px;margin:24px;"
               "color:#223}h1{font-size:18px;color:#b00000}.address{font-family:monospace;"
               "word-break:break-all}</style></head><body>%2</body></html>")
        .arg(HtmlEscaped(title), body);
}

QString CertificateProblem(const QWebEngineCertificateError& error)
{
    switch (error.type()) {
    case QWebEngineCertificateError::CertificateCommonNameInvalid:
    case QWebEngineCertificateError::CertificateNonUniqueName:
    case QWebEngineCertificateError::CertificateNameConstraintViolation:
        return QStringLiteral("证书上的名称与网站地址不符");
    case QWebEngineCertificateError::CertificateDateInvalid:
    case QWebEngineCertificateError::CertificateValidityTooLong:
        return QStringLiteral("证书已过期或尚未生效");
    case QWebEngineCertificateError::CertificateAuthorityInvalid:
        return QStringLiteral("证书不是由受信任的机构颁发的");
    case QWebEngineCertificateError::CertificateRevoked:
        return QStringLiteral("证书已被吊销");
    case QWebEngineCertificateError::CertificateWeakSignatureAlgorithm:
    case QWebEngineCertificateError::CertificateWeakKey:
    case QWebEngineCertificateError::SslObsoleteVersion:
        return QStringLiteral("证书或连接的加密强度不够");
    default:
        return QStringLiteral("证书无效");
    }
}

// What an upload field accepts, as file dialog filters: ".xls" and "image/png" as well as
// "image/*". Whatever cannot be turned into a pattern leaves the choice open ("所有文件" is always
// offered).
QStringList UploadFilters(const QStringList& accepted)
{
    QStringList patterns;
    QMimeDatabase mimes;
    for (const QString& entry : accepted) {
        if (entry.startsWith(QLatin1Char('.'))) {
            patterns << QLatin1Char('*') + entry;
        } else if (entry.endsWith(QLatin1String("/*"))) {
            const QString group = entry.left(entry.size() - 1);
            for (const QMimeType& type : mimes.allMimeTypes())
                if (type.name().startsWith(group))
                    patterns << type.globPatterns();
        } else {
            patterns << mimes.mimeTypeForName(entry).globPatterns();
        }
    }
    patterns.removeDuplicates();
    if (patterns.isEmpty())
        return {};
    return {QStringLiteral("可上传的文件 (%1)").arg(patterns.join(QLatin1Char(' ')))};
}

// Dark dots over light ones, as on the picture buttons: the mark shows on any page.
class PageFocusMark : public QWidget
{
public:
    explicit PageFocusMark(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("pageFocusMark"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QRect frame = rect().adjusted(0, 0, -1, -1);
        painter.setPen(QPen(Qt::white, 1));
        painter.drawRect(frame);
        painter.drawRect(frame.adjusted(1, 1, -1, -1));
        painter.setPen(QPen(QColor(0x1d, 0x3f, 0x66), 1, Qt::DotLine));
        painter.drawRect(frame);
        painter.drawRect(frame.adjusted(1, 1, -1, -1));
    }
};

} // namespace

double NextZoomFactor(double current, int direction)
{
    // Steps are compared with a little slack: the engine hands back factors with rounding noise.
    constexpr double Slack = 0.005;
    if (direction > 0) {
        for (double step : ZoomSteps)
            if (step > current + Slack)
                return step;
    } else if (direction < 0) {
        for (auto it = ZoomSteps.rbegin(); it != ZoomSteps.rend(); ++it)
            if (*it < current - Slack)
                return *it;
    }
    return current;
}

// Every download of the process arrives at the shared profile; it belongs to the browser whose page
// started it, which asks where to save it and shows its progress.
void StartDownload(QWebEngineDownloadRequest* download);

namespace {

// What every profile of the program shares: downloads come to the browser whose page asked, and
// no address of a scheme the pages have no business with is handed to the desktop by the engine.
QWebEngineProfile* NewProfile()
{
    // Off the record: the platform's session lives in memory for the run of the program only.
    auto* profile = new QWebEngineProfile(qApp);
    // Without a receiver the engine cancels every download.
    QObject::connect(profile, &QWebEngineProfile::downloadRequested, profile, &StartDownload);
    // The engine's default hands an unknown scheme to the desktop's opener after a click, and drops
    // one without a click in silence. Every one is put to the navigation hook instead, which
    // refuses them all and says so in the log.
    profile->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowAllUnknownUrlSchemes);
    return profile;
}

// Pop-ups the pages opened since the user last clicked or pressed a key in any page: a page that
// opens windows on its own (in a loop, or each new window opening more) runs out at once.
int g_popupsSinceUserAction = 0;

} // namespace

QWebEngineProfile* SharedWebProfile()
{
    static QPointer<QWebEngineProfile> profile;
    if (!profile) {
        profile = NewProfile();
        MirrorProfileCookies();
    }
    return profile;
}

QWebEngineProfile* ConfinedWebProfile()
{
    static QPointer<QWebEngineProfile> profile;
    if (!profile) {
        profile = NewProfile();
        profile->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    }
    return profile;
}

bool IsPageScheme(const QString& scheme)
{
    // about: and data: carry the engine's blank page and our own notices; blob: what a page made
    // itself (a file it offers, a picture it drew).
    static const QStringList Allowed{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("about"),
                                     QStringLiteral("data"), QStringLiteral("blob")};
    return Allowed.contains(scheme.toLower());
}

QString SafeDownloadName(const QString& proposed)
{
    QString name = proposed;
    // Whatever path the server wrote, only its last part names the file.
    const qsizetype slash = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (slash >= 0)
        name = name.mid(slash + 1);
    QString clean;
    for (const QChar c : name)
        if (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format)
            clean += c;
    // A leading dot would hide the file (and make it one of the home folder's settings files).
    while (!clean.isEmpty() && (clean.front() == QLatin1Char('.') || clean.front().isSpace()))
        clean.remove(0, 1);
    clean = clean.trimmed();
    return clean.isEmpty() ? QStringLiteral("下载文件") : clean;
}

class BrowserPage : public QWebEnginePage
{
public:
    BrowserPage(WebBrowser* owner)
        : QWebEnginePage(owner->isConfined() ? ConfinedWebProfile() : SharedWebProfile(), owner),
          m_owner(owner)
    {
    }
    WebBrowser* owner() const { return m_owner; }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        // A typed navigation is the program's own (navigate()); every other kind is the page's.
        return m_owner->acceptNavigation(url, isMainFrame, type != NavigationTypeTyped,
                                         type == NavigationTypeRedirect);
    }
    QWebEnginePage* createWindow(WebWindowType) override { return m_owner->createWindow(); }

    // The platform's pages talk to the clerk through the browser's dialogs: they appear as the
    // program's own message boxes. A page behind the lock gets no box over it: the box would take
    // input at the locked counter.
    void javaScriptAlert(const QUrl&, const QString& text) override
    {
        if (behindTheLock(QStringLiteral("alert"), text))
            return;
        ShowMessage(m_owner->window(), text);
    }
    bool javaScriptConfirm(const QUrl&, const QString& text) override
    {
        if (behindTheLock(QStringLiteral("confirm"), text))
            return false;
        return ShowMessage(m_owner->window(), text, MessageButtons::OkCancel);
    }
    bool javaScriptPrompt(const QUrl&, const QString& text, const QString& defaultValue,
                          QString* result) override
    {
        if (m_owner->isRestricted()) {
            LogRefusedWhileLocked(QStringLiteral("a page's prompt (") + text.left(80) + QLatin1Char(')'));
            return false;
        }
        QString value = defaultValue;
        if (!AskText(m_owner->window(), text, value))
            return false;
        *result = value;
        return true;
    }

    QStringList chooseFiles(FileSelectionMode mode, const QStringList& oldFiles,
                            const QStringList& acceptedMimeTypes) override
    {
        if (m_owner->isRestricted()) {
            LogRefusedWhileLocked(QStringLiteral("a file dialog for an upload of ") + LoggedAddress(url()));
            return {};
        }
        FileRequest request;
        switch (mode) {
        case FileSelectOpen:
            request.choice = FileChoice::OpenOne;
            break;
        case FileSelectOpenMultiple:
            request.choice = FileChoice::OpenMultiple;
            break;
        case FileSelectUploadFolder:
            request.choice = FileChoice::Folder;
            break;
        case FileSelectSave:
            request.choice = FileChoice::Save;
            break;
        }
        request.caption = request.choice == FileChoice::Folder ? QStringLiteral("选择要上传的文件夹")
                                                               : QStringLiteral("选择要上传的文件");
        // The engine may hand an empty name for a field that holds no file yet.
        const QString previous = oldFiles.isEmpty() ? QString() : oldFiles.first();
        request.suggestion = previous.isEmpty() ? QDir::homePath() : QFileInfo(previous).absolutePath();
        request.nameFilters = UploadFilters(acceptedMimeTypes);
        return ChooseFiles(m_owner->window(), request);
    }

private:
    bool behindTheLock(const QString& kind, const QString& text) const
    {
        if (!LockIsUp() || m_owner->isConfined())
            return false;
        LogRefusedWhileLocked(QStringLiteral("a page's ") + kind + QStringLiteral(" (") + text.left(80) +
                              QLatin1Char(')'));
        return true;
    }

    WebBrowser* m_owner;
};

void StartDownload(QWebEngineDownloadRequest* download)
{
    auto* page = dynamic_cast<BrowserPage*>(download->page());
    if (!page) {
        // Only our own browsers start downloads; anything else has no window to ask in.
        download->cancel();
        return;
    }
    page->owner()->startDownload(download);
}

WebBrowser::WebBrowser(QWidget* parent, EngineStart start) : QWidget(parent), m_confined(LockIsUp())
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new QWebEngineView(this);
    layout->addWidget(m_view);
    setAccessibleName(QString::fromUtf8(PageAreaName));
    m_view->setAccessibleName(QString::fromUtf8(PageAreaName));
    m_focusMark = new PageFocusMark(this);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { followFocus(now); });
    if (start == EngineStart::OnFirstUse) {
        // A view shown without a page makes one of its own at once, in the engine's default
        // profile, which starts the engine: it stays hidden until its page is there. The view
        // draws through the window's GL surface, which a window gets only if a widget of that
        // kind is in it when it is first shown (one added later makes the window system build
        // the window anew, a flicker): this hidden one stands in until the page comes. Only where
        // the pages are drawn through GL: a view drawn in software needs no GL surface, and
        // without GL a GL widget would break the window.
        if (PagesDrawnThroughGl())
            (new QOpenGLWidget(this))->hide();
        m_view->hide();
    }
    m_downloads = new DownloadBar(this);
    layout->addWidget(m_downloads);
    connect(m_downloads, &DownloadBar::ended, this, &WebBrowser::onDownloadEnded);

    // The keys work wherever the focus is inside this browser (in the page itself, mostly).
    const auto addShortcut = [this](const QKeySequence& keys, void (WebBrowser::*action)()) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, action);
    };
    addShortcut(QKeySequence::Print, &WebBrowser::print);
    addShortcut(QKeySequence(Qt::CTRL | Qt::Key_Plus), &WebBrowser::zoomIn);
    addShortcut(QKeySequence(Qt::CTRL | Qt::Key_Equal), &WebBrowser::zoomIn); // "+" without Shift
    addShortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus), &WebBrowser::zoomOut);
    addShortcut(QKeySequence(Qt::CTRL | Qt::Key_0), &WebBrowser::resetZoom);
    // (The keypad's keys match these as well: shortcuts are looked up with and without it.)

    // The page's wheel events arrive at the view's render widget, which the engine replaces when a
    // renderer is started anew: every child of the view is watched, the later ones included.
    m_view->installEventFilter(this);
    // Our own menu: the engine's would offer saving, printing and new windows whatever the lock says.
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_view, &QWidget::customContextMenuRequested, this, &WebBrowser::showContextMenu);
    for (QObject* child : m_view->children())
        if (child->isWidgetType())
            child->installEventFilter(this);

    if (start == EngineStart::Now)
        startEngine();
}

void WebBrowser::startEngine()
{
    if (m_page)
        return;
    m_page = new BrowserPage(this);
    m_view->setPage(m_page);
    m_view->show();

    connect(m_page, &QWebEnginePage::loadingChanged, this, &WebBrowser::onLoadingChanged);
    connect(m_page, &QWebEnginePage::windowCloseRequested, this, &WebBrowser::closeRequested);
    connect(m_page, &QWebEnginePage::urlChanged, this, &WebBrowser::onUrlChanged);
    connect(m_page, &QWebEnginePage::certificateError, this, &WebBrowser::onCertificateError);
    connect(m_page, &QWebEnginePage::proxyAuthenticationRequired, this, &WebBrowser::onProxyAuthentication);
    connect(
        m_page, &QWebEnginePage::renderProcessTerminated, this,
        [this](QWebEnginePage::RenderProcessTerminationStatus status, int) { onRendererTerminated(status); });
    connect(m_view, &QWebEngineView::printRequested, this, &WebBrowser::print);
    connect(m_view, &QWebEngineView::printFinished, this, &WebBrowser::onPrintFinished);
    connect(m_page, &QWebEnginePage::pdfPrintingFinished, this,
            [this](const QString&, bool ok) { onPrintFinished(ok); });
    if (m_hostUiOff)
        m_page->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
}

void WebBrowser::followFocus(QWidget* now)
{
    const bool inPage = now && (now == m_view || m_view->isAncestorOf(now));
    // The engine's render widget takes the focus for the view and is made anew with each renderer:
    // it is named when it gets the keyboard.
    if (inPage && now->accessibleName().isEmpty())
        now->setAccessibleName(QString::fromUtf8(PageAreaName));
    if (inPage) {
        m_focusMark->setGeometry(m_view->geometry());
        m_focusMark->raise();
    }
    m_focusMark->setVisible(inPage);
}

bool WebBrowser::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        m_focusMark->setGeometry(m_view->geometry());
    if (watched == m_view && event->type() == QEvent::ChildAdded) {
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (child->isWidgetType())
            child->installEventFilter(this);
        return false;
    }
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress)
        g_popupsSinceUserAction = 0;
    if (event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (wheel->modifiers() & Qt::ControlModifier) {
            const int delta = wheel->angleDelta().y();
            if (delta > 0)
                zoomIn();
            else if (delta < 0)
                zoomOut();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void WebBrowser::zoomIn()
{
    startEngine();
    m_page->setZoomFactor(NextZoomFactor(m_page->zoomFactor(), +1));
}

void WebBrowser::zoomOut()
{
    startEngine();
    m_page->setZoomFactor(NextZoomFactor(m_page->zoomFactor(), -1));
}

void WebBrowser::resetZoom()
{
    startEngine();
    m_page->setZoomFactor(1.0);
}

double WebBrowser::zoomFactor() const
{
    return m_page ? m_page->zoomFactor() : 1.0;
}

bool WebBrowser::isRestricted() const
{
    return m_confined || LockIsUp();
}

void WebBrowser::showContextMenu(const QPoint& position)
{
    if (m_hostUiOff)
        return;
    QMenu* menu = nullptr;
    if (isRestricted()) {
        menu = new QMenu(this);
        menu->addAction(page()->action(QWebEnginePage::Copy));
    } else {
        menu = m_view->createStandardContextMenu();
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(m_view->mapToGlobal(position));
}

void WebBrowser::print()
{
    if (m_printer)
        return;
    if (isRestricted()) {
        LogRefusedWhileLocked(QStringLiteral("printing ") + LoggedAddress(m_page ? m_page->url() : QUrl()));
        return;
    }
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    const QString title = m_document.title.isEmpty() ? QStringLiteral("网页") : m_document.title;
    printer->setDocName(title);
    if (!ChoosePrinter(window(), *printer))
        return;
    startEngine();
    m_printer = std::move(printer);
    if (m_printer->outputFormat() == QPrinter::PdfFormat && !m_printer->outputFileName().isEmpty()) {
        // Printed to a file, the engine writes the PDF itself: text and lines stay sharp and
        // searchable, where going through the printer would turn every page into a picture.
        m_page->printToPdf(m_printer->outputFileName(), m_printer->pageLayout(), m_printer->pageRanges());
    } else {
        m_view->print(m_printer.get());
    }
}

void WebBrowser::onPrintFinished(bool ok)
{
    m_printer.reset();
    if (!ok)
        ShowMessage(window(), QStringLiteral("页面未能打印，请检查打印机或文件位置后重试。"));
    emit printFinished(ok);
}

void WebBrowser::startDownload(QWebEngineDownloadRequest* download)
{
    if (isRestricted()) {
        LogRefusedWhileLocked(QStringLiteral("a download of ") + LoggedAddress(download->url()));
        CancelDownload(download);
        return;
    }
    if (m_downloads->resume(download))
        return;
    // The engine proposes the server's name for the file; the folder is ours to choose, and the
    // name only a name.
    // (The engine's own name is already made unique in its default folder, the home folder when the
    // account has no download folder: ".bashrc" there becomes "(1).bashrc". The server's is wanted.)
    const QString proposed = download->suggestedFileName();
    const QString name = SafeDownloadName(proposed.isEmpty() ? download->downloadFileName() : proposed);
    FileRequest request;
    request.choice = FileChoice::Save;
    request.caption = QStringLiteral("另存为");
    request.suggestion = QDir(DownloadFolder()).filePath(name);
    const QString suffix = QFileInfo(name).suffix();
    if (!suffix.isEmpty())
        request.nameFilters << QStringLiteral("%1 文件 (*.%1)").arg(suffix);
    const QStringList chosen = ChooseFiles(window(), request);
    if (chosen.isEmpty()) {
        CancelDownload(download);
        ShowMessage(window(), QStringLiteral("下载已取消：%1").arg(name));
        emit downloadFinished(QString(), false);
        return;
    }
    const QFileInfo target(chosen.first());
    RememberDownloadFolder(target.absolutePath());
    download->setDownloadDirectory(target.absolutePath());
    download->setDownloadFileName(target.fileName());
    download->accept();
    m_downloads->track(download);
}

void WebBrowser::onDownloadEnded(QWebEngineDownloadRequest* download)
{
    const QString name = download->downloadFileName();
    const QString path = QDir(download->downloadDirectory()).filePath(name);
    const auto failed = [&](const QString& reason) {
        ShowMessage(window(), QStringLiteral("下载失败：%1\n原因：%2").arg(name, reason));
        emit downloadFinished(QString(), false);
    };
    switch (download->state()) {
    case QWebEngineDownloadRequest::DownloadCompleted:
        // The engine takes a connection that ends early for the end of the file when the server
        // gave no validator; a clerk must not get half a price list as a finished download.
        if (download->totalBytes() > 0 && download->receivedBytes() != download->totalBytes()) {
            QFile::remove(path);
            failed(QStringLiteral("下载的内容不完整（%1 / %2），请重新下载")
                       .arg(FormatBytes(download->receivedBytes()), FormatBytes(download->totalBytes())));
            return;
        }
        ShowMessage(window(), QStringLiteral("文件已下载到：\n%1").arg(QDir::toNativeSeparators(path)));
        emit downloadFinished(path, true);
        return;
    case QWebEngineDownloadRequest::DownloadCancelled:
        if (!WasCancelledByUs(download)) {
            failed(QStringLiteral("无法保存到所选位置"));
            return;
        }
        ShowMessage(window(), QStringLiteral("下载已取消：%1").arg(name));
        emit downloadFinished(QString(), false);
        return;
    default:
        // Nothing resumes it later: the half-written file goes.
        CancelDownload(download);
        failed(DownloadFailureText(download->interruptReason(), download->interruptReasonString()));
        return;
    }
}

void WebBrowser::onCertificateError(const QWebEngineCertificateError& error)
{
    QWebEngineCertificateError answer = error;
    // The engine knows only its own NSS roots; the fetches trust the system's CA bundle. A chain
    // that the system bundle vouches for (for this host, now) is what a technician's CA added the
    // Debian way looks like, and the pages trust it as the fetches do.
    if (error.type() == QWebEngineCertificateError::CertificateAuthorityInvalid && error.isOverridable()) {
        std::vector<std::string> chain;
        for (const QSslCertificate& certificate : error.certificateChain())
            chain.push_back(certificate.toDer().toStdString());
        if (ChainTrusted(chain, error.url().host().toStdString())) {
            answer.acceptCertificate();
            return;
        }
    }
    // Otherwise never accepted: a store's session and sales data must not go to a server that
    // cannot prove who it is. The load then fails, and the notice page says why.
    answer.rejectCertificate();
    m_refusedCertificate = CertificateProblem(error);
}

void WebBrowser::showOwnPage(OwnPage kind, const QString& html, const QUrl& address)
{
    m_ownPage = kind;
    m_ownPageAddress = address;
    startEngine();
    m_page->setHtml(html, address);
}

void WebBrowser::onRendererTerminated(int status)
{
    if (status == QWebEnginePage::NormalTerminationStatus)
        return;
    ++m_generation; // the dead page's text will not come
    m_readyState = m_hasDocument ? ReadyComplete : ReadyUninitialized;
    // The engine's debug addresses that end a renderer are never reloaded: the page before is.
    QUrl page = m_page->url();
    if (!page.isValid() || page.scheme() == QLatin1String("chrome") || page.scheme() == QLatin1String("data"))
        page = m_document.url;

    if (m_reloadedAfterCrash && page == m_crashedUrl) {
        m_reloadedAfterCrash = false;
        emit rendererCrashed();
        showOwnPage(
            OwnPage::CrashFault,
            NoticePage(QStringLiteral("该页无法显示"),
                       QStringLiteral("<h1>该页无法显示</h1><p>页面在显示时意外终止，已重试一次仍未成功。</p>"
                                      "<p class=\"address\">%1</p><p>请稍后重新打开本页。</p>")
                           .arg(HtmlEscaped(page.toString()))),
            QUrl());
        return;
    }
    m_crashedUrl = page;
    m_reloadedAfterCrash = true;
    QPointer<WebBrowser> self(this);
    // The engine is still inside its notification: load once it has returned.
    QTimer::singleShot(0, this, [self, page] {
        if (self && page.isValid())
            self->m_page->load(page);
    });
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
        // Nothing may unwind through the engine's own frames: the error report shows it here.
        ShowErrorReport(window(), e);
    }
}

WebBrowser::~WebBrowser()
{
    // A download nobody would hear the end of is not left running.
    m_downloads->disconnect(this);
    m_downloads->cancelAll();
    // The page must go before the view that shows it.
    if (m_page)
        m_view->setPage(nullptr);
    delete m_page;
}

QWebEnginePage* WebBrowser::page() const
{
    const_cast<WebBrowser*>(this)->startEngine();
    return m_page;
}

void WebBrowser::navigate(const QString& address)
{
    startEngine();
    m_page->load(QUrl(address));
}

void WebBrowser::setHostUiOff()
{
    m_hostUiOff = true;
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    if (m_page)
        m_page->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
}

bool WebBrowser::isEngineOwnAddress(const QUrl& url, bool byPage) const
{
    // Addresses the engine shows itself, never handing them on: the program may open a local file
    // or one of the engine's inner pages (chrome:), and a local file may lead to another one (the
    // engine itself keeps web pages from local files).
    const QString scheme = url.scheme().toLower();
    if (!byPage)
        return scheme == QLatin1String("file") || scheme == QLatin1String("chrome");
    return scheme == QLatin1String("file") &&
           ((m_page && m_page->url().isLocalFile()) || m_openedByLocalFile);
}

void WebBrowser::refuseInsecureRedirect(const QUrl& from, const QUrl& to)
{
    LogInfo("refused the redirect from " + LoggedAddress(from).toStdString() + " to " +
            LoggedAddress(to).toStdString() + ": a page reached over https never goes on over plain http");
    QPointer<WebBrowser> self(this);
    // The engine is still inside its navigation callback: the notice loads once it has returned.
    QTimer::singleShot(0, this, [self, from] {
        if (!self)
            return;
        self->showOwnPage(
            OwnPage::InsecureRedirect,
            NoticePage(QStringLiteral("连接不安全"),
                       QStringLiteral("<h1>已阻止不安全的跳转</h1>"
                                      "<p>网站 <span class=\"address\">%1</span> "
                                      "试图把加密的连接转到不加密的地址，为保护您的账户和数据，已拒绝。</p>"
                                      "<p>请联系平台管理员，或稍后再试。</p>")
                           .arg(HtmlEscaped(from.adjusted(QUrl::RemoveQuery).toString()))),
            from);
    });
}

void WebBrowser::logRefusedAddress(const QUrl& url)
{
    LogInfo("refused a page's way to " + LoggedAddress(url).toStdString() +
            ": only web addresses open from a page");
}

bool WebBrowser::acceptNavigation(const QUrl& url, bool isMainFrame, bool byPage, bool isRedirect)
{
    // Before any rule of the windows: no page leads out of the browser to another program.
    if (!IsPageScheme(url.scheme()) && !isEngineOwnAddress(url, byPage)) {
        logRefusedAddress(url);
        return false;
    }
    if (isMainFrame) {
        // What went over https never goes on in the clear: the login's address carries the
        // password, and a server that sends it to plain http hands it to everyone on the way.
        if (isRedirect && m_navigationTarget.scheme() == QLatin1String("https") &&
            url.scheme() == QLatin1String("http")) {
            refuseInsecureRedirect(m_navigationTarget, url);
            return false;
        }
        m_navigationTarget = url;
    }
    // The browser's own notice pages are no navigation of the platform's.
    if (!m_beforeNavigate ||
        (isMainFrame && m_ownPage != OwnPage::None && url.scheme() == QLatin1String("data")))
        return true;
    Navigation navigation;
    navigation.url = url.toString(QUrl::FullyEncoded);
    navigation.isMainFrame = isMainFrame;
    const QString original = navigation.url;
    try {
        m_beforeNavigate(navigation);
    } catch (const std::exception& e) {
        // Nothing may unwind through the engine's own frames.
        ShowErrorReport(window(), e);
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
                self->navigate(target);
        });
        return false;
    }
    return true;
}

QWebEnginePage* WebBrowser::createWindow()
{
    if (isRestricted()) {
        LogRefusedWhileLocked(QStringLiteral("a pop-up window of ") +
                              LoggedAddress(m_page ? m_page->url() : QUrl()));
        return nullptr;
    }
    if (!m_newWindow)
        return nullptr;
    if (g_popupsSinceUserAction >= PopupsPerUserAction) {
        LogInfo("refused a pop-up window of " + LoggedAddress(m_page ? m_page->url() : QUrl()).toStdString() +
                ": " + std::to_string(PopupsPerUserAction) + " already opened since the user's last click");
        return nullptr;
    }
    ++g_popupsSinceUserAction;
    WebBrowser* browser = nullptr;
    try {
        browser = m_newWindow();
    } catch (const std::exception& e) {
        // Nothing may unwind through the engine's own frames: the error report shows it here.
        ShowErrorReport(window(), e);
        return nullptr;
    }
    if (!browser)
        return nullptr;
    browser->m_openedByLocalFile = m_page && m_page->url().isLocalFile();
    return browser->page();
}

void WebBrowser::onProxyAuthentication(const QUrl&, QAuthenticator* authenticator, const QString& proxyHost)
{
    // The engine reads the proxy's address from the environment but not the user and password
    // written into it; they are given here, as curl takes them for the fetches. Credentials the proxy
    // has refused twice are not offered a third time: the load then fails as without them.
    const auto credentials = ProxyCredentialsFor(proxyHost.toStdString());
    if (!credentials || m_proxyAnswers >= 2) {
        *authenticator = QAuthenticator();
        return;
    }
    ++m_proxyAnswers;
    authenticator->setUser(QString::fromStdString(credentials->user));
    authenticator->setPassword(QString::fromStdString(credentials->Password));
}

void WebBrowser::focusPage()
{
    // Not Qt::TabFocusReason: for that the engine moves the focus to the page's first element.
    if (m_view && m_view->isVisible())
        m_view->setFocus(Qt::OtherFocusReason);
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
        if (info.errorDomain() == QWebEngineLoadingInfo::CertificateErrorDomain) {
            // In place of the engine's error page: a notice the clerk can read, naming the address.
            const QString address = info.url().toString();
            const QString reason =
                m_refusedCertificate.isEmpty() ? QStringLiteral("证书无效") : m_refusedCertificate;
            m_refusedCertificate.clear();
            showOwnPage(
                OwnPage::CertificateNotice,
                NoticePage(QStringLiteral("安全证书无效"),
                           QStringLiteral("<h1>无法安全地连接到该网站</h1>"
                                          "<p>网站 <span class=\"address\">%1</span> "
                                          "的安全证书有问题（%2），为保护您的账户和数据，已拒绝连接。</p>"
                                          "<p>请联系平台管理员，或稍后再试。</p>")
                               .arg(HtmlEscaped(address), HtmlEscaped(reason))),
                info.url());
            return;
        }
        break;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        m_proxyAnswers = 0;
        break;
    }

    DocumentInfo document;
    document.url = info.url();
    document.noAnswer = info.status() == QWebEngineLoadingInfo::LoadFailedStatus &&
                        info.errorDomain() != QWebEngineLoadingInfo::HttpStatusCodeDomain;
    if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus)
        document.error = info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain
                             ? QStringLiteral("HTTP status %1").arg(info.errorCode())
                             : QStringLiteral("%1 (%2)").arg(info.errorString()).arg(info.errorCode());
    if (m_ownPage != OwnPage::None) {
        if (m_ownPage == OwnPage::CertificateNotice)
            document.error = QStringLiteral("certificate refused");
        else if (m_ownPage == OwnPage::InsecureRedirect)
            document.error = QStringLiteral("a redirect from https to plain http refused");
        else if (m_ownPage == OwnPage::CrashFault)
            document.error = QStringLiteral("the page's renderer crashed");
        document.url = m_ownPageAddress;
        // The refused redirect left no answer of the server's to show: an error page to the windows.
        document.noAnswer = m_ownPage == OwnPage::CrashFault || m_ownPage == OwnPage::InsecureRedirect;
        document.certificateRefused = m_ownPage == OwnPage::CertificateNotice;
        m_ownPage = OwnPage::None;
    } else if (m_reloadedAfterCrash && document.url != m_crashedUrl) {
        // Another page has loaded: a later crash is a new one.
        m_reloadedAfterCrash = false;
    }
    const quint64 generation = m_generation;
    QPointer<WebBrowser> self(this);
    // The title as the page gives it, the text of its <title> element: document.title trims and
    // collapses the blanks, and the error-page rule compares the exact text ("HTTP 404 未找到 " with
    // its blank is no error page). innerText of the body only: toPlainText() would add the text of
    // every frame.
    m_page->runJavaScript(QStringLiteral("[(function () { var t = document.getElementsByTagName('title')[0];"
                                         " return t ? t.textContent : ''; })(),"
                                         " document.body ? document.body.innerText : '']"),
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
                                  emit self->documentComplete(self->m_document);
                              } catch (const std::exception& e) {
                                  // Nothing may unwind through the engine's event loop.
                                  ShowErrorReport(self->window(), e);
                              }
                          });
}

} // namespace pellor
