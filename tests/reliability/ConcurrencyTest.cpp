// A synchronisation writing while a data-file import writes and the statistics window reads, many
// rounds over one database file, each with connections of its own as the client runs them: no
// "database is locked" (or any other failure) reaches the user, and no record is lost or stored
// twice.
#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "tests/reliability/ReliabilitySupport.h"
#include "core/WindowMessages.h"
#include "core/config/ConfigFile.h"
#include "core/image/TileImage.h"
#include "core/net/Http.h"
#include "core/text/Codec.h"
#include "core/text/DateTime.h"
#include "core/text/TextHelpers.h"
#include "data/DataWorker.h"
#include "data/datafile/DataFile.h"
#include "data/db/SalesDatabase.h"
#include "data/jobs/ImportJob.h"
#include "data/stat/StatFilter.h"
#include "data/stat/StatQueries.h"
#include "data/sync/SalesSync.h"
#include "platform-sim/PlatformSimProcess.h"
#include "tests/support/TempDir.h"

namespace pellor {
namespace {

using reliability::ReportRow;

// Runs three kinds of work on one database file at once. One thread repeats the platform
// synchronisation for Store, and another imports a freshly written data file under a new store
// name each round. Two more threads refresh statistics until both writers finish. After each sync
// round the syncer deletes the newest rows, clears late return times and winds its marks back to
// match, so the next round has something to write again. Every exception is collected in Failures.
// At the end, row counts, distinct counts and an integrity check show that the final sync restored
// exactly the platform's sales and that each import's rows are stored once.
const std::string Store = "合肥市长江中路家电卖场";
constexpr int Rounds = 30;
constexpr int RecordsPerImport = 1500;
constexpr int PlatformSales = 3000;

// All four threads share this, so add takes the mutex; messages is read only after every thread
// has joined.
struct Failures
{
    std::mutex mutex;
    std::vector<std::string> messages;
    void add(const std::string& who, const std::string& what)
    {
        std::lock_guard lock(mutex);
        messages.push_back(who + ": " + what);
    }
};

// Returns the first column of the first row, or -1 when the query yields no row, which never
// equals an expected count.
long long Count(Database& db, const std::string& sql)
{
    Statement q = db.prepare(sql);
    return q.step() ? q.integer(0) : -1;
}

// Writes RecordsPerImport records with GIDs from 1000000 under a store name carrying the round
// number. Rows from different rounds therefore differ by store while their GIDs repeat.
std::string ImportFile(const std::string& path, int round)
{
    std::ofstream out(path, std::ios::binary);
    DataFileWriter writer(out);
    for (int i = 0; i < RecordsPerImport; ++i) {
        SalesRecord r;
        r.gid = 1000000 + i;
        r.StoreName = "导入店" + std::to_string(round);
        r.category = "冰箱";
        r.brand = "海尔";
        r.model = "BCD-" + std::to_string(i);
        r.saleTime = "2009-07-01 10:00:00";
        r.unitPrice = 1999;
        // Odd i gives ProgrammeJdxx and even i gives ProgrammeYjhx, so each file holds both
        // programmes.
        r.programme = i % 2 ? ProgrammeJdxx : ProgrammeYjhx;
        writer.write(r);
    }
    writer.finish();
    return path;
}

TEST(Concurrency, SyncImportAndStatisticsTogether)
{
    PlatformSimProcess sim({"--sales", std::to_string(PlatformSales), "--return-rate", "100"});
    test::TempDir dir;
    const std::string db = SalesDatabasePath(dir.path());
    {
        // This connection is opened and closed before the threads start, so the database file
        // already exists when any of them opens it.
        Database create(db);
    }
    JobContext sync;
    sync.Connection = db;
    sync.Filter = Store;
    sync.Heading = sim.baseUrl() + "/service/sales?usbkey=T-CONC";
    sync.Source = sim.baseUrl() + "/service/returns?usbkey=T-CONC";
    sync.Mode = ModeDownXml;

    Failures failures;
    std::atomic<bool> writing{true};
    std::atomic<long long> reads{0};

    std::thread syncer([&] {
        for (int round = 0; round < Rounds; ++round) {
            try {
                DownloadXml(sync);
                // The platform gets newer sales and returns than the table holds: the next round
                // has to write again.
                Database d(db);
                // Removes Store's rows whose GID is within 150 of its highest. With GIDs up to
                // 3000, for example, it removes 2851 to 3000, and the next round must download
                // them again.
                Statement del = d.prepare("delete from tInfo where 单位名称=?1 and GID > "
                                          "(select max(GID) - 150 from tInfo where 单位名称=?1)");
                del.bind(1, Store).run();
                Statement unstamp =
                    d.prepare("update tInfo set 退货时间=null where 单位名称=?1 and 退货时间 >= "
                              "'2009-10-01 00:00:00'");
                unstamp.bind(1, Store).run();
                // The synchronisation's marks, turned back with the rows it stored.
                Statement unmark = d.prepare(
                    "update tSyncMark set LastGid=(select max(GID) from tInfo where 单位名称=Store and "
                    "销售类型=Programme), LastReturn=(select max(退货时间) from tInfo where 单位名称=Store "
                    "and "
                    "销售类型=Programme) where Store=?1");
                unmark.bind(1, Store).run();
            } catch (const std::exception& e) {
                failures.add("sync round " + std::to_string(round), e.what());
            }
        }
        // One more sync after the last wind-back brings the table back to the full platform set
        // that the final counts check.
        try {
            DownloadXml(sync);
        } catch (const std::exception& e) {
            failures.add("last sync", e.what());
        }
    });
    std::thread importer([&] {
        for (int round = 0; round < Rounds; ++round) {
            try {
                JobContext job;
                job.Connection = db;
                job.Source = ImportFile(dir.file("import" + std::to_string(round) + ".xml"), round);
                job.Mode = ModeImportXml;
                ImportXml(job, [](int) {});
            } catch (const std::exception& e) {
                failures.add("import round " + std::to_string(round), e.what());
            }
        }
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&, r] {
            // Reader 0 filters on the synced store and reader 1 on round 3's import store; that
            // store only has rows once round 3 has been imported.
            StatFilter filter{r == 0 ? Store : "导入店3", "2009-01-01", "2010-12-31", r, ProgrammeAllText};
            // Readers loop until the main thread clears writing after both writers have joined, so
            // their reads overlap every write.
            while (writing) {
                try {
                    // A refresh of the statistics window: a connection of its own, page and count.
                    Database d(db);
                    StatPaging paging;
                    RefreshStatView(d, filter, paging);
                    ++reads;
                } catch (const std::exception& e) {
                    failures.add("statistics reader", e.what());
                }
            }
        });
    }
    syncer.join();
    importer.join();
    writing = false;
    for (auto& t : readers)
        t.join();

    Database d(db);
    // Equal storeRows and storeDistinct show that no (GID, programme) pair is stored twice, and
    // both must equal PlatformSales.
    const long long storeRows = Count(d, "select count(*) from tInfo where 单位名称='" + Store + "'");
    const long long storeDistinct = Count(
        d, "select count(*) from (select distinct GID, 销售类型 from tInfo where 单位名称='" + Store + "')");
    const long long imported = Count(d, "select count(*) from tInfo where 单位名称 like '导入店%'");
    const long long importedDistinct = Count(d, "select count(*) from (select distinct GID, 单位名称, "
                                                "销售类型 from tInfo where 单位名称 like '导入店%')");
    const std::string integrity = reliability::IntegrityCheck(db);

    // Keeps the last failure mentioning locked or busy for its own expectation; every failure is
    // also reported on its own below.
    std::string locked;
    for (const std::string& m : failures.messages)
        if (m.find("locked") != std::string::npos || m.find("busy") != std::string::npos)
            locked = m;
    char observed[512];
    std::snprintf(
        observed, sizeof observed,
        "%zu failures%s%s; store rows %lld (%lld distinct) of %d; imported %lld (%lld distinct) of %d; "
        "%lld statistics refreshes; integrity %s",
        failures.messages.size(), failures.messages.empty() ? "" : ", first: ",
        failures.messages.empty() ? "" : failures.messages.front().c_str(), storeRows, storeDistinct,
        PlatformSales, imported, importedDistinct, Rounds * RecordsPerImport, reads.load(),
        integrity.c_str());
    const bool pass = failures.messages.empty() && storeRows == PlatformSales &&
                      storeDistinct == PlatformSales && imported == Rounds * RecordsPerImport &&
                      importedDistinct == imported && integrity == "ok";
    ReportRow("concurrency: sync + import + statistics, " + std::to_string(Rounds) + " rounds",
              "no failure (no \"database is locked\"); nothing lost or doubled", observed, pass);

    EXPECT_TRUE(locked.empty()) << locked;
    for (const std::string& m : failures.messages)
        ADD_FAILURE() << m;
    EXPECT_EQ(storeRows, PlatformSales);
    EXPECT_EQ(storeDistinct, PlatformSales);
    EXPECT_EQ(imported, Rounds * RecordsPerImport);
    EXPECT_EQ(importedDistinct, imported);
    EXPECT_EQ(integrity, "ok");
    EXPECT_GT(reads.load(), 0);
}

} // namespace
} // namespace pellor
