#include "login/LoginWindow.h"

#include <utility>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QWebEnginePage>

#include "core/Session.h"
#include "core/Terminal.h"
#include "core/config/ConfigFile.h"
#include "core/image/TileImage.h"
#include "core/log/Log.h"
#include "core/net/ProxyRoute.h"
#include "core/text/DateTime.h"
#include "core/text/TextHelpers.h"
#include "browser/MessageBox.h"
#include "widgets/AccountWindow.h"

namespace pellor {

const QStringList TfrmLogin::RightPageTitleWords{QStringLiteral("家电下乡"), QStringLiteral("以旧换新"),
                                                 QStringLiteral("Tavro"), QStringLiteral("Wenlo"),
                                                 QStringLiteral("Merdan")};

namespace {

bool IsBlank(const QString& text)
{
    return Trim(text.toStdString()).empty();
}

QRect PlaceOf(const char* name)
{
    return LoginRect(name).to<QRect>();
}

// The sentence for a login that failed at the proxy, empty when the proxy is not to blame: the
// engine could not reach it, or it refused the user and password it was given (or none) with a
// 407, which the engine shows in place of the platform's page once it has offered them twice.
// The engine takes its proxy from the same variables as the fetches (ProxyFor).
std::string ProxyFailureOf(const DocumentInfo& document, const std::string& request)
{
    const std::string address =
        document.url.isEmpty() ? request : document.url.toString(QUrl::FullyEncoded).toStdString();
    const std::optional<std::string> proxy = ProxyFor(address);
    if (!proxy)
        return {};
    if (document.error == QLatin1String("HTTP status 407"))
        return ProxyRefusedText(*proxy);
    if (document.error.contains(QLatin1String("ERR_PROXY_CONNECTION_FAILED")))
        return ProxyUnreachableText(*proxy);
    return {};
}

} // namespace

TImage* TfrmLogin::addButton(const char* name, const QString& hint)
{
    auto* button = new TImage(QString::fromLatin1(name), this);
    button->Hint = hint;
    if (!hint.isEmpty())
        button->setToolTip(hint);
    button->setGeometry(PlaceOf(name));
    button->setCursor(Qt::PointingHandCursor);
    m_chrome->addHoverButton(button);
    return button;
}

TfrmLogin::TfrmLogin(QWidget* parent) : QDialog(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("frmLogin"));
    setWindowTitle(QStringLiteral("系统登陆"));
    QFont base(QStringLiteral("宋体"));
    base.setPixelSize(12);
    setFont(base);
    resize(LoginWidth, LoginHeight);

    m_chrome = new WindowChrome(this, {.activeOnly = true, .dragWhenMaximized = true});
    buildBackground();
    buildBannerAndPages();
    buildButtons();
    buildTexts(base);
    buildFields();
    connectControls();

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// The background artwork, which also drags the window.
void TfrmLogin::buildBackground()
{
    Image1 = new TImage(QStringLiteral("Image1"), this);
    Image1->setAutoSize(true);
    Image1->setGeometry(PlaceOf("Image1"));
    try {
        Image1->loadPicture(ImagePath(QStringLiteral("login_bg.jpg")));
    } catch (const ImageError&) {
        // Without its artwork the window keeps its layout size and stays usable.
        // A selector by object name: Qt knows the class by its namespaced name.
        setStyleSheet(QStringLiteral("#frmLogin { background: #2a6ebb; }"));
    }
    m_chrome->addCaption(Image1);
    Image1->installEventFilter(this);
}

// The banner panel and the right-hand page share one place; the page starts out of view. The login
// exchange's browser is never in view.
void TfrmLogin::buildBannerAndPages()
{
    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(PlaceOf("Panel1"));
    ShockwaveFlash1 = new BannerPlayer(Panel1);
    ShockwaveFlash1->setObjectName(QStringLiteral("ShockwaveFlash1"));
    ShockwaveFlash1->setGeometry(QRect(QPoint(0, 0), Panel1->size()));
    try {
        ShockwaveFlash1->setPlaceholder(LoadJpegPixmap(ImagePath(QStringLiteral("login_banner.jpg"))));
    } catch (const ImageError&) {
        // No still picture: the panel shows its plain colour until a movie plays.
    }

    // The window paints first (its artwork is local) and the browsers start right after: the first
    // browser of the program brings the engine up, which would hold the first paint back.
    WebBrowser_Right = new WebBrowser(this, WebBrowser::EngineStart::OnFirstUse);
    WebBrowser_Right->setObjectName(QStringLiteral("WebBrowser_Right"));
    WebBrowser_Right->setHostUiOff();
    WebBrowser_Right->setGeometry(Panel1->geometry().translated(RightPageHiddenLeft - RightPageShownLeft, 0));
    placeRightPage(false);

    WebBrowser1 = new WebBrowser(this, WebBrowser::EngineStart::OnFirstUse);
    WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
    WebBrowser1->setGeometry(PlaceOf("WebBrowser1"));
    WebBrowser1->setEnabled(false);
}

// The picture buttons: help tiles, the form's commands, account services and the title buttons.
void TfrmLogin::buildButtons()
{
    qzv_cjwt = addButton("qzv_cjwt", QStringLiteral("常见问题"));
    qzv_sqzn = addButton("qzv_sqzn", QStringLiteral("申请指南"));
    qzv_gnys = addButton("qzv_gnys", QStringLiteral("功能演示"));
    qzv_dl = addButton("qzv_dl", QString());
    qzv_tc = addButton("qzv_tc", QString());
    qzv_zhsq = addButton("qzv_zhsq", QStringLiteral("账户申请"));
    qzv_zhsc = addButton("qzv_zhsc", QString());
    qzv_zhbd = addButton("qzv_zhbd", QStringLiteral("账户绑定"));
    qzv_xbxz = addButton("qzv_xbxz", QStringLiteral("新版下载"));
    qzv_fzcd = addButton("qzv_fzcd", QString());
    qzv_fzcd->setCursor(Qt::ArrowCursor);
    qzv_zxh = addButton("qzv_zxh", QString());
    qzv_quit = addButton("qzv_quit", QString());
    qzv_zhsc->setToolTip(QStringLiteral("删除记住的用户"));
    qzv_zxh->setToolTip(QStringLiteral("最小化"));
    qzv_quit->setToolTip(QStringLiteral("关闭"));
    m_chrome->setMinimizeButton(qzv_zxh);
    m_chrome->setCloseButton(qzv_quit);
    qzv_dl->setAccessibleName(QStringLiteral("登录"));
    qzv_tc->setAccessibleName(QStringLiteral("退出"));
    // Every picture with a command is a keyboard button; the menu picture only lights up.
    for (TImage* button :
         {qzv_dl, qzv_tc, qzv_zhsq, qzv_zhsc, qzv_zhbd, qzv_xbxz, qzv_cjwt, qzv_sqzn, qzv_gnys})
        button->makeKeyboardButton();
}

// The program's name in the title, the store of the user in the status bar, and the status text.
void TfrmLogin::buildTexts(const QFont& base)
{
    lbAppName = NewAppNameLabel(this, base);
    lbAppName->setGeometry(PlaceOf("lbAppName"));
    m_chrome->addCaptionForwarder(lbAppName);

    QFont storeFont = base;
    storeFont.setPixelSize(14);
    Label1 = new QLabel(QStringLiteral("门店名称:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(storeFont);
    Label1->setStyleSheet(QStringLiteral("color: #1d3f66; background: transparent;"));
    Label1->setGeometry(PlaceOf("Label1"));
    lbEntypName = new QLabel(this);
    lbEntypName->setObjectName(QStringLiteral("lbEntypName"));
    QFont storeBold = storeFont;
    storeBold.setBold(true);
    lbEntypName->setFont(storeBold);
    lbEntypName->setWordWrap(true);
    lbEntypName->setStyleSheet(QStringLiteral("color: #1d3f66; background: transparent;"));
    lbEntypName->setGeometry(PlaceOf("lbEntypName"));
    Label3 = new QLabel(QStringLiteral("状态："), this);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setGeometry(PlaceOf("Label3"));
    Label3->hide();
}

// The user box and the password field, and the tab order of the whole window.
void TfrmLogin::buildFields()
{
    cbUser = new QComboBox(this);
    cbUser->setObjectName(QStringLiteral("cbUser"));
    cbUser->setEditable(true);
    cbUser->setInsertPolicy(QComboBox::NoInsert);
    cbUser->setGeometry(PlaceOf("cbUser"));
    cbUser->setStyleSheet(
        QStringLiteral("QComboBox { border: 1px solid #8fb0d6; background: white; padding-left: 2px; }"));
    edPWD = new QLineEdit(this);
    edPWD->setObjectName(QStringLiteral("edPWD"));
    edPWD->setEchoMode(QLineEdit::Password);
    edPWD->setFrame(false);
    edPWD->setGeometry(PlaceOf("edPWD"));
    edPWD->setStyleSheet(QStringLiteral("QLineEdit { background: white; lineedit-password-character: 42; }"));
    edPWD->installEventFilter(this);
    // The captions before the two fields are drawn in the artwork. A screen reader names an
    // editable box by its text and the label that labels it: this label, which is never shown.
    auto* userLabel = new QLabel(QStringLiteral("用户名"), this);
    userLabel->setObjectName(QStringLiteral("lbUserForReaders"));
    userLabel->setBuddy(cbUser);
    userLabel->hide();
    cbUser->setAccessibleName(QStringLiteral("用户名"));
    edPWD->setAccessibleName(QStringLiteral("密码"));
    // Tab: the user, the password, the commands of the form, the help pictures, the title buttons.
    SetTabOrder({cbUser, edPWD, qzv_dl, qzv_tc, qzv_zhsq, qzv_zhsc, qzv_zhbd, qzv_xbxz, qzv_cjwt, qzv_sqzn,
                 qzv_gnys, qzv_zxh, qzv_quit});
}

// The handlers of the buttons, the user box, the two pages and the reveal timer.
void TfrmLogin::connectControls()
{
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(RevealDelayMs);

    connect(qzv_dl, &TImage::click, this, [this] { qzv_dlClick(); });
    connect(qzv_tc, &TImage::click, this, [this] { qzv_tcClick(); });
    connect(qzv_zhsc, &TImage::click, this, [this] { qzv_zhscClick(); });
    for (TImage* button : {qzv_zhsq, qzv_zhbd})
        connect(button, &TImage::click, this, [this](TImage* sender) { qzv_zhsqClick(sender); });
    for (TImage* button : {qzv_cjwt, qzv_sqzn, qzv_gnys, qzv_xbxz})
        connect(button, &TImage::click, this, [this](TImage* sender) { qzv_cjwtClick(sender); });
    connect(cbUser, &QComboBox::editTextChanged, this, [this] {
        if (!m_filling)
            cbUserChange();
    });
    connect(WebBrowser_Right, &WebBrowser::documentComplete, this,
            [this](const DocumentInfo& document) { WebBrowser_RightDocumentComplete(document); });
    connect(WebBrowser1, &WebBrowser::documentComplete, this,
            [this](const DocumentInfo& document) { WebBrowser1DocumentComplete(document); });
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
}

void TfrmLogin::logIn(const QString& user, const QString& password)
{
    cbUser->setEditText(user);
    edPWD->setText(password);
    qzv_dlClick();
}

void TfrmLogin::releasePages()
{
    Timer1->stop();
    for (WebBrowser* browser : {WebBrowser1, WebBrowser_Right})
        if (QWebEnginePage* page = browser->engineStarted() ? browser->page() : nullptr; page && !isVisible())
            page->setLifecycleState(QWebEnginePage::LifecycleState::Discarded);
}

void TfrmLogin::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TfrmLogin::FormShow()
{
    Session& s = CurrentSession();
    try {
        ShockwaveFlash1->stop();
        ShockwaveFlash1->loadMovie(0, QString::fromStdString(s.AppDir) + QStringLiteral("flash1.qzv"));
        ShockwaveFlash1->play();
        ShockwaveFlash1->setFocus();
        ShockwaveFlash1->setScaleMode(0);
    } catch (const ImageError&) {
        // No banner movie: the window goes on with the still picture.
    }
    try {
        m_rightPage = QString::fromStdString(ConfigEntryUrl("config", "Index0", true));
    } catch (const ConfigError&) {
        // No configured page: the right-hand browser stays empty and out of view.
        m_rightPage.clear();
    }
    if (m_painted) {
        startPages();
    } else {
        // A window that is never painted (started minimised) still gets its pages.
        QTimer::singleShot(PagesWithoutPaintMs, this, [this] { startPages(); });
    }
    lbAppName->setText(QString::fromStdString(s.AppName));
    Image1->move(0, 0);
    if (Image1->hasPicture())
        resize(Image1->picture().deviceIndependentSize().toSize());

    m_filling = true;
    cbUser->clear();
    for (const std::string& user : ReadConfigSection("userlist"))
        cbUser->addItem(QString::fromStdString(user));
    const QString lastUser = QString::fromStdString(ReadConfigString("system", "lastuser"));
    cbUser->setEditText(lastUser);
    m_filling = false;
    if (!IsBlank(lastUser))
        lbEntypName->setText(QString::fromStdString(ReadConfigString("userlist", lastUser.toStdString())));

    edPWD->clear();
    edPWD->setFocus();
    if (cbUser->currentText().isEmpty())
        cbUser->setFocus();
}

void TfrmLogin::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // The banner takes the focus back whenever the window changes size.
    if (QWidget* focused = focusWidget())
        focused->clearFocus();
    ShockwaveFlash1->setFocus();
}

void TfrmLogin::closeEvent(QCloseEvent* event)
{
    QDialog::closeEvent(event);
    if (event->isAccepted() && ShockwaveFlash1) {
        ShockwaveFlash1->stop();
    }
}

void TfrmLogin::keyPressEvent(QKeyEvent* event)
{
    // The window closes only through its own buttons, never with Escape.
    if (event->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(event);
}

void TfrmLogin::startPages()
{
    WebBrowser_Right->startEngine();
    WebBrowser1->startEngine();
    if (!m_rightPage.isEmpty())
        WebBrowser_Right->navigate(std::exchange(m_rightPage, QString()));
}

bool TfrmLogin::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Image1 && event->type() == QEvent::Paint && !m_painted) {
        m_painted = true;
        // On the next turn of the event loop, when this paint has been flushed to the screen.
        QTimer::singleShot(0, this, [this] { startPages(); });
    }
    if (watched == edPWD && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Also while a login is under way: the new request replaces the pending one.
            qzv_dlClick();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmLogin::cbUserChange()
{
    const QString text = cbUser->currentText();
    if (!IsBlank(text))
        lbEntypName->setText(QString::fromStdString(ReadConfigString("userlist", text.toStdString())));
}

void TfrmLogin::qzv_zhscClick()
{
    const QString user = cbUser->currentText();
    try {
        ForgetUser(user.toStdString());
    } catch (const ConfigError&) {
        // Forgetting is a convenience: a file that cannot be written keeps the user listed.
    }
    m_filling = true;
    // The file finds the key without regard to case or blanks; the box lets it go the same way.
    const QString name = user.trimmed();
    for (int i = cbUser->count() - 1; i >= 0; --i)
        if (cbUser->itemText(i).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            cbUser->removeItem(i);
    cbUser->setEditText(QString());
    m_filling = false;
    edPWD->clear();
}

void TfrmLogin::qzv_zhsqClick(TImage* sender)
{
    OpenAccountWindow(this, sender->Hint, true, true);
}

void TfrmLogin::qzv_cjwtClick(TImage* sender)
{
    OpenAccountWindow(this, sender->Hint, true, false);
}

void TfrmLogin::qzv_tcClick()
{
    close();
}

void TfrmLogin::WebBrowser_RightDocumentComplete(const DocumentInfo& document)
{
    bool expected = false;
    for (const QString& word : RightPageTitleWords)
        expected = expected || document.title.contains(word);
    if (expected) {
        if (!Timer1->isActive())
            Timer1->start();
    } else {
        placeRightPage(false);
    }
}

void TfrmLogin::placeRightPage(bool inView)
{
    WebBrowser_Right->move(inView ? RightPageShownLeft : RightPageHiddenLeft, WebBrowser_Right->y());
    WebBrowser_Right->setEnabled(inView);
}

void TfrmLogin::Timer1Timer()
{
    Timer1->stop();
    placeRightPage(true);
    Panel1->hide();
}

// ----- the login exchange -------------------------------------------------------------------------

void TfrmLogin::qzv_dlClick()
{
    if (IsBlank(cbUser->currentText())) {
        ShowMessage(this, QStringLiteral("请输入用户名!"));
        cbUser->setFocus();
        return;
    }
    if (IsBlank(edPWD->text())) {
        ShowMessage(this, QStringLiteral("请输入密码!"));
        edPWD->setFocus();
        return;
    }
    qzv_dl->setEnabled(false);
    setCursor(Qt::WaitCursor);
    try {
        startLoginRequest();
    } catch (...) {
        // Whatever stops the request on its way out, the login picture comes back before the error
        // report shows, so the clerk may try again.
        endAttempt();
        throw;
    }
}

void TfrmLogin::startLoginRequest()
{
    Session& s = CurrentSession();
    s.UserName = cbUser->currentText().toStdString();
    s.Password = edPWD->text().toStdString();
    RegisterLogSecret(s.Password);
    s.StoreName = lbEntypName->text().toStdString();

    std::string base;
    try {
        base = ConfigEntryUrl("service", "qzvwsdl", true);
    } catch (const ConfigError&) {
        // A missing or unreadable entry is told below as a missing configuration.
        base.clear();
    }
    if (Trim(base).empty()) {
        ShowMessage(this, QStringLiteral("配置文件丢失，无法登陆!"));
        endAttempt();
        return;
    }
    m_request =
        BuildLoginRequest({base, s.UserName, s.Password, s.TerminalId, s.TerminalType, FormatTime(Now())});
    LogInfo("login of " + s.UserName + " at " + AddressForLog(m_request));
    WebBrowser1->navigate(QString::fromStdString(m_request));
}

void TfrmLogin::endAttempt()
{
    unsetCursor();
    qzv_dl->setEnabled(true);
}

void TfrmLogin::WebBrowser1DocumentComplete(const DocumentInfo& document)
{
    if (WebBrowser1->readyState() != WebBrowser::ReadyComplete)
        return;
    const LoginAnswer answer = ParseLoginAnswer(document.bodyText.toStdString());
    const std::string user = CurrentSession().UserName;
    // Whatever the page or the engine says may quote the request: it goes to the log masked.
    auto logFailure = [this, &user](const std::string& why) {
        LogError(TextForLog("login of " + user + " failed: " + why, m_request));
    };
    switch (answer.kind) {
    case LoginAnswer::Kind::Invalid: {
        // A proxy that refuses or cannot be reached is named, in the log in the same words: the
        // general sentence would send the store looking at the platform instead.
        const std::string proxyFailure = ProxyFailureOf(document, m_request);
        if (!document.error.isEmpty()) {
            // The address in the one form the log knows (fully encoded, the password masked): the
            // display form half-decodes it, which no masking of the other forms would catch.
            const std::string why = document.error.toStdString() + " at " +
                                    AddressForLog(document.url.toString(QUrl::FullyEncoded).toStdString());
            logFailure(proxyFailure.empty() ? why : proxyFailure + " (" + why + ")");
        } else {
            logFailure("the answer holds no login record (title \"" + document.title.toStdString() + "\")");
        }
        ShowMessage(this, proxyFailure.empty() ? QStringLiteral("访问网络异常，无法登陆!")
                                               : QString::fromStdString(proxyFailure));
        break;
    }
    case LoginAnswer::Kind::Success:
        loginSucceeded(answer);
        return;
    case LoginAnswer::Kind::Bind:
        logFailure("the platform asks to bind the terminal (强制绑定)");
        openRefusalPage("强制绑定");
        break;
    case LoginAnswer::Kind::Register:
        logFailure("the platform asks to register the terminal (强制注册)");
        openRefusalPage("强制注册");
        break;
    case LoginAnswer::Kind::Refused:
        logFailure("refused by the platform: " + answer.message);
        ShowMessage(this, QString::fromStdString(answer.message));
        break;
    }
    endAttempt();
}

void TfrmLogin::loginSucceeded(const LoginAnswer& answer)
{
    Session& s = CurrentSession();
    s.UserType = answer.userType;
    s.StoreName = answer.storeName;
    s.TerminalList = answer.terminalList;
    RefreshTerminalType();
    LogInfo("login of " + s.UserName + " accepted for " + s.StoreName + ", terminal " + s.TerminalId +
            " type " + s.TerminalType);
    // Remembering the user is a convenience: whatever becomes of it, a login the platform accepted
    // goes on to the main window. When it fails the clerk is told once why, in words, and the log
    // keeps the system's own reason.
    QString notRemembered;
    try {
        WriteConfigString("userlist", s.UserName, s.StoreName);
        WriteConfigString("system", "lastuser", s.UserName);
    } catch (const ConfigError& e) {
        LogError(std::string("the user could not be remembered: ") + e.what());
        notRemembered = QString::fromStdString(e.forUser());
    } catch (const std::exception& e) {
        // Any other failure of the file's write (its lock, memory) is told the same way: nothing
        // that befalls remembering may stop a login the platform accepted.
        LogError(std::string("the user could not be remembered: ") + e.what());
        notRemembered = QString::fromStdString("配置文件 " + ConfigPath() + " 无法写入。");
    }
    endAttempt();
    if (!notRemembered.isEmpty())
        ShowMessage(this, QStringLiteral("登录成功，但未能记住本次登录的用户：") + notRemembered +
                              QStringLiteral("下次登录时请重新输入用户名。"));
    accept();
}

void TfrmLogin::openRefusalPage(const char* key)
{
    auto* window = new TfrmAccount(this);
    try {
        window->setStartAddress(QString::fromStdString(ConfigEntryUrl("config", key, true)));
    } catch (const ConfigError&) {
        // No configured page: the window opens empty.
    }
    window->show();
}

} // namespace pellor
