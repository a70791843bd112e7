// Export, import and reports over a store of many records, against anchors measured in the same
// run: reading the store's rows (export), parsing the file alone (import) and running the report
// statement alone (reports).
//   bench_datafile [records]     (default 100000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#include "data/datafile/DataFileStore.h"
#include "data/db/SalesDatabase.h"
#include "data/report/ReportQueries.h"
#include "data/stat/StatFilter.h"

using namespace pellor;

namespace {

// Wall time on the steady clock, so changes to the system clock during the work don't skew it.
double Seconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The peak of this whole process, so the figure printed at the end includes building the store and
// every step before it.
long PeakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The rate is records divided by seconds: 100000 records in 0.5 s gives 200000 records/s. An
// anchor of 0, passed by the anchor lines themselves, prints a ratio of 0.00.
void Line(const char* what, double seconds, double anchor, long records)
{
    std::printf("%-28s %8.3f s  %9.0f records/s  %6.2fx anchor\n", what, seconds, records / seconds,
                anchor > 0 ? seconds / anchor : 0.0);
}

} // namespace

int main(int argc, char** argv)
{
    // The count goes through atol, so an argument that isn't a number gives 0 records.
    const long records = argc > 1 ? std::atol(argv[1]) : 100000;
    // The process id keeps concurrent runs from sharing a folder.
    const auto folder =
        std::filesystem::temp_directory_path() / ("pellor-bench-datafile-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string source = (folder / "source.db").string();
    const std::string target = (folder / "target.db").string();
    const std::string file = (folder / "data.xml").string();
    const char* categories[] = {"冰箱", "空调", "洗衣机", "彩电", "热水器"};
    const char* brands[] = {"海尔", "美的", "格力", "海信", "长虹", "TCL", "创维"};

    {
        // Every insert sits in one transaction. The enclosing scope ends this Database before the
        // store is opened again.
        Database db(source);
        Transaction transaction(db);
        // The values cycle: category by i%5, brand by i%7, model by i%997. Every tenth record gets
        // a return time.
        for (long i = 0; i < records; ++i) {
            SalesRecord sale;
            sale.Gid = i + 1;
            sale.StoreName = "和平路店";
            sale.Category = categories[i % 5];
            sale.Brand = brands[i % 7];
            sale.Model = "BCD-" + std::to_string(i % 997);
            char time[32];
            // For i = 13 this gives "2010-02-14 13:13:00".
            std::snprintf(time, sizeof time, "2010-%02ld-%02ld %02ld:%02ld:00", 1 + i % 12, 1 + i % 28,
                          i % 24, i % 60);
            sale.SaleTime = time;
            sale.UnitPrice = 999.5 + i % 3000;
            sale.Programme = i % 2 ? "家电下乡" : "以旧换新";
            if (i % 10 == 0)
                sale.ReturnTime = "2010-12-01 10:00:00";
            InsertSale(db, sale);
        }
        transaction.commit();
    }
    std::printf("%ld records of one store\n", records);

    Database db(source);
    long read = 0;
    const double readAnchor =
        Seconds([&] { ForEachStoreSale(db, "和平路店", [&](const SalesRecord&) { ++read; }); });
    const double exportTime = Seconds([&] { ExportStoreDataFile(db, "和平路店", file); });
    Line("anchor: read the rows", readAnchor, 0, records);
    Line("export", exportTime, readAnchor, records);
    std::printf("%-28s %8.1f MB\n", "data file", std::filesystem::file_size(file) / 1e6);

    const double parseAnchor = Seconds([&] { ReadDataFileAt(file); });
    const double importTime = Seconds([&] { ImportDataFile(target, file); });
    // The second import reads the same file into the now-filled target.
    const double againTime = Seconds([&] { ImportDataFile(target, file); });
    Line("anchor: parse the file", parseAnchor, 0, records);
    Line("import into an empty table", importTime, parseAnchor, records);
    Line("import again (all stored)", againTime, parseAnchor, records);

    StatFilter filter;
    filter.StoreName = "和平路店";
    filter.StartDate = "2010-01-01";
    filter.EndDate = "2010-12-31";
    filter.ProgrammeText = "销售合计";
    for (ReportKind kind :
         {ReportKind::SalesDetails, ReportKind::ReturnDetails, ReportKind::SalesStatistics}) {
        std::size_t rows = 0;
        // The statement alone serves as the anchor for the whole report; the printed ratio is
        // report time over statement time.
        const double statement = Seconds([&] { rows = LoadReportRows(db, kind, filter).size(); });
        const std::string path = (folder / (ReportMode(kind) + ".xlsx")).string();
        const double report = Seconds([&] { WriteReport(db, kind, filter, ReportHeading(filter), path); });
        std::printf("report %s: %zu rows, statement %.3f s, whole report %.3f s (%.2fx), %.1f MB\n",
                    ReportMode(kind).c_str(), rows, statement, report, report / statement,
                    std::filesystem::file_size(path) / 1e6);
    }
    std::printf("peak memory %.0f MB\n", PeakKilobytes() / 1024.0);
    // The folder and every file written under it are deleted before the exit.
    std::filesystem::remove_all(folder);
    return 0;
}
