// A client's data work without its windows, for the two-process cases: each round it runs on the
// data worker, as the windows start them, a synchronisation, an import of a data file of its own
// and one shared with the other processes, and a report, and writes config.dll as the client does.
// Prints one line per failure ("FAIL ...") and exits 1 when there was any.
//
//   reliability_client APPDIR SIM_BASE_URL TAG ROUNDS [--config] [--trim]
//
// --config: each round also writes userlist key TAG-<round> (remembering a user, as a login does).
// --trim: after each synchronisation deletes the store's 150 highest sales and turns the marks of the
//         synchronisation back to the rows left, so that the next round has to write them again.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "core/WindowMessages.h"
#include "core/config/ConfigFile.h"
#include "core/Session.h"
#include "data/DataWorker.h"
#include "data/datafile/DataFile.h"
#include "data/db/SalesDatabase.h"
#include "data/stat/StatFilter.h"

using namespace pellor;

namespace {

const std::string Store = "合肥市长江中路家电卖场";
int g_failures = 0;

void Fail(const std::string& what)
{
    ++g_failures;
    std::printf("FAIL %s\n", what.c_str());
    std::fflush(stdout);
}

// Runs one job on the data worker and waits for its last message.
std::intptr_t RunJob(const std::string& connection, const std::string& filter, const std::string& heading,
                     const std::string& source, const std::string& mode)
{
    std::optional<std::intptr_t> ending;
    const WindowHandle window = RegisterWindow([&](unsigned msg, std::intptr_t, std::intptr_t lParam) {
        if (msg == WM_SYNC_DONE || (msg == WM_JOB_PROGRESS && (lParam == 100 || lParam == -100)))
            ending = lParam;
    });
    StartDataJob(window, connection, filter, heading, source, mode);
    for (int i = 0; i < 1200 && !ending; ++i)
        WaitAndDispatchMessages(100);
    WaitForDataJobs(60000);
    UnregisterWindow(window);
    return ending.value_or(0);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: reliability_client APPDIR SIM_BASE_URL TAG ROUNDS [--config] [--trim]\n");
        return 2;
    }
    const std::string appDir = argv[1];
    const std::string sim = argv[2];
    const std::string tag = argv[3];
    const int rounds = std::atoi(argv[4]);
    bool config = false, trim = false;
    for (int i = 5; i < argc; ++i) {
        config = config || std::strcmp(argv[i], "--config") == 0;
        trim = trim || std::strcmp(argv[i], "--trim") == 0;
    }
    InitSession(appDir);
    const std::string db = SalesDatabasePath(appDir);
    const StatFilter filter{Store, "2009-01-01", "2010-12-31", 0, ProgrammeAllText};

    for (int round = 0; round < rounds; ++round) {
        const std::string r = std::to_string(round);
        if (RunJob(db, Store, sim + "/service/sales?usbkey=T-" + tag,
                   sim + "/service/returns?usbkey=T-" + tag, ModeDownXml) != 100)
            Fail(tag + " sync round " + r);
        if (trim) {
            try {
                Database d(db);
                Transaction transaction(d);
                Statement del = d.prepare("delete from tInfo where 单位名称=?1 and GID > "
                                          "(select max(GID) - 150 from tInfo where 单位名称=?1)");
                del.bind(1, Store).run();
                // The synchronisation's marks, turned back with the rows it stored.
                Statement unmark = d.prepare(
                    "update tSyncMark set LastGid=(select max(GID) from tInfo where 单位名称=Store and "
                    "销售类型=Programme) where Store=?1");
                unmark.bind(1, Store).run();
                transaction.commit();
            } catch (const std::exception& e) {
                Fail(tag + " trim round " + r + ": " + e.what());
            }
        }
        for (const std::string& file :
             {appDir + "import-" + tag + "-" + r + ".xml", appDir + "shared-" + r + ".xml"})
            if (RunJob(db, "", "", file, ModeImportXml) != 100)
                Fail(tag + " import " + file);
        if (RunJob(db, filter.encode(), "统计时间", appDir + "reports-" + tag + "/", ModeSalesStats) != 100)
            Fail(tag + " report round " + r);
        if (config) {
            try {
                if (!WriteConfigString("userlist", tag + "-" + r, "门店" + r))
                    Fail(tag + " config write round " + r + ": no config.dll");
            } catch (const std::exception& e) {
                Fail(tag + " config write round " + r + ": " + e.what());
            }
        }
    }
    return g_failures == 0 ? 0 : 1;
}
