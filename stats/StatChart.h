#pragma once

#include <string>
#include <utility>
#include <vector>

#include <QWidget>

#include "data/stat/StatFilter.h"

class QChart;
class QChartView;

namespace pellor {

class Database;

// What the charts show of the current filter. They count what the reports count: a sale is a record
// without return time, counted on its day of sale and in its category, as 销售统计 counts it; a
// return is counted on its day of return, as 退货明细 lists it.
struct StatChartData
{
    // Every day of the range, oldest first, with zero for a day without sales ("yyyy-mm-dd"). A range
    // longer than MaxFilledDays lists only the days that have sales, so a range of years stays small.
    std::vector<std::pair<std::string, long long>> perDay;
    // Returns per day of return, the same days as PerDay (every day of the range, or only the days
    // with returns beyond MaxFilledDays).
    std::vector<std::pair<std::string, long long>> returnsPerDay;
    // Categories, most sold first; beyond the first MaxCategories the rest are summed up as "其他".
    std::vector<std::pair<std::string, long long>> perCategory;

    static constexpr int MaxFilledDays = 366;
    static constexpr int MaxCategories = 6;
};

inline constexpr const char* OtherCategoriesText = "其他";

// Runs the two grouping queries of the filter. Throws DatabaseError like the grid's queries.
StatChartData LoadStatChartData(Database& db, const StatFilter& filter);

// What a chart draws, said in words for a screen reader: each series with its total and the figures
// that are not zero ("销量共12件：2026-12-07 5件，2026-12-09 7件；退货共1件：2026-12-09 1件").
QString DayChartSummary(const StatChartData& data);
QString CategoryChartSummary(const StatChartData& data);

// Two small charts: sales and returns per day (bars for up to a month, lines beyond, "DayChart") and
// sales per category ("CategoryChart"). Assistive technology finds each as a chart named by its
// title, with its figures in the description.
class StatChart : public QWidget
{
    Q_OBJECT
public:
    explicit StatChart(QWidget* parent = nullptr);

    void setData(const StatChartData& data);
    // Back to the look before any query (after a failed one nothing is shown as if it were data).
    void clear();

    // The data currently drawn.
    const StatChartData& data() const { return m_data; }

    // Days up to which the day chart draws bars.
    static constexpr int MaxBarDays = 31;

private:
    // By these names as object names too.
    QChartView* m_dayChart = nullptr;
    QChartView* m_categoryChart = nullptr;
    StatChartData m_data;
};

} // namespace pellor
