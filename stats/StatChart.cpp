/*
 * Counts sales per day of sale, returns per day of return and unreturned sales per category from
 * tInfo under a StatFilter, and draws them in two stacked chart views. LoadStatChartData runs the
 * three queries and pads both day series to every day of the filter's range. StatChart::setData
 * rebuilds both charts from scratch on each call: grouped bars when both day series are short
 * enough, dated lines otherwise, and horizontal bars for categories. It also writes a spoken
 * summary into each view's accessible description. clear() is setData with empty data, and the
 * first StatChart built installs a factory that reports chart views to assistive technology as
 * charts.
 */
#include "stats/StatChart.h"

#include <algorithm>
#include <map>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDateTime>
#include <QVBoxLayout>
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSeries>
#include <QtCharts/QBarSet>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QHorizontalBarSeries>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include "core/text/DateTime.h"
#include "data/db/SalesDatabase.h"

namespace pellor {

namespace {

constexpr long long SecondsPerDay = 24 * 60 * 60;

// Sales per day of sale, or returns per day of return: the records and dates the reports take.
std::vector<std::pair<std::string, long long>> CountsByDay(Database& db, const StatFilter& filter,
                                                           bool returns)
{
    // Stored times are "yyyy-mm-dd hh:mm:ss", so the first ten characters are the day.
    const std::string time = returns ? "退货时间" : "销售时间";
    // A record with a return time counts only under returns, on its return day; a record without
    // one counts under sales, on its sale day. The filter's condition applies to that same time
    // column, and bind must fill the placeholders that condition added. Ordering by day as text is
    // chronological because the days are zero-padded.
    Statement query = db.prepare("select substr(" + time + ", 1, 10) as day, count(*) from tInfo where " +
                                 std::string(returns ? "退货时间 is not null" : "退货时间 is null") +
                                 " and " + filter.condition(time.c_str()) + " group by day order by day");
    filter.bind(query);
    std::vector<std::pair<std::string, long long>> days;
    while (query.step())
        days.emplace_back(query.text(0), query.integer(1));
    return days;
}

// Walks every day from start to end, taking a count from `counted` when its next entry names that
// day and 0 otherwise, so `counted` must be in ascending order. A range three days long with sales
// on the middle day only gives 0, n, 0.
std::vector<std::pair<std::string, long long>>
FillDays(const StatFilter& filter, std::vector<std::pair<std::string, long long>> counted)
{
    const auto first = ParseDateTime(filter.startDate);
    const auto last = ParseDateTime(filter.endDate);
    if (!first || !last || *first > *last)
        return counted;
    const long long from = ToSeconds(*first);
    const long long to = ToSeconds(*last);
    // Unparsable dates, a reversed range or a span over MaxFilledDays return the counted days
    // unchanged, without padding.
    if ((to - from) / SecondsPerDay + 1 > StatChartData::MaxFilledDays)
        return counted;
    std::vector<std::pair<std::string, long long>> days;
    auto next = counted.begin();
    for (long long t = from; t <= to; t += SecondsPerDay) {
        std::string day = FormatDate(FromSeconds(t));
        long long count = 0;
        if (next != counted.end() && next->first == day)
            count = (next++)->second;
        days.emplace_back(std::move(day), count);
    }
    return days;
}

// Unreturned sales per category, the best sellers first and ties ordered by the pinyin collation.
// Categories past MaxCategories are summed into one OtherCategoriesText entry, so two left-over
// categories of 3 and 2 become one entry of 5; the entry is added only when that sum is above
// zero.
std::vector<std::pair<std::string, long long>> CountsByCategory(Database& db, const StatFilter& filter)
{
    Statement query = db.prepare("select 品类, count(*) as n from tInfo where 退货时间 is null and " +
                                 filter.condition() + " group by 品类 order by n desc, 品类 collate pinyin");
    filter.bind(query);
    std::vector<std::pair<std::string, long long>> categories;
    long long others = 0;
    while (query.step()) {
        if (static_cast<int>(categories.size()) < StatChartData::MaxCategories)
            categories.emplace_back(query.text(0), query.integer(1));
        else
            others += query.integer(1);
    }
    if (others > 0)
        categories.emplace_back(OtherCategoriesText, others);
    return categories;
}

// Gives both charts the same title font, margins and square frame; the day chart shows its legend
// again afterwards.
QChart* NewChart(const QString& title)
{
    auto* chart = new QChart;
    chart->setTitle(title);
    QFont titleFont(QStringLiteral("宋体"));
    titleFont.setPixelSize(13);
    titleFont.setBold(true);
    chart->setTitleFont(titleFont);
    chart->legend()->hide();
    chart->setMargins(QMargins(2, 2, 2, 2));
    chart->setBackgroundRoundness(0);
    return chart;
}

QFont AxisFont()
{
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(10);
    return font;
}

QValueAxis* CountAxis(long long maximum)
{
    auto* axis = new QValueAxis;
    axis->setLabelFormat(QStringLiteral("%d"));
    axis->setLabelsFont(AxisFont());
    // Round steps in whole numbers: a count of 3 should not show 2.5 on its scale.
    const long long top = std::max<long long>(maximum, 1);
    // Small maxima get one tick per whole number; a maximum of 3 gives 0 to 3 with four ticks, and
    // 0 is raised to 1 so the axis never has an empty range. A maximum of 50 asks for 0 to 56,
    // which applyNiceNumbers then rounds to a tidy range.
    if (top <= 4) {
        axis->setRange(0, static_cast<qreal>(top));
        axis->setTickCount(static_cast<int>(top) + 1);
    } else {
        // A little room above the longest bar, so that it does not touch the frame.
        axis->setRange(0, static_cast<qreal>(top + top / 10 + 1));
        axis->setTickCount(5);
        axis->applyNiceNumbers();
    }
    return axis;
}

const QColor BarColour(205, 133, 63);
const QColor ReturnColour(70, 110, 170);

const QString DayChartTitle = QStringLiteral("每日销量与退货");
const QString CategoryChartTitle = QStringLiteral("品类销量");

// Lists only non-zero entries, each as its label, count and 件, after the total. Counts A 2, B 0, C
// 1 give the name, 共3件 and then "A 2件，C 1件"; an all-zero or empty series gives the name with 无.
QString SeriesSummary(const QString& name, const std::vector<std::pair<std::string, long long>>& counts)
{
    long long total = 0;
    QStringList figures;
    for (const auto& [label, count] : counts) {
        total += count;
        if (count != 0)
            figures << QString::fromStdString(label) + QLatin1Char(' ') + QString::number(count) +
                           QStringLiteral("件");
    }
    if (total == 0)
        return name + QStringLiteral("：无");
    return name + QStringLiteral("共") + QString::number(total) + QStringLiteral("件：") +
           figures.join(QStringLiteral("，"));
}

// A chart view is a chart to assistive technology, not a blank area.
QAccessibleInterface* ChartAccessibleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String(QChartView::staticMetaObject.className()) && object &&
        object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Chart);
    // Returning null for any other class leaves that object to the other installed factories and
    // to Qt's defaults.
    return nullptr;
}

} // namespace

StatChartData LoadStatChartData(Database& db, const StatFilter& filter)
{
    StatChartData data;
    data.perDay = FillDays(filter, CountsByDay(db, filter, false));
    data.returnsPerDay = FillDays(filter, CountsByDay(db, filter, true));
    data.perCategory = CountsByCategory(db, filter);
    return data;
}

QString DayChartSummary(const StatChartData& data)
{
    return SeriesSummary(QStringLiteral("销量"), data.perDay) + QStringLiteral("；") +
           SeriesSummary(QStringLiteral("退货"), data.returnsPerDay);
}

QString CategoryChartSummary(const StatChartData& data)
{
    return SeriesSummary(QStringLiteral("销量"), data.perCategory);
}

StatChart::StatChart(QWidget* parent) : QWidget(parent)
{
    // The static local runs the installation once per process, however many StatChart widgets are
    // built.
    static const bool FactoryInstalled = [] {
        QAccessible::installFactory(ChartAccessibleFactory);
        return true;
    }();
    (void)FactoryInstalled;
    m_dayChart = new QChartView(this);
    m_dayChart->setObjectName(QStringLiteral("DayChart"));
    m_dayChart->setAccessibleName(DayChartTitle);
    m_dayChart->setRenderHint(QPainter::Antialiasing);
    m_categoryChart = new QChartView(this);
    m_categoryChart->setObjectName(QStringLiteral("CategoryChart"));
    m_categoryChart->setAccessibleName(CategoryChartTitle);
    m_categoryChart->setRenderHint(QPainter::Antialiasing);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(m_dayChart, 1);
    layout->addWidget(m_categoryChart, 1);
    // Building empty charts here means the views show titled, empty axes before the first data
    // arrives.
    clear();
}

void StatChart::clear()
{
    setData({});
}

void StatChart::setData(const StatChartData& data)
{
    m_data = data;

    m_dayChart->setAccessibleDescription(DayChartSummary(data));
    m_categoryChart->setAccessibleDescription(CategoryChartSummary(data));

    QChart* days = NewChart(DayChartTitle);
    days->legend()->show();
    days->legend()->setFont(AxisFont());
    long long dayMaximum = 0;
    // Both day series share one count axis, so its top comes from the larger of the two.
    for (const auto* series : {&data.perDay, &data.returnsPerDay})
        for (const auto& [day, count] : *series)
            dayMaximum = std::max(dayMaximum, count);
    // Both series must fit within MaxBarDays, since each day gets one bar in each set. When
    // FillDays has padded the range, both series list the same days.
    if (static_cast<int>(data.perDay.size()) <= MaxBarDays &&
        static_cast<int>(data.returnsPerDay.size()) <= MaxBarDays) {
        // Every day of the range on both: the two bars of a day stand side by side.
        auto* sales = new QBarSet(QStringLiteral("销量"));
        sales->setColor(BarColour);
        auto* returns = new QBarSet(QStringLiteral("退货"));
        returns->setColor(ReturnColour);
        QStringList labels;
        std::map<std::string, long long> returned(data.returnsPerDay.begin(), data.returnsPerDay.end());
        std::vector<std::string> allDays;
        for (const auto& [day, count] : data.perDay)
            allDays.push_back(day);
        for (const auto& [day, count] : data.returnsPerDay)
            if (std::find(allDays.begin(), allDays.end(), day) == allDays.end())
                allDays.push_back(day);
        std::sort(allDays.begin(), allDays.end());
        // Days are merged, sorted and looked up by map operator[], which yields 0 for a day that
        // one series lacks, so both bar sets stay the same length as the labels.
        std::map<std::string, long long> sold(data.perDay.begin(), data.perDay.end());
        for (const std::string& day : allDays) {
            *sales << static_cast<qreal>(sold[day]);
            *returns << static_cast<qreal>(returned[day]);
            const QDate date = QDate::fromString(QString::fromStdString(day), QStringLiteral("yyyy-MM-dd"));
            // A label shows month and day without leading zeros; text that does not parse as a
            // date is shown as it is.
            labels << (date.isValid() ? date.toString(QStringLiteral("M-d")) : QString::fromStdString(day));
        }
        auto* series = new QBarSeries;
        series->append(sales);
        series->append(returns);
        days->addSeries(series);
        auto* axisX = new QBarCategoryAxis;
        axisX->append(labels);
        axisX->setLabelsFont(AxisFont());
        axisX->setTruncateLabels(false);
        // With more than eight labels, they are turned upright so that they do not overlap.
        if (labels.size() > 8)
            axisX->setLabelsAngle(-90);
        days->addAxis(axisX, Qt::AlignBottom);
        series->attachAxis(axisX);
        QValueAxis* axisY = CountAxis(dayMaximum);
        days->addAxis(axisY, Qt::AlignLeft);
        series->attachAxis(axisY);
    } else {
        auto* axisX = new QDateTimeAxis;
        axisX->setFormat(QStringLiteral("MM-dd"));
        axisX->setLabelsFont(AxisFont());
        axisX->setTickCount(5);
        days->addAxis(axisX, Qt::AlignBottom);
        QValueAxis* axisY = CountAxis(dayMaximum);
        days->addAxis(axisY, Qt::AlignLeft);
        const struct
        {
            const std::vector<std::pair<std::string, long long>>* counts;
            const char* name;
            QColor colour;
        } lines[] = {{&data.perDay, "销量", BarColour}, {&data.returnsPerDay, "退货", ReturnColour}};
        for (const auto& line : lines) {
            auto* series = new QLineSeries;
            series->setName(QString::fromUtf8(line.name));
            series->setColor(line.colour);
            for (const auto& [day, count] : *line.counts) {
                const QDate date =
                    QDate::fromString(QString::fromStdString(day), QStringLiteral("yyyy-MM-dd"));
                // Each point is placed at noon of its day in milliseconds since the epoch, as
                // QDateTimeAxis expects, so that it falls inside its day on the time axis.
                series->append(static_cast<qreal>(QDateTime(date, QTime(12, 0)).toMSecsSinceEpoch()),
                               static_cast<qreal>(count));
            }
            days->addSeries(series);
            series->attachAxis(axisX);
            series->attachAxis(axisY);
        }
    }

    QChart* categories = NewChart(CategoryChartTitle);
    auto* set = new QBarSet(QStringLiteral("销量"));
    set->setColor(BarColour);
    QStringList names;
    long long categoryMaximum = 0;
    // Most sold at the top: a horizontal bar chart draws its first category at the bottom.
    for (auto it = data.perCategory.rbegin(); it != data.perCategory.rend(); ++it) {
        *set << static_cast<qreal>(it->second);
        names << QString::fromStdString(it->first);
        categoryMaximum = std::max(categoryMaximum, it->second);
    }
    auto* series = new QHorizontalBarSeries;
    series->append(set);
    categories->addSeries(series);
    auto* axisY = new QBarCategoryAxis;
    axisY->append(names);
    axisY->setLabelsFont(AxisFont());
    categories->addAxis(axisY, Qt::AlignLeft);
    series->attachAxis(axisY);
    QValueAxis* axisX = CountAxis(categoryMaximum);
    categories->addAxis(axisX, Qt::AlignBottom);
    series->attachAxis(axisX);

    // The views own their charts and delete the old ones when given new ones.
    QChart* oldDays = m_dayChart->chart();
    QChart* oldCategories = m_categoryChart->chart();
    m_dayChart->setChart(days);
    m_categoryChart->setChart(categories);
    // The old charts are fetched before the swap, because chart() then returns the new ones, and
    // they are deleted only after the views hold the new charts.
    delete oldDays;
    delete oldCategories;
}

} // namespace pellor
