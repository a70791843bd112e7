/*
 * Validates, renders, binds and serializes the statistics filter. condition() and bind() each
 * check both dates through CheckedDate, so either throws std::invalid_argument on a malformed
 * date. The SQL text uses only named parameters, which bind() fills; both add the programme term
 * only when programmeIndex is nonzero, so they stay in step. encode() writes a tag and then
 * length-prefixed fields, and decode() reads them back in the same order through TakeField,
 * rejecting any text left over.
 */
#include "data/stat/StatFilter.h"

#include <stdexcept>

#include "core/text/DateTime.h"
#include "data/db/SalesDatabase.h"

namespace pellor {

namespace {

// "yyyy-mm-dd" exactly: the date edits always give this form, and anything else is a fault of the
// caller that should not silently widen or empty the range.
std::string CheckedDate(const std::string& text, const char* which)
{
    auto parsed = ParseDateTime(text);
    // The length test and the round trip through FormatDate together accept only text that
    // reformats to exactly itself, so a parsable date in any other form is rejected.
    if (text.size() != 10 || !parsed || FormatDate(*parsed) != text)
        throw std::invalid_argument(std::string("statistics filter: ") + which +
                                    " is not a yyyy-mm-dd date: \"" + text + "\"");
    return text;
}

// Each field is its decimal length, a colon, its bytes and a comma, so fields may contain colons
// or commas themselves; "ab" becomes "2:ab,".
void AppendField(std::string& out, const std::string& field)
{
    out += std::to_string(field.size());
    out += ':';
    out += field;
    out += ',';
}

std::string TakeField(const std::string& text, std::size_t& pos)
{
    std::size_t colon = text.find(':', pos);
    // An empty length or more than nine digits is rejected, which keeps `length` from overflowing.
    if (colon == std::string::npos || colon == pos || colon - pos > 9)
        throw std::invalid_argument("not an encoded statistics filter");
    std::size_t length = 0;
    for (std::size_t i = pos; i < colon; ++i) {
        if (text[i] < '0' || text[i] > '9')
            throw std::invalid_argument("not an encoded statistics filter");
        length = length * 10 + static_cast<std::size_t>(text[i] - '0');
    }
    std::size_t start = colon + 1;
    // For "2:ab," at pos 0: the colon is at 1, start is 2, length is 2, and text[4] is the comma,
    // so pos becomes 5. The >= test ensures that comma lies inside the text.
    if (start + length >= text.size() || text[start + length] != ',')
        throw std::invalid_argument("not an encoded statistics filter");
    pos = start + length + 1;
    return text.substr(start, length);
}

constexpr const char* EncodingTag = "StatFilter1";

} // namespace

bool StatFilter::isComplete() const
{
    return !programmeText.empty() && !startDate.empty() && !endDate.empty();
}

std::string StatFilter::condition(const char* dateColumn) const
{
    CheckedDate(startDate, "the start date");
    CheckedDate(endDate, "the end date");
    std::string column = dateColumn;
    // The column name is spliced into the SQL rather than bound, so only these two names are let
    // through.
    if (column != "销售时间" && column != "退货时间")
        throw std::invalid_argument("statistics filter: no date column " + column);
    std::string sql = " 单位名称 = :store and " + column + " between :fromTime and :toTime ";
    if (programmeIndex != 0)
        sql += " and 销售类型 = :programme ";
    return sql;
}

std::string StatFilter::programmeCondition() const
{
    // " 1 " is an always-true expression, so this condition can be passed where a test is
    // required.
    return programmeIndex != 0 ? " 销售类型 = :programme " : " 1 ";
}

void StatFilter::bind(Statement& statement) const
{
    statement.bind(":store", StoreName);
    // Stored times are "yyyy-mm-dd hh:mm:ss" text, so the range of whole days is the text range
    // from the first to the last second of the days.
    statement.bind(":fromTime", CheckedDate(startDate, "the start date") + " 00:00:00");
    statement.bind(":toTime", CheckedDate(endDate, "the end date") + " 23:59:59");
    if (programmeIndex != 0)
        statement.bind(":programme", programmeText);
}

std::string StatFilter::encode() const
{
    std::string out = EncodingTag;
    out += ';';
    AppendField(out, StoreName);
    AppendField(out, startDate);
    AppendField(out, endDate);
    AppendField(out, std::to_string(programmeIndex));
    AppendField(out, programmeText);
    return out;
}

StatFilter StatFilter::decode(const std::string& text)
{
    std::string prefix = std::string(EncodingTag) + ";";
    if (text.compare(0, prefix.size(), prefix) != 0)
        throw std::invalid_argument("not an encoded statistics filter");
    std::size_t pos = prefix.size();
    StatFilter filter;
    filter.StoreName = TakeField(text, pos);
    filter.startDate = TakeField(text, pos);
    filter.endDate = TakeField(text, pos);
    std::string index = TakeField(text, pos);
    filter.programmeText = TakeField(text, pos);
    // One or two digits keeps std::stoi from overflowing.
    if (pos != text.size() || index.empty() || index.size() > 2 ||
        index.find_first_not_of("0123456789") != std::string::npos)
        throw std::invalid_argument("not an encoded statistics filter");
    filter.programmeIndex = std::stoi(index);
    return filter;
}

std::string ReportHeading(const StatFilter& filter)
{
    return "统计时间: " + filter.startDate + " 至 " + filter.endDate +
           "     销售类型: " + filter.programmeText;
}

} // namespace pellor
