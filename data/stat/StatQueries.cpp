#include "data/stat/StatQueries.h"

#include "core/text/DateTime.h"
#include "core/text/Number.h"

namespace pellor {

namespace {

std::string GridTime(const std::string& stored)
{
    auto parsed = ParseDateTime(stored);
    return parsed ? FormatDateTime(*parsed) : stored;
}

} // namespace

StatPage LoadPage(Database& db, const StatFilter& filter, int page)
{
    if (page < 1)
        page = 1;
    const std::string condition = filter.Condition();
    // "top n" with its ties: every row at least as new as the n-th row. When fewer than n rows
    // match, the boundary is absent and all of them count; a NULL boundary time sorts last, so
    // then every row ties with it. id breaks the ties only to keep repeated pages stable.
    const std::string sql =
        "with f as (select * from tInfo where " + condition +
        "), "
        "b as (select 销售时间 as t from f order by 销售时间 desc limit 1 offset :lastRow) "
        "select * from f where not exists (select 1 from b) "
        "or (select t from b) is null or 销售时间 >= (select t from b) "
        "order by 销售时间 desc, id";
    Statement query = db.prepare(sql);
    filter.Bind(query);
    query.bind(":lastRow", static_cast<long long>(page) * StatPageSize - 1);

    StatPage result;
    result.Page = page;
    const long long skip = static_cast<long long>(page - 1) * StatPageSize;
    while (query.step()) {
        ++result.RecordsReturned;
        if (result.RecordsReturned <= skip)
            continue;
        SalesRecord record = ReadSalesRecord(query);
        StatGridRow row;
        row[0] = std::to_string(skip + static_cast<long long>(result.Rows.size()) + 1);
        row[1] = GridTime(record.SaleTime);
        row[2] = record.Category;
        row[3] = record.Brand;
        row[4] = record.Model;
        row[5] = query.isNull(7) ? std::string() : FloatToText(record.UnitPrice);
        row[6] = record.Programme;
        row[7] =
            record.ReturnTime && !record.ReturnTime->empty() ? GridTime(*record.ReturnTime) : std::string();
        result.Rows.push_back(std::move(row));
    }
    return result;
}

long long LoadRecordCount(Database& db, const StatFilter& filter)
{
    Statement query = db.prepare("select count(id) as fn from tinfo where " + filter.Condition());
    filter.Bind(query);
    return query.step() ? query.integer(0) : 0;
}

int PageCount(long long records)
{
    return static_cast<int>((records - 1) / StatPageSize + 1);
}

std::string PageStatusText(int currentPage, int pageCount)
{
    return "[第" + std::to_string(currentPage) + "页/共" + std::to_string(pageCount) + "页]";
}

std::string RecordCountText(long long records)
{
    return "总记录数：" + std::to_string(records);
}

void StatPaging::Move(int tag)
{
    switch (tag) {
    case PagingFirst:
        CurrentPage = 1;
        break;
    case PagingPrevious:
        if (CurrentPage >= 2)
            --CurrentPage;
        break;
    case PagingNext:
        if (CurrentPage < PageCount)
            ++CurrentPage;
        break;
    case PagingLast:
        CurrentPage = PageCount;
        break;
    default:
        break;
    }
}

StatView RefreshStatView(Database& db, const StatFilter& filter, StatPaging& paging)
{
    StatView view;
    view.Page = LoadPage(db, filter, paging.CurrentPage);
    view.Records = LoadRecordCount(db, filter);
    paging.PageCount = PageCount(view.Records);
    view.PageStatus = PageStatusText(paging.CurrentPage, paging.PageCount);
    view.RecordStatus = RecordCountText(view.Records);
    return view;
}

} // namespace pellor
