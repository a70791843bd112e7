// pellorctl export and import as a backup and its restore: every row is written, every value comes
// back as stored or is named in pellorctl's log, and a failure says why in that log.
#include <gtest/gtest.h>

#include "core/io/AtomicFile.h"
#include "core/log/Log.h"
#include "core/text/Codec.h"
#include "data/db/SalesDatabase.h"
#include "tests/support/TempDir.h"
#include "tools/pellorctl/DataFileCommands.h"

namespace pellor {
namespace {

using test::TempDir;

struct Outcome
{
    int code;
    std::string out;
};

// Runs the command in this process against the installation in appDir and returns its exit code
// with its standard output. Standard error is captured too, so that nothing the command writes
// there reaches the test's own output, and is then dropped.
Outcome Pellorctl(const std::vector<std::string>& args, const std::string& appDir)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = RunDataFileCommand(args, appDir);
    testing::internal::GetCapturedStderr();
    return {code, testing::internal::GetCapturedStdout()};
}

// The store's rows as SQLite quotes them, so that NULL, '' and 0.0 differ.
std::vector<std::string> QuotedRows(const std::string& appDir, const std::string& store)
{
    // The rows come back in insertion order (order by id), one string each. quote() prints text in
    // single quotes, NULL bare and a real with its decimal point: a price stored as 1999 reads
    // back as 1999.0.
    Database db(SalesDatabasePath(appDir));
    Statement query =
        db.prepare("select GID || ' ' || quote(品类) || ' ' || quote(品牌) || ' ' || quote(型号) || "
                   "' ' || quote(销售时间) || ' ' || quote(单价) || ' ' || quote(退货时间) "
                   "from tInfo where 单位名称=?1 order by id");
    query.bind(1, store);
    std::vector<std::string> rows;
    while (query.step())
        rows.push_back(query.text(0));
    return rows;
}

// m_from is the installation that is backed up and also holds pellorctl.log; m_to is the empty
// installation it is restored into.
class BackupCommands : public ::testing::Test
{
protected:
    // The members are built before this body runs, so the log's folder already exists when it is
    // opened.
    BackupCommands() { OpenLog(m_from.file("pellorctl.log"), "pellorctl"); }
    // This body runs before the members are destroyed, so the log is reopened with an empty path
    // and name before m_from's folder and its log file are removed.
    ~BackupCommands() override { OpenLog("", ""); }
    std::string log() const { return ReadWholeFile(m_from.file("pellorctl.log")); }

    TempDir m_from, m_to;
};

// Each row holds a value a backup must not lose or alter quietly: row 2 has NULL texts and a
// return time, row 3 a price that overflows to infinity, row 4 a text in the price column, and row
// 5 the sum 0.1 + 0.2, which is 0.30000000000000004.
TEST_F(BackupCommands, EveryRowIsBackedUpAndRestoredWithItsValues)
{
    {
        Database db(SalesDatabasePath(m_from.path()));
        db.exec(
            "insert into tInfo (GID, 单位名称, 品类, 品牌, 型号, 销售时间, 单价, 销售类型, 退货时间) values "
            "(1, '一店', '冰箱', '海尔', 'BCD-1', '2010-03-01 10:00:00', 2999.5, '家电下乡', NULL), "
            "(2, '一店', NULL, NULL, NULL, '2010-03-02 10:00:00', 1999, '家电下乡', '2010-03-05 09:00:00'), "
            "(3, '一店', '空调', '格力', 'KF-3', '2010-03-03 10:00:00', 9e999, '以旧换新', NULL), "
            "(4, '一店', '空调', '格力', 'KF-4', '2010-03-04 10:00:00', 'abc', '以旧换新', NULL), "
            "(5, '一店', '空调', '格力', 'KF-5', '2010-03-05 10:00:00', 0.1 + 0.2, '以旧换新', NULL)");
    }
    const std::string file = m_from.file("backup.xml");
    const Outcome exported = Pellorctl({"export", "--store", "一店", "--out", file}, m_from.path());
    ASSERT_EQ(exported.code, 0);
    EXPECT_EQ(exported.out, "export: 5 records written to " + file + "\n");
    const Outcome imported = Pellorctl({"import", file}, m_to.path());
    ASSERT_EQ(imported.code, 0);
    // The import may print other lines first; only its last "import:" line is checked, and 100 is
    // what a successful import prints.
    EXPECT_EQ(imported.out.substr(imported.out.rfind("import:")), "import: 100\n");

    EXPECT_EQ(QuotedRows(m_to.path(), "一店"),
              (std::vector<std::string>{
                  "1 '冰箱' '海尔' 'BCD-1' '2010-03-01 10:00:00' 2999.5 NULL",
                  "2 NULL NULL NULL '2010-03-02 10:00:00' 1999.0 '2010-03-05 09:00:00'",
                  "3 '空调' '格力' 'KF-3' '2010-03-03 10:00:00' NULL NULL",
                  "4 '空调' '格力' 'KF-4' '2010-03-04 10:00:00' NULL NULL",
                  "5 '空调' '格力' 'KF-5' '2010-03-05 10:00:00' 0.3 NULL",
              }));
    const std::string written = log();
    // Rows 3 and 4 come back with a NULL price and row 5 with 0.3, so the log must name each value
    // that changed. Of these three, only the text price names its row.
    for (const char* named : {"the stored sale 3 of 一店 (以旧换新) has 单价 INF",
                              "the stored sale 4 of 一店 (以旧换新, row 4) has 单价 \"abc\"",
                              "the stored sale 5 of 一店 (以旧换新) has 单价 0.30000000000000004"})
        EXPECT_NE(written.find(named), std::string::npos) << named << "\n" << written;
}

// A time with fractions of a second (.500) is kept in the backup as stored and named in the log.
TEST_F(BackupCommands, ATimeTheExportCannotFormatIsWrittenAsStored)
{
    {
        Database db(SalesDatabasePath(m_from.path()));
        db.exec("insert into tInfo (GID, 单位名称, 销售时间, 单价, 销售类型) values "
                "(1, '一店', '2010-03-31 10:00:00', 1, '家电下乡'), "
                "(2, '一店', '2010-03-31 23:59:59.500', 1, '家电下乡')");
    }
    const std::string file = m_from.file("backup.xml");
    EXPECT_EQ(Pellorctl({"export", "--store", "一店", "--out", file}, m_from.path()).code, 0);
    // The backup file is read as CP936 and turned into UTF-8 before it is searched for the Chinese
    // attribute name.
    EXPECT_NE(Cp936ToUtf8(ReadWholeFile(file)).find("销售时间=\"2010-03-31 23:59:59.500\""),
              std::string::npos);
    EXPECT_NE(log().find("the stored sale 2 of 一店 (家电下乡) has 销售时间 \"2010-03-31 23:59:59.500\""),
              std::string::npos)
        << log();
}

TEST_F(BackupCommands, AFailedExportOrImportSaysWhyInTheLog)
{
    {
        Database db(SalesDatabasePath(m_from.path()));
        InsertSale(db,
                   SalesRecord{0, 1, "一店", "冰箱", "海尔", "M", "2010-03-31 10:00:00", 1, "家电下乡", {}});
    }
    const std::string unwritable = m_from.file("no-such-folder/backup.xml");
    // The output folder does not exist, so writing fails: exit code 1 and a log line that names
    // the store and the path.
    EXPECT_EQ(Pellorctl({"export", "--store", "一店", "--out", unwritable}, m_from.path()).code, 1);
    EXPECT_NE(log().find("export of 一店 to " + unwritable + " failed: "), std::string::npos) << log();

    const std::string broken = m_from.file("broken.xml");
    // A GID that is not a number makes the first record unreadable; the message names the file and
    // that record.
    WriteFileAtomically(broken, "<QZVData><row GID=\"x\" /></QZVData>");
    EXPECT_EQ(Pellorctl({"import", broken}, m_to.path()).code, 1);
    EXPECT_NE(log().find("import of " + broken + " failed: " + broken + ": data file record 1"),
              std::string::npos)
        << log();
}

} // namespace
} // namespace pellor
