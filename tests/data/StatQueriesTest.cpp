#include "data/stat/StatQueries.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>

#include <gtest/gtest.h>

#include "data/stat/StatPageDirectory.h"
#include "tests/support/DataTestSupport.h"

namespace pellor {
namespace {

using test::Sale;
using test::TempDir;

const std::string Store = "张三's 家电";

StatFilter Filter(const std::string& from = "2010-05-01", const std::string& to = "2010-05-31",
                  int programme = 0)
{
    return StatFilter{Store, from, to, programme, ProgrammeChoiceItems[programme]};
}

// "2010-05-dd hh:mm:ss" for the n-th second after 2010-05-10 08:00:00: later n, newer sale.
std::string TimeOf(int n)
{
    char text[32];
    std::snprintf(text, sizeof text, "2010-05-%02d %02d:%02d:%02d", 10 + n / 86400, 8 + (n % 86400) / 3600,
                  (n % 3600) / 60, n % 60);
    return text;
}

class StatQueries : public ::testing::Test
{
protected:
    StatQueries() : m_db(SalesDatabasePath(m_temp.path())) {}

    // n sales of the store, numbered 1..n, sale k at TimeOf(k).
    void addSales(int n, int firstGid = 1)
    {
        Transaction transaction(m_db);
        for (int k = 0; k < n; ++k)
            InsertSale(
                m_db, Sale(firstGid + k, Store, k % 2 ? ProgrammeYjhx : ProgrammeJdxx, TimeOf(firstGid + k)));
        transaction.commit();
    }
    std::vector<std::string> column(const StatPage& page, int column)
    {
        std::vector<std::string> values;
        for (const StatGridRow& row : page.rows)
            values.push_back(row[column]);
        return values;
    }

    TempDir m_temp;
    Database m_db;
};

TEST_F(StatQueries, PagesAndCountsAtTheEdges)
{
    struct Case
    {
        int records;
        int pages;
        int lastPageRows;
        const char* lastPageFirstNumber;
    } cases[] = {{0, 1, 0, ""}, {1, 1, 1, "1"}, {100, 1, 100, "1"}, {101, 2, 1, "101"}, {250, 3, 50, "201"}};
    for (const Case& c : cases) {
        SCOPED_TRACE("records " + std::to_string(c.records));
        m_db.exec("delete from tInfo");
        addSales(c.records);
        StatPaging paging;
        StatView view = RefreshStatView(m_db, Filter(), paging);
        EXPECT_EQ(view.records, c.records);
        EXPECT_EQ(paging.PageCount, c.pages);
        EXPECT_EQ(view.recordStatus, "总记录数：" + std::to_string(c.records));
        EXPECT_EQ(view.pageStatus, "[第1页/共" + std::to_string(c.pages) + "页]");
        EXPECT_EQ(view.page.rows.size(), static_cast<std::size_t>(std::min(c.records, 100)));

        paging.move(PagingLast);
        view = RefreshStatView(m_db, Filter(), paging);
        EXPECT_EQ(view.pageStatus,
                  "[第" + std::to_string(c.pages) + "页/共" + std::to_string(c.pages) + "页]");
        ASSERT_EQ(view.page.rows.size(), static_cast<std::size_t>(c.lastPageRows));
        if (c.lastPageRows > 0) {
            EXPECT_EQ(view.page.rows.front()[0], c.lastPageFirstNumber);
            // Newest first: the last row of the last page is the oldest sale.
            EXPECT_EQ(view.page.rows.back()[1], TimeOf(1));
        }
    }
}

TEST_F(StatQueries, NewestFirstWithRunningNumbersAndGridTexts)
{
    InsertSale(m_db, Sale(1, Store, ProgrammeJdxx, "2010-05-03 09:00:00", 2999.5));
    InsertSale(m_db, Sale(2, Store, ProgrammeYjhx, "2010-05-04 00:00:00", 1999, "2010-05-20 10:11:12"));
    InsertSale(m_db, Sale(3, Store, ProgrammeJdxx, "2010-05-02 18:00:00", 11095.4));
    StatPage page = LoadPage(m_db, Filter(), 1);
    ASSERT_EQ(page.rows.size(), 3u);
    EXPECT_EQ(page.rows[0], (StatGridRow{"1", "2010-05-04 00:00:00", "冰箱", "海尔", "BCD-2", "1999",
                                         "以旧换新", "2010-05-20 10:11:12"}));
    EXPECT_EQ(page.rows[1],
              (StatGridRow{"2", "2010-05-03 09:00:00", "冰箱", "海尔", "BCD-1", "2999.5", "家电下乡", ""}));
    EXPECT_EQ(page.rows[2][5], "11095.4");
    EXPECT_EQ(page.rows[2][7], "");
}

// The page query returns the rows tying with the last row of the requested range too; the page
// shows all of them, and the next page starts counting after the first Page×100.
TEST_F(StatQueries, TiesAtThePageBoundary)
{
    addSales(98, 10); // gids 10..107 at distinct, newer times
    Transaction transaction(m_db);
    for (int gid = 1; gid <= 4; ++gid)
        InsertSale(m_db, Sale(gid, Store, ProgrammeJdxx, TimeOf(5))); // rows 99..102 all at the same time
    InsertSale(m_db, Sale(200, Store, ProgrammeJdxx, TimeOf(1)));     // row 103, older
    transaction.commit();

    StatPage first = LoadPage(m_db, Filter(), 1);
    EXPECT_EQ(first.recordsReturned, 102);
    ASSERT_EQ(first.rows.size(), 102u);
    EXPECT_EQ(first.rows[101][0], "102");
    EXPECT_EQ(first.rows[101][1], TimeOf(5));

    StatPage second = LoadPage(m_db, Filter(), 2);
    EXPECT_EQ(second.recordsReturned, 103);
    EXPECT_EQ(column(second, 0), (std::vector<std::string>{"101", "102", "103"}));
    EXPECT_EQ(column(second, 1), (std::vector<std::string>{TimeOf(5), TimeOf(5), TimeOf(1)}));
    EXPECT_EQ(LoadRecordCount(m_db, Filter()), 103);
}

// Every page against the page query's own definition, worked out from the whole ordered result:
// the first Page×100 rows plus the rows tying with the last of them, minus the earlier pages. Many
// ties straddle the boundaries, other stores' and other days' rows lie in between, and a page past
// the end is asked for too.
TEST_F(StatQueries, EveryPageIsTheTopRowsWithTiesMinusTheEarlierPages)
{
    {
        Transaction transaction(m_db);
        for (int gid = 1; gid <= 1234; ++gid) {
            // 60 distinct times, so about twenty rows share each; the order of insertion is mixed.
            const int n = (gid * 37) % 60;
            InsertSale(m_db, Sale(gid, Store, gid % 3 ? ProgrammeJdxx : ProgrammeYjhx, TimeOf(n * 100)));
            if (gid % 10 == 0)
                InsertSale(m_db, Sale(gid, "another store", ProgrammeJdxx, TimeOf(n * 100)));
            if (gid % 15 == 0)
                InsertSale(m_db, Sale(gid, Store, ProgrammeJdxx, "2010-06-01 00:00:00"));
        }
        transaction.commit();
    }
    for (int programme : {0, 1}) {
        SCOPED_TRACE("programme " + std::to_string(programme));
        const StatFilter filter = Filter("2010-05-01", "2010-05-31", programme);
        // The whole result, newest first, ties newest id first.
        std::vector<std::string> times;
        Statement all = m_db.prepare("select 销售时间 from tInfo where " + filter.condition() +
                                     " order by 销售时间 desc, id desc");
        filter.bind(all);
        while (all.step())
            times.push_back(all.text(0));
        const long long total = static_cast<long long>(times.size());
        ASSERT_EQ(LoadRecordCount(m_db, filter), total);
        const int pages = PageCount(total);
        ASSERT_GT(pages, 5);

        long long shown = 0;
        for (int page = 1; page <= pages + 1; ++page) {
            SCOPED_TRACE("page " + std::to_string(page));
            long long end = std::min<long long>(total, page * 100LL);
            while (end > 0 && end < total && times[end] == times[end - 1])
                ++end;
            const long long skip = (page - 1) * 100LL;
            StatPage loaded = LoadPage(m_db, filter, page);
            EXPECT_EQ(loaded.recordsReturned, std::max(end, std::min(skip, total)));
            ASSERT_EQ(static_cast<long long>(loaded.rows.size()), std::max(0LL, end - skip));
            for (std::size_t i = 0; i < loaded.rows.size(); ++i) {
                EXPECT_EQ(loaded.rows[i][0], std::to_string(skip + static_cast<long long>(i) + 1));
                EXPECT_EQ(loaded.rows[i][1], times[static_cast<std::size_t>(skip) + i]);
            }
            shown += std::min<long long>(100, static_cast<long long>(loaded.rows.size()));
        }
        EXPECT_EQ(shown, total) << "pages 1..n hold every row once, counting 100 a page";
    }
}

// Once a filter is counted, its pages start from the directory's keys: the same rows, order and
// ties as the plain page query, and a change to the table, by any connection, is seen at the next
// page load.
TEST_F(StatQueries, PagesFromTheDirectoryAreThePlainPagesAndFollowChanges)
{
    {
        Transaction transaction(m_db);
        // About 26 rows share each time, so ties cross every page boundary; a third are of the other
        // programme, and another store's rows lie in between.
        for (int gid = 1; gid <= 777; ++gid) {
            const std::string time = TimeOf(((gid * 37) % 30) * 100);
            InsertSale(m_db, Sale(gid, Store, gid % 3 ? ProgrammeJdxx : ProgrammeYjhx, time));
            if (gid % 4 == 0)
                InsertSale(m_db, Sale(gid, "another store", ProgrammeJdxx, time));
        }
        transaction.commit();
    }
    for (int programme : {0, 1, 2}) {
        SCOPED_TRACE("programme " + std::to_string(programme));
        const StatFilter filter = Filter("2010-05-01", "2010-05-31", programme);
        const auto plainPages = [&] {
            std::vector<std::vector<StatGridRow>> pages;
            for (int page = 1; page <= 10; ++page) {
                stat_page_directories::Clear(); // no directory: the page steps over the earlier keys
                pages.push_back(LoadPage(m_db, filter, page).rows);
            }
            return pages;
        };
        const auto directoryPages = [&] {
            std::vector<std::vector<StatGridRow>> pages;
            LoadRecordCount(m_db, filter);
            EXPECT_NE(stat_page_directories::Find(m_db, filter), nullptr);
            for (int page = 1; page <= 10; ++page)
                pages.push_back(LoadPage(m_db, filter, page).rows);
            return pages;
        };
        EXPECT_EQ(directoryPages(), plainPages());
        Statement count = m_db.prepare("select count(*) from tInfo where " + filter.condition());
        filter.bind(count);
        count.step();
        stat_page_directories::Clear();
        EXPECT_EQ(LoadRecordCount(m_db, filter), count.integer(0));
    }

    // A sale newer than all, stored by another connection between two page loads, and one stored by
    // the connection that reads the pages.
    const StatFilter filter = Filter();
    LoadRecordCount(m_db, filter);
    {
        Database other(m_db.path());
        InsertSale(other, Sale(9001, Store, ProgrammeJdxx, TimeOf(5000)));
    }
    EXPECT_EQ(stat_page_directories::Find(m_db, filter), nullptr);
    EXPECT_EQ(LoadPage(m_db, filter, 1).rows[0][1], TimeOf(5000));
    LoadRecordCount(m_db, filter);
    InsertSale(m_db, Sale(9002, Store, ProgrammeJdxx, TimeOf(1)));
    EXPECT_EQ(stat_page_directories::Find(m_db, filter), nullptr);
    EXPECT_EQ(LoadRecordCount(m_db, filter), 779);
    const auto last = LoadPage(m_db, filter, 8).rows;
    EXPECT_TRUE(
        std::any_of(last.begin(), last.end(), [](const StatGridRow& row) { return row[1] == TimeOf(1); }));
}

// Page `page` of the filter as the page query defines it, worked out from every row of the filter
// in the grid's order: the first page×100 rows and those tying with the last of them, minus the
// earlier pages. Each row as "number 销售时间 型号".
std::vector<std::string> ExpectedPage(Database& db, const StatFilter& filter, int page)
{
    std::vector<std::pair<std::string, std::string>> rows;
    Statement all = db.prepare("select 销售时间, 型号 from tInfo where " + filter.condition() +
                               " order by 销售时间 desc, id desc");
    filter.bind(all);
    while (all.step())
        rows.emplace_back(all.text(0), all.text(1));
    const std::size_t skip = static_cast<std::size_t>(page - 1) * 100;
    std::size_t end = std::min(rows.size(), skip + 100);
    while (end > skip && end < rows.size() && rows[end].first == rows[end - 1].first)
        ++end;
    std::vector<std::string> keys;
    for (std::size_t i = skip; i < end; ++i)
        keys.push_back(std::to_string(i + 1) + " " + rows[i].first + " " + rows[i].second);
    return keys;
}

std::vector<std::string> PageKeys(const StatPage& page)
{
    std::vector<std::string> keys;
    for (const StatGridRow& row : page.rows)
        keys.push_back(row[0] + " " + row[1] + " " + row[4]);
    return keys;
}

std::string Describe(const std::vector<std::string>& keys)
{
    return keys.empty() ? "no rows"
                        : std::to_string(keys.size()) + " rows, " + keys.front() + " .. " + keys.back();
}

long long CountOf(Database& db, const StatFilter& filter)
{
    Statement count = db.prepare("select count(*) from tInfo where " + filter.condition());
    filter.bind(count);
    count.step();
    return count.integer(0);
}

// A database of `rows` other sales in the place of the file at `path`.
void ReplaceWithOtherSales(const std::string& path, int rows)
{
    test::ReplaceDatabaseFile(path, [rows](Database& other) {
        Transaction transaction(other);
        for (int k = 0; k < rows; ++k)
            InsertSale(other, Sale(5000 + k, Store, ProgrammeJdxx, TimeOf(((k * 13) % 40) * 100 + 7)));
        transaction.commit();
    });
}

// Sales stored by another connection, at times between those of the table: some fall inside every
// page.
void CommitSalesElsewhere(const std::string& path, int rows)
{
    Database other(path);
    Transaction transaction(other);
    for (int k = 0; k < rows; ++k)
        InsertSale(other, Sale(8000 + k, Store, ProgrammeJdxx, TimeOf(((k * 11) % 30) * 100 + 50)));
    transaction.commit();
}

// Another process changes the table at the worst moment of a page load: after the page's bounds
// are known and before its rows are read. The page is still the page of one state of the table,
// the one before the change or the one after it, and a refresh counts that same state; afterwards
// the connection that read it counts what it reads, and a new connection counts and pages the file
// now at the path.
TEST_F(StatQueries, APageIsThePageOfOneStateWhateverChangesWhileItLoads)
{
    struct Case
    {
        const char* name;
        bool counted; // the filter was counted before, so the page starts from its directory
        bool refresh; // the page is loaded by a refresh of the window, which counts too
        std::function<void(const std::string& path)> change;
    } cases[] = {
        {"another file in its place", true, false,
         [](const std::string& path) { ReplaceWithOtherSales(path, 611); }},
        {"a commit of another connection", true, false,
         [](const std::string& path) { CommitSalesElsewhere(path, 168); }},
        {"a commit of another connection, not counted before", false, false,
         [](const std::string& path) { CommitSalesElsewhere(path, 168); }},
        {"a commit of another connection, during a refresh", true, true,
         [](const std::string& path) { CommitSalesElsewhere(path, 168); }},
    };
    const StatFilter filter = Filter();
    const std::string path = m_db.path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Database reader(path);
        reader.exec("delete from tInfo");
        {
            Transaction transaction(reader);
            for (int gid = 1; gid <= 777; ++gid)
                InsertSale(reader, Sale(gid, Store, ProgrammeJdxx, TimeOf(((gid * 37) % 30) * 100)));
            transaction.commit();
        }
        const std::vector<std::string> before = ExpectedPage(reader, filter, 5);
        stat_page_directories::Clear();
        if (c.counted) {
            ASSERT_EQ(LoadRecordCount(reader, filter), 777);
        }

        bool changed = false;
        g_pageRowsHook.set([&] {
            if (!changed)
                c.change(path);
            changed = true;
        });
        StatPage page;
        long long records = 0;
        if (c.refresh) {
            StatPaging paging{5, 8};
            StatView view = RefreshStatView(reader, filter, paging);
            page = std::move(view.page);
            records = view.records;
        } else {
            page = LoadPage(reader, filter, 5);
        }
        g_pageRowsHook.clear();
        ASSERT_TRUE(changed);

        Database now(path);
        const std::vector<std::string> after = ExpectedPage(now, filter, 5);
        ASSERT_NE(after, before);
        const std::vector<std::string> loaded = PageKeys(page);
        EXPECT_TRUE(loaded == before || loaded == after)
            << "page 5: " << Describe(loaded) << "; before: " << Describe(before)
            << "; after: " << Describe(after);
        if (c.refresh) {
            EXPECT_EQ(records, loaded == before ? 777 : CountOf(now, filter))
                << "the count of the page's state";
        }

        EXPECT_EQ(LoadRecordCount(reader, filter), CountOf(reader, filter));
        EXPECT_EQ(LoadRecordCount(now, filter), CountOf(now, filter));
        EXPECT_NE(stat_page_directories::Find(now, filter), nullptr) << "the count is kept for the pages";
        EXPECT_EQ(PageKeys(LoadPage(now, filter, 5)), after);
        EXPECT_EQ(PageKeys(LoadPage(now, filter, 2)), ExpectedPage(now, filter, 2));
    }
}

TEST_F(StatQueries, OnlyTheStoreTheDaysAndTheProgramme)
{
    InsertSale(m_db, Sale(1, Store, ProgrammeJdxx, "2010-05-01 00:00:00"));  // first second of the range
    InsertSale(m_db, Sale(2, Store, ProgrammeYjhx, "2010-05-31 23:59:59"));  // last second
    InsertSale(m_db, Sale(3, Store, ProgrammeJdxx, "2010-06-01 00:00:00"));  // the day after
    InsertSale(m_db, Sale(4, Store, ProgrammeJdxx, "2010-04-30 23:59:59"));  // the day before
    InsertSale(m_db, Sale(5, "张三", ProgrammeJdxx, "2010-05-10 10:00:00")); // another store
    InsertSale(m_db, Sale(6, "张三's 家电 ", ProgrammeJdxx, "2010-05-10 10:00:00")); // and another
    InsertSale(m_db, Sale(7, Store, ProgrammeYjhx, "2010-05-15 10:00:00", 5, "2010-06-02 10:00:00"));

    struct Case
    {
        StatFilter filter;
        std::vector<std::string> models;
    } cases[] = {
        {Filter(), {"BCD-2", "BCD-7", "BCD-1"}},
        {Filter("2010-05-01", "2010-05-31", 1), {"BCD-1"}},
        {Filter("2010-05-01", "2010-05-31", 2), {"BCD-2", "BCD-7"}},
        {Filter("2010-05-31", "2010-05-01"), {}},
        {Filter("2010-05-31", "2010-05-31"), {"BCD-2"}},
        {Filter("2010-06-01", "2010-06-01"), {"BCD-3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter.startDate + ".." + c.filter.endDate + " " + c.filter.programmeText);
        EXPECT_EQ(column(LoadPage(m_db, c.filter, 1), 4), c.models);
        EXPECT_EQ(LoadRecordCount(m_db, c.filter), static_cast<long long>(c.models.size()));
    }

    // The return report applies the range to the return time instead.
    StatFilter june = Filter("2010-06-01", "2010-06-30");
    Statement returns = m_db.prepare("select 型号 from tInfo where 退货时间 is not null and " +
                                     june.condition("退货时间") + " order by 销售时间");
    june.bind(returns);
    ASSERT_TRUE(returns.step());
    EXPECT_EQ(returns.text(0), "BCD-7");
    EXPECT_FALSE(returns.step());
}

TEST(StatPaging, MovesByTag)
{
    struct Case
    {
        int current, count, tag, expected;
    } cases[] = {
        {3, 5, PagingFirst, 1}, {3, 5, PagingPrevious, 2}, {1, 5, PagingPrevious, 1}, {3, 5, PagingNext, 4},
        {5, 5, PagingNext, 5},  {1, 1, PagingNext, 1},     {2, 5, PagingLast, 5},     {3, 5, 0, 3},
    };
    for (const Case& c : cases) {
        StatPaging paging{c.current, c.count};
        paging.move(c.tag);
        EXPECT_EQ(paging.CurrentPage, c.expected) << c.current << "/" << c.count << " tag " << c.tag;
    }
    EXPECT_EQ(PageCount(0), 1);
    EXPECT_EQ(PageCount(100), 1);
    EXPECT_EQ(PageCount(101), 2);
    EXPECT_EQ(PageCount(200), 2);
}

TEST(StatFilterValue, ConditionCarriesNoValues)
{
    StatFilter filter{"x' or '1'='1", "2010-05-01", "2010-05-31", 1, "家电下乡"};
    std::string condition = filter.condition();
    EXPECT_EQ(condition.find("x'"), std::string::npos);
    EXPECT_EQ(condition.find("2010"), std::string::npos);
    EXPECT_NE(condition.find(":programme"), std::string::npos);
    filter.programmeIndex = 0;
    EXPECT_EQ(filter.condition().find("销售类型"), std::string::npos);
    EXPECT_THROW(filter.condition("id"), std::invalid_argument);

    for (const char* bad : {"2010-5-1", "2010/05/01", "2010-02-30", "yesterday", "2010-05-01 10:00:00"}) {
        StatFilter wrong = filter;
        wrong.startDate = bad;
        EXPECT_THROW(wrong.condition(), std::invalid_argument) << bad;
    }

    EXPECT_TRUE(filter.isComplete());
    for (std::string StatFilter::*field :
         {&StatFilter::startDate, &StatFilter::endDate, &StatFilter::programmeText}) {
        StatFilter incomplete = filter;
        incomplete.*field = "";
        EXPECT_FALSE(incomplete.isComplete());
    }
    EXPECT_EQ(ReportHeading(StatFilter{"s", "2010-05-01", "2010-05-31", 0, "销售合计"}),
              "统计时间: 2010-05-01 至 2010-05-31     销售类型: 销售合计");
}

TEST(StatFilterValue, EncodesForTheWorkerWithoutLoss)
{
    for (const StatFilter& filter :
         {StatFilter{"a:1,b;c\n'd\"", "2010-05-01", "2010-05-31", 2, "以旧换新"},
          StatFilter{"", "", "", 0, ""}, StatFilter{"一店", "2010-05-01", "2010-05-31", 0, "销售合计"}}) {
        EXPECT_EQ(StatFilter::decode(filter.encode()), filter) << filter.encode();
    }
    std::string good = StatFilter{"一店", "2010-05-01", "2010-05-31", 1, "家电下乡"}.encode();
    for (const std::string& bad :
         {std::string(""), std::string(" 单位名称='一店'"), good.substr(0, good.size() - 1), good + "1:x,",
          std::string("StatFilter1;99:x,")}) {
        EXPECT_THROW(StatFilter::decode(bad), std::invalid_argument) << bad;
    }
}

} // namespace
} // namespace pellor
