#include "widgets/AccountWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include "core/Session.h"
#include "core/config/ConfigFile.h"
#include "core/image/TileImage.h"
#include "core/log/Log.h"
#include "core/text/TextHelpers.h"
#include "browser/ErrorReport.h"
#include "browser/LockState.h"
#include "browser/MessageBox.h"
#include "widgets/PageRules.h"

namespace pellor {

GripState TfrmAccount::Grips;

namespace {
constexpr int ClientWidth = 955;
constexpr int ClientHeight = 643;
constexpr int TitleHeight = 31;
constexpr int TitleRightWidth = 96;
constexpr int EdgeWidth = 6;
constexpr int BottomHeight = 26;
constexpr int CornerWidth = 15;
} // namespace

TfrmAccount::TfrmAccount(QWidget* owner)
    : QDialog(owner, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setUpWindow();
    // The fault label comes first: it lies under the browser and shows only when the browser is
    // hidden.
    buildFaultLabel();
    buildControls();
    setUpChrome();
    loadArtwork();
    layoutControls();
    connectPages();
    centreOnScreen();
}

void TfrmAccount::setUpWindow()
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromStdString(CurrentSession().AppName));
    setFont(QFont(QStringLiteral("宋体"), -1));
    QFont base = font();
    base.setPixelSize(12);
    setFont(base);
    resize(ClientWidth, ClientHeight);
    // A selector by object name: Qt knows the class by its namespaced name.
    setObjectName(QStringLiteral("frmAccount"));
    setStyleSheet(QStringLiteral("#frmAccount { background: #ffffff; }"));
}

void TfrmAccount::buildFaultLabel()
{
    Label1 = new QLabel(QString::fromUtf8(FaultText), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont faultFont = font();
    faultFont.setPixelSize(14);
    Label1->setFont(faultFont);
    Label1->setStyleSheet(QStringLiteral("color: #d40000;"));
    Label1->move(19, 44);
    Label1->adjustSize();
    Label1->hide();
}

void TfrmAccount::buildControls()
{
    WebBrowser1 = new WebBrowser(this);
    WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));

    Image1 = NewPicture(this, "Image1", PictureFit::Stretch);
    Image5 = NewPicture(this, "Image5");
    Image3 = NewPicture(this, "Image3", PictureFit::Stretch);
    Image2 = NewPicture(this, "Image2", PictureFit::Stretch);
    Image7 = NewPicture(this, "Image7", PictureFit::Stretch);
    Image6 = NewPicture(this, "Image6");
    qzv_zxh = NewTitleButton(this, "qzv_zxh");
    qzv_zdh = NewTitleButton(this, "qzv_zdh");
    qzv_quit = NewTitleButton(this, "qzv_quit");

    lbAppName = NewAppNameLabel(this, font());
    lbAppName->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Dragging by the caption, the title buttons, their hover pictures and the resize grips.
void TfrmAccount::setUpChrome()
{
    m_chrome = new WindowChrome(this, {.activeOnly = true,
                                       .dragWhenMaximized = false,
                                       .syncMaximizeOnCaption = false,
                                       .syncMaximizeOnHover = true,
                                       .grips = &Grips});
    m_chrome->addCaption(Image1);
    m_chrome->addCaption(Image5);
    m_chrome->addHoverButton(qzv_zxh);
    m_chrome->addHoverButton(qzv_quit);
    m_chrome->setMinimizeButton(qzv_zxh);
    m_chrome->setMaximizeButton(qzv_zdh);
    m_chrome->setCloseButton(qzv_quit);
    m_chrome->addGrip(Image6, GripKind::Corner);
    m_chrome->addGrip(Image7, GripKind::BottomEdge);
    m_chrome->addGrip(Image2, GripKind::SideEdge);
    m_chrome->addGrip(Image3, GripKind::SideEdge);
}

// The browser: its loaded pages, its navigations, its new windows, its closing and its crashes.
void TfrmAccount::connectPages()
{
    connect(WebBrowser1, &WebBrowser::documentComplete, this,
            [this](const DocumentInfo& document) { WebBrowser1DocumentComplete(document); });
    WebBrowser1->setBeforeNavigate(
        [this](Navigation& navigation) { WebBrowser1BeforeNavigate2(navigation); });
    WebBrowser1->setNewWindow([this] { return OpenPopupAccountWindow(parentWidget()); });
    connect(WebBrowser1, &WebBrowser::closeRequested, this, &QWidget::close);
    // A page whose renderer keeps crashing gets the same fault view as an error page.
    connect(WebBrowser1, &WebBrowser::rendererCrashed, this, [this] {
        WebBrowser1->hide();
        Label1->show();
    });
}

void TfrmAccount::centreOnScreen()
{
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TfrmAccount::loadArtwork()
{
    const struct
    {
        TImage* image;
        const char* file;
    } pieces[] = {{Image1, "acct_title.jpg"}, {Image5, "acct_titleRight.jpg"}, {Image3, "acct_edge.jpg"},
                  {Image2, "acct_edge.jpg"},  {Image7, "acct_bottom.jpg"},     {Image6, "acct_corner.jpg"}};
    for (const auto& piece : pieces) {
        try {
            piece.image->loadPicture(ImagePath(QString::fromLatin1(piece.file)));
        } catch (const ImageError&) {
            // Without its artwork the window still works; the pieces stay plain.
        }
    }
}

void TfrmAccount::layoutControls()
{
    const int w = width();
    const int h = height();
    Image1->setGeometry(0, 0, w - TitleRightWidth, TitleHeight);
    Image5->setGeometry(w - TitleRightWidth, 0, TitleRightWidth, TitleHeight);
    qzv_zxh->setGeometry(w - 94, 1, 28, 20);
    qzv_zdh->setGeometry(w - 66, 1, 28, 20);
    qzv_quit->setGeometry(w - 39, 1, 28, 20);
    lbAppName->setGeometry(8, 8, 240, 14);
    Image3->setGeometry(0, TitleHeight, EdgeWidth, h - TitleHeight - BottomHeight);
    Image2->setGeometry(w - EdgeWidth, TitleHeight, EdgeWidth, h - TitleHeight - BottomHeight);
    Image7->setGeometry(0, h - BottomHeight, w - CornerWidth, BottomHeight);
    Image6->setGeometry(w - CornerWidth, h - BottomHeight, CornerWidth, BottomHeight);
    WebBrowser1->setGeometry(EdgeWidth, TitleHeight, w - 2 * EdgeWidth, h - TitleHeight - BottomHeight);
    lbAppName->raise();
    for (TImage* button : {qzv_zxh, qzv_zdh, qzv_quit})
        button->raise();
}

void TfrmAccount::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    layoutControls();
}

void TfrmAccount::maximizeToWorkArea()
{
    m_chrome->maximize();
}

void TfrmAccount::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TfrmAccount::FormShow()
{
    lbAppName->setText(QString::fromStdString(CurrentSession().AppName));
    if (!Hint.isEmpty())
        WebBrowser1->navigate(Hint);
    // The window opens on its page: left to itself, the first Tab stop (最小化) would have the
    // keyboard, and a Space meant for the page would minimise the program.
    WebBrowser1->focusPage();
    Grips.ResizeActive = false;
}

void TfrmAccount::closeEvent(QCloseEvent* event)
{
    QDialog::closeEvent(event);
    if (event->isAccepted() && isExitWindow() && !m_closing) {
        m_closing = true;
        EndApplication();
    }
}

void TfrmAccount::WebBrowser1DocumentComplete(const DocumentInfo& document)
{
    if (IsErrorPage(document.title.toStdString(), document.noAnswer)) {
        WebBrowser1->hide();
        Label1->show();
    } else {
        WebBrowser1->show();
    }
    // An exit window whose advertisement has no visible text ends the program at once.
    if (isExitWindow() && Trim(document.bodyText.toStdString()).empty() && !m_closing) {
        m_closing = true;
        EndApplication();
    }
}

void TfrmAccount::WebBrowser1BeforeNavigate2(Navigation& navigation)
{
    if (IsChatLink(navigation.url.toStdString())) {
        const QString chatLink = navigation.url;
        hide();
        navigation.cancel = true;
        navigation.url = QStringLiteral("about:blank");
        OpenWithDesktop(chatLink, parentWidget());
        // The engine is still inside its navigation callback: close once it has returned.
        QTimer::singleShot(0, this, &QWidget::close);
        return;
    }
    if (AsksToCloseWindow(navigation.url.toStdString()))
        QTimer::singleShot(0, this, &QWidget::close);
}

namespace {

QWidget* OwnerAboveModal(QWidget* owner)
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == owner || (owner && modal->isAncestorOf(owner)))
        return owner;
    // The modal window (the lock) blocks the windows that existed when it opened, the owner among
    // them; a window of its own is not blocked. When the new window closes, the modal window is
    // on top again and has the keyboard; when the modal window ends first, the new one goes back
    // to its owner.
    return modal;
}

void KeepAboveModal(QWidget* window, QWidget* owner, QWidget* modal)
{
    if (modal == owner)
        return;
    QPointer<QWidget> lock(modal);
    QObject::connect(window, &QObject::destroyed, modal, [lock] {
        if (!lock || !lock->isVisible())
            return;
        lock->raise();
        lock->activateWindow();
        if (QWidget* field = lock->focusWidget())
            field->setFocus();
        else
            lock->setFocus();
    });
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        QPointer<QWidget> kept(window);
        QPointer<QWidget> home(owner);
        QObject::connect(dialog, &QDialog::finished, window, [kept, home] {
            if (!kept)
                return;
            const bool shown = kept->isVisible();
            kept->setParent(home, kept->windowFlags());
            if (shown)
                kept->show();
        });
    }
}

} // namespace

WebBrowser* OpenPopupAccountWindow(QWidget* requestedOwner)
{
    QWidget* owner = OwnerAboveModal(requestedOwner);
    auto* window = new TfrmAccount(owner);
    KeepAboveModal(window, requestedOwner, owner);
    window->WebBrowser1->navigate(QStringLiteral("about:blank"));
    window->show();
    return window->WebBrowser1;
}

TfrmAccount* OpenAccountWindow(QWidget* requestedOwner, const QString& key, bool plain, bool modal)
{
    QWidget* owner = OwnerAboveModal(requestedOwner);
    auto* window = new TfrmAccount(owner);
    KeepAboveModal(window, requestedOwner, owner);
    try {
        window->setStartAddress(QString::fromStdString(ConfigEntryUrl("config", key.toStdString(), plain)));
    } catch (const ConfigError&) {
        // A missing entry gives a window without a page, shown all the same.
    }
    if (modal) {
        window->exec();
        return nullptr;
    }
    window->show();
    return window;
}

QString AddressNotOpenedText(const QString& address)
{
    return QStringLiteral("本机没有可以打开网页的浏览器，无法打开以下地址：\n") + address +
           QStringLiteral("\n请复制此地址，在浏览器中打开。");
}

bool OpenWithDesktop(const QString& address, QWidget* owner)
{
    if (!IsWebAddress(address.toStdString()))
        return false;
    // The desktop's browser would open above the lock, a full browser at a locked counter.
    if (LockIsUp()) {
        LogRefusedWhileLocked(QStringLiteral("handing ") +
                              QString::fromStdString(AddressForLog(address.toStdString())) +
                              QStringLiteral(" to the desktop"));
        return false;
    }
    if (QDesktopServices::openUrl(QUrl(address)))
        return true;
    LogError("the desktop has no web browser to open " + AddressForLog(address.toStdString()));
    ShowMessage(owner, AddressNotOpenedText(address));
    return false;
}

} // namespace pellor
