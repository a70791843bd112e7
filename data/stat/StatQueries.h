#pragma once

#include <array>
#include <string>
#include <vector>

#include "core/TestHook.h"
#include "data/db/SalesDatabase.h"
#include "data/stat/StatFilter.h"

namespace pellor {

// One grid row as the statistics grid shows it: running number, 销售时间, 品类, 品牌, 型号, 单价,
// 销售类型, 退货时间 (empty while the sale stands).
using StatGridRow = std::array<std::string, 8>;

struct StatPage
{
    int page = 1;
    // Rows the page query returned in all: the first Page×100 rows, newest first, plus the rows that
    // tie on 销售时间 with the last of them.
    long long recordsReturned = 0;
    // The rows of this page: those after the first (Page−1)×100. Empty when none matched; the grid
    // then shows one empty data row.
    std::vector<StatGridRow> rows;
};

// The page query: " select top Page×100 * from tInfo where <filter> order by 销售时间 desc ",
// keeping the ties of the last row, and the page's rows taken from it. Page is at least 1. Ties on
// 销售时间 are ordered newest id first, so repeated pages are stable. The earlier pages are stepped
// over in the index; their records are never read. The page's bounds and its rows are read in one
// read transaction, so the page is that of one state of the table whatever others commit.
StatPage LoadPage(Database& db, const StatFilter& filter, int page);

// Runs in LoadPage once the page's bounds are known and before its rows are read: where a commit
// or a replaced file of another process falls at the worst moment.
inline TestHook<void()> g_pageRowsHook;

// "select count(*) from tinfo where <filter>" (the same number as count(id): id is never NULL).
// Counting also builds the filter's page directory, with which LoadPage starts any page of the
// filter from its own key until the table changes or another file takes the database's place.
long long LoadRecordCount(Database& db, const StatFilter& filter);

// (n − 1) / 100 + 1, truncating toward zero: 0 → 1, 100 → 1, 101 → 2.
int PageCount(long long records);

// The two status panes: "[第n页/共m页]" and "总记录数：k".
std::string PageStatusText(int currentPage, int pageCount);
std::string RecordCountText(long long records);

// The paging panes' Tag values.
enum PagingTag
{
    PagingFirst = 1,
    PagingPrevious = 2,
    PagingNext = 3,
    PagingLast = 4,
};

// CurrentPage and PageCount of the statistics window, kept between openings.
struct StatPaging
{
    int CurrentPage = 1;
    int PageCount = 1;

    // Moves CurrentPage by a paging pane's Tag; the page is reloaded afterwards whether or not it
    // changed. Other tags change nothing.
    void move(int tag);
};

// One refresh of the window: LoadPage for paging.CurrentPage, then LoadRecordCount, which sets
// paging.PageCount; both read one state of the table.
struct StatView
{
    StatPage page;
    long long records = 0;
    std::string pageStatus;   // RzStatus_pagecount
    std::string recordStatus; // RzStatus_count
};
StatView RefreshStatView(Database& db, const StatFilter& filter, StatPaging& paging);

} // namespace pellor
