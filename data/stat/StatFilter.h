#pragma once

#include <string>

namespace pellor {

class Statement;

// The statistics window's filter: the store, a date range of whole days and the programme. It is
// handed to the report jobs as well. It renders its condition with named parameters only
// (:store, :fromTime, :toTime, :programme); Bind() gives the statement the values, so a store name
// with an apostrophe is just a name.
struct StatFilter
{
    std::string StoreName;
    std::string startDate;     // "yyyy-mm-dd", as the date edit shows it
    std::string endDate;       // "yyyy-mm-dd"; the whole day up to 23:59:59 is included
    int programmeIndex = 0;    // 0: 销售合计 (every programme), 1: 家电下乡, 2: 以旧换新
    std::string programmeText; // the choice's text: "销售合计", "家电下乡" or "以旧换新"

    // False while any of the three texts of the window is empty; the window then runs no query.
    bool isComplete() const;

    // The condition without "where", e.g.
    //   单位名称 = :store and 销售时间 between :fromTime and :toTime and 销售类型 = :programme
    // `dateColumn` is 销售时间, or 退货时间 for the return report, which applies the range to the
    // return time instead. Throws std::invalid_argument when a date is not "yyyy-mm-dd".
    std::string condition(const char* dateColumn = "销售时间") const;
    // The part of Condition() that the index (单位名称, 销售时间) does not answer: the programme
    // ("1" when every programme counts).
    std::string programmeCondition() const;
    void bind(Statement& statement) const;

    // A lossless text form for the data worker's Filter argument, and back. Decode throws
    // std::invalid_argument for a text that Encode did not make.
    std::string encode() const;
    static StatFilter decode(const std::string& text);

    bool operator==(const StatFilter&) const = default;
};

inline constexpr int StatPageSize = 100;
inline constexpr const char* ProgrammeAllText = "销售合计";

// The three items of the programme choice, in their order.
inline constexpr const char* ProgrammeChoiceItems[3] = {"销售合计", "家电下乡", "以旧换新"};

// The caption line of a report: "统计时间: <start> 至 <end>     销售类型: <programme>".
std::string ReportHeading(const StatFilter& filter);

} // namespace pellor
