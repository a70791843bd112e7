#include "data/stat/StatQueries.h"

#include "core/text/DateTime.h"
#include "core/text/Number.h"
#include "data/stat/StatPageDirectory.h"

namespace pellor {

namespace {

std::string GridTime(const std::string& stored)
{
    auto parsed = ParseDateTime(stored);
    return parsed ? FormatDateTime(*parsed) : stored;
}

// The records of one page: from its first row down to its last one and every row that ties with the
// last on 销售时间 ("top n" keeps those); a page that is not full (`lastTime` empty) runs to the
// oldest row. The filter's own date range is narrowed to the page's times: it is the range the
// index search uses, and the page's rows all lie inside the filter's range anyway.
void ReadPageRows(Database& db, const StatFilter& filter, long long skip, const std::string& firstTime,
                  long long firstId, const std::string& lastTime, StatPage& result)
{
    Statement query =
        db.prepare("select * from tInfo where " + filter.condition() +
                   " and (销售时间 < :toTime or id <= :firstId) order by 销售时间 desc, id desc");
    filter.bind(query);
    query.bind(":toTime", firstTime).bind(":firstId", firstId);
    if (!lastTime.empty())
        query.bind(":fromTime", lastTime);
    while (query.step()) {
        SalesRecord record = ReadSalesRecord(query);
        StatGridRow row;
        row[0] = std::to_string(skip + static_cast<long long>(result.rows.size()) + 1);
        row[1] = GridTime(record.saleTime);
        row[2] = record.category;
        row[3] = record.brand;
        row[4] = record.model;
        row[5] = record.unitPrice ? FloatToText(*record.unitPrice) : std::string();
        row[6] = record.programme;
        row[7] =
            record.returnTime && !record.returnTime->empty() ? GridTime(*record.returnTime) : std::string();
        result.rows.push_back(std::move(row));
    }
    result.recordsReturned = skip + static_cast<long long>(result.rows.size());
}

// LoadPage in one state of the table. The page's bounds, from the directory or from the index, and
// its rows are read in the state's one snapshot: a commit in between cannot bring its rows into
// bounds that were drawn without them.
StatPage LoadPageIn(const stat_page_directories::Snapshot& state, const StatFilter& filter, int page)
{
    Database& db = state.database();
    if (page < 1)
        page = 1;
    const long long skip = static_cast<long long>(page - 1) * StatPageSize;
    StatPage result;
    result.page = page;

    // A filter that was counted in this state of the table has its page directory: the page starts
    // from its own key, as fast as the first.
    std::string firstTime, lastTime;
    long long firstId = 0;
    if (const auto directory = state.find(filter)) {
        if (static_cast<std::size_t>(page) > directory->pages.size()) {
            result.recordsReturned = directory->records;
            return result;
        }
        const StatPageBounds& bounds = directory->pages[page - 1];
        firstTime = bounds.firstTime;
        firstId = bounds.firstId;
        lastTime = bounds.lastTime;
    } else {
        // Otherwise the keys of the page's rows are read from the index (单位名称, 销售时间), which
        // holds id too: the earlier pages are stepped over inside the index and their records are
        // never read. Ties on 销售时间 go newest id first, the order the index already has, so no
        // sort is needed.
        Statement keys = db.prepare("select 销售时间, id from tInfo where " + filter.condition() +
                                    " order by 销售时间 desc, id desc limit :rows offset :skip");
        filter.bind(keys);
        keys.bind(":rows", StatPageSize).bind(":skip", skip);
        int keysFound = 0;
        while (keys.step()) {
            if (keysFound++ == 0) {
                firstTime = keys.text(0);
                firstId = keys.integer(1);
            }
            lastTime = keys.text(0);
        }
        if (keysFound == 0) {
            // Fewer records than the earlier pages hold: the page query returns all of them and the
            // page shows none.
            result.recordsReturned = state.get(filter)->records;
            return result;
        }
        if (keysFound < StatPageSize)
            lastTime.clear();
    }
    if (g_pageRowsHook)
        g_pageRowsHook();
    ReadPageRows(db, filter, skip, firstTime, firstId, lastTime, result);
    return result;
}

} // namespace

StatPage LoadPage(Database& db, const StatFilter& filter, int page)
{
    return LoadPageIn(stat_page_directories::Snapshot(db), filter, page);
}

long long LoadRecordCount(Database& db, const StatFilter& filter)
{
    // The count walks the filter's index keys once and notes where every page starts on the way, so
    // that every later page of the filter starts from its own key.
    return stat_page_directories::Get(db, filter)->records;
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

void StatPaging::move(int tag)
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
    // The page and the count of one state of the table, so the panes describe the rows shown.
    const stat_page_directories::Snapshot state(db);
    StatView view;
    view.page = LoadPageIn(state, filter, paging.CurrentPage);
    view.records = state.get(filter)->records;
    paging.PageCount = PageCount(view.records);
    view.pageStatus = PageStatusText(paging.CurrentPage, paging.PageCount);
    view.recordStatus = RecordCountText(view.records);
    return view;
}

} // namespace pellor
