#include "shell/MainWindow.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QShowEvent>

#include "core/FailureReason.h"
#include "core/Session.h"
#include "core/config/ConfigFile.h"
#include "core/image/TileImage.h"
#include "core/text/DateTime.h"
#include "data/sync/SalesSync.h"
#include "browser/ProfileCookies.h"
#include "browser/ErrorReport.h"
#include "browser/MessageBox.h"
#include "browser/MouseFilter.h"
#include "browser/WindowMessagesQt.h"
#include "dataui/DataMenuCommands.h"
#include "widgets/AccountWindow.h"
#include "shell/BannerWorker.h"
#include "shell/HotKey.h"
#include "shell/LockWindow.h"

namespace pellor {

GripState TfrmMain::Grips;

MainWindowCommands& MainCommands()
{
    static MainWindowCommands commands;
    return commands;
}

namespace {

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

QPixmap ToPixmap(const Bitmap& bitmap)
{
    QImage image(reinterpret_cast<const uchar*>(bitmap.pixels.data()), bitmap.width, bitmap.height,
                 bitmap.width * 4, QImage::Format_ARGB32);
    return QPixmap::fromImage(image.copy());
}

// The title buttons sit at these distances from the right edge of the window (832, 861, 889 and
// 916 in the window's design width).
constexpr int MenuRight = 123;
constexpr int MinimizeRight = 94;
constexpr int MaximizeRight = 66;
constexpr int CloseRight = 39;
constexpr int CornerWidth = 15;

// A plain widget is a filler to assistive technology: the main window is a window, named by its
// title, like the dialogs.
QAccessibleInterface* MainWindowAccessibleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String(TfrmMain::staticMetaObject.className()) && object &&
        object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    return nullptr;
}

} // namespace

TfrmMain::TfrmMain(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setUpWindow();
    // Tab follows the order the controls are made in, which is the reading order: the title buttons,
    // the header's modules, the side groups, the page.
    buildHeader();
    buildFooter();
    buildContentArea();
    buildPopupMenu();
    buildTimers();
    setUpChrome();
    connectControls();
    connectPages();
    listenForMessages();
    loadArtwork();
    refreshProjsGroup();
    layoutControls();
    FormCreate();
    SysTimer->start();
    centreOnScreen();
}

void TfrmMain::setUpWindow()
{
    static const bool FactoryInstalled = [] {
        QAccessible::installFactory(MainWindowAccessibleFactory);
        return true;
    }();
    (void)FactoryInstalled;
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Tavro"));
    QFont base(QStringLiteral("宋体"));
    base.setPixelSize(12);
    setFont(base);
    resize(ClientWidth, ClientHeight);
}

void TfrmMain::buildHeader()
{
    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setAutoFillBackground(true);
    Panel1->setStyleSheet(QStringLiteral("#Panel1 { background: #2763b0; }"));
    qzv_headLeft = NewPicture(Panel1, "qzv_headLeft");
    qzv_headLeft->setAutoSize(true);
    qzv_headMid = NewPicture(Panel1, "qzv_headMid");
    qzv_headRight = NewPicture(Panel1, "qzv_headRight");
    qzv_headRight->setAutoSize(true);
    lbAppName = NewAppNameLabel(Panel1, font());
    lbAppName->setMouseTracking(true);

    qzv_fzcd = NewTitleButton(Panel1, "qzv_fzcd");
    qzv_zxh = NewTitleButton(Panel1, "qzv_zxh");
    qzv_zdh = NewTitleButton(Panel1, "qzv_zdh");
    qzv_quit = NewTitleButton(Panel1, "qzv_quit");

    for (std::size_t k = 0; k < ModuleButtons.size(); ++k) {
        TImage* button = NewPicture(Panel1, ModuleButtons[k].Name);
        button->Hint = QString::fromUtf8(ModuleButtons[k].Hint);
        button->setGeometry(ModuleButtonLeft + ModuleButtonStep * static_cast<int>(k), ModuleButtonTop,
                            ModuleButtonWidth, ModuleButtonHeight);
        button->setCursor(Qt::PointingHandCursor);
        button->setAccessibleName(QString::fromUtf8(ModuleButtons[k].Caption));
        button->makeKeyboardButton();
        m_moduleButtonControls[k] = button;
    }
    qzv_wdzh = m_moduleButtonControls[0];
    qzv_jjhs = m_moduleButtonControls[2];
    qzv_zxsp = m_moduleButtonControls[6];
    qzv_mdbb = m_moduleButtonControls[7];
    qzv_zxsp->setToolTip(QStringLiteral("在线商铺"));
}

void TfrmMain::buildFooter()
{
    Panel2 = new QWidget(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setAutoFillBackground(true);
    Panel2->setStyleSheet(QStringLiteral("#Panel2 { background: #dbe7f5; }"));
    Image7 = NewPicture(Panel2, "Image7", PictureFit::Stretch);
    Image6 = NewPicture(Panel2, "Image6", PictureFit::Stretch);
    Image6->setCursor(Qt::SizeFDiagCursor);
    lbEntp = new QLabel(Panel2);
    lbEntp->setObjectName(QStringLiteral("lbEntp"));
    lbEntp->setStyleSheet(QStringLiteral("color: #1d3f66; background: transparent;"));
    lbSysTime = new QLabel(QString::fromUtf8(ClockBeforeFirstTick), Panel2);
    lbSysTime->setObjectName(QStringLiteral("lbSysTime"));
    lbSysTime->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lbSysTime->setStyleSheet(QStringLiteral("color: #1d3f66; background: transparent;"));
}

// The side panel with the module group and the system group, and the page area: the banner under
// the platform's page.
void TfrmMain::buildContentArea()
{
    Panel3 = new QWidget(this);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Panel3->setAutoFillBackground(true);
    Panel3->setStyleSheet(QStringLiteral("#Panel3 { background: white; }"));
    Image4 = NewPicture(Panel3, "Image4", PictureFit::Stretch);
    Image5 = NewPicture(Panel3, "Image5", PictureFit::Stretch);
    Image5->setCursor(Qt::SizeHorCursor);
    Panel4 = new QWidget(Panel3);
    Panel4->setObjectName(QStringLiteral("Panel4"));
    grpProjs = new GroupBar(QStringLiteral("grpProjs"), Panel4);
    grpSys = new GroupBar(QStringLiteral("grpSys"), Panel4);
    grpSys->setCaption(QString::fromUtf8(SystemGroupCaption));
    std::vector<GroupBar::Item> items;
    for (const char* caption : SystemItemCaptions)
        items.push_back({QString::fromUtf8(caption), true, true});
    grpSys->setItems(std::move(items));

    ShockwaveFlash1 = new BannerPlayer(Panel3);
    ShockwaveFlash1->setObjectName(QStringLiteral("ShockwaveFlash1"));
    // The banner lies on the white content area; scale mode 0 leaves bands beside the movie.
    QPalette palette = ShockwaveFlash1->palette();
    palette.setColor(QPalette::Window, Qt::white);
    ShockwaveFlash1->setPalette(palette);
    WebBrowser1 = new WebBrowser(Panel3);
    WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
    WebBrowser1->hide();
}

void TfrmMain::buildTimers()
{
    SysTimer = new QTimer(this);
    SysTimer->setObjectName(QStringLiteral("SysTimer"));
    SysTimer->setInterval(1000);
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(RestartDelayMs);
}

// Dragging by the header, the title buttons, their hover pictures and the resize grips.
void TfrmMain::setUpChrome()
{
    m_chrome = new WindowChrome(this, {.activeOnly = true,
                                       .dragWhenMaximized = false,
                                       .syncMaximizeOnCaption = true,
                                       .syncMaximizeOnHover = true,
                                       .grips = &Grips});
    for (TImage* caption : {qzv_headLeft, qzv_headMid, qzv_headRight})
        m_chrome->addCaption(caption);
    m_chrome->addCaptionForwarder(lbAppName);
    for (TImage* button : {qzv_zxh, qzv_quit, qzv_fzcd})
        m_chrome->addHoverButton(button);
    for (TImage* button : m_moduleButtonControls)
        m_chrome->addHoverButton(button);
    m_chrome->setMinimizeButton(qzv_zxh);
    m_chrome->setMaximizeButton(qzv_zdh);
    m_chrome->setCloseButton(qzv_quit);
    m_chrome->addGrip(Image6, GripKind::Corner);
    m_chrome->addGrip(Image7, GripKind::BottomEdge);
    m_chrome->addGrip(Image5, GripKind::SideEdge);
    qzv_fzcd->makeKeyboardButton();
}

// The module buttons, the side groups and the timers to their handlers.
void TfrmMain::connectControls()
{
    for (std::size_t k = 0; k < 6; ++k) {
        connect(m_moduleButtonControls[k], &TImage::click, this, [this](TImage* sender) {
            try {
                qzv_wdzhClick(Originator::button(sender->Name().toStdString(), sender->Hint.toStdString()));
            } catch (const ConfigError& e) {
                ShowErrorReport(this, e);
            }
        });
    }
    connect(qzv_zxsp, &TImage::click, this, [this] { qzv_zxspClick(); });
    connect(qzv_mdbb, &TImage::click, this, [this] { qzv_mdbbClick(); });
    connect(qzv_fzcd, &TImage::click, this, [this] { qzv_fzcdClick(); });
    connect(grpProjs, &GroupBar::itemClicked, this, [this](int index) { ExecClik(index); });
    connect(grpSys, &GroupBar::itemClicked, this, [this](int index) {
        switch (index) {
        case 0:
            grpSysItems0Click();
            break;
        case 1:
            grpSysItems1Click();
            break;
        case 2:
            grpSysItems2Click();
            break;
        case 3:
            grpSysItems3Click();
            break;
        case 4:
            grpSysItems4Click();
            break;
        default:
            break;
        }
    });
    connect(SysTimer, &QTimer::timeout, this, [this] { SysTimerTimer(); });
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
}

// The page area's browser: its loaded pages, its crashes, its navigations and its new windows.
void TfrmMain::connectPages()
{
    connect(WebBrowser1, &WebBrowser::documentComplete, this,
            [this](const DocumentInfo& document) { WebBrowser1DocumentComplete(document); });
    // A page whose renderer died twice shows the banner, the main window's fault view, rather than
    // a blank page area.
    connect(WebBrowser1, &WebBrowser::rendererCrashed, this, [this] {
        WebBrowser1->hide();
        ShockwaveFlash1->show();
    });
    WebBrowser1->setBeforeNavigate(
        [this](Navigation& navigation) { WebBrowser1BeforeNavigate2(navigation); });
    WebBrowser1->setNewWindow([this]() -> WebBrowser* {
        try {
            return OpenPopupAccountWindow(this);
        } catch (const std::exception&) {
            // The web engine asks for the window from inside its own code, which no error may unwind
            // through: whatever went wrong, the page's request goes on without a window of ours.
            return nullptr;
        }
    });
}

// Window messages from the workers and from the desktop's hot key.
void TfrmMain::listenForMessages()
{
    m_messages =
        new WindowMessageTarget(this, [this](unsigned msg, std::intptr_t wParam, std::intptr_t lParam) {
            windowMessage(msg, wParam, lParam);
        });
}

void TfrmMain::centreOnScreen()
{
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TfrmMain::~TfrmMain()
{
    // The banner worker writes config.dll and reads the session: it ends before they can go.
    StopBannerWorkers();
}

WindowHandle TfrmMain::handle() const
{
    return m_messages->handle();
}

TImage* TfrmMain::moduleButton(const char* name) const
{
    for (std::size_t k = 0; k < ModuleButtons.size(); ++k) {
        if (std::string_view(ModuleButtons[k].Name) == name)
            return m_moduleButtonControls[k];
    }
    return nullptr;
}

void TfrmMain::buildPopupMenu()
{
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    for (const MenuEntry& entry : PopupMenuEntries) {
        if (!*entry.Caption) {
            PopupMenu1->addSeparator()->setObjectName(QString::fromLatin1(entry.Name));
            continue;
        }
        QAction* action = PopupMenu1->addAction(QString::fromUtf8(entry.Caption));
        action->setObjectName(QString::fromLatin1(entry.Name));
        const std::string_view name = entry.Name;
        const QString hint = QString::fromUtf8(entry.Hint);
        if (name == "popHelp") {
            connect(action, &QAction::triggered, this, [this] { popHelpClick(); });
        } else if (name == "popCjwt" || name == "popGnys") {
            connect(action, &QAction::triggered, this, [this, hint] { popCjwtClick(hint); });
        } else if (name == "popZxkf") {
            connect(action, &QAction::triggered, this, [this] { grpSysItems1Click(); });
        } else if (name == "popExportData") {
            connect(action, &QAction::triggered, this, [this] { ExportSalesData(this); });
        } else if (name == "popImportData") {
            connect(action, &QAction::triggered, this, [this] { ImportSalesData(this); });
        } else if (name == "popExit") {
            connect(action, &QAction::triggered, this, [this] { popExitClick(); });
        }
    }
}

void TfrmMain::loadArtwork()
{
    const struct
    {
        TImage* image;
        const char* file;
    } pieces[] = {{qzv_headLeft, "qzv_head2.jpg"}, {qzv_headRight, "qzv_headRight.jpg"},
                  {Image7, "main_footer.jpg"},     {Image6, "main_corner.jpg"},
                  {Image4, "main_edge.jpg"},       {Image5, "main_edge.jpg"}};
    for (const auto& piece : pieces) {
        try {
            piece.image->loadPicture(ImagePath(QString::fromLatin1(piece.file)));
        } catch (const ImageError&) {
            // Without its artwork the window keeps its plain colours and stays usable.
        }
    }
}

void TfrmMain::layoutControls()
{
    const int w = width();
    const int h = height();
    Panel1->setGeometry(0, 0, w, HeaderHeight);
    qzv_headLeft->move(0, 0);
    if (!qzv_headLeft->hasPicture())
        qzv_headLeft->resize(0, HeaderHeight);
    if (!qzv_headRight->hasPicture())
        qzv_headRight->resize(0, HeaderHeight);
    qzv_headRight->move(w - qzv_headRight->width(), 0);
    const int midLeft = qzv_headLeft->width();
    qzv_headMid->setGeometry(midLeft, 0, std::max(0, qzv_headRight->x() - midLeft), HeaderHeight);
    lbAppName->setGeometry(8, 8, 400, 14);
    qzv_fzcd->setGeometry(w - MenuRight, 1, 29, 20);
    qzv_zxh->setGeometry(w - MinimizeRight, 1, 28, 20);
    qzv_zdh->setGeometry(w - MaximizeRight, 1, 27, 20);
    qzv_quit->setGeometry(w - CloseRight, 1, 28, 20);
    lbAppName->raise();
    for (TImage* button : {qzv_fzcd, qzv_zxh, qzv_zdh, qzv_quit})
        button->raise();
    for (TImage* button : m_moduleButtonControls)
        button->raise();

    Panel2->setGeometry(0, h - FooterHeight, w, FooterHeight);
    Image7->setGeometry(0, 0, w - CornerWidth, FooterHeight);
    Image6->setGeometry(w - CornerWidth, 0, CornerWidth, FooterHeight);
    lbEntp->setGeometry(17, 6, 409, 14);
    lbSysTime->setGeometry(w - (ClientWidth - 750), 6, 181, 14);
    lbEntp->raise();
    lbSysTime->raise();

    const int contentHeight = std::max(0, h - HeaderHeight - FooterHeight);
    Panel3->setGeometry(0, HeaderHeight, w, contentHeight);
    Image4->setGeometry(0, 0, EdgeWidth, contentHeight);
    Image5->setGeometry(w - EdgeWidth, 0, EdgeWidth, contentHeight);
    const int sideWidth = Panel4->width() == 1 ? 1 : SidePanelWidth;
    Panel4->setGeometry(EdgeWidth, 0, sideWidth, contentHeight);
    grpProjs->setGeometry(0, 0, sideWidth, std::max(0, contentHeight - SystemGroupHeight));
    grpSys->setGeometry(0, std::max(0, contentHeight - SystemGroupHeight), sideWidth, SystemGroupHeight);
    // A folded side panel is out of sight, and so out of Tab's way.
    for (GroupBar* group : {grpProjs, grpSys}) {
        group->setFocusPolicy(sideWidth == 1 ? Qt::NoFocus : Qt::TabFocus);
        if (sideWidth == 1 && group->hasFocus())
            focusNextChild();
    }
    const QRect pageArea(EdgeWidth + sideWidth, 0, std::max(0, w - 2 * EdgeWidth - sideWidth), contentHeight);
    ShockwaveFlash1->setGeometry(pageArea);
    WebBrowser1->setGeometry(pageArea);
}

void TfrmMain::FormCreate()
{
    InstallApplicationMouseFilter();
}

void TfrmMain::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous() && !m_shown) {
        m_shown = true;
        FormShow();
    }
}

std::shared_ptr<CookieJar> TfrmMain::workerCookies(const std::vector<std::string>& addresses)
{
    auto jar = WorkerCookieJar(addresses, handle());
    m_workerCookies.push_back(jar);
    return jar;
}

std::shared_ptr<CookieJar> TfrmMain::syncCookies()
{
    std::vector<std::string> lists;
    for (const char* key : {"qzvxs", "qzvth"}) {
        try {
            lists.push_back(ConfigEntryUrl("service", key, true));
        } catch (const ConfigError&) {
            // No list, no cookies for it; the synchronisation reports the missing entry itself.
        }
    }
    return workerCookies(lists);
}

void TfrmMain::takeBackCookies()
{
    for (const auto& jar : m_workerCookies)
        TakeBackCookies(*jar);
    // A jar that only this window still holds belongs to a worker that has ended.
    std::erase_if(m_workerCookies,
                  [](const std::shared_ptr<CookieJar>& jar) { return jar.use_count() == 1; });
}

void TfrmMain::focusBanner()
{
    if (ShockwaveFlash1->isVisible())
        ShockwaveFlash1->setFocus();
    else
        setFocus();
}

void TfrmMain::FormShow()
{
    Session& s = CurrentSession();
    // The window takes the keyboard itself, also where no window manager hands it over.
    activateWindow();
    // The banner plays in the page area while the pages load, and the banner worker fetches newer
    // banners. The worker is what repairs a missing or broken banner, so a banner that cannot be
    // played must not keep it from starting.
    try {
        ShockwaveFlash1->stop();
        ShockwaveFlash1->loadMovie(0, Q(s.AppDir) + QStringLiteral("flash2.qzv"));
        ShockwaveFlash1->play();
        focusBanner();
        ShockwaveFlash1->setScaleMode(0);
    } catch (const ImageError&) {
        // No banner movie: the content area shows its plain colour while pages load.
    }
    try {
        const std::string baseUrl = ConfigEntryUrl("config", "VURL", true);
        const std::string banner1 = ReadConfigString("system", "flash1.qzv");
        const std::string banner2 = ReadConfigString("system", "flash2.qzv");
        TDownLoadFile_Thread::Options options;
        options.fetch.cookies = workerCookies({baseUrl});
        TDownLoadFile_Thread::create(handle(), baseUrl, s.AppDir, banner1, banner2, options)->start();
    } catch (const ConfigError&) {
        // No banner folder configured: the banners stay as they are.
    }
    // F1 opens the help from anywhere on the desktop, not only from this window.
    m_hotKey = new GlobalHotKey(this);
    m_hotKey->registerKey("HotKey_IDE");
    HotKeyAtom = m_hotKey->identifier();
    connect(m_hotKey, &GlobalHotKey::pressed, this, [this](std::uintptr_t identifier) {
        // Delivered as a window message, like every other event from outside the window.
        PostMessage(handle(), WM_HOTKEY, static_cast<std::intptr_t>(identifier), 0);
    });
    // The application's name in the header, the store's in the footer, and the header's middle
    // picture tiled to the window's width.
    lbAppName->setText(Q(s.AppName));
    lbEntp->setText(QString::fromUtf8(StoreNamePrefix) + Q(s.StoreName));
    FormResize();
    // Synchronise the store's records from the time of the last run; the synchronisation decides
    // for itself whether a run is due.
    LastSyncTime = ReadConfigString("system", "DownLoad");
    try {
        StartSalesSync(SyncTrigger::FirstShow, LastSyncTime, handle(), syncCookies());
    } catch (const ConfigError& e) {
        // A faulty service entry is the installation's to fix; the shell comes up all the same.
        ShowErrorReport(this, e);
    } catch (const UserFacingError& e) {
        // Nor does a terminal whose lists would be filed under another store stop it.
        ShowErrorReport(this, e);
    }
    // An upgrade while the window is open leaves this process on the old program: the clerk is told
    // once to restart it.
    if (!m_upgradeWatch)
        m_upgradeWatch = new UpgradeWatch(
            UpgradeWatch::runningProgramPath(),
            [this] { ShowMessage(this, QString::fromUtf8(UpgradedMessage), MessageButtons::Ok); }, 60000,
            this);
    // Links of the platform's pages that the configuration sends elsewhere (section qzv_Other).
    m_redirector.setTable(BuildLinkRedirects());
    m_hasLinkRedirects = true;
    // The first module button's section (我的账户) fills the side group and opens its page; a
    // second later Timer1 opens the same section as the welcome page (欢迎页面). A module section
    // that cannot be read is reported, and the welcome page is not armed.
    try {
        qzv_wdzhClick(Originator::button("qzv_wdzh", qzv_wdzh->Hint.toStdString()));
    } catch (const ConfigError& e) {
        ShowErrorReport(this, e);
        return;
    }
    Timer1->start();
}

void TfrmMain::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutControls();
    FormResize();
}

void TfrmMain::FormResize()
{
    const QSize size = qzv_headMid->size();
    if (size.width() > 0 && size.height() > 0) {
        try {
            // At 200 % the tile of twice the size fills twice the pixels.
            const QString plain = Q(ArtworkDir() + "qzv_headMid.jpg");
            const QString tile = ScaledArtworkPath(plain, ArtworkScale());
            const int scale = tile == plain ? 1 : ArtworkScale();
            QPixmap header =
                ToPixmap(TileImage(size.width() * scale, size.height() * scale, tile.toStdString()));
            header.setDevicePixelRatio(scale);
            qzv_headMid->setPicture(header);
        } catch (const ImageError&) {
            // A missing tile leaves the header's plain colour between the two end pictures.
        }
    }
    // A picture button that has the keyboard keeps it: the maximise button pressed from the
    // keyboard resizes the window, and the clerk's next Tab goes on from there.
    if (auto* button = qobject_cast<TImage*>(focusWidget()); button && button->isKeyboardButton())
        return;
    focusBanner();
}

void TfrmMain::SysTimerTimer()
{
    lbSysTime->setText(QString::fromUtf8(ClockPrefix) + Q(FormatDateTime(Now())));
}

void TfrmMain::Timer1Timer()
{
    Timer1->stop();
    try {
        qzv_wdzhClick(Originator::other(SystemItemCaptions[0]));
    } catch (const ConfigError& e) {
        ShowErrorReport(this, e);
    }
}

void TfrmMain::windowMessage(unsigned msg, std::intptr_t wParam, std::intptr_t lParam)
{
    if (msg == WM_SYNC_DONE) {
        takeBackCookies();
        HandleSyncResult(lParam, LastSyncTime);
        // The synchronisation shows nothing of itself, but a damaged database it set aside is
        // news the user needs before the next data command.
        if (JobResultFromMessage(lParam) != JobResult::Succeeded)
            ShowDamagedDatabaseNotice(this);
    } else if (msg == WM_COOKIES_RECEIVED) {
        takeBackCookies();
    } else if (msg == WM_HOTKEY) {
        if (static_cast<std::uintptr_t>(wParam) == HotKeyAtom)
            popHelpClick();
    }
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    FormCloseQuery();
    event->ignore();
}

bool TfrmMain::FormCloseQuery()
{
    if (ShowMessage(this, QString::fromUtf8(ExitQuestion), MessageButtons::OkCancel)) {
        auto* window = new TfrmAccount(this);
        try {
            window->setStartAddress(Q(ConfigEntryUrl("config", "Advert", false)));
        } catch (const ConfigError&) {
            // Without an advertisement the exit window shows empty; closing it ends the program.
        }
        window->makeExitWindow();
        window->maximizeToWorkArea();
        window->show();
        window->raise();
        window->activateWindow();
        m_exitWindow = window;
    }
    return false;
}

// ---- pages --------------------------------------------------------------------------------------

void TfrmMain::openInMainBrowser(const QString& address)
{
    const bool pageHadFocus = WebBrowser1->isAncestorOf(QApplication::focusWidget());
    ShockwaveFlash1->show();
    if (pageHadFocus)
        focusBanner();
    WebBrowser1->hide();
    WebBrowser1->navigate(address);
}

void TfrmMain::WebBrowser1DocumentComplete(const DocumentInfo& document)
{
    m_redirector.pageCompleted();
    if (IsErrorPage(document.title.toStdString(), document.noAnswer)) {
        // The banner under the page area stays in view.
        WebBrowser1->hide();
        return;
    }
    WebBrowser1->setGeometry(ShockwaveFlash1->geometry());
    WebBrowser1->show();
    // Hiding the focused banner would hand the focus on as a Tab press does, and the engine would
    // put it on the page's first link, where the Enter of a barcode scanner opens it. The page
    // takes the focus as a whole instead: only what the page itself focuses has it.
    if (ShockwaveFlash1->hasFocus())
        WebBrowser1->focusPage();
    ShockwaveFlash1->hide();
}

void TfrmMain::WebBrowser1BeforeNavigate2(Navigation& navigation)
{
    if (!m_hasLinkRedirects)
        return;
    if (std::optional<std::string> target = m_redirector.redirect(navigation.url.toStdString()))
        navigation.url = Q(*target);
}

// ---- module navigation --------------------------------------------------------------------------

void TfrmMain::refreshProjsGroup()
{
    grpProjs->setCaption(Q(m_projs.Caption));
    std::vector<GroupBar::Item> items;
    items.reserve(m_projs.items.size());
    for (const ModuleItem& item : m_projs.items)
        items.push_back({Q(item.Caption), item.Visible, item.enabled});
    grpProjs->setItems(std::move(items));
}

void TfrmMain::qzv_wdzhClick(const Originator& originator)
{
    if (Panel4->width() == 1) {
        Panel4->resize(SidePanelWidth, Panel4->height());
        layoutControls();
    }
    try {
        FillModuleGroup(m_projs, ModuleSectionFor(originator));
    } catch (...) {
        // What was filled before the fault shows; the error goes to the caller's report.
        refreshProjsGroup();
        throw;
    }
    refreshProjsGroup();
    init(originator);
    ArrangeForUserType();
}

void TfrmMain::init(const Originator& originator)
{
    try {
        const std::string address =
            WelcomeAddress(CurrentSession(), ModuleNumberFor(originator), FormatTime(Now()));
        openInMainBrowser(Q(address));
        if (m_hasLinkRedirects)
            RebuildLinkRedirectAddresses(m_redirector.table());
    } catch (const ConfigError&) {
        // A missing welcome entry leaves the page area as it is.
    }
}

void TfrmMain::ArrangeForUserType()
{
    const Session& s = CurrentSession();
    const HeaderArrangement header = pellor::ArrangeForUserType(m_projs, s.UserType, s.TerminalType);
    refreshProjsGroup();
    qzv_jjhs->setVisible(header.showJjhs);
    for (std::size_t k = 0; k < ShiftedButtons.size(); ++k) {
        if (TImage* button = moduleButton(ShiftedButtons[k]))
            button->move(header.x[k], ModuleButtonTop);
    }
    try {
        qzv_headLeft->loadPicture(ImagePath(Q(header.headPicture)));
    } catch (const ImageError&) {
        // The header keeps the picture it had.
    }
    layoutControls();
}

void TfrmMain::ExecClik(int itemIndex)
{
    if (itemIndex < 0 || itemIndex >= static_cast<int>(m_projs.items.size()))
        return;
    const PageRequest request = pellor::ExecClik(m_projs.items[itemIndex], DefaultDateTimeText(Now()));
    switch (request.where) {
    case PageRequest::Desktop:
        OpenWithDesktop(Q(request.address), this);
        break;
    case PageRequest::MainBrowser:
        openInMainBrowser(Q(request.address));
        break;
    case PageRequest::Nothing:
        break;
    }
}

void TfrmMain::grpSysItems0Click()
{
    init(Originator::other(SystemItemCaptions[0]));
}

void TfrmMain::grpSysItems1Click()
{
    try {
        openInMainBrowser(Q(ConfigEntryUrl("config", OnlineServiceKey(CurrentSession().TerminalType), true)));
    } catch (const ConfigError&) {
        // Not configured for this terminal type: nothing opens.
    }
}

void TfrmMain::grpSysItems2Click()
{
    try {
        openInMainBrowser(Q(ConfigEntryUrl("config", "经销商园地", true)));
    } catch (const ConfigError&) {
        // Not configured: nothing opens.
    }
}

void TfrmMain::grpSysItems3Click()
{
    if (!ShowMessage(this, QString::fromUtf8(LockQuestion), MessageButtons::OkCancel))
        return;
    TfrmSysLock lock;
    lock.exec();
}

void TfrmMain::grpSysItems4Click()
{
    close();
}

void TfrmMain::openAccountApplication()
{
    auto* window = new TfrmAccount(this);
    try {
        window->setStartAddress(Q(ConfigEntryUrl("config", "账户申请", true)));
    } catch (const ConfigError&) {
        // Shown all the same, without a page.
    }
    window->show();
}

void TfrmMain::qzv_zxspClick()
{
    if (!IsMerdanUser(CurrentSession().UserType)) {
        ShowMessage(this, QString::fromUtf8(NotMerdanUserMessage), MessageButtons::Ok);
        openAccountApplication();
        return;
    }
    // The shop uses the whole page area until the next module button gives the side panel back.
    Panel4->resize(1, Panel4->height());
    layoutControls();
    try {
        openInMainBrowser(Q(ConfigEntryUrl("config", "在线商铺", false)));
    } catch (const ConfigError&) {
        // Not configured: the page area stays as it is.
    }
}

void TfrmMain::qzv_mdbbClick()
{
    if (!IsMerdanUser(CurrentSession().UserType)) {
        ShowMessage(this, QString::fromUtf8(NotMerdanUserMessage), MessageButtons::Ok);
        openAccountApplication();
        return;
    }
    try {
        StartSalesSync(SyncTrigger::Statistics, LastSyncTime, handle(), syncCookies());
    } catch (const ConfigError& e) {
        // The statistics still open on the records already here.
        ShowErrorReport(this, e);
    } catch (const UserFacingError& e) {
        ShowErrorReport(this, e);
    }
    if (MainCommands().openStatistics)
        MainCommands().openStatistics();
}

void TfrmMain::qzv_fzcdClick()
{
    PopupMenu1->popup(qzv_fzcd->mapToGlobal(QPoint(5, 5)));
}

void TfrmMain::popHelpClick()
{
    OpenAccountWindow(this, Q(HelpKey(CurrentSession().TerminalType)), true, false);
}

void TfrmMain::popCjwtClick(const QString& hint)
{
    OpenAccountWindow(this, hint, true, false);
}

void TfrmMain::popExitClick()
{
    close();
}

} // namespace pellor
