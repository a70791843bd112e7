// Synchronisation benchmark: a first run of N sales from platform-sim through the data worker,
// against two anchors measured in the same process: fetching the same two answers alone, and
// storing the same rows with one prepared insert in one transaction (the least the table needs).
// Prints the times and the ratio run / (fetch + insert); lower is better, 1.0 is the floor.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/UTools.h"
#include "data/UExport.h"
#include "tests/support/PlatformSim.h"
#include "tests/support/TempDir.h"

using namespace pellor;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

const std::string Store = "合肥市长江中路家电卖场";

} // namespace

int main(int argc, char** argv)
{
    const long sales = argc > 1 ? std::atol(argv[1]) : 5000;
    PlatformSimProcess sim({"--sales", std::to_string(sales), "--days", "365", "--return-rate", "30"});
    const std::string salesUrl = sim.baseUrl() + "/service/sales?usbkey=BENCH";
    const std::string returnsUrl = sim.baseUrl() + "/service/returns?usbkey=BENCH";

    // The worker's run, as the main window starts it (fresh database each time).
    double run = 1e9;
    for (int round = 0; round < 3; ++round) {
        test::TempDir temp;
        const std::string db = SalesDatabasePath(temp.path());
        Database(db).exec("select 1");
        std::intptr_t result = 0;
        WindowHandle window = RegisterWindow([&](unsigned, std::intptr_t, std::intptr_t l) { result = l; });
        auto start = Clock::now();
        StartDataJob(window, db, Store, salesUrl, returnsUrl, ModeDownXml);
        while (result == 0)
            WaitAndDispatchMessages(1000);
        run = std::min(run, Seconds(start));
        WaitForDataJobs(60000);
        UnregisterWindow(window);
        if (result != 100) {
            std::fprintf(stderr, "sync failed\n");
            return 1;
        }
    }

    // Anchor 1: the two fetches alone.
    double fetch = 1e9;
    std::string salesAnswer;
    for (int round = 0; round < 3; ++round) {
        auto start = Clock::now();
        salesAnswer = FetchUrl(salesUrl + "&jdxxid=&yjhxid=");
        FetchUrl(returnsUrl + "&jdxxdate=&yjhxdate=");
        fetch = std::min(fetch, Seconds(start));
    }

    // Anchor 2: the same rows in one transaction with one prepared insert, no lookups.
    auto items = ParseSalesList(salesAnswer);
    double insert = 1e9;
    for (int round = 0; round < 3; ++round) {
        test::TempDir temp;
        Database db(SalesDatabasePath(temp.path()));
        auto start = Clock::now();
        Transaction transaction(db);
        SalesWriter writer(db);
        for (const SaleItem& item : items) {
            SalesRecord record;
            record.Gid = std::stoll(item.Id);
            record.StoreName = Store;
            record.Category = item.PdName;
            record.Brand = item.BrandName;
            record.Model = item.MdName;
            record.SaleTime = item.SellDate;
            record.UnitPrice = std::stod(item.SellPrice);
            record.Programme = ProgrammeOfOwnSys(item.OwnSys);
            writer.insert(record);
        }
        transaction.commit();
        insert = std::min(insert, Seconds(start));
    }

    std::printf("sync of %ld sales: %.3f s (%.0f sales/s)\n", sales, run, sales / run);
    std::printf("anchor: fetch %.3f s + insert %.3f s = %.3f s\n", fetch, insert, fetch + insert);
    std::printf("ratio sync/anchor: %.2f\n", run / (fetch + insert));
    return 0;
}
