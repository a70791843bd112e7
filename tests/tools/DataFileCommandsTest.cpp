/*
 * Runs pellorctl's data-file commands in this process through RunDataFileCommand, with a temporary
 * folder standing in for the installation, and checks their exit codes and exactly what they write
 * to standard output and standard error. The first test exports four sales, imports them twice and
 * writes a report from them. The second checks the codes: -1 for a command it does not handle or
 * for no arguments, 2 for missing or invalid arguments, 1 when the work itself fails.
 */
#include "tools/pellorctl/DataFileCommands.h"

#include <gtest/gtest.h>

#include "core/io/AtomicFile.h"
#include "data/db/SalesDatabase.h"
#include "tests/support/TempDir.h"

namespace pellor {
namespace {

struct Result
{
    int code;
    std::string out;
    std::string err;
};

// Standard error is read into a local first, then standard output, so both captures are ended
// before the Result is built.
Result RunCommand(const std::vector<std::string>& args, const std::string& appDir)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = RunDataFileCommand(args, appDir);
    std::string err = testing::internal::GetCapturedStderr();
    return {code, testing::internal::GetCapturedStdout(), std::move(err)};
}

TEST(DataFileCommands, ExportImportAndReportFromTheCommandLine)
{
    test::TempDir from, to;
    {
        Database db(SalesDatabasePath(from.path()));
        // Sale gid k is sold on 2010-05-1k at 10:00 for 1000·k: gid 3 gives "2010-05-13 10:00:00"
        // and a price of 3000.
        for (int gid = 1; gid <= 4; ++gid) {
            SalesRecord sale;
            sale.gid = gid;
            sale.StoreName = "和平路店";
            sale.category = "冰箱";
            sale.brand = "海尔";
            sale.saleTime = "2010-05-1" + std::to_string(gid) + " 10:00:00";
            sale.unitPrice = 1000 * gid;
            sale.programme = "家电下乡";
            InsertSale(db, sale);
        }
    }
    const std::string file = from.file("data.xml");
    const Result exported = RunCommand({"export", "--store", "和平路店", "--out", file}, from.path());
    EXPECT_EQ(exported.code, 0);
    EXPECT_EQ(exported.out, "export: 4 records written to " + file + "\n");

    // Standard output holds the result alone; the progress is for a person, on standard error, when
    // it is a terminal (not here) or asked for.
    const Result quiet = RunCommand({"import", file}, to.path());
    EXPECT_EQ(quiet.out, "import: 100\n");
    EXPECT_EQ(quiet.err, "");
    const Result watched = RunCommand({"import", file, "--progress"}, to.path());
    EXPECT_EQ(watched.out, "import: 100\n");
    // One line comes before each of the four records, at (k−1)·100/4 percent, so 100% is never
    // printed.
    EXPECT_EQ(watched.err, "progress: 0%\nprogress: 25%\nprogress: 50%\nprogress: 75%\n");
    Database imported(SalesDatabasePath(to.path()));
    Statement count = imported.prepare("select count(*) from tInfo");
    count.step();
    // The same four records were imported twice, yet the table holds 4 rows: the second import
    // must add none.
    EXPECT_EQ(count.integer(0), 4);

    const Result failed = RunCommand({"import", from.file("missing.xml")}, to.path());
    EXPECT_EQ(failed.code, 1);
    // A file that cannot be read prints -100 in place of 100 and exits with 1.
    EXPECT_EQ(failed.out, "import: -100\n");

    const std::string report = from.file("stat.xlsx");
    const Result reported = RunCommand({"report", "销售统计", "--store", "和平路店", "--from", "2010-05-01",
                                        "--to", "2010-05-31", "--programme", "1", "--out", report},
                                       from.path());
    EXPECT_EQ(reported.code, 0) << reported.out;
    EXPECT_EQ(reported.out, "report: 3 rows below the headings written to " + report + "\n");
    EXPECT_TRUE(FileExists(report));
}

TEST(DataFileCommands, RefusesWhatItCannotDo)
{
    test::TempDir dir;
    // An unknown command and an empty argument list give -1. A missing --out, an unknown report
    // name and programme 7 give 2.
    EXPECT_EQ(RunCommand({"config", "show"}, dir.path()).code, -1);
    EXPECT_EQ(RunCommand({}, dir.path()).code, -1);
    EXPECT_EQ(RunCommand({"export", "--store", "x"}, dir.path()).code, 2);
    EXPECT_EQ(RunCommand({"report", "销售汇总", "--store", "x", "--from", "2010-05-01", "--to", "2010-05-31",
                          "--out", "a.xlsx"},
                         dir.path())
                  .code,
              2);
    EXPECT_EQ(RunCommand({"report", "销售统计", "--store", "x", "--from", "2010-05-01", "--to", "2010-05-31",
                          "--programme", "7", "--out", "a.xlsx"},
                         dir.path())
                  .code,
              2);
    // No installation in that folder: nothing is created there.
    EXPECT_EQ(RunCommand({"export", "--store", "x", "--out", dir.file("a.xml")}, dir.path()).code, 1);
    EXPECT_FALSE(FileExists(SalesDatabasePath(dir.path())));
}

} // namespace
} // namespace pellor
