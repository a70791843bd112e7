#include "stats/StatWindow.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include <QAccessible>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTableView>
#include <QTest>
#include <QWheelEvent>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>

#include "data/DataWorker.h"
#include "data/report/ReportQueries.h"
#include "stats/StatChart.h"
#include "stats/StatGridModel.h"
#include "dataui/ProgressWindow.h"
#include "tests/support/Keyboard.h"
#include "tests/support/RunCommand.h"
#include "tests/support/StatsTestSupport.h"
#include "tests/support/SavedSession.h"

namespace pellor {
namespace {

using test::DayTime;
using test::MessageRecorder;
using test::Record;

// An apostrophe in the store's name must be just a name to the queries.
const std::string Store = "张三's 家电";
const std::string OtherStore = "李四家电";
const std::string OtherCategory = "别店品类";

// A control the open window does not have: the test cannot go on without it.
struct MissingControl : std::runtime_error
{
    explicit MissingControl(const char* name)
        : std::runtime_error(std::string("the statistics window has no control named ") + name)
    {
    }
};

class StatWindowBase : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CurrentSession().AppDir = m_temp.path();
        CurrentSession().ConnectionString = m_temp.file("qzvdb.db");
        CurrentSession().StoreName = Store;
        CurrentSession().AppName = "终端门店助手";
    }
    void TearDown() override
    {
        m_window.reset();
        SetReportOpener({});
        SetReportFolder({});
        EXPECT_TRUE(WaitForDataJobs(30000));
    }

    void insert(const std::vector<SalesRecord>& records)
    {
        Database db(CurrentSession().ConnectionString);
        Transaction transaction(db);
        for (const SalesRecord& record : records)
            InsertSale(db, record);
        transaction.commit();
    }

    TfrmStat& open()
    {
        m_window = std::make_unique<TfrmStat>();
        m_window->show();
        return *m_window;
    }

    // A control of the open window by its object name.
    template <typename T> T* control(const char* name) const
    {
        T* control = m_window->findChild<T*>(QString::fromLatin1(name));
        if (!control)
            throw MissingControl(name);
        return control;
    }

    QString cell(int gridRow, int column) const
    {
        return control<StatGridModel>("GridModel")->cell(gridRow, column);
    }
    int dataRows() const { return control<StatGridModel>("GridModel")->rowCount(); }
    QString pageText() const { return control<StatusPane>("RzStatus_pagecount")->text(); }
    QString countText() const { return control<StatusPane>("RzStatus_count")->text(); }
    void click(StatusPane* pane) { QTest::mouseClick(pane, Qt::LeftButton); }

    test::TempDir m_temp;
    std::unique_ptr<TfrmStat> m_window;

private:
    test::SavedSession m_savedSession;
};

// 250 records of the store within the last seven days (every third of 以旧换新, every tenth
// returned), 20 older ones, and 60 of another store on the same days.
class StatWindow : public StatWindowBase
{
protected:
    static constexpr int InRange = 250;

    void SetUp() override
    {
        StatWindowBase::SetUp();
        std::vector<SalesRecord> records;
        for (int i = 0; i < InRange; ++i) {
            std::optional<std::string> returned;
            if (i % 10 == 0)
                returned = DayTime(0, 23 * 3600);
            records.push_back(Record(1000 + i, Store, i % 3 == 0 ? ProgrammeYjhx : ProgrammeJdxx, saleTime(i),
                                     i % 4 == 0 ? "彩电" : "冰箱", returned));
        }
        for (int i = 0; i < 20; ++i)
            records.push_back(Record(5000 + i, Store, ProgrammeJdxx, DayTime(8 + i % 3, 9 * 3600)));
        for (int i = 0; i < 60; ++i)
            records.push_back(
                Record(1000 + i, OtherStore, ProgrammeJdxx, DayTime(i % 7, 10 * 3600 + i), OtherCategory));
        insert(records);
    }

    static std::string saleTime(int i) { return DayTime(i % 7, 8 * 3600 + i * 60); }

    // Every grid row of every page, by walking the pages with the paging panes.
    std::vector<std::vector<QString>> allRows()
    {
        click(control<StatusPane>("RzStatus_FirstPage"));
        std::vector<std::vector<QString>> rows;
        for (int page = 1;; ++page) {
            for (int r = 1; r <= dataRows(); ++r) {
                std::vector<QString> row;
                for (int c = 0; c < 8; ++c)
                    row.push_back(cell(r, c));
                rows.push_back(row);
            }
            if (page >= StatPagingState().PageCount)
                break;
            click(control<StatusPane>("RzStatus_Next"));
        }
        return rows;
    }
};

TEST_F(StatWindow, OpensOnPageOneOfTheLastSevenDaysOfAllProgrammes)
{
    open();
    QDateEdit* startDate = control<QDateEdit>("dtBDate");
    QComboBox* programme = control<QComboBox>("edtLB");
    StatGridModel* model = control<StatGridModel>("GridModel");
    QTableView* grid = control<QTableView>("AdvStringGridMain");
    QDateEdit* endDate = control<QDateEdit>("dtEDate");
    QPushButton* chartButton = control<QPushButton>("btnChart");
    QDialog* chartWindow = control<QDialog>("ChartWindow");
    StatChart* statChart = control<StatChart>("Chart");
    const QDate today = QDate::currentDate();
    EXPECT_EQ(startDate->date(), today.addDays(-7));
    EXPECT_EQ(endDate->date(), today);
    EXPECT_EQ(startDate->displayFormat(), QStringLiteral("yyyy-MM-dd"));
    EXPECT_EQ(startDate->text(), today.addDays(-7).toString(QStringLiteral("yyyy-MM-dd")));
    EXPECT_EQ(endDate->calendarWidget()->locale().language(), QLocale::Chinese);
    ASSERT_EQ(programme->count(), 3);
    EXPECT_EQ(programme->itemText(0), QString::fromUtf8("销售合计"));
    EXPECT_EQ(programme->itemText(1), QString::fromUtf8("家电下乡"));
    EXPECT_EQ(programme->itemText(2), QString::fromUtf8("以旧换新"));
    EXPECT_EQ(programme->currentIndex(), 0);
    EXPECT_FALSE(programme->isEditable());
    EXPECT_EQ(control<QLabel>("lbAppName")->text(), QString::fromUtf8("终端门店助手"));

    EXPECT_EQ(countText(), QString::fromUtf8("总记录数：250"));
    EXPECT_EQ(pageText(), QString::fromUtf8("[第1页/共3页]"));
    EXPECT_EQ(StatPagingState().CurrentPage, 1);
    EXPECT_EQ(StatPagingState().PageCount, 3);
    ASSERT_EQ(dataRows(), 100);
    EXPECT_EQ(cell(1, 0), QStringLiteral("1"));
    EXPECT_EQ(cell(100, 0), QStringLiteral("100"));

    // Newest first: the newest record is the one of today with the latest time.
    std::string newest;
    for (int i = 0; i < InRange; ++i)
        newest = std::max(newest, saleTime(i));
    EXPECT_EQ(cell(1, 1).toStdString(), newest);
    for (int r = 2; r <= 100; ++r)
        EXPECT_GE(cell(r - 1, 1), cell(r, 1)) << "row " << r;
    EXPECT_EQ(cell(1, 5), QStringLiteral("1999.5"));

    // Header row: the fragments as given, shown bold and centred; cell 0 stays empty.
    const QStringList fragments = StatGridHeaderFragments();
    EXPECT_EQ(cell(0, 0), QString());
    for (int c = 1; c < 8; ++c)
        EXPECT_EQ(cell(0, c), fragments[c - 1]);
    EXPECT_EQ(cell(0, 1), QString::fromUtf8("<SUB><p align=\"center\"> <b>销售时间</b></p></SUB>"));
    EXPECT_EQ(model->headerData(7, Qt::Horizontal, Qt::DisplayRole).toString(),
              QString::fromUtf8("退货日期"));
    EXPECT_TRUE(model->headerData(3, Qt::Horizontal, Qt::FontRole).value<QFont>().bold());
    EXPECT_EQ(model->headerData(3, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>(),
              Qt::Alignment(Qt::AlignCenter));
    const int widths[8] = {45, 139, 87, 77, 207, 80, 97, 136};
    for (int c = 0; c < 8; ++c)
        EXPECT_EQ(grid->columnWidth(c), widths[c]) << "column " << c;

    // The first data row is selected, as a whole row.
    const auto selected = grid->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.front().row(), 0);
    EXPECT_EQ(grid->selectionBehavior(), QAbstractItemView::SelectRows);

    // The charts open on demand and count what the reports count: eight days of the range, every
    // sale that stands counted once on its day of sale, and the returns as a series of their own.
    EXPECT_FALSE(chartWindow->isVisible());
    EXPECT_TRUE(statChart->data().perDay.empty()) << "closed charts run no query";
    chartButton->click();
    ASSERT_TRUE(chartWindow->isVisible());
    EXPECT_TRUE(chartButton->isChecked());
    const StatChartData& chart = statChart->data();
    ASSERT_EQ(chart.perDay.size(), 8u);
    EXPECT_EQ(chart.perDay.front().first,
              today.addDays(-7).toString(QStringLiteral("yyyy-MM-dd")).toStdString());
    EXPECT_EQ(chart.perDay.front().second, 0); // day 7 ago has no sale: filled with zero
    long long perDay = 0, perCategory = 0;
    for (const auto& [day, n] : chart.perDay)
        perDay += n;
    for (const auto& [category, n] : chart.perCategory)
        perCategory += n;
    const int returned = (InRange + 9) / 10;
    EXPECT_EQ(perDay, InRange - returned);
    EXPECT_EQ(perCategory, InRange - returned);
    long long returns = 0;
    for (const auto& [day, n] : chart.returnsPerDay)
        returns += n;
    EXPECT_EQ(returns, returned);
    ASSERT_EQ(chart.returnsPerDay.size(), 8u);
    EXPECT_EQ(chart.returnsPerDay.back().second, returned) << "all were returned today";
    ASSERT_EQ(chart.perCategory.size(), 2u);
    EXPECT_EQ(chart.perCategory[0].first, "冰箱");
}

TEST_F(StatWindow, PagesMoveByTheTagOfTheClickedPane)
{
    open();
    struct Step
    {
        const char* pane;
        int page;
        int rows;
    } steps[] = {
        {"RzStatus_Previous", 1, 100}, // on page 1: the same page again
        {"RzStatus_Next", 2, 100},      {"RzStatus_Next", 3, 50},
        {"RzStatus_Next", 3, 50}, // on the last page: the same page again
        {"RzStatus_Previous", 2, 100},  {"RzStatus_Last", 3, 50},
        {"RzStatus_FirstPage", 1, 100},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.pane);
        click(m_window->findChild<StatusPane*>(QString::fromLatin1(step.pane)));
        EXPECT_EQ(StatPagingState().CurrentPage, step.page);
        EXPECT_EQ(pageText(), QString::fromUtf8("[第%1页/共3页]").arg(step.page));
        EXPECT_EQ(countText(), QString::fromUtf8("总记录数：250"));
        ASSERT_EQ(dataRows(), step.rows);
        // The running number counts over the whole filter.
        EXPECT_EQ(cell(1, 0), QString::number((step.page - 1) * 100 + 1));
        EXPECT_EQ(cell(step.rows, 0), QString::number((step.page - 1) * 100 + step.rows));
    }
}

// At the counter without a mouse: Page Up and Page Down, Ctrl+Home and Ctrl+End page as the four
// panes do, wherever the focus is: in the grid, and in each field, which would take Ctrl+Home and
// Ctrl+End for their own cursor (the window opens on 开始日期).
TEST_F(StatWindow, TheKeyboardPagesAsThePanesDo)
{
    open();
    m_window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    struct Step
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int page;
    } steps[] = {
        {Qt::Key_PageDown, Qt::NoModifier, 2},  {Qt::Key_PageDown, Qt::NoModifier, 3},
        {Qt::Key_PageDown, Qt::NoModifier, 3},  {Qt::Key_PageUp, Qt::NoModifier, 2},
        {Qt::Key_Home, Qt::ControlModifier, 1}, {Qt::Key_End, Qt::ControlModifier, 3},
        {Qt::Key_PageUp, Qt::NoModifier, 2},
    };
    for (const char* name : {"AdvStringGridMain", "dtBDate", "dtEDate", "edtLB"}) {
        SCOPED_TRACE(name);
        control<QTableView>("AdvStringGridMain")->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home, Qt::ControlModifier);
        QWidget* field = control<QWidget>(name);
        field->setFocus();
        for (const Step& step : steps) {
            QTest::keyClick(QApplication::focusWidget(), step.key, step.modifiers);
            EXPECT_EQ(StatPagingState().CurrentPage, step.page) << step.key;
            EXPECT_EQ(pageText(), QString::fromUtf8("[第%1页/共3页]").arg(step.page));
            EXPECT_EQ(QApplication::focusWidget(), field) << "paging keeps the focus";
        }
    }
}

// Tab reaches every field and command in reading order (the title row first), each shown and named; a report
// link runs with Enter, the close button with Space.
TEST_F(StatWindow, EveryCommandFromTheKeyboard)
{
    TfrmStat& w = open();
    TImage* closeButton = control<TImage>("qzv_quit");
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    std::vector<std::string> names, spoken;
    for (const test::TabStop& stop : test::TabStops(&w)) {
        names.push_back(stop.Name.toStdString());
        spoken.push_back(stop.spokenName.toStdString());
        EXPECT_TRUE(stop.seen) << stop.Name.toStdString() << " is a tab stop nobody sees";
    }
    EXPECT_EQ(names, (std::vector<std::string>{"qzv_fzcd", "qzv_zxh", "qzv_quit", "dtBDate", "dtEDate",
                                               "edtLB", "btnChart", "btnReturn", "lbXSMX", "lbXSTJ", "lbTHMX",
                                               "AdvStringGridMain"}));
    EXPECT_EQ(spoken, (std::vector<std::string>{"菜单", "最小化", "关闭", "开始日期", "结束日期", "数据类型",
                                                "图表", "返  回", "导出销售明细", "导出销售统计",
                                                "导出退货明细", "销售数据列表"}));

    const std::string folder = m_temp.file("reports");
    std::filesystem::create_directories(folder);
    SetReportFolder(QString::fromStdString(folder));
    std::vector<QString> opened;
    SetReportOpener([&](const QString& path) {
        opened.push_back(path);
        return true;
    });
    control<QLabel>("lbXSTJ")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].contains(QString::fromUtf8("终端门店销售统计")));

    // The report's progress window had the focus for a while.
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    closeButton->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), closeButton);
    QTest::keyClick(closeButton, Qt::Key_Space);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.isVisible(); }));
}

TEST_F(StatWindow, ShowsEveryRecordOfTheStoreOnceAndNoneOfAnotherStore)
{
    open();
    const auto rows = allRows();
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(InRange));
    std::set<QString> models;
    int returned = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i][0], QString::number(i + 1));
        EXPECT_NE(rows[i][2], QString::fromUtf8(OtherCategory.c_str()));
        models.insert(rows[i][4]);
        if (!rows[i][7].isEmpty()) {
            ++returned;
            EXPECT_EQ(rows[i][7].toStdString(), DayTime(0, 23 * 3600));
        }
    }
    EXPECT_EQ(models.size(), static_cast<std::size_t>(InRange));
    EXPECT_EQ(returned, 25);
}

TEST_F(StatWindow, AFilterChangeGoesBackToPageOne)
{
    open();
    QComboBox* programme = control<QComboBox>("edtLB");
    StatChart* charts = control<StatChart>("Chart");
    control<QPushButton>("btnChart")->click();
    click(control<StatusPane>("RzStatus_Last"));
    ASSERT_EQ(StatPagingState().CurrentPage, 3);

    programme->setCurrentIndex(1); // 家电下乡
    int jdxx = 0;
    for (int i = 0; i < InRange; ++i)
        jdxx += i % 3 != 0;
    EXPECT_EQ(StatPagingState().CurrentPage, 1);
    EXPECT_EQ(countText(), QString::fromUtf8("总记录数：%1").arg(jdxx));
    EXPECT_EQ(pageText(), QString::fromUtf8("[第1页/共2页]"));
    for (int r = 1; r <= dataRows(); ++r)
        ASSERT_EQ(cell(r, 6), QString::fromUtf8("家电下乡")) << "row " << r;
    long long charted = 0;
    for (const auto& [day, n] : charts->data().perDay)
        charted += n;
    int jdxxStanding = 0;
    for (int i = 0; i < InRange; ++i)
        jdxxStanding += i % 3 != 0 && i % 10 != 0;
    EXPECT_EQ(charted, jdxxStanding) << "the open chart follows the filter";

    click(control<StatusPane>("RzStatus_Next"));
    ASSERT_EQ(StatPagingState().CurrentPage, 2);
    control<QDateEdit>("dtBDate")->setDate(QDate::currentDate().addDays(-3));
    int recent = 0;
    for (int i = 0; i < InRange; ++i)
        recent += i % 3 != 0 && i % 7 <= 3;
    EXPECT_EQ(StatPagingState().CurrentPage, 1);
    EXPECT_EQ(countText(), QString::fromUtf8("总记录数：%1").arg(recent));
    EXPECT_EQ(cell(1, 0), QStringLiteral("1"));
    EXPECT_EQ(charts->data().perDay.size(), 4u);

    click(control<StatusPane>("RzStatus_Next"));
    control<QDateEdit>("dtEDate")->setDate(QDate::currentDate().addDays(-1));
    EXPECT_EQ(StatPagingState().CurrentPage, 1);
    programme->setCurrentIndex(0);
    int all = 0;
    for (int i = 0; i < InRange; ++i)
        all += i % 7 >= 1 && i % 7 <= 3;
    EXPECT_EQ(countText(), QString::fromUtf8("总记录数：%1").arg(all));
}

TEST_F(StatWindow, AStartAfterTheEndShowsOneEmptyRow)
{
    open();
    StatChart* charts = control<StatChart>("Chart");
    control<QPushButton>("btnChart")->click();
    click(control<StatusPane>("RzStatus_Next"));
    control<QDateEdit>("dtBDate")->setDate(QDate::currentDate().addDays(1));
    EXPECT_EQ(countText(), QString::fromUtf8("总记录数：0"));
    EXPECT_EQ(pageText(), QString::fromUtf8("[第1页/共1页]"));
    EXPECT_EQ(StatPagingState().PageCount, 1);
    ASSERT_EQ(dataRows(), 1);
    for (int c = 0; c < 8; ++c)
        EXPECT_EQ(cell(1, c), QString()) << "column " << c;
    EXPECT_TRUE(charts->data().perDay.empty());
    EXPECT_TRUE(charts->data().perCategory.empty());
    // Next and last stay on the one page.
    click(control<StatusPane>("RzStatus_Last"));
    EXPECT_EQ(StatPagingState().CurrentPage, 1);
}

TEST_F(StatWindow, EvenDataRowsAreBandedInColumnsOneToSeven)
{
    open();
    const QColor band(233, 204, 174);
    for (int gridRow = 1; gridRow <= 6; ++gridRow)
        for (int c = 0; c < 8; ++c) {
            const QVariant colour =
                control<StatGridModel>("GridModel")->index(gridRow - 1, c).data(Qt::BackgroundRole);
            const bool banded = c > 0 && gridRow % 2 == 0;
            if (c == 0) {
                EXPECT_EQ(colour.value<QColor>(), FixedCellColour) << "row " << gridRow;
            } else {
                EXPECT_EQ(colour.isValid(), banded) << "row " << gridRow << " column " << c;
            }
            if (banded) {
                EXPECT_EQ(colour.value<QColor>(), band);
            }
        }

    // And on the screen: the empty right end of the price cell of rows 2 and 3.
    QTableView* grid = control<QTableView>("AdvStringGridMain");
    const QImage shot = grid->viewport()->grab().toImage();
    const int x = grid->columnViewportPosition(5) + grid->columnWidth(5) - 4;
    const int numberX = grid->columnViewportPosition(0) + grid->columnWidth(0) - 4;
    const auto y = [&](int gridRow) {
        return grid->rowViewportPosition(gridRow - 1) + grid->rowHeight(gridRow - 1) / 2;
    };
    EXPECT_EQ(QColor(shot.pixel(x, y(2))), band);
    EXPECT_EQ(QColor(shot.pixel(x, y(4))), band);
    EXPECT_NE(QColor(shot.pixel(x, y(3))), band);
    EXPECT_NE(QColor(shot.pixel(numberX, y(2))), band) << "the number column is never banded";
    EXPECT_EQ(grid->rowHeight(0), 21);
}

TEST_F(StatWindow, TheWheelDoesNotScrollTheGrid)
{
    open();
    QTableView* grid = control<QTableView>("AdvStringGridMain");
    QScrollBar* bar = grid->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    QWidget* viewport = grid->viewport();
    const QPointF at(50, 50);
    QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    QWheelEvent barWheel(QPointF(5, 5), bar->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120),
                         Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(bar, &barWheel);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(grid->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

TEST_F(StatWindow, AFailedQueryIsReportedAndLeavesTheGridAndPanesAsTheyWere)
{
    TfrmStat& w = open();
    click(control<StatusPane>("RzStatus_Next"));
    ASSERT_EQ(cell(1, 0), QStringLiteral("101"));
    const QString firstTime = cell(1, 1);

    // The database cannot be opened while the window is open, and stays so: a folder stands in its
    // place (a damaged file would be set aside at the first failure and an empty one begun).
    std::filesystem::remove(m_temp.file("qzvdb.db-wal"));
    std::filesystem::remove(m_temp.file("qzvdb.db-shm"));
    std::filesystem::remove(m_temp.file("qzvdb.db"));
    std::filesystem::create_directory(m_temp.file("qzvdb.db"));
    const std::string folder = m_temp.file("reports");
    std::filesystem::create_directories(folder);
    SetReportFolder(QString::fromStdString(folder));
    int opened = 0;
    SetReportOpener([&](const QString&) { return ++opened, true; });

    MessageRecorder recorder;
    control<QComboBox>("edtLB")->setCurrentIndex(2);
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].ownerClass, QStringLiteral("pellor::TfrmStat"));
    EXPECT_FALSE(recorder.messages[0].text.isEmpty());
    EXPECT_EQ(StatPagingState().CurrentPage, 1);
    EXPECT_EQ(cell(1, 0), QStringLiteral("101"));
    EXPECT_EQ(cell(1, 1), firstTime);
    EXPECT_EQ(dataRows(), 100);
    EXPECT_EQ(pageText(), QString::fromUtf8("[第2页/共3页]"));
    EXPECT_EQ(countText(), QString::fromUtf8("总记录数：250"));
    EXPECT_FALSE(w.queryOpen());

    // Paging still moves CurrentPage, and fails the same way.
    click(control<StatusPane>("RzStatus_Last"));
    EXPECT_EQ(recorder.messages.size(), 2u);
    EXPECT_EQ(StatPagingState().CurrentPage, 3);
    EXPECT_EQ(pageText(), QString::fromUtf8("[第2页/共3页]"));

    // A report needs a query that worked: nothing starts.
    w.popXSMXClick();
    QTest::mouseClick(control<QLabel>("lbXSTJ"), Qt::LeftButton);
    EXPECT_EQ(recorder.messages.size(), 2u);
    EXPECT_EQ(opened, 0);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_EQ(RunningDataJobs(), 0);
}

TEST_F(StatWindow, ADamagedDatabaseIsSetAsideAndTheWindowSaysSoOnce)
{
    open();
    QComboBox* programme = control<QComboBox>("edtLB");
    std::filesystem::remove(m_temp.file("qzvdb.db-wal"));
    std::filesystem::remove(m_temp.file("qzvdb.db-shm"));
    const std::string damaged(8192, 'x');
    {
        std::ofstream garbage(m_temp.file("qzvdb.db"), std::ios::binary | std::ios::trunc);
        garbage << damaged;
    }
    MessageRecorder recorder;
    programme->setCurrentIndex(2);
    ASSERT_EQ(recorder.messages.size(), 1u);
    const std::string told = recorder.messages[0].text.toStdString();
    EXPECT_NE(told.find("销售数据库已损坏"), std::string::npos) << told;
    std::string aside;
    for (const auto& entry : std::filesystem::directory_iterator(m_temp.path()))
        if (entry.path().filename().string().rfind("qzvdb.db.damaged-", 0) == 0 &&
            entry.path().string().find("-wal") == std::string::npos &&
            entry.path().string().find("-shm") == std::string::npos)
            aside = entry.path().string();
    ASSERT_FALSE(aside.empty());
    EXPECT_NE(told.find(std::filesystem::path(aside).filename().string()), std::string::npos) << told;
    std::ifstream in(aside, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);

    // The new, empty database answers from now on, without another box.
    programme->setCurrentIndex(1);
    EXPECT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(countText(), QString::fromUtf8("总记录数：0"));
}

// A database that a newer version of the program wrote is not this version's to open: the clerk is
// told so in Chinese, naming the file, and the file stays exactly as it was, not set aside.
TEST_F(StatWindow, ADatabaseOfANewerVersionIsRefusedInTheClerksWords)
{
    open();
    {
        Database db(CurrentSession().ConnectionString);
        db.exec(("PRAGMA user_version=" + std::to_string(SalesSchemaVersion + 1)).c_str());
    }
    auto bytes = [&] {
        std::ifstream in(CurrentSession().ConnectionString, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string before = bytes();
    MessageRecorder recorder;
    control<QComboBox>("edtLB")->setCurrentIndex(2);
    ASSERT_EQ(recorder.messages.size(), 1u);
    const std::string told = recorder.messages[0].text.toStdString();
    EXPECT_NE(told.find("来自较新版本的程序"), std::string::npos) << told;
    EXPECT_NE(told.find(CurrentSession().ConnectionString), std::string::npos) << told;
    EXPECT_EQ(bytes(), before);
    for (const auto& entry : std::filesystem::directory_iterator(m_temp.path()))
        EXPECT_EQ(entry.path().filename().string().find("qzvdb.db."), std::string::npos) << entry.path();
}

TEST_F(StatWindow, AReportIsWrittenAndOpened)
{
    TfrmStat& w = open();
    QAction* returnsAction = control<QAction>("popTHMX");
    const std::string folder = m_temp.file("reports");
    std::filesystem::create_directories(folder);
    SetReportFolder(QString::fromStdString(folder));
    std::vector<QString> opened;
    bool canOpen = true;
    SetReportOpener([&](const QString& path) {
        opened.push_back(path);
        return canOpen;
    });
    MessageRecorder recorder;

    QTest::mouseClick(control<QLabel>("lbXSTJ"), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], w.lastReportPath());
    EXPECT_TRUE(opened[0].startsWith(QString::fromStdString(folder)));
    EXPECT_TRUE(opened[0].contains(QString::fromUtf8("终端门店销售统计")));
    EXPECT_TRUE(opened[0].endsWith(QStringLiteral(".xlsx")));
    {
        std::ifstream file(opened[0].toStdString(), std::ios::binary);
        char magic[2] = {};
        file.read(magic, 2);
        EXPECT_EQ(std::string(magic, 2), "PK") << "an xlsx file is a zip archive";
    }
    EXPECT_TRUE(recorder.messages.empty()) << "a report that succeeds shows no box";

    // Nothing on this desktop opens spreadsheets: the user learns where the file is.
    canOpen = false;
    returnsAction->trigger();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_NE(opened[1], opened[0]);
    EXPECT_TRUE(opened[1].contains(QString::fromUtf8("终端门店退货明细")));
    EXPECT_TRUE(std::filesystem::exists(opened[1].toStdString()));
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].text, ReportNotOpenedText(opened[1]));
    EXPECT_TRUE(recorder.messages[0].text.contains(opened[1]));

    // The same with the desktop's own opener on a desktop that has none (nothing on the PATH).
    SetReportOpener({});
    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", m_temp.file("no-programs").c_str());
    returnsAction->trigger();
    qputenv("PATH", savedPath);
    ASSERT_EQ(recorder.messages.size(), 2u);
    EXPECT_EQ(recorder.messages[1].text, ReportNotOpenedText(w.lastReportPath()));
    EXPECT_TRUE(std::filesystem::exists(w.lastReportPath().toStdString()));
    recorder.messages.pop_back();

    // A report folder that has gone is an error the user sees, and nothing is opened.
    SetReportFolder(QString::fromStdString(m_temp.file("gone")));
    control<QAction>("popXSMX")->trigger();
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_EQ(recorder.messages.size(), 2u);
}

TEST_F(StatWindow, TheMenuButtonDropsTheReportMenuAndReturnCloses)
{
    TfrmStat& w = open();
    QMenu* menu = control<QMenu>("PopupMenu1");
    QAction* statisticsAction = control<QAction>("popXSTJ");
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0], control<QAction>("popXSMX"));
    EXPECT_EQ(actions[1], statisticsAction);
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_EQ(actions[3], control<QAction>("popTHMX"));
    EXPECT_EQ(statisticsAction->text(), QString::fromUtf8("导出销售统计"));
    const QRect button = control<TImage>("qzv_fzcd")->geometry();
    EXPECT_EQ(button.size(), QSize(31, 21));
    EXPECT_EQ(w.popupMenuPosition(), w.mapToGlobal(QPoint(button.right() + 1 - 10, button.bottom() + 1 - 5)));
    w.qzv_fzcdClick();
    EXPECT_TRUE(menu->isVisible());
    menu->hide();

    QTest::mouseClick(control<QPushButton>("btnReturn"), Qt::LeftButton);
    EXPECT_FALSE(w.isVisible());
}

// Few records: the page boundaries and the day boundaries of the range.
class StatWindowBoundaries : public StatWindowBase
{
};

TEST_F(StatWindowBoundaries, PageCountsAndTheWholeEndDay)
{
    struct Case
    {
        int records;
        const char* pages;
        int lastPageRows;
    } cases[] = {{0, "[第1页/共1页]", 1},
                 {1, "[第1页/共1页]", 1},
                 {100, "[第1页/共1页]", 100},
                 {101, "[第2页/共2页]", 1},
                 {200, "[第2页/共2页]", 100}};
    int inserted = 0;
    // Outside the range on both sides: the last second before it and the first day after it.
    insert({Record(90001, Store, ProgrammeJdxx, DayTime(8, 86399)),
            Record(90002, Store, ProgrammeJdxx, DayTime(-1, 0))});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.records);
        std::vector<SalesRecord> more;
        for (; inserted < c.records; ++inserted) {
            // The first two sit on the edges of the range: its first second and the last second of
            // today.
            const std::string time = inserted == 0   ? DayTime(7, 0)
                                     : inserted == 1 ? DayTime(0, 86399)
                                                     : DayTime(inserted % 7, 3600 + inserted);
            more.push_back(Record(inserted + 1, Store, ProgrammeYjhx, time));
        }
        insert(more);
        open();
        click(control<StatusPane>("RzStatus_Last"));
        EXPECT_EQ(countText(), QString::fromUtf8("总记录数：%1").arg(c.records));
        EXPECT_EQ(pageText(), QString::fromUtf8(c.pages));
        ASSERT_EQ(dataRows(), c.lastPageRows);
        if (c.records > 100) {
            EXPECT_EQ(cell(c.lastPageRows, 0), QString::number(c.records));
        }
        if (c.records >= 2) {
            click(control<StatusPane>("RzStatus_FirstPage"));
            EXPECT_EQ(cell(1, 1).toStdString(), DayTime(0, 86399));
        }
        m_window.reset();
    }
}

TEST_F(StatWindowBoundaries, TiesOnTheLastTimeOfAPageStayOnThatPage)
{
    // 99 distinct newer sales and three at one older time: the first page ends in a tie.
    std::vector<SalesRecord> records;
    for (int i = 0; i < 99; ++i)
        records.push_back(Record(i + 1, Store, ProgrammeJdxx, DayTime(1, 3600 + i)));
    for (int i = 0; i < 3; ++i)
        records.push_back(Record(500 + i, Store, ProgrammeJdxx, DayTime(2, 3600)));
    insert(records);
    open();
    EXPECT_EQ(dataRows(), 102);
    EXPECT_EQ(cell(102, 0), QStringLiteral("102"));
    EXPECT_EQ(pageText(), QString::fromUtf8("[第1页/共2页]"));
}

TEST_F(StatWindowBoundaries, TheChartFoldsSmallCategoriesAndLongRanges)
{
    // Eight categories, the k-th with k + 1 sales, spread over the last 90 days, plus one sale a
    // year and a half ago.
    std::vector<SalesRecord> records;
    int gid = 1;
    for (int k = 0; k < 8; ++k)
        for (int n = 0; n <= k; ++n, ++gid)
            records.push_back(Record(gid, Store, ProgrammeJdxx, DayTime((gid * 11) % 90, 3600),
                                     "品类" + std::to_string(k)));
    records.push_back(Record(gid++, Store, ProgrammeJdxx, DayTime(550, 3600), "品类7"));
    insert(records);
    Database db(CurrentSession().ConnectionString);
    const auto date = [](int daysAgo) { return DayTime(daysAgo, 0).substr(0, 10); };

    const StatChartData ninety = LoadStatChartData(db, StatFilter{Store, date(89), date(0), 0, "销售合计"});
    ASSERT_EQ(ninety.perDay.size(), 90u) << "every day of the range, with zeros";
    ASSERT_EQ(ninety.perCategory.size(), 7u);
    EXPECT_EQ(ninety.perCategory[0], (std::pair<std::string, long long>("品类7", 8)));
    EXPECT_EQ(ninety.perCategory[5], (std::pair<std::string, long long>("品类2", 3)));
    EXPECT_EQ(ninety.perCategory[6], (std::pair<std::string, long long>("其他", 2 + 1)));

    const StatChartData twoYears =
        LoadStatChartData(db, StatFilter{Store, date(730), date(0), 0, "销售合计"});
    long long sales = 0;
    for (const auto& [day, n] : twoYears.perDay) {
        EXPECT_GT(n, 0) << day << ": a long range lists only the days with sales";
        sales += n;
    }
    EXPECT_EQ(sales, 37);

    // The window draws a line beyond a month, bars up to it.
    open();
    QChartView* dayChart = control<QChartView>("DayChart");
    control<QPushButton>("btnChart")->click();
    EXPECT_EQ(dayChart->chart()->series().value(0)->type(), QAbstractSeries::SeriesTypeBar);
    control<QDateEdit>("dtBDate")->setDate(QDate::currentDate().addDays(-89));
    EXPECT_EQ(dayChart->chart()->series().value(0)->type(), QAbstractSeries::SeriesTypeLine);
    EXPECT_EQ(control<StatChart>("Chart")->data().perDay.size(), 90u);
}

// The charts and the reports of one filter tell the same story: the sales per day and per category
// are the 销量 of 销售统计, and the returns per day are the rows of 退货明细.
TEST_F(StatWindow, TheChartCountsWhatTheReportsCount)
{
    open();
    QPushButton* chartButton = control<QPushButton>("btnChart");
    StatChart* statChart = control<StatChart>("Chart");
    QComboBox* programmeBox = control<QComboBox>("edtLB");
    chartButton->click();
    for (int programme : {0, 1, 2}) {
        programmeBox->setCurrentIndex(programme);
        SCOPED_TRACE(programmeBox->currentText().toStdString());
        const StatChartData& chart = statChart->data();
        Database db(CurrentSession().ConnectionString);
        std::map<std::string, long long> reported;
        long long reportedTotal = 0;
        for (const auto& row : LoadReportRows(db, ReportKind::SalesStatistics, CurrentStatFilter())) {
            reported[row[0]] += std::stoll(row[2]);
            reportedTotal += std::stoll(row[2]);
        }
        std::map<std::string, long long> charted;
        for (const auto& [category, n] : chart.perCategory)
            charted[category] += n;
        EXPECT_EQ(charted, reported);
        long long perDay = 0, returns = 0;
        for (const auto& [day, n] : chart.perDay)
            perDay += n;
        for (const auto& [day, n] : chart.returnsPerDay)
            returns += n;
        EXPECT_EQ(perDay, reportedTotal);
        EXPECT_EQ(returns, static_cast<long long>(
                               LoadReportRows(db, ReportKind::ReturnDetails, CurrentStatFilter()).size()));
        EXPECT_GT(returns, 0);
    }
    // Closed, the charts stop following; opened again, they catch up.
    chartButton->click();
    EXPECT_FALSE(control<QDialog>("ChartWindow")->isVisible());
    EXPECT_FALSE(chartButton->isChecked());
    const std::size_t shownDays = statChart->data().perDay.size();
    control<QDateEdit>("dtBDate")->setDate(QDate::currentDate().addDays(-2));
    EXPECT_EQ(statChart->data().perDay.size(), shownDays);
    chartButton->click();
    EXPECT_EQ(statChart->data().perDay.size(), 3u);
}

// The window fits the 1024 × 768 screens of the terminals, title buttons included, with the
// layout of the window the users know.
TEST_F(StatWindow, FitsTheTerminalsScreen)
{
    TfrmStat& w = open();
    QPushButton* chartButton = control<QPushButton>("btnChart");
    QPushButton* returnButton = control<QPushButton>("btnReturn");
    EXPECT_EQ(w.size(), QSize(922, 704));
    EXPECT_LE(w.width(), 1024);
    EXPECT_LE(w.height(), 768);
    const QRect client = w.rect();
    for (QWidget* button :
         {static_cast<QWidget*>(control<TImage>("qzv_fzcd")),
          static_cast<QWidget*>(control<TImage>("qzv_zxh")),
          static_cast<QWidget*>(control<TImage>("qzv_quit")), static_cast<QWidget*>(returnButton),
          static_cast<QWidget*>(chartButton), static_cast<QWidget*>(control<QLabel>("lbXSMX"))})
        EXPECT_TRUE(client.contains(QRect(button->mapTo(&w, QPoint(0, 0)), button->size())))
            << button->objectName().toStdString();
    // The chart button sits in the condition group, left of "返  回", clear of the filters.
    EXPECT_EQ(chartButton->parentWidget(), returnButton->parentWidget());
    EXPECT_LT(chartButton->geometry().right(), returnButton->geometry().left());
    EXPECT_GT(chartButton->geometry().left(), control<QComboBox>("edtLB")->geometry().right());
    EXPECT_EQ(chartButton->text(), QString::fromUtf8("图表"));
}

// The number column stays in place while the other columns scroll sideways, and the user makes a
// row taller by dragging its lower edge in the number column.
TEST_F(StatWindow, TheNumberColumnStaysAndRowsCanBeResized)
{
    open();
    QTableView* grid = control<QTableView>("AdvStringGridMain");
    QTableView* numbers = control<QTableView>("NumberColumn");
    // Wider columns than the grid shows, so that it scrolls sideways.
    grid->setColumnWidth(4, 600);
    QApplication::processEvents();
    QScrollBar* sideways = grid->horizontalScrollBar();
    ASSERT_GT(sideways->maximum(), 0);
    sideways->setValue(sideways->maximum());
    QApplication::processEvents();
    EXPECT_LT(grid->columnViewportPosition(1), 0) << "the other columns have scrolled";
    EXPECT_TRUE(numbers->isVisible());
    EXPECT_EQ(numbers->mapTo(grid, QPoint(0, 0)), QPoint(grid->frameWidth(), grid->frameWidth()));
    EXPECT_EQ(numbers->columnWidth(0), 45);
    EXPECT_EQ(numbers->model()->index(0, 0).data().toString(), QStringLiteral("1"));
    const QImage shot = grid->grab().toImage();
    const int y = grid->horizontalHeader()->height() + grid->rowViewportPosition(1) + grid->rowHeight(1) / 2;
    EXPECT_EQ(QColor(shot.pixel(grid->frameWidth() + 2, y)), FixedCellColour)
        << "the number column is in view";

    // Drag the lower edge of row 2 (grid row 2) down by 15 pixels.
    const int edge = numbers->rowViewportPosition(1) + numbers->rowHeight(1);
    QWidget* port = numbers->viewport();
    QTest::mousePress(port, Qt::LeftButton, Qt::NoModifier, QPoint(20, edge));
    QMouseEvent move(QEvent::MouseMove, QPointF(20, edge + 15), port->mapToGlobal(QPointF(20, edge + 15)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(port, &move);
    QTest::mouseRelease(port, Qt::LeftButton, Qt::NoModifier, QPoint(20, edge + 15));
    EXPECT_EQ(grid->rowHeight(1), 21 + 15);
    EXPECT_EQ(numbers->rowHeight(1), 21 + 15);
    EXPECT_EQ(grid->rowHeight(0), 21);
    EXPECT_EQ(grid->rowHeight(2), 21);

    // Scrolling down moves both together.
    grid->verticalScrollBar()->setValue(10);
    EXPECT_EQ(numbers->verticalScrollBar()->value(), 10);
}

// ---- The window without a mouse, and as a screen reader finds it -------------------------------

class StatWindowKeyboard : public StatWindow
{
protected:
    TfrmStat& openActive()
    {
        TfrmStat& w = open();
        w.activateWindow();
        if (!QTest::qWaitForWindowActive(&w))
            throw std::runtime_error("the statistics window never became active");
        return w;
    }
    static QWidget* focus() { return QApplication::focusWidget(); }
    static QString focusName() { return focus() ? focus()->objectName() : QString(); }
    static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    }
    // The stops Tab (or Shift+Tab) visits from the focus until it is back where it began, each
    // named once however many presses it keeps the focus (a date field steps through its parts
    // first); the list ends short of a stop that never lets go.
    std::vector<std::string> tabRound(Qt::KeyboardModifiers modifiers)
    {
        const QString start = focusName();
        std::vector<std::string> stops;
        for (int presses = 0; presses < 60; ++presses) {
            press(Qt::Key_Tab, modifiers);
            const std::string now = focusName().toStdString();
            if (stops.empty() ? focusName() != start : stops.back() != now)
                stops.push_back(now);
            if (!stops.empty() && focusName() == start)
                break;
        }
        return stops;
    }
};

// The window opens with the focus on its first field, and Tab goes round the whole window, through
// the list and out of it again, both ways; in the list the arrows move the selected row.
TEST_F(StatWindowKeyboard, TabGoesRoundTheWindowThroughTheList)
{
    openActive();
    EXPECT_EQ(focusName(), QStringLiteral("dtBDate")) << "the window opens at 开始日期";
    // The paging keys page from there, and leave the date alone.
    const QDate start = control<QDateEdit>("dtBDate")->date();
    press(Qt::Key_PageDown);
    EXPECT_EQ(StatPagingState().CurrentPage, 2);
    press(Qt::Key_PageUp);
    EXPECT_EQ(StatPagingState().CurrentPage, 1);
    EXPECT_EQ(control<QDateEdit>("dtBDate")->date(), start);
    const std::vector<std::string> forward = tabRound(Qt::NoModifier);
    EXPECT_EQ(forward, (std::vector<std::string>{"dtEDate", "edtLB", "btnChart", "btnReturn", "lbXSMX",
                                                 "lbXSTJ", "lbTHMX", "AdvStringGridMain", "qzv_fzcd",
                                                 "qzv_zxh", "qzv_quit", "dtBDate"}));
    const std::vector<std::string> back = tabRound(Qt::ShiftModifier);
    EXPECT_EQ(back, (std::vector<std::string>{"qzv_quit", "qzv_zxh", "qzv_fzcd", "AdvStringGridMain",
                                              "lbTHMX", "lbXSTJ", "lbXSMX", "btnReturn", "btnChart", "edtLB",
                                              "dtEDate", "dtBDate"}));

    // In the list the arrows choose the row.
    QTableView* grid = control<QTableView>("AdvStringGridMain");
    grid->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(focus(), grid);
    const auto selectedRow = [&] {
        const auto rows = grid->selectionModel()->selectedRows();
        return rows.size() == 1 ? rows.front().row() : -1;
    };
    ASSERT_EQ(selectedRow(), 0);
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    EXPECT_EQ(selectedRow(), 2);
    press(Qt::Key_Up);
    EXPECT_EQ(selectedRow(), 1);
    press(Qt::Key_Tab);
    EXPECT_EQ(focusName(), QStringLiteral("qzv_fzcd")) << "Tab leaves the list";
}

// Enter in a field is no command: the window has no default button, not at its opening and not
// after the focus has passed a button (a button that takes the focus would become the default).
TEST_F(StatWindowKeyboard, EnterInAFieldOpensNothing)
{
    TfrmStat& w = openActive();
    QDialog* charts = control<QDialog>("ChartWindow");
    for (QPushButton* button : w.findChildren<QPushButton*>()) {
        EXPECT_FALSE(button->isDefault()) << button->objectName().toStdString();
        EXPECT_FALSE(button->autoDefault()) << button->objectName().toStdString();
    }
    for (bool pastTheButtons : {false, true}) {
        if (pastTheButtons) {
            for (const char* name : {"btnChart", "btnReturn"})
                control<QPushButton>(name)->setFocus(Qt::TabFocusReason);
        }
        for (const char* field : {"dtBDate", "dtEDate", "edtLB"}) {
            for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
                SCOPED_TRACE(std::string(field) + (pastTheButtons ? " after the buttons" : ""));
                control<QWidget>(field)->setFocus(Qt::TabFocusReason);
                press(key);
                EXPECT_FALSE(charts->isVisible()) << "Enter opened 销售图表";
                EXPECT_TRUE(w.isVisible()) << "Enter closed the window";
                EXPECT_EQ(focusName(), QString::fromLatin1(field));
            }
        }
    }
    // The buttons themselves still answer Space.
    control<QPushButton>("btnChart")->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    EXPECT_TRUE(charts->isVisible());
}

// F4 or Alt+Down opens a date field's calendar, as on the desktop; the arrows and Enter choose a
// day there, which runs the query; Esc closes it and changes nothing.
TEST_F(StatWindowKeyboard, F4OrAltDownOpensTheCalendarOfADateField)
{
    openActive();
    const struct
    {
        const char* field;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } ways[] = {{"dtBDate", Qt::Key_F4, Qt::NoModifier},
                {"dtEDate", Qt::Key_F4, Qt::NoModifier},
                {"dtBDate", Qt::Key_Down, Qt::AltModifier},
                {"dtEDate", Qt::Key_Down, Qt::AltModifier | Qt::KeypadModifier}};
    for (const auto& way : ways) {
        SCOPED_TRACE(std::string(way.field) + " " +
                     QKeySequence(way.key | way.modifiers).toString().toStdString());
        QDateEdit* edit = control<QDateEdit>(way.field);
        const QDate before = edit->date();
        edit->setFocus(Qt::TabFocusReason);
        press(way.key, way.modifiers);
        QCalendarWidget* calendar = edit->calendarWidget();
        ASSERT_TRUE(QTest::qWaitFor([&] { return calendar->isVisible(); }, 5000)) << "no calendar";
        EXPECT_EQ(calendar->locale().language(), QLocale::Chinese);
        EXPECT_EQ(calendar->firstDayOfWeek(), Qt::Monday);
        EXPECT_EQ(calendar->selectedDate(), before);
        EXPECT_EQ(edit->date(), before) << "the key only opens the calendar";
        ASSERT_TRUE(focus() && calendar->isAncestorOf(focus())) << "the calendar takes the keys";
        press(Qt::Key_Escape);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !calendar->isVisible(); }, 5000));
        EXPECT_EQ(edit->date(), before);

        press(way.key, way.modifiers);
        ASSERT_TRUE(QTest::qWaitFor([&] { return calendar->isVisible(); }, 5000));
        press(Qt::Key_Left);
        press(Qt::Key_Return);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !calendar->isVisible(); }, 5000));
        EXPECT_EQ(edit->date(), before.addDays(-1));
        const std::string chosen = before.addDays(-1).toString(QStringLiteral("yyyy-MM-dd")).toStdString();
        EXPECT_EQ(std::string(way.field) == "dtBDate" ? CurrentStatFilter().startDate
                                                      : CurrentStatFilter().endDate,
                  chosen)
            << "the chosen day runs the query";
        edit->setDate(before);
    }

    // A click on the arrow opens the same calendar, made ready the same way.
    m_window.reset();
    openActive();
    QDateEdit* edit = control<QDateEdit>("dtEDate");
    QStyleOptionComboBox option;
    option.initFrom(edit);
    option.editable = true;
    option.subControls = QStyle::SC_All;
    const QRect arrow =
        edit->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, edit);
    QTest::mousePress(edit, Qt::LeftButton, Qt::NoModifier, arrow.center());
    QCalendarWidget* calendar = edit->calendarWidget();
    ASSERT_TRUE(QTest::qWaitFor([&] { return calendar->isVisible(); }, 5000));
    EXPECT_EQ(calendar->firstDayOfWeek(), Qt::Monday);
    EXPECT_EQ(calendar->locale().language(), QLocale::Chinese);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !calendar->isVisible(); }, 5000));
}

// The names a screen reader hears of the progress windows that show.
class ProgressWindowNames : public QObject
{
public:
    ProgressWindowNames() { qApp->installEventFilter(this); }
    ~ProgressWindowNames() override { qApp->removeEventFilter(this); }
    bool contains(const QString& name) const { return m_names.contains(name); }
    std::string all() const { return m_names.join(QLatin1Char(',')).toStdString(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* progress = qobject_cast<TfrmProgressBar*>(watched))
                m_names << QAccessible::queryAccessibleInterface(progress)->text(QAccessible::Name);
        return false;
    }

private:
    QStringList m_names;
};

// The report links are links to a screen reader, and its press action runs the report, whose
// progress window is named by it.
TEST_F(StatWindow, AScreenReaderPressesTheReportLinks)
{
    open();
    const std::string folder = m_temp.file("reports");
    std::filesystem::create_directories(folder);
    SetReportFolder(QString::fromStdString(folder));
    std::vector<QString> opened;
    SetReportOpener([&](const QString& path) {
        opened.push_back(path);
        return true;
    });
    ProgressWindowNames progressNames;
    const struct
    {
        const char* link;
        const char* text;
        const char* file;
    } links[] = {{"lbXSMX", "导出销售明细", "终端门店销售明细"},
                 {"lbXSTJ", "导出销售统计", "终端门店销售统计"},
                 {"lbTHMX", "导出退货明细", "终端门店退货明细"}};
    for (const auto& link : links) {
        SCOPED_TRACE(link.link);
        QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(control<QLabel>(link.link));
        ASSERT_NE(spoken, nullptr);
        EXPECT_EQ(spoken->role(), QAccessible::Link);
        EXPECT_EQ(spoken->text(QAccessible::Name), QString::fromUtf8(link.text));
        ASSERT_NE(spoken->actionInterface(), nullptr);
        EXPECT_TRUE(
            spoken->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        EXPECT_FALSE(spoken->state().invisible);
        EXPECT_TRUE(spoken->state().focusable);
        const std::size_t before = opened.size();
        spoken->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        ASSERT_TRUE(QTest::qWaitFor([&] { return opened.size() == before + 1; }, 30000)) << "no report";
        EXPECT_TRUE(opened.back().contains(QString::fromUtf8(link.file))) << opened.back().toStdString();
        EXPECT_TRUE(progressNames.contains(QString::fromUtf8(link.text))) << progressNames.all();
    }
}

// The paging panes and the list say which keys page; the charts' window is named and says the
// figures it draws, and follows the filter.
TEST_F(StatWindow, AScreenReaderHearsThePagingKeysAndTheChartsFigures)
{
    open();
    const struct
    {
        const char* pane;
        const char* keys;
    } panes[] = {{"RzStatus_FirstPage", "Ctrl+Home"},
                 {"RzStatus_Previous", "Page Up"},
                 {"RzStatus_Next", "Page Down"},
                 {"RzStatus_Last", "Ctrl+End"}};
    for (const auto& pane : panes) {
        QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(control<StatusPane>(pane.pane));
        const QString words = spoken->text(QAccessible::Name) + spoken->text(QAccessible::Description);
        EXPECT_TRUE(words.contains(QLatin1String(pane.keys))) << pane.pane << ": " << words.toStdString();
    }
    const QString list = QAccessible::queryAccessibleInterface(control<QTableView>("AdvStringGridMain"))
                             ->text(QAccessible::Description);
    EXPECT_TRUE(list.contains(QStringLiteral("Page Up")) && list.contains(QStringLiteral("Page Down")))
        << list.toStdString();

    // The reader toggles 图表, which opens the charts as a click does, and closes them again.
    QDialog* chartWindow = control<QDialog>("ChartWindow");
    QAccessibleInterface* chartButton =
        QAccessible::queryAccessibleInterface(control<QPushButton>("btnChart"));
    ASSERT_NE(chartButton->actionInterface(), nullptr);
    const QStringList chartActions = chartButton->actionInterface()->actionNames();
    const QString chartAction = chartActions.contains(QAccessibleActionInterface::pressAction())
                                    ? QAccessibleActionInterface::pressAction()
                                    : QAccessibleActionInterface::toggleAction();
    chartButton->actionInterface()->doAction(chartAction);
    ASSERT_TRUE(QTest::qWaitFor([&] { return chartWindow->isVisible(); }, 5000)) << chartAction.toStdString();
    chartButton->actionInterface()->doAction(chartAction);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !chartWindow->isVisible(); }, 5000));
    chartButton->actionInterface()->doAction(chartAction);
    ASSERT_TRUE(QTest::qWaitFor([&] { return chartWindow->isVisible(); }, 5000));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(chartWindow)->text(QAccessible::Name),
              QString::fromUtf8("销售图表"));
    QAccessibleInterface* days = QAccessible::queryAccessibleInterface(control<QChartView>("DayChart"));
    QAccessibleInterface* categories =
        QAccessible::queryAccessibleInterface(control<QChartView>("CategoryChart"));
    EXPECT_EQ(days->role(), QAccessible::Chart);
    EXPECT_EQ(categories->role(), QAccessible::Chart);
    EXPECT_EQ(days->text(QAccessible::Name), QString::fromUtf8("每日销量与退货"));
    EXPECT_EQ(categories->text(QAccessible::Name), QString::fromUtf8("品类销量"));

    // Every figure drawn is said: each day's sales and returns, each category's sales.
    const auto said = [&](QAccessibleInterface* chart) {
        return chart->text(QAccessible::Description).toStdString();
    };
    const StatChartData& data = control<StatChart>("Chart")->data();
    long long sold = 0, returned = 0;
    for (const auto& [day, n] : data.perDay) {
        sold += n;
        if (n > 0) {
            EXPECT_NE(said(days).find(day + " " + std::to_string(n) + "件"), std::string::npos) << said(days);
        }
    }
    for (const auto& [day, n] : data.returnsPerDay)
        returned += n;
    ASSERT_GT(sold, 0);
    ASSERT_GT(returned, 0);
    EXPECT_EQ(said(days).rfind("销量共" + std::to_string(sold) + "件：", 0), 0u) << said(days);
    const std::string returns = "；退货共" + std::to_string(returned) + "件：" +
                                data.returnsPerDay.back().first + " " + std::to_string(returned) + "件";
    EXPECT_EQ(said(days).substr(said(days).size() - std::min(said(days).size(), returns.size())), returns)
        << "all were returned today: " << said(days);
    for (const auto& [category, n] : data.perCategory)
        EXPECT_NE(said(categories).find(category + " " + std::to_string(n) + "件"), std::string::npos)
            << said(categories);

    // The figures follow the filter: a day without records is said as such.
    control<QDateEdit>("dtBDate")->setDate(QDate::currentDate().addDays(1));
    EXPECT_EQ(said(days), "销量：无；退货：无");
    EXPECT_EQ(said(categories), "销量：无");
}

// At 200 % the composed caption is drawn in the screen's pixels, as sharp as the text on it. The
// scale is the application's from its start: the check runs in a second process at 200 %.
TEST_F(StatWindow, TheComposedCaptionIsDrawnAtTheScreensScale)
{
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    if (qApp->devicePixelRatio() == 1.0) {
        const test::CommandResult scaled =
            test::RunCommand("/usr/bin/env", {"QT_SCALE_FACTOR=2", "QT_QPA_PLATFORM=offscreen",
                                              std::filesystem::read_symlink("/proc/self/exe").string(),
                                              "--gtest_filter=StatWindow." + name});
        EXPECT_EQ(scaled.exitCode, 0) << scaled.output;
        EXPECT_NE(scaled.output.find("[  PASSED  ] 1 test."), std::string::npos) << scaled.output;
        return;
    }
    TfrmStat& w = open();
    ASSERT_EQ(w.devicePixelRatioF(), 2.0);
    const QPixmap caption = control<TImage>("Image1")->picture();
    EXPECT_EQ(caption.devicePixelRatio(), 2.0);
    EXPECT_EQ(caption.size(), QSize(2 * TfrmStat::ClientWidth, 2 * 31));
    EXPECT_EQ(caption.deviceIndependentSize().toSize(), QSize(TfrmStat::ClientWidth, 31));
}

// ---- On a desktop ------------------------------------------------------------------------------
// These run on Qt's xcb platform with the at-spi bridge switched on, where Qt tells a screen reader
// what happens: tests/stats/desktop_check.py starts Xvfb, openbox and the accessibility bus and runs
// them there. The offscreen run skips them.

class StatWindowOnTheDesktop : public StatWindow
{
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet("PELLOR_STATS_DESKTOP"))
            GTEST_SKIP() << "runs on a desktop, from tests/stats/desktop_check.py";
        StatWindow::SetUp();
    }
};

struct SpokenFocus
{
    QObject* object;
    QString said;
};
std::vector<SpokenFocus>* g_spokenFocus = nullptr;

// What a screen reader is told gets the focus, from the moment the window opens until it is
// active and settled: the start date, once; never a cell of the list being filled.
TEST_F(StatWindowOnTheDesktop, OpeningSpeaksTheStartDateOnce)
{
    // The bridge switches itself on once it has reached the accessibility bus.
    ASSERT_TRUE(QTest::qWaitFor([] { return QAccessible::isActive(); }, 30000)) << "the at-spi bridge is off";
    std::vector<SpokenFocus> spoken;
    g_spokenFocus = &spoken;
    const QAccessible::UpdateHandler before = QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
        if (event->type() != QAccessible::Focus || !g_spokenFocus)
            return;
        QAccessibleInterface* target = event->accessibleInterface();
        g_spokenFocus->push_back({event->object(), target ? target->text(QAccessible::Name) : QString()});
    });
    struct Restore
    {
        QAccessible::UpdateHandler handler;
        ~Restore()
        {
            QAccessible::installUpdateHandler(handler);
            g_spokenFocus = nullptr;
        }
    } restore{before};
    const auto heard = [&] {
        std::string text;
        for (const SpokenFocus& focus : spoken)
            text += "[" + (focus.object ? focus.object->objectName() : QStringLiteral("?")).toStdString() +
                    " '" + focus.said.toStdString() + "'] ";
        return text;
    };
    TfrmStat& w = open();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QTest::qWait(500);
    ASSERT_EQ(spoken.size(), 1u) << heard();
    EXPECT_EQ(spoken.front().object, control<QDateEdit>("dtBDate")) << heard();

    // Paging and a date changed in the field move the current cell of the list and of the hidden
    // calendar, not the focus: the reader hears nothing, also once the calendar has been open.
    QDateEdit* start = control<QDateEdit>("dtBDate");
    const auto changeTheDate = [&] {
        QTest::keyClick(start, Qt::Key_PageDown);
        QTest::keyClick(start, Qt::Key_Up);
        QTest::keyClick(start, Qt::Key_Down);
        QTest::qWait(200);
    };
    spoken.clear();
    changeTheDate();
    EXPECT_TRUE(spoken.empty()) << heard();
    EXPECT_EQ(StatPagingState().CurrentPage, 1) << "the date change went back to page 1";
    QTest::keyClick(start, Qt::Key_F4);
    ASSERT_TRUE(QTest::qWaitFor([&] { return start->calendarWidget()->isVisible(); }, 5000));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !start->calendarWidget()->isVisible(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == start; }, 5000));
    QTest::qWait(200);
    spoken.clear();
    changeTheDate();
    EXPECT_TRUE(spoken.empty()) << heard();

    // Paged to the end from the field, then Tab: the reader hears the next field, and only it.
    QTest::keyClick(start, Qt::Key_End, Qt::ControlModifier);
    QTest::qWait(200);
    spoken.clear();
    QTest::keyClick(start, Qt::Key_Tab);
    QTest::qWait(300);
    EXPECT_EQ(QApplication::focusWidget(), control<QDateEdit>("dtEDate"));
    ASSERT_EQ(spoken.size(), 1u) << heard();
    EXPECT_EQ(spoken.front().object, control<QDateEdit>("dtEDate")) << heard();
}

// A screen reader on the accessibility bus finds the report links as links and presses one while
// this waits with the window open; desktop_check.py does the pressing.
TEST_F(StatWindowOnTheDesktop, AReportLinkPressedThroughAtSpiRunsTheReport)
{
    const std::string folder = m_temp.file("reports");
    std::filesystem::create_directories(folder);
    SetReportFolder(QString::fromStdString(folder));
    std::vector<QString> opened;
    SetReportOpener([&](const QString& path) {
        opened.push_back(path);
        return true;
    });
    TfrmStat& w = open();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    {
        std::ofstream ready(qEnvironmentVariable("PELLOR_STATS_DESKTOP_READY").toStdString());
        ready << "ready\n";
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return !opened.empty(); }, 120000))
        << "no report was asked for through at-spi";
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].contains(QString::fromUtf8("终端门店销售统计"))) << opened[0].toStdString();
}

} // namespace
} // namespace pellor
