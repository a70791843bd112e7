#include "stats/StatWindow.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStandardPaths>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>
#include <QCalendarWidget>

#include "core/Session.h"
#include "core/image/TileImage.h"
#include "core/log/Log.h"
#include "core/text/DateTime.h"
#include "data/DataWorker.h"
#include "data/db/SalesDatabase.h"
#include "data/report/ReportQueries.h"
#include "data/report/ReportSheet.h"
#include "browser/ErrorReport.h"
#include "browser/MessageBox.h"
#include "dataui/DataMenuCommands.h"
#include "dataui/ProgressWindow.h"
#include "widgets/WindowChrome.h"
#include "stats/StatChart.h"
#include "stats/StatGridModel.h"
#include "stats/NumberColumnView.h"

namespace pellor {

StatPaging& StatPagingState()
{
    static StatPaging paging;
    return paging;
}

StatFilter& CurrentStatFilter()
{
    static StatFilter filter;
    return filter;
}

namespace {

constexpr int TitleHeight = 31;
constexpr int EdgeWidth = 6;
constexpr int BottomHeight = 26;
constexpr int GroupCaptionHeight = 20;
constexpr int FilterGroupHeight = 61;
constexpr int ListGroupHeight = 566;
constexpr int GroupGap = 4;
constexpr int ListWidth = 910;
constexpr int StatusBarHeight = 22;
constexpr int ChartWindowWidth = 440;
constexpr int ChartWindowHeight = 600;
constexpr int GroupLeft = EdgeWidth + 2;
constexpr int FilterTop = TitleHeight + GroupGap;
constexpr int ListTop = FilterTop + FilterGroupHeight + GroupGap;

const QColor CaptionColour(23, 74, 140);

// The form of the filter's dates, which the date edits show and the report heading repeats.
const QString FilterDateFormat = QStringLiteral("yyyy-MM-dd");
// The window opens on the sales of the last seven days up to today.
constexpr int OpeningRangeDays = 7;

// The window's text, also the base of the bold application name in the title bar.
QFont WindowFont()
{
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    return font;
}

// A group of the window's group bar: a caption strip and the controls below it. Both groups of this
// window are always open, so a group here cannot be closed.
class GroupPanel : public QWidget
{
public:
    GroupPanel(const QString& name, const QString& caption, QWidget* parent) : QWidget(parent)
    {
        setObjectName(name);
        m_caption = new QLabel(caption, this);
        m_caption->setObjectName(name + QStringLiteral("Caption"));
        QFont font = m_caption->font();
        font.setBold(true);
        m_caption->setFont(font);
        m_caption->setIndent(8);
        m_caption->setStyleSheet(QStringLiteral(
            "background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #f3f7fc, stop:1 #c9d9ee);"
            "color: #15428b; border: 1px solid #99bbe8;"));
        m_body = new QWidget(this);
        m_body->setObjectName(name + QStringLiteral("Body"));
        m_body->setAutoFillBackground(true);
        QPalette palette = m_body->palette();
        palette.setColor(QPalette::Window, QColor(0xf7, 0xf9, 0xfc));
        m_body->setPalette(palette);
    }

    QLabel* caption() const { return m_caption; }
    QWidget* body() const { return m_body; }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        m_caption->setGeometry(0, 0, width(), GroupCaptionHeight);
        m_body->setGeometry(0, GroupCaptionHeight, width(), height() - GroupCaptionHeight);
    }

private:
    QLabel* m_caption;
    QWidget* m_body;
};

// A report link as assistive technology sees it: a link by its text, which its press action runs.
class ReportLinkAccessible : public QAccessibleWidget
{
public:
    explicit ReportLinkAccessible(ReportLink* link) : QAccessibleWidget(link, QAccessible::Link) {}

    QStringList actionNames() const override { return QAccessibleWidget::actionNames() << pressAction(); }
    void doAction(const QString& action) override
    {
        if (action != pressAction()) {
            QAccessibleWidget::doAction(action);
            return;
        }
        // A report waits in its progress window: the reader gets its answer before that starts.
        QMetaObject::invokeMethod(static_cast<ReportLink*>(widget()), &ReportLink::press,
                                  Qt::QueuedConnection);
    }
};

QAccessibleInterface* ReportLinkAccessibleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String(ReportLink::staticMetaObject.className()) && object &&
        object->isWidgetType())
        return new ReportLinkAccessible(static_cast<ReportLink*>(object));
    return nullptr;
}

// Desktop date fields open their calendar with F4 or Alt+Down; Qt's opens it only from a click on
// its arrow, so the key makes that click.
bool IsCalendarKey(const QKeyEvent* key)
{
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    return (key->key() == Qt::Key_F4 && modifiers == Qt::NoModifier) ||
           (key->key() == Qt::Key_Down && modifiers == Qt::AltModifier);
}

QCalendarWidget* PrepareCalendar(QDateEdit* edit);

void OpenCalendar(QDateEdit* edit)
{
    PrepareCalendar(edit);
    QStyleOptionComboBox option;
    option.initFrom(edit);
    option.editable = true;
    option.subControls = QStyle::SC_All;
    const QPointF arrow =
        edit->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, edit).center();
    QMouseEvent press(QEvent::MouseButtonPress, arrow, edit->mapToGlobal(arrow), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(edit, &press);
}

QLabel* NewLabel(const char* text, QWidget* parent, int x, int y)
{
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->move(x, y);
    label->adjustSize();
    return label;
}

// Qt's table views tell a screen reader that a cell has the focus whenever their current cell moves,
// focused or not. The list tells it only while it has the focus; the number column, which never
// has it, never.
class StatGrid : public QTableView
{
public:
    using QTableView::QTableView;

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override
    {
        if (hasFocus())
            QTableView::currentChanged(current, previous);
        else
            QAbstractItemView::currentChanged(current, previous);
    }
};

// The calendar of a date field follows every date set in the field, hidden or not, and its view
// would say each new day as if it had the focus: it hears of its current day only while it shows.
class CalendarWhileShown : public QObject
{
public:
    explicit CalendarWhileShown(QCalendarWidget* calendar)
        : QObject(calendar), m_view(calendar->findChild<QTableView*>())
    {
        if (!m_view)
            return;
        m_view->selectionModel()->blockSignals(true);
        calendar->window()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide)
            m_view->selectionModel()->blockSignals(event->type() == QEvent::Hide);
        return QObject::eventFilter(watched, event);
    }

private:
    QTableView* m_view;
};

QDateEdit* NewDateEdit(const QString& name, QWidget* parent)
{
    auto* edit = new QDateEdit(parent);
    edit->setObjectName(name);
    edit->setDisplayFormat(FilterDateFormat);
    edit->setCalendarPopup(true);
    edit->setLocale(QLocale(QLocale::Chinese, QLocale::China));
    return edit;
}

// The calendar is made when it is first opened, not with the window: making it moves its current
// day, which a screen reader would say while the window opens.
QCalendarWidget* PrepareCalendar(QDateEdit* edit)
{
    const char* prepared = "calendarPrepared";
    QCalendarWidget* calendar = edit->calendarWidget();
    if (edit->property(prepared).toBool())
        return calendar;
    edit->setProperty(prepared, true);
    new CalendarWhileShown(calendar);
    // Month and day names of the calendar in Chinese, whatever the desktop's language.
    calendar->setLocale(edit->locale());
    calendar->setFirstDayOfWeek(Qt::Monday);
    return calendar;
}

// The caption when the artwork has no picture of this window's own: the account window's title
// strip (or the title colour) with the faces of the three title buttons drawn on it, in device
// pixels of the screen's scale so that it is as sharp as the text beside it.
QPixmap ComposedCaption(int width, qreal ratio)
{
    QPixmap picture(QSize(width, TitleHeight) * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(CaptionColour);
    QPainter painter(&picture);
    try {
        painter.drawPixmap(QRect(0, 0, width, TitleHeight),
                           LoadJpegPixmap(ImagePath(QStringLiteral("acct_title.jpg"))));
    } catch (const ImageError&) {
        // The plain colour will do.
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 2));
    const int menuX = width - 97, minX = width - 66, closeX = width - 38;
    painter.drawLine(menuX + 10, 7, menuX + 21, 7);
    painter.drawLine(menuX + 10, 11, menuX + 21, 11);
    painter.drawLine(menuX + 10, 15, menuX + 21, 15);
    painter.drawLine(minX + 9, 15, minX + 19, 15);
    painter.drawLine(closeX + 9, 6, closeX + 19, 16);
    painter.drawLine(closeX + 19, 6, closeX + 9, 16);
    return picture;
}

ReportOpener& ReportOpenerSetting()
{
    static ReportOpener opener;
    return opener;
}

QString& ReportFolderSetting()
{
    static QString folder;
    return folder;
}

} // namespace

void SetReportOpener(ReportOpener opener)
{
    ReportOpenerSetting() = std::move(opener);
}

bool OpenReport(const QString& path)
{
    if (ReportOpenerSetting())
        return ReportOpenerSetting()(path);
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void SetReportFolder(const QString& folder)
{
    ReportFolderSetting() = folder;
}

QString ReportFolder()
{
    if (!ReportFolderSetting().isEmpty())
        return ReportFolderSetting();
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty() || !QDir().mkpath(documents))
        documents = QString::fromStdString(CurrentSession().AppDir);
    return documents;
}

QString ReportNotOpenedText(const QString& path)
{
    return QStringLiteral("报表已保存到：\n") + QDir::toNativeSeparators(path) +
           QStringLiteral("\n本机没有可以打开它的电子表格程序，请用电子表格程序打开此文件。");
}

// ---- StatusPane -------------------------------------------------------------------------------

StatusPane::StatusPane(const QString& name, const QString& text, int width, QWidget* parent)
    : QLabel(text, parent)
{
    setObjectName(name);
    setFixedWidth(width);
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setIndent(2);
}

void StatusPane::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit click(this);
}

// ---- ReportLink -------------------------------------------------------------------------------

ReportLink::ReportLink(const QString& name, const QString& text, QWidget* parent) : QLabel(text, parent)
{
    static const bool FactoryInstalled = [] {
        QAccessible::installFactory(ReportLinkAccessibleFactory);
        return true;
    }();
    (void)FactoryInstalled;
    setObjectName(name);
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
    // Tab reaches a link and a dotted frame marks it.
    setStyleSheet(QStringLiteral("QLabel { color: #0000ff; background: transparent; border: 1px solid "
                                 "transparent; } QLabel:focus { border: 1px dotted #1d3f66; }"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(text);
    adjustSize();
}

void ReportLink::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        press();
}

void ReportLink::keyPressEvent(QKeyEvent* event)
{
    const bool pressKey =
        event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!pressKey || (event->modifiers() & ~Qt::KeypadModifier)) {
        QLabel::keyPressEvent(event);
        return;
    }
    event->accept();
    if (!event->isAutoRepeat())
        press();
}

// ---- TfrmStat ------------------------------------------------------------------------------------

TfrmStat::TfrmStat(QWidget* owner) : QDialog(owner, Qt::Window | Qt::FramelessWindowHint)
{
    setUpWindow();
    buildTitleBar();
    buildFilterGroup();
    buildListGroup();
    buildChartWindow();
    buildPopupMenu();
    buildChrome();
    orderTabStops();
    connectControls();
    centreOnScreen();
    // The clerk starts at the query's first field; nothing else takes the focus while the window
    // fills, so a screen reader says that field and no cell of the list.
    dtBDate->setFocus(Qt::OtherFocusReason);
}

TfrmStat::~TfrmStat() = default;

void TfrmStat::setUpWindow()
{
    setObjectName(QStringLiteral("frmStat"));
    setFont(WindowFont());
    setFixedSize(ClientWidth, ClientHeight);
    setWindowTitle(QString::fromStdString(CurrentSession().AppName));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(0xdf, 0xe8, 0xf6));
    setPalette(palette);
}

void TfrmStat::buildTitleBar()
{
    Image1 = NewPicture(this, "Image1", PictureFit::Stretch);
    Image3 = NewPicture(this, "Image3", PictureFit::Stretch);
    Image2 = NewPicture(this, "Image2", PictureFit::Stretch);
    Image7 = NewPicture(this, "Image7", PictureFit::Stretch);
    qzv_fzcd = NewTitleButton(this, "qzv_fzcd");
    qzv_zxh = NewTitleButton(this, "qzv_zxh");
    qzv_quit = NewTitleButton(this, "qzv_quit");
    lbAppName = NewAppNameLabel(this, WindowFont());

    const int w = ClientWidth, h = ClientHeight;
    Image1->setGeometry(0, 0, w, TitleHeight);
    qzv_fzcd->setGeometry(w - 97, 1, 31, 21);
    qzv_zxh->setGeometry(w - 66, 1, 28, 20);
    qzv_quit->setGeometry(w - 38, 1, 28, 20);
    lbAppName->setGeometry(8, 8, 400, 14);
    Image3->setGeometry(0, TitleHeight, EdgeWidth, h - TitleHeight - BottomHeight);
    Image2->setGeometry(w - EdgeWidth, TitleHeight, EdgeWidth, h - TitleHeight - BottomHeight);
    Image7->setGeometry(0, h - BottomHeight, w, BottomHeight);
    for (TImage* frame : {Image3, Image2, Image7}) {
        frame->setAutoFillBackground(true);
        QPalette framePalette = frame->palette();
        framePalette.setColor(QPalette::Window, CaptionColour);
        frame->setPalette(framePalette);
    }
}

void TfrmStat::buildFilterGroup()
{
    auto* filterGroup = new GroupPanel(QStringLiteral("RzGroupFilter"), QStringLiteral("设置查询条件"), this);
    filterGroup->setGeometry(GroupLeft, FilterTop, ListWidth - 4, FilterGroupHeight);
    QWidget* filter = filterGroup->body();
    // Each field is labelled by the text before it, which a screen reader says with it.
    QLabel* beginLabel = NewLabel("开始日期", filter, 12, 13);
    dtBDate = NewDateEdit(QStringLiteral("dtBDate"), filter);
    dtBDate->setGeometry(68, 9, 112, 22);
    beginLabel->setBuddy(dtBDate);
    QLabel* endLabel = NewLabel("结束日期", filter, 200, 13);
    dtEDate = NewDateEdit(QStringLiteral("dtEDate"), filter);
    dtEDate->setGeometry(256, 9, 112, 22);
    endLabel->setBuddy(dtEDate);
    QLabel* kindLabel = NewLabel("数据类型", filter, 388, 13);
    edtLB = new QComboBox(filter);
    edtLB->setObjectName(QStringLiteral("edtLB"));
    edtLB->setEditable(false);
    edtLB->setGeometry(444, 9, 112, 22);
    kindLabel->setBuddy(edtLB);
    btnReturn = new QPushButton(QStringLiteral("返  回"), filter);
    btnReturn->setObjectName(QStringLiteral("btnReturn"));
    // The window has no default button: Enter in a field commands nothing (the query runs as the
    // field changes), and no button wears the default frame that looks like the focus frame.
    btnReturn->setAutoDefault(false);
    btnReturn->setGeometry(ListWidth - 4 - 92, 7, 75, 25);
    m_btnChart = new QPushButton(QStringLiteral("图表"), filter);
    m_btnChart->setObjectName(QStringLiteral("btnChart"));
    m_btnChart->setCheckable(true);
    m_btnChart->setAutoDefault(false);
    m_btnChart->setGeometry(ListWidth - 4 - 92 - 85, 7, 75, 25);

    for (QDateEdit* edit : {dtBDate, dtEDate})
        edit->installEventFilter(this);

    // The report links sit in the group's caption strip, right-aligned.
    lbXSMX = new ReportLink(QStringLiteral("lbXSMX"), QStringLiteral("导出销售明细"), filterGroup->caption());
    lbXSTJ = new ReportLink(QStringLiteral("lbXSTJ"), QStringLiteral("导出销售统计"), filterGroup->caption());
    lbTHMX = new ReportLink(QStringLiteral("lbTHMX"), QStringLiteral("导出退货明细"), filterGroup->caption());
    int linkX = ListWidth - 4 - 12;
    for (QLabel* link : {lbTHMX, lbXSTJ, lbXSMX}) {
        linkX -= link->width();
        link->move(linkX, (GroupCaptionHeight - link->height()) / 2);
        linkX -= 16;
    }
}

void TfrmStat::buildListGroup()
{
    auto* listGroup = new GroupPanel(QStringLiteral("RzGroupList"), QStringLiteral("销售数据列表"), this);
    listGroup->setGeometry(GroupLeft, ListTop, ListWidth - 4, ListGroupHeight);
    const int listBodyHeight = ListGroupHeight - GroupCaptionHeight;
    buildGrid(listGroup->body(), listBodyHeight - StatusBarHeight);
    buildStatusBar(listGroup->body(), listBodyHeight - StatusBarHeight);
    m_numberColumn = new NumberColumnView(AdvStringGridMain);
}

void TfrmStat::buildGrid(QWidget* list, int height)
{
    m_gridModel = new StatGridModel(this);
    m_gridModel->setObjectName(QStringLiteral("GridModel"));
    AdvStringGridMain = new StatGrid(list);
    AdvStringGridMain->setObjectName(QStringLiteral("AdvStringGridMain"));
    AdvStringGridMain->setModel(m_gridModel);
    AdvStringGridMain->setGeometry(0, 0, ListWidth - 4, height);
    AdvStringGridMain->setSelectionBehavior(QAbstractItemView::SelectRows);
    AdvStringGridMain->setSelectionMode(QAbstractItemView::SingleSelection);
    AdvStringGridMain->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The whole row is selected, so a cell cursor moved by Tab would be invisible, and Tab would
    // never leave the list: Tab goes on to the next stop, the arrows move the row.
    AdvStringGridMain->setTabKeyNavigation(false);
    AdvStringGridMain->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    AdvStringGridMain->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    AdvStringGridMain->setWordWrap(false);
    AdvStringGridMain->verticalHeader()->hide();
    AdvStringGridMain->verticalHeader()->setDefaultSectionSize(21);
    AdvStringGridMain->verticalHeader()->setMinimumSectionSize(8);
    AdvStringGridMain->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    AdvStringGridMain->horizontalHeader()->setHighlightSections(false);
    AdvStringGridMain->horizontalHeader()->setFixedHeight(23);
    AdvStringGridMain->setStyleSheet(
        QStringLiteral("QTableView { gridline-color: #c0c0c0; selection-background-color: #316ac5; }"
                       "QHeaderView::section { background: #ece9d8; border: 1px solid #aca899; }"));
    const int widths[StatGridModel::ColumnCount] = {45, 139, 87, 77, 207, 80, 97, 136};
    for (int column = 0; column < StatGridModel::ColumnCount; ++column)
        AdvStringGridMain->setColumnWidth(column, widths[column]);
    // The page moves by the paging panes only; a turn of the wheel must not move it under the
    // user's eyes.
    AdvStringGridMain->installEventFilter(this);
    AdvStringGridMain->viewport()->installEventFilter(this);
    AdvStringGridMain->verticalScrollBar()->installEventFilter(this);
    AdvStringGridMain->horizontalScrollBar()->installEventFilter(this);
}

void TfrmStat::buildStatusBar(QWidget* list, int top)
{
    auto* statusBar = new QWidget(list);
    statusBar->setObjectName(QStringLiteral("RzStatusBar1"));
    statusBar->setGeometry(0, top, ListWidth - 4, StatusBarHeight);
    RzStatus_FirstPage =
        new StatusPane(QStringLiteral("RzStatus_FirstPage"), QStringLiteral("首  页"), 48, statusBar);
    RzStatus_FirstPage->Tag = PagingFirst;
    RzStatus_Previous =
        new StatusPane(QStringLiteral("RzStatus_Previous"), QStringLiteral("上一页"), 48, statusBar);
    RzStatus_Previous->Tag = PagingPrevious;
    RzStatus_Next = new StatusPane(QStringLiteral("RzStatus_Next"), QStringLiteral("下一页"), 48, statusBar);
    RzStatus_Next->Tag = PagingNext;
    RzStatus_Last = new StatusPane(QStringLiteral("RzStatus_Last"), QStringLiteral("末  页"), 48, statusBar);
    RzStatus_Last->Tag = PagingLast;
    RzStatus_pagecount =
        new StatusPane(QStringLiteral("RzStatus_pagecount"), QStringLiteral("[第1页/共1页]"), 145, statusBar);
    RzStatus_pagecount->setAlignment(Qt::AlignCenter);
    RzStatus_count =
        new StatusPane(QStringLiteral("RzStatus_count"), QStringLiteral("记录数："), 136, statusBar);
    int paneX = 0;
    for (StatusPane* pane : {RzStatus_FirstPage, RzStatus_Previous, RzStatus_Next, RzStatus_Last,
                             RzStatus_pagecount, RzStatus_count}) {
        pane->setGeometry(paneX, 0, pane->width(), StatusBarHeight);
        paneX += pane->width();
    }
    // The panes take no focus (the keys page from anywhere in the window): a screen reader tells
    // each pane's key with it.
    const std::pair<StatusPane*, const char*> paneKeys[] = {{RzStatus_FirstPage, "Ctrl+Home"},
                                                            {RzStatus_Previous, "Page Up"},
                                                            {RzStatus_Next, "Page Down"},
                                                            {RzStatus_Last, "Ctrl+End"}};
    for (const auto& [pane, keys] : paneKeys) {
        pane->setCursor(Qt::PointingHandCursor);
        const QString page = pane->text().remove(QLatin1Char(' '));
        pane->setAccessibleName(page + QStringLiteral("（") + QLatin1String(keys) + QStringLiteral("）"));
        pane->setAccessibleDescription(QStringLiteral("按 ") + QLatin1String(keys) + QStringLiteral(" 翻到") +
                                       page);
    }
}

void TfrmStat::buildChartWindow()
{
    m_chartWindow = new QDialog(this, Qt::Tool);
    m_chartWindow->setObjectName(QStringLiteral("ChartWindow"));
    m_chartWindow->setWindowTitle(QStringLiteral("销售图表"));
    m_chartWindow->setAccessibleName(m_chartWindow->windowTitle());
    m_chartWindow->resize(ChartWindowWidth, ChartWindowHeight);
    m_chart = new StatChart(m_chartWindow);
    m_chart->setObjectName(QStringLiteral("Chart"));
    auto* chartLayout = new QVBoxLayout(m_chartWindow);
    chartLayout->setContentsMargins(4, 4, 4, 4);
    chartLayout->addWidget(m_chart);
}

void TfrmStat::buildPopupMenu()
{
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    popXSMX = PopupMenu1->addAction(QStringLiteral("导出销售明细"));
    popXSMX->setObjectName(QStringLiteral("popXSMX"));
    popXSTJ = PopupMenu1->addAction(QStringLiteral("导出销售统计"));
    popXSTJ->setObjectName(QStringLiteral("popXSTJ"));
    PopupMenu1->addSeparator();
    popTHMX = PopupMenu1->addAction(QStringLiteral("导出退货明细"));
    popTHMX->setObjectName(QStringLiteral("popTHMX"));
}

// Caption drag, hover pictures, minimise and close; no maximise, no grips.
void TfrmStat::buildChrome()
{
    m_chrome = new WindowChrome(this, {.activeOnly = true,
                                       .dragWhenMaximized = false,
                                       .syncMaximizeOnCaption = false,
                                       .syncMaximizeOnHover = false,
                                       .grips = nullptr});
    m_chrome->addCaption(Image1);
    m_chrome->addCaptionForwarder(lbAppName);
    m_chrome->addHoverButton(qzv_fzcd);
    m_chrome->addHoverButton(qzv_zxh);
    m_chrome->addHoverButton(qzv_quit);
    m_chrome->setMinimizeButton(qzv_zxh);
    m_chrome->setCloseButton(qzv_quit);
    qzv_fzcd->makeKeyboardButton();
    loadArtwork();
    lbAppName->raise();
    for (TImage* button : {qzv_fzcd, qzv_zxh, qzv_quit})
        button->raise();
}

void TfrmStat::orderTabStops()
{
    AdvStringGridMain->setAccessibleName(QStringLiteral("销售数据列表"));
    AdvStringGridMain->setAccessibleDescription(
        QStringLiteral("上下箭头选择记录，Page Up、Page Down 翻页，Ctrl+Home、Ctrl+End 到首页、末页"));
    // Tab in reading order: the title buttons, the query's fields and buttons, the report links, the
    // list.
    SetTabOrder({qzv_fzcd, qzv_zxh, qzv_quit, dtBDate, dtEDate, edtLB, m_btnChart, btnReturn, lbXSMX, lbXSTJ,
                 lbTHMX, AdvStringGridMain});
}

void TfrmStat::connectControls()
{
    for (StatusPane* pane : {RzStatus_FirstPage, RzStatus_Previous, RzStatus_Next, RzStatus_Last})
        connect(pane, &StatusPane::click, this,
                [this](StatusPane* sender) { RzStatus_FirstPageClick(sender); });
    // The four paging panes from the keyboard, wherever the focus is in the window.
    const std::pair<QKeySequence, StatusPane*> pagingKeys[] = {
        {QKeySequence(Qt::Key_PageUp), RzStatus_Previous},
        {QKeySequence(Qt::Key_PageDown), RzStatus_Next},
        {QKeySequence(Qt::CTRL | Qt::Key_Home), RzStatus_FirstPage},
        {QKeySequence(Qt::CTRL | Qt::Key_End), RzStatus_Last},
    };
    for (const auto& [keys, pane] : pagingKeys) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this,
                [this, pane = pane] { RzStatus_FirstPageClick(pane); });
    }

    connect(m_chartWindow, &QDialog::finished, this, [this] { m_btnChart->setChecked(false); });
    connect(popXSMX, &QAction::triggered, this, [this] { popXSMXClick(); });
    connect(popXSTJ, &QAction::triggered, this, [this] { popXSTJClick(); });
    connect(popTHMX, &QAction::triggered, this, [this] { popTHMXClick(); });
    connect(lbXSMX, &ReportLink::activated, this, [this] { popXSMXClick(); });
    connect(lbXSTJ, &ReportLink::activated, this, [this] { popXSTJClick(); });
    connect(lbTHMX, &ReportLink::activated, this, [this] { popTHMXClick(); });
    connect(qzv_fzcd, &TImage::click, this, [this](TImage*) { qzv_fzcdClick(); });

    connect(dtBDate, &QDateEdit::dateChanged, this, [this] { dtBDateChange(); });
    connect(dtEDate, &QDateEdit::dateChanged, this, [this] { dtBDateChange(); });
    connect(edtLB, &QComboBox::currentIndexChanged, this, [this] { dtBDateChange(); });
    connect(btnReturn, &QPushButton::clicked, this, [this] { btnReturnClick(); });
    // Pressed or toggled (a screen reader toggles it), its state opens and closes the charts.
    connect(m_btnChart, &QPushButton::toggled, this, [this](bool open) { showCharts(open); });
}

void TfrmStat::centreOnScreen()
{
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TfrmStat::loadArtwork()
{
    // Each piece is this window's own picture, or else the account window's, which has the same
    // frame; without either the window keeps its plain colours.
    const struct
    {
        TImage* image;
        const char* own;
        const char* shared;
    } pieces[] = {{Image3, "stat_edge.jpg", "acct_edge.jpg"},
                  {Image2, "stat_edge.jpg", "acct_edge.jpg"},
                  {Image7, "stat_bottom.jpg", "acct_bottom.jpg"}};
    for (const auto& piece : pieces) {
        for (const char* file : {piece.own, piece.shared}) {
            try {
                piece.image->loadPicture(ImagePath(QString::fromLatin1(file)));
                break;
            } catch (const ImageError&) {
                // Try the next picture.
            }
        }
    }
    try {
        Image1->loadPicture(ImagePath(QStringLiteral("stat_title.jpg")));
    } catch (const ImageError&) {
        // No caption picture of its own: one composed from the shared artwork.
        m_captionComposed = true;
        composeCaption();
    }
}

void TfrmStat::composeCaption()
{
    Image1->setPicture(ComposedCaption(ClientWidth, devicePixelRatioF()));
}

void TfrmStat::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The screen the window is shown on may have another scale than the one it was built for.
    if (m_captionComposed && Image1->picture().devicePixelRatio() != devicePixelRatioF())
        composeCaption();
    if (!m_shown && !event->spontaneous()) {
        m_shown = true;
        FormShow();
    }
}

void TfrmStat::FormShow()
{
    lbAppName->setText(QString::fromStdString(CurrentSession().AppName));
    StatPagingState().CurrentPage = 1;

    // Filling the filters must not run a query per control: the one query of the opening runs
    // when all three are set, as the filter change below.
    {
        const QSignalBlocker blockProgramme(edtLB);
        const QSignalBlocker blockStart(dtBDate);
        const QSignalBlocker blockEnd(dtEDate);
        edtLB->clear();
        for (const char* item : ProgrammeChoiceItems)
            edtLB->addItem(QString::fromUtf8(item));
        edtLB->setCurrentIndex(0);
        const QDate today = QDate::currentDate();
        dtBDate->setDate(today.addDays(-OpeningRangeDays));
        dtEDate->setDate(today);
    }
    m_gridModel->setHeaders(StatGridHeaderFragments());
    dtBDateChange();
}

void TfrmStat::dtBDateChange()
{
    StatFilter filter;
    filter.StoreName = CurrentSession().StoreName;
    filter.programmeText = edtLB->currentText().toStdString();
    filter.programmeIndex = edtLB->currentIndex() < 0 ? 0 : edtLB->currentIndex();
    filter.startDate = dtBDate->date().toString(FilterDateFormat).toStdString();
    filter.endDate = dtEDate->date().toString(FilterDateFormat).toStdString();
    if (!filter.isComplete())
        return;
    CurrentStatFilter() = filter;
    StatPagingState().CurrentPage = 1;
    LoadPage();
    refreshChart();
}

void TfrmStat::LoadPage()
{
    m_queryOpen = false;
    StatPage page;
    try {
        Database db(CurrentSession().ConnectionString);
        page = pellor::LoadPage(db, CurrentStatFilter(), StatPagingState().CurrentPage);
    } catch (const DatabaseError& error) {
        // The grid and the panes keep what they showed; CurrentPage keeps the value the filter
        // change or the paging click gave it.
        ShowDataError(this, error);
        return;
    }
    // No pending events are let run between the query and the filling: a paging click handled
    // there would load its page first and then be overwritten by this older one.
    // Disabling the grid hands its focus on: a clerk paging from the keyboard keeps it.
    const bool gridHadFocus = AdvStringGridMain->hasFocus();
    AdvStringGridMain->setEnabled(false);
    m_gridModel->setRows(std::move(page.rows));
    AdvStringGridMain->setEnabled(true);
    if (gridHadFocus)
        AdvStringGridMain->setFocus(Qt::OtherFocusReason);
    AdvStringGridMain->selectRow(0);
    AdvStringGridMain->scrollToTop();
    LoadRecordCount();
}

void TfrmStat::LoadRecordCount()
{
    long long records = 0;
    try {
        Database db(CurrentSession().ConnectionString);
        records = pellor::LoadRecordCount(db, CurrentStatFilter());
    } catch (const DatabaseError& error) {
        // The panes keep what they showed and the reports stay closed until a query succeeds.
        ShowDataError(this, error);
        return;
    }
    StatPaging& paging = StatPagingState();
    paging.PageCount = PageCount(records);
    RzStatus_count->setText(QString::fromStdString(RecordCountText(records)));
    RzStatus_pagecount->setText(QString::fromStdString(PageStatusText(paging.CurrentPage, paging.PageCount)));
    m_queryOpen = true;
}

void TfrmStat::refreshChart()
{
    // Closed charts cost no query.
    if (!m_chartWindow->isVisible())
        return;
    if (!m_queryOpen) {
        m_chart->clear();
        return;
    }
    try {
        Database db(CurrentSession().ConnectionString);
        m_chart->setData(LoadStatChartData(db, CurrentStatFilter()));
    } catch (const DatabaseError& error) {
        // Nothing is drawn as if it were the filter's data.
        m_chart->clear();
        ShowDataError(this, error);
    }
}

void TfrmStat::RzStatus_FirstPageClick(StatusPane* sender)
{
    StatPagingState().move(sender->Tag);
    LoadPage();
}

void TfrmStat::popXSMXClick()
{
    startReport(ModeSalesDetails);
}

void TfrmStat::popXSTJClick()
{
    startReport(ModeSalesStats);
}

void TfrmStat::popTHMXClick()
{
    startReport(ModeReturnDetails);
}

void TfrmStat::startReport(const char* mode)
{
    if (!m_queryOpen)
        return;
    const auto kind = ReportKindFromMode(mode);
    if (!kind)
        return;
    const std::string heading = "统计时间: " + dtBDate->date().toString(FilterDateFormat).toStdString() +
                                " 至 " + dtEDate->date().toString(FilterDateFormat).toStdString() +
                                "     销售类型: " + edtLB->currentText().toStdString();
    // The job writes the workbook to a new file of its own name in the report folder; the window
    // opens it once the job has ended well.
    std::string path;
    try {
        path = ReportOutputPath(ReportFolder().toStdString(), *kind, Now());
    } catch (const ReportError& error) {
        // No folder to write to: the user is told, and no job starts.
        ShowDataError(this, error);
        return;
    }
    const JobResult ending = RunDataJobWithProgress(QString(), CurrentSession().ConnectionString,
                                                    CurrentStatFilter().encode(), heading, path, mode);
    if (ending != JobResult::Succeeded) {
        ShowDamagedDatabaseNotice(this);
        return;
    }
    m_lastReport = QString::fromStdString(path);
    if (!OpenReport(m_lastReport)) {
        LogError("the desktop has no application to open the report " + path);
        ShowMessage(this, ReportNotOpenedText(m_lastReport));
    }
}

void TfrmStat::btnReturnClick()
{
    close();
}

void TfrmStat::btnChartClick()
{
    m_btnChart->toggle();
}

void TfrmStat::showCharts(bool open)
{
    if (!open) {
        if (m_chartWindow->isVisible())
            m_chartWindow->close();
        return;
    }
    if (m_chartWindow->isVisible())
        return;
    // Beside the window where the screen has room, otherwise over the right of the grid.
    const QRect frame = frameGeometry();
    QPoint at(frame.right() + 1, frame.top() + TitleHeight);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        if (at.x() + ChartWindowWidth > available.right())
            at.setX(std::max(available.left(), frame.right() - ChartWindowWidth - EdgeWidth));
    }
    m_chartWindow->move(at);
    m_chartWindow->show();
    refreshChart();
}

QPoint TfrmStat::popupMenuPosition() const
{
    const QRect button = qzv_fzcd->geometry();
    return mapToGlobal(QPoint(button.left() + button.width() - 10, button.top() + button.height() - 5));
}

void TfrmStat::qzv_fzcdClick()
{
    PopupMenu1->popup(popupMenuPosition());
}

bool TfrmStat::eventFilter(QObject* watched, QEvent* event)
{
    // The grid and the date fields take Ctrl+Home and Ctrl+End for their own cursor before the
    // window's shortcuts see them: here they page, as everywhere else in the window.
    if ((watched == AdvStringGridMain || watched == dtBDate || watched == dtEDate) &&
        event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() == Qt::ControlModifier &&
            (key->key() == Qt::Key_Home || key->key() == Qt::Key_End)) {
            RzStatus_FirstPageClick(key->key() == Qt::Key_Home ? RzStatus_FirstPage : RzStatus_Last);
            return true;
        }
    }
    if (event->type() == QEvent::Wheel &&
        (watched == AdvStringGridMain->viewport() || watched == AdvStringGridMain->verticalScrollBar() ||
         watched == AdvStringGridMain->horizontalScrollBar()))
        return true;
    if (watched == dtBDate || watched == dtEDate) {
        auto* edit = static_cast<QDateEdit*>(watched);
        if (event->type() == QEvent::KeyPress && IsCalendarKey(static_cast<QKeyEvent*>(event))) {
            OpenCalendar(edit);
            return true;
        }
        // Qt's date field takes Tab to step from its year to its month and day, so the keyboard
        // would stay in the field: Tab goes on to the next field, as everywhere in the window (the
        // arrows and Left/Right still move within the date).
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            const bool back = key->key() == Qt::Key_Backtab ||
                              (key->key() == Qt::Key_Tab && key->modifiers() & Qt::ShiftModifier);
            if ((key->key() == Qt::Key_Tab || back) && !(key->modifiers() & Qt::ControlModifier) &&
                !(key->modifiers() & Qt::AltModifier)) {
                focusNextPrevChild(!back);
                return true;
            }
        }
        // A click on the arrow opens the calendar as Qt's own: it is ready before.
        if (event->type() == QEvent::MouseButtonPress)
            PrepareCalendar(edit);
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace pellor
