// The measured side of each line, run in a fresh process of its own (pellor_bench job ...), so that
// its peak memory is the job's and not the set-up's. Jobs go through the data worker the way the
// windows start them; the naive anchors and the paging figures time themselves and print seconds.
#include "bench/Jobs.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "core/WindowMessages.h"
#include "core/net/Http.h"
#include "data/DataWorker.h"
#include "data/datafile/DataFileStore.h"
#include "data/db/SalesDatabase.h"
#include "data/stat/StatFilter.h"
#include "data/stat/StatPageDirectory.h"
#include "data/stat/StatQueries.h"
#include "data/sync/SalesSync.h"

namespace pellor::bench {

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Starts a job on the data worker and pumps its messages until the final 100 or -100.
int RunWorkerJob(const std::string& connection, const std::string& filter, const std::string& heading,
                 const std::string& source, const std::string& mode)
{
    std::intptr_t result = 0;
    WindowHandle window = RegisterWindow([&](unsigned, std::intptr_t, std::intptr_t l) {
        if (l == 100 || l == -100)
            result = l;
    });
    StartDataJob(window, connection, filter, heading, source, mode);
    while (result == 0)
        WaitAndDispatchMessages(1000);
    WaitForDataJobs(60000);
    UnregisterWindow(window);
    if (result != 100)
        std::fprintf(stderr, "pellor_bench: job %s ended with %ld\n", mode.c_str(),
                     static_cast<long>(result));
    return result == 100 ? 0 : 1;
}

// The naive store: every statement prepared for its one record and autocommitted on its own.
class NaiveStore
{
public:
    explicit NaiveStore(const std::string& path) : m_db(path) {}

    bool exists(long long gid, const std::string& store, const std::string& programme)
    {
        sqlite3_stmt* stmt = prepare("select id from tInfo where GID=?1 and 单位名称=?2 and 销售类型=?3");
        sqlite3_bind_int64(stmt, 1, gid);
        sqlite3_bind_text(stmt, 2, store.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 3, programme.c_str(), -1, SQLITE_TRANSIENT);
        const bool found = sqlite3_step(stmt) == SQLITE_ROW;
        sqlite3_finalize(stmt);
        return found;
    }

    void insert(const SalesRecord& r)
    {
        sqlite3_stmt* stmt =
            prepare("insert into tInfo (GID, 单位名称, 品类, 品牌, 型号, 销售时间, 单价, 销售类型, "
                    "退货时间) values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
        sqlite3_bind_int64(stmt, 1, r.gid);
        const std::string* texts[] = {&r.StoreName, &r.category, &r.brand, &r.model, &r.saleTime};
        for (int i = 0; i < 5; ++i)
            sqlite3_bind_text(stmt, 2 + i, texts[i]->c_str(), -1, SQLITE_TRANSIENT);
        if (r.unitPrice)
            sqlite3_bind_double(stmt, 7, *r.unitPrice);
        else
            sqlite3_bind_null(stmt, 7);
        sqlite3_bind_text(stmt, 8, r.programme.c_str(), -1, SQLITE_TRANSIENT);
        if (r.returnTime)
            sqlite3_bind_text(stmt, 9, r.returnTime->c_str(), -1, SQLITE_TRANSIENT);
        finish(stmt);
    }

    void stamp(long long gid, const std::string& store, const std::string& programme, const std::string& time)
    {
        sqlite3_stmt* stmt =
            prepare("update tInfo set 退货时间=?1 where GID=?2 and 单位名称=?3 and 销售类型=?4");
        sqlite3_bind_text(stmt, 1, time.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(stmt, 2, gid);
        sqlite3_bind_text(stmt, 3, store.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 4, programme.c_str(), -1, SQLITE_TRANSIENT);
        finish(stmt);
    }

private:
    sqlite3_stmt* prepare(const char* sql)
    {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db.handle(), sql, -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(m_db.errorText());
        return stmt;
    }
    void finish(sqlite3_stmt* stmt)
    {
        const int rc = sqlite3_step(stmt);
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE)
            throw std::runtime_error(m_db.errorText());
    }

    Database m_db; // the same file settings as the store's own connection (WAL, synchronous FULL)
};

// Runs `one(i)` for the first total/scale records, or for fewer when that takes more than `budget`
// seconds, and gives the time all `total` records would take at the rate measured. The records
// actually run are added to `sampled`.
template <typename One>
double Scaled(std::size_t total, int scale, double budget, std::size_t& sampled, One one)
{
    const std::size_t wanted = total / static_cast<std::size_t>(scale);
    if (wanted == 0)
        return 0;
    const auto start = Clock::now();
    std::size_t done = 0;
    while (done < wanted) {
        one(done++);
        if (Since(start) > budget)
            break;
    }
    sampled += done;
    return Since(start) / static_cast<double>(done) * static_cast<double>(total);
}

// Sync the naive way: fetch and read both lists whole, then per record a lookup and an insert
// (per return an update), each its own transaction. Only the first `scale`-th part of the records
// is stored (less when it would take more than `budget` seconds); the database part is scaled up.
int NaiveSync(const std::string& dbPath, const std::string& store, const std::string& salesUrl,
              const std::string& returnsUrl, int scale, double budget)
{
    auto start = Clock::now();
    const auto sales = ParseSalesList(FetchUrl(salesUrl)).items;
    const auto returns = ParseReturnsList(FetchUrl(returnsUrl)).items;
    const double read = Since(start);

    NaiveStore db(dbPath);
    std::size_t sampled = 0;
    const double storeSales = Scaled(sales.size(), scale, budget, sampled, [&](std::size_t i) {
        const SaleItem& s = sales[i];
        SalesRecord r;
        r.gid = std::stoll(s.id);
        r.StoreName = store;
        r.programme = ProgrammeOfOwnSys(s.ownSys);
        if (db.exists(r.gid, store, r.programme))
            return;
        r.category = s.pdName;
        r.brand = s.brandName;
        r.model = s.mdName;
        r.saleTime = ToStoredDateTime(s.sellDate);
        r.unitPrice = std::stod(s.sellPrice);
        db.insert(r);
    });
    const double stampReturns = Scaled(returns.size(), scale, budget, sampled, [&](std::size_t i) {
        const ReturnItem& r = returns[i];
        db.stamp(std::stoll(r.id), store, ProgrammeOfOwnSys(r.ownSys), ToStoredDateTime(r.returnDate));
    });
    std::printf("%.6f\nsampled %zu of %zu\nread %.6f\n", read + storeSales + stampReturns, sampled,
                sales.size() + returns.size(), read);
    return 0;
}

int NaiveImport(const std::string& dbPath, const std::string& file, int scale, double budget)
{
    auto start = Clock::now();
    const std::vector<SalesRecord> records = ReadDataFileAt(file);
    const double read = Since(start);

    NaiveStore db(dbPath);
    std::size_t sampled = 0;
    const double store = Scaled(records.size(), scale, budget, sampled, [&](std::size_t i) {
        const SalesRecord& f = records[i];
        if (db.exists(f.gid, f.StoreName, f.programme))
            return;
        db.insert(f);
    });
    std::printf("%.6f\nsampled %zu of %zu\nread %.6f\n", read + store, sampled, records.size(), read);
    return 0;
}

// The CPU time of this thread: the queries measured with it run from warm caches in a few
// milliseconds, where a shared machine's scheduler would decide the wall clock.
double ThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double MedianOf(int repeats, const std::function<void()>& work)
{
    work(); // the first run warms the page cache and the statement cache alike
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        const double start = ThreadSeconds();
        work();
        times.push_back(ThreadSeconds() - start);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Page 1, page 1000, the last page and the count, each as the statistics window runs it.
int Paging(const std::string& dbPath, const std::string& encodedFilter, int repeats)
{
    const StatFilter filter = StatFilter::decode(encodedFilter);
    Database db(dbPath);
    // The floor of a count: SQLite counting the filter's index entries itself.
    Statement countStar = db.prepare("select count(*) from tInfo where " + filter.condition());
    filter.bind(countStar);
    std::printf("countstar %.6f\n", MedianOf(repeats, [&] {
                    countStar.reset();
                    countStar.step();
                }));
    // A statement left on its row holds the connection's read transaction, with a snapshot of its
    // own: the statistics would read that snapshot, and no page directory can be known to match it.
    countStar.reset();
    std::printf("directory %.6f\n", MedianOf(repeats, [&] {
                    stat_page_directories::Clear();
                    LoadRecordCount(db, filter);
                }));
    const long long records = LoadRecordCount(db, filter);
    const int pages = PageCount(records);
    std::size_t rows = 0;
    auto page = [&](int number) { return [&, number] { rows = LoadPage(db, filter, number).rows.size(); }; };
    std::printf("records %lld\npages %d\n", records, pages);
    std::printf("page1 %.6f\n", MedianOf(repeats, page(1)));
    std::printf("page1000 %.6f\n", MedianOf(repeats, page(std::min(1000, pages))));
    std::printf("last %.6f\n", MedianOf(repeats, page(pages)));
    std::printf("count %.6f\n", MedianOf(repeats, [&] { LoadRecordCount(db, filter); }));
    std::printf("lastrows %zu\n", rows);
    return 0;
}

} // namespace

int RunJob(const std::vector<std::string>& args)
{
    auto arg = [&](std::size_t i) -> const std::string& {
        if (i >= args.size())
            throw std::invalid_argument("pellor_bench job: missing argument " + std::to_string(i));
        return args[i];
    };
    const std::string& job = arg(0);
    if (job == "sync") // DB STORE SALES-BASE RETURNS-BASE
        return RunWorkerJob(arg(1), arg(2), arg(3), arg(4), ModeDownXml);
    if (job == "import") // DB FILE
        return RunWorkerJob(arg(1), "", "", arg(2), ModeImportXml);
    if (job == "report") // MODE DB FILTER HEADING OUT.xlsx
        return RunWorkerJob(arg(2), arg(3), arg(4), arg(5), arg(1));
    if (job == "export") { // DB STORE FILE
        Database db(arg(1));
        ExportStoreDataFile(db, arg(2), arg(3));
        return 0;
    }
    if (job == "naive-sync") // DB STORE SALES-URL RETURNS-URL SCALE BUDGET-SECONDS
        return NaiveSync(arg(1), arg(2), arg(3), arg(4), std::stoi(arg(5)), std::stod(arg(6)));
    if (job == "naive-import") // DB FILE SCALE BUDGET-SECONDS
        return NaiveImport(arg(1), arg(2), std::stoi(arg(3)), std::stod(arg(4)));
    if (job == "paging") // DB FILTER REPEATS
        return Paging(arg(1), arg(2), std::stoi(arg(3)));
    throw std::invalid_argument("pellor_bench: unknown job " + job);
}

} // namespace pellor::bench
