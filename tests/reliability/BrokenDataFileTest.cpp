// Broken and hostile data files, imported as the main window's import command does: each ends
// with a clear error naming the record (the table untouched, never a partial import) or with the
// documented result.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/reliability/ReliabilitySupport.h"
#include "core/WindowMessages.h"
#include "core/config/ConfigFile.h"
#include "core/image/TileImage.h"
#include "core/net/Http.h"
#include "core/text/Codec.h"
#include "core/text/TextHelpers.h"
#include "data/DataWorker.h"
#include "data/datafile/DataFileStore.h"
#include "data/db/SalesDatabase.h"
#include "data/sync/SalesSync.h"
#include "tests/support/DataTestSupport.h"

namespace pellor {
namespace {

using reliability::ReportRow;
using reliability::Signature;

// Writes one hand-built data file per case in CP936 and imports it into a fresh five-row table
// through the data worker. It then compares the worker's final message, the error text and the
// table's signature before and after against what the case expects. Row and File build XML
// carrying the attributes the import reads, so each case changes one thing. Import returns the
// worker's last message value; only when that is -100 does it run the import directly to get the
// error text. The extra tests cover bytes that cannot be decoded, a stored input that once crashed
// the import, a directory at the path, and a 200 MB file.
const std::string Store = "合肥市长江中路家电卖场";

std::string Row(const std::string& gid, const std::string& price = "2999.5",
                const std::string& saleTime = "2009-06-01 10:00:00", const std::string& store = Store,
                const std::string& extra = "")
{
    return "        <row GID=\"" + gid + "\" 单位名称=\"" + store +
           "\" 品类=\"冰箱\" 品牌=\"海尔\" 型号=\"BCD-1\" 销售时间=\"" + saleTime + "\" 单价=\"" + price +
           "\" 销售类型=\"家电下乡\" 退货时间=\"\"" + extra + " />\r\n";
}

std::string File(const std::string& rows, const std::string& root = "QZVData")
{
    return "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n    <" + root + ">\r\n" + rows + "    </" + root +
           ">\r\n";
}

void Write(const std::string& path, const std::string& utf8)
{
    // Converts the UTF-8 text to CP936 so the bytes match the gb2312 declaration; NotGb2312 writes
    // raw bytes instead.
    std::ofstream(path, std::ios::binary) << Utf8ToCp936(utf8);
}

struct Case
{
    const char* name;
    std::string content;    // UTF-8, written as CP936
    std::string errorNames; // the error must contain this; empty: the import succeeds
    // This stays zero for the error cases, where it is not read.
    int inserted = 0;       // on success: records stored
};

// Runs the import job through the data worker (as the import command does) and, for the message,
// through the import itself.
struct Outcome
{
    // This is the last value the worker posted: 100 on success and -100 on failure, as runCase
    // checks. It stays 0 if no message arrived.
    std::intptr_t final = 0;
    std::string error;
    std::size_t inserted = 0;
};

Outcome Import(const std::string& db, const std::string& path)
{
    Outcome outcome;
    {
        test::Inbox inbox;
        StartDataJob(inbox.handle(), db, "", "", path, ModeImportXml);
        // The inbox lives in its own block, so it is closed before any direct import runs; only
        // the last message is kept as the outcome.
        inbox.waitForEnd(300);
        if (!inbox.messages.empty())
            outcome.final = inbox.messages.back().second;
    }
    // The worker reports only a code, so on failure the same file is imported again directly to
    // catch the exception's text. If that second import succeeds, the placeholder text matches no
    // expected error and the table change shows as well.
    if (outcome.final == -100) {
        try {
            ImportDataFile(db, path);
            outcome.error = "<the import succeeded on its own>";
        } catch (const std::exception& e) {
            outcome.error = e.what();
        }
    }
    return outcome;
}

class BrokenDataFiles : public ::testing::Test
{
protected:
    void SetUp() override { makeDatabase(); }

    // A fresh table of five sales of the store for every case.
    void makeDatabase()
    {
        // Each call makes a new numbered database file, so no case sees rows stored by an earlier
        // one; m_db always names the latest.
        m_db = m_dir.file("qzvdb" + std::to_string(++m_databases) + ".db");
        Database d(m_db);
        // These five sales for Store have GIDs 1 to 5; the "records already stored" case overlaps
        // them with GIDs 1 and 2.
        for (long long gid = 1; gid <= 5; ++gid)
            InsertSale(d, test::Sale(gid, Store, ProgrammeJdxx, "2009-05-01 10:00:00"));
    }

    void runCase(const Case& c, const std::string& path)
    {
        // Signatures are taken before and after the import. Error cases require them equal, while
        // success cases compare only the difference in rows.
        const auto before = Signature(m_db);
        const auto start = std::chrono::steady_clock::now();
        const Outcome outcome = Import(m_db, path);
        const double seconds = reliability::SecondsSince(start);
        const auto after = Signature(m_db);
        std::string expected, observed;
        bool pass;
        char time[32];
        std::snprintf(time, sizeof time, " (%.1f s)", seconds);
        if (c.errorNames.empty()) {
            expected = "100, " + std::to_string(c.inserted) + " records stored";
            observed = std::to_string(outcome.final) + ", " + std::to_string(after.rows - before.rows) +
                       " records stored" + time;
            // For example, "records already stored" imports GIDs 1, 2 and 103 onto a table holding
            // 1 to 5, so it expects a gain of one row.
            pass = outcome.final == 100 && after.rows - before.rows == c.inserted;
        } else {
            expected = "-100, error naming \"" + c.errorNames + "\", table unchanged";
            observed = std::to_string(outcome.final) + ", \"" + outcome.error + "\", table " +
                       (after == before ? "unchanged" : "CHANGED") + time;
            pass = outcome.final == -100 && outcome.error.find(c.errorNames) != std::string::npos &&
                   after == before;
        }
        ReportRow(std::string("data file: ") + c.name, expected, observed, pass);
        EXPECT_TRUE(pass) << c.name << ": expected " << expected << ", observed " << observed;
    }

    test::TempDir m_dir;
    std::string m_db;
    int m_databases = 0;
};

TEST_F(BrokenDataFiles, EachEndsWithAClearErrorOrTheDocumentedResult)
{
    const std::string good = Row("101") + Row("102");
    // Cases with an empty error must succeed with the given count. An unknown root name still
    // imports both rows, an extra attribute is ignored, and a repeated GID is stored once. Another
    // store's records are stored even when one of them has a GID the table already holds for
    // Store.
    const Case cases[] = {
        {"wrong root name", File(good, "SomethingElse"), "", 2},
        {"missing GID",
         File(Row("101") + "        <row 单位名称=\"" + Store +
              "\" 品类=\"冰箱\" 品牌=\"海尔\" 型号=\"M\" 销售时间=\"2009-06-01 "
              "10:00:00\" 单价=\"1\" 销售类型=\"家电下乡\" 退货时间=\"\" />\r\n"),
         "record 2 (line 4): it has no GID"},
        {"missing 销售时间",
         File(Row("101") + "        <row GID=\"7\" 单位名称=\"" + Store +
              "\" 单价=\"1\" 销售类型=\"家电下乡\" />\r\n"),
         "record 2 (line 4): it has no 销售时间"},
        {"missing optional texts (品类, 品牌, 型号, 单价, 退货时间)",
         File("        <row GID=\"7\" 单位名称=\"" + Store +
              "\" 销售时间=\"2009-06-01 10:00:00\" 销售类型=\"家电下乡\" />\r\n"),
         "", 1},
        {"extra attribute", File(Row("101", "1", "2009-06-01 10:00:00", Store, " 备注=\"x\"")), "", 1},
        {"impossible date 2009-02-30", File(good + Row("103", "1", "2009-02-30 10:00:00")),
         "record 3 (line 5): 销售时间 \"2009-02-30 10:00:00\""},
        {"impossible time 25:61", File(Row("103", "1", "2009-02-03 25:61:00")),
         "record 1 (line 3): 销售时间"},
        {"price 1,234.50", File(good + Row("103", "1,234.50")), "record 3 (line 5): 单价 \"1,234.50\""},
        {"price NaN", File(Row("103", "NaN")), "record 1 (line 3): 单价 \"NaN\""},
        {"price 1e309", File(Row("103", "1e309")), "record 1 (line 3): 单价 \"1e309\""},
        {"price inf", File(Row("103", "inf")), "record 1 (line 3): 单价 \"inf\""},
        {"GID not a number", File(Row("12a")), "record 1 (line 3): GID \"12a\""},
        {"GID beyond 64 bits", File(Row("99999999999999999999")), "record 1 (line 3): GID"},
        {"duplicated record", File(Row("101") + Row("101") + Row("102")), "", 2},
        {"records already stored", File(Row("1") + Row("2") + Row("103")), "", 1},
        {"another store's records",
         File(Row("101", "1", "2009-06-01 10:00:00", "别的店") +
              Row("1", "1", "2009-06-01 10:00:00", "别的店")),
         "", 2},
        {"not XML", "这不是数据文件", "not well-formed"},
        {"empty file", "", "not well-formed"},
        {"cut in the middle of a row", File(good).substr(0, File(good).size() / 2), "not well-formed"},
        {"billion laughs DOCTYPE",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE QZVData [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
         "\"&a;&a;&a;&a;&a;&a;&a;&a;\">]>\n"
         "<QZVData><row GID=\"1\" 单位名称=\"&b;\" 销售时间=\"2009-06-01\" 销售类型=\"家电下乡\"/></QZVData>",
         "DOCTYPE"},
        {"external entity to a local file",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE QZVData [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n"
         "<QZVData><row GID=\"1\" 单位名称=\"&x;\" 销售时间=\"2009-06-01\" 销售类型=\"家电下乡\"/></QZVData>",
         "DOCTYPE"},
    };
    // Every case gets its own file and a fresh database. makeDatabase runs just before runCase, so
    // the before-signature belongs to the new table.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_dir.file("case" + std::to_string(n++) + ".xml");
        Write(path, c.content);
        makeDatabase();
        runCase(c, path);
    }
}

// Written as bytes, not through the converter: a file that is not GB2312 at all.
TEST_F(BrokenDataFiles, NotGb2312)
{
    const std::string path = m_dir.file("utf8.xml");
    std::ofstream(path, std::ios::binary)
        << File(Row("101") + Row("102") + "        <row GID=\"9\" 单位名称=\"\x80\xff\" />\r\n");
    // The Case content is empty because the file is already written; only the name and the
    // expected error are used.
    runCase({"declared gb2312, bytes that are not", "", "not valid GB2312"}, path);
}

// Found by the fuzzer: a GBK byte inside the declaration swallows the "e" of "encoding", so the
// declaration is gone once the text is converted. A clear error, not an out-of-range exception.
TEST_F(BrokenDataFiles, DeclarationHoldingGbkBytes)
{
    // Reads a stored input from the source tree, so the test depends on PELLOR_SOURCE_DIR pointing
    // at it.
    const std::string path = std::string(PELLOR_SOURCE_DIR) +
                             "/tests/reliability/fuzz/crashes/DataFile/declaration-with-gbk-bytes";
    runCase({"GBK bytes inside the XML declaration", "", "declaration is not well-formed"}, path);
}

TEST_F(BrokenDataFiles, ADirectoryInItsPlace)
{
    const std::string path = m_dir.file("folder.xml");
    // A directory with a .xml name must be refused with an "is not a file" error rather than read.
    std::filesystem::create_directory(path);
    runCase({"a directory in its place", "", "is not a file"}, path);
}

// A file of 200 MB whose very last record is broken: everything before it was readable, and still
// nothing of it may be stored.
TEST_F(BrokenDataFiles, TwoHundredMegabytesBrokenAtTheEnd)
{
    const std::string path = m_dir.file("huge.xml");
    std::size_t records = 0;
    {
        std::ofstream out(path, std::ios::binary);
        out << "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n    <QZVData>\r\n";
        std::size_t written = 0;
        // Rows are appended until at least 200 MiB of CP936 bytes have been written. records
        // counts them, and their GIDs start at 1000, so none collides with the table's 1 to 5.
        while (written < 200u * 1024 * 1024) {
            const std::string row = Utf8ToCp936(Row(std::to_string(1000 + records)));
            out << row;
            written += row.size();
            ++records;
        }
        // The last record has month 13, a fault that only shows once the parse reaches the very
        // end of the file.
        out << Utf8ToCp936(Row("1", "1", "2009-13-01 10:00:00")) << "    </QZVData>\r\n";
    }
    // This counts the broken record too, so the expected error names its position; with three good
    // rows, for example, it would be record 4.
    ++records;
    // Far beyond line 65535, where libxml2 no longer knows an element's line: no wrong line is named.
    runCase({"200 MB, last record broken", "", "record " + std::to_string(records) + ": 销售时间"}, path);
}

} // namespace
} // namespace pellor
