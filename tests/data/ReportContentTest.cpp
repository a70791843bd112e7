// Whatever a record the database holds carries (a model of any length, bytes another tool wrote that
// are no UTF-8, control characters, prices of 17 digits, prices whose sum overflows), the report job
// writes a workbook that a spreadsheet application opens, and the clerk is told it is written. The
// workbooks are read back through LibreOffice and, for what it rounds, through their sheet XML.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include "core/WindowMessages.h"
#include "core/io/AtomicFile.h"
#include "core/log/Log.h"
#include "core/text/Number.h"
#include "data/DataWorker.h"
#include "data/db/SalesDatabase.h"
#include "data/jobs/ReportJob.h"
#include "data/report/ReportSheet.h"
#include "data/report/Sheet.h"
#include "data/report/XlsxFile.h"
#include "data/stat/StatFilter.h"
#include "tests/support/DataTestSupport.h"
#include "tests/support/LibreOffice.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempDir.h"

namespace pellor {
namespace {

const std::string Store = "和平路店";
const std::string Replacement = "\xEF\xBF\xBD";

std::string FilterOfMay()
{
    StatFilter filter;
    filter.StoreName = Store;
    filter.startDate = "2010-05-01";
    filter.endDate = "2010-05-31";
    filter.programmeText = ProgrammeChoiceItems[0];
    return filter.encode();
}

struct JobEnd
{
    std::intptr_t value = 0; // 100 written, -100 failed
    std::string reason;
};

// Runs a report on the data worker as the statistics window starts it, and waits for its end.
JobEnd RunReportJob(const std::string& connection, const std::string& target, const char* mode)
{
    test::Inbox inbox;
    StartDataJob(inbox.handle(), connection, FilterOfMay(), "统计时间: 2010-05", target, mode);
    EXPECT_TRUE(inbox.waitForEnd()) << mode << " never ended";
    JobEnd end;
    for (std::size_t i = 0; i < inbox.messages.size(); ++i)
        if (inbox.messages[i].first == WM_JOB_PROGRESS &&
            (inbox.messages[i].second == 100 || inbox.messages[i].second == -100)) {
            end.value = inbox.messages[i].second;
            end.reason = inbox.texts[i];
        }
    return end;
}

// The cells of the first sheet as LibreOffice reads them, through its CSV export in UTF-8.
std::vector<std::vector<std::string>> ReadWithLibreOffice(const std::string& office, const test::TempDir& dir,
                                                          const std::string& name)
{
    const std::string command =
        "cd " + dir.path() + " && timeout 300 " + office + " -env:UserInstallation=file://" + dir.path() +
        "profile --headless --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1' "
        "--outdir " +
        dir.path() + "csv " + test::ShellQuote(name) + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    const std::string csvPath = dir.file("csv/" + std::filesystem::path(name).stem().string() + ".csv");
    std::vector<std::vector<std::string>> rows;
    if (!std::filesystem::exists(csvPath)) {
        ADD_FAILURE() << "LibreOffice could not open " << name;
        return rows;
    }
    const std::string csv = ReadWholeFile(csvPath);
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < csv.size(); ++i) {
        const char c = csv[i];
        if (quoted) {
            if (c == '"' && i + 1 < csv.size() && csv[i + 1] == '"')
                field += csv[++i];
            else if (c == '"')
                quoted = false;
            else
                field += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(std::move(field));
            field.clear();
        } else if (c == '\n') {
            row.push_back(std::move(field));
            field.clear();
            rows.push_back(std::move(row));
            row.clear();
        } else if (c != '\r') {
            field += c;
        }
    }
    return rows;
}

std::string SheetXml(const std::string& path)
{
    const auto read = test::RunCommand("unzip", {"-p", path, "xl/worksheets/sheet1.xml"});
    EXPECT_EQ(read.exitCode, 0) << read.output;
    return read.output;
}

// What a strict reader of the format does first: the sheet must be well-formed XML 1.0.
bool IsWellFormed(const std::string& xml)
{
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                      XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        xmlFreeDoc);
    return doc != nullptr;
}

// The value the workbook holds in a number cell ("E5"), as its <v> text.
std::string HeldValue(const std::string& xml, const std::string& cell)
{
    const std::size_t at = xml.find("<c r=\"" + cell + "\"");
    if (at == std::string::npos)
        return "(no cell " + cell + ")";
    const std::size_t end = xml.find("</c>", at);
    const std::size_t value = xml.find("<v>", at);
    if (value == std::string::npos || value > end)
        return "(no value in " + cell + ")";
    return xml.substr(value + 3, xml.find("</v>", value) - value - 3);
}

class ReportContent : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_office = test::FindLibreOffice();
        if (m_office.empty())
            GTEST_SKIP() << "LibreOffice is not installed (Debian package libreoffice-calc-nogui)";
        OpenLog(m_dir.file("pellor.log"), "test");
    }
    void TearDown() override { OpenLog("", ""); }

    // A sale of the day whose brand names the case, so its row is found whatever the order.
    void addSale(long long gid, const std::string& brand, const std::string& setColumn)
    {
        Database db(m_db);
        InsertSale(db, test::Sale(gid, Store, ProgrammeJdxx, "2010-05-12 10:00:00", 1999));
        const std::string sql = "update tInfo set 品牌 = '" + brand + "'" +
                                (setColumn.empty() ? "" : ", " + setColumn) +
                                " where GID = " + std::to_string(gid);
        db.exec(sql.c_str());
    }

    test::TempDir m_dir;
    std::string m_office;
    std::string m_db = m_dir.file("qzvdb.db");
};

// Each record as the database holds it, and what its row's cells are in the workbook.
TEST_F(ReportContent, EveryRecordTheDatabaseHoldsIsWrittenAndOpens)
{
    const std::string letters(40000, 'M');
    struct Case
    {
        const char* brand;
        std::string setColumn; // SQL assignment applied to the stored record
        int column;            // the cell that shows it, from 1
        std::string shown;     // what LibreOffice shows in it
        std::string logged;    // what the log says about the row ("" for nothing)
        double held = 0;       // for a number cell: the value the workbook holds
    } cases[] = {
        {"long-model", "型号 = replace(hex(zeroblob(20000)), '0', 'M')", 3,
         letters.substr(0, MaxCellCharacters), "text of 40000 characters cut to the 32767"},
        {"not-utf8", "型号 = cast(x'BAA3B6FB' as text)", 3,
         Replacement + Replacement + Replacement + Replacement, "U+FFFD"},
        {"control", "型号 = 'A' || char(1) || 'B' || char(27) || 'C'", 3,
         "A" + Replacement + "B" + Replacement + "C", "U+FFFD"},
        {"price-17", "单价 = 0.30000000000000004", 5, "0.3", "", 0.3},
        {"price-17b", "单价 = 1234.5678901234567", 5, "1234.56789012346", "",
         ShownNumber(1234.5678901234567)},
        {"price-max", "单价 = 1.7976931348623157e308", 5, OutOfRangeText, "is beyond what a cell holds"},
    };
    long long gid = 1;
    for (const Case& c : cases)
        addSale(gid++, c.brand, c.setColumn);

    const JobEnd end = RunReportJob(m_db, m_dir.file("明细.xlsx"), ModeSalesDetails);
    EXPECT_EQ(end.value, 100) << "the clerk is told: " << end.reason;
    EXPECT_EQ(end.reason, "");

    const std::string xml = SheetXml(m_dir.file("明细.xlsx"));
    EXPECT_TRUE(IsWellFormed(xml)) << "the sheet is no XML a spreadsheet application accepts";
    const auto rows = ReadWithLibreOffice(m_office, m_dir, "明细.xlsx");
    const std::string log = ReadWholeFile(m_dir.file("pellor.log"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.brand);
        int row = 0;
        for (std::size_t r = 0; r < rows.size(); ++r)
            if (rows[r].size() >= 6 && rows[r][1] == c.brand)
                row = static_cast<int>(r) + 1;
        ASSERT_NE(row, 0) << "no row of the record";
        const std::string& cell = rows[row - 1][c.column - 1];
        EXPECT_EQ(cell.size(), c.shown.size());
        EXPECT_TRUE(cell == c.shown) << cell.substr(0, 80);
        if (!c.logged.empty()) {
            const std::string where = "row " + std::to_string(row) + " column " + std::to_string(c.column);
            const std::size_t at = log.find(where);
            ASSERT_NE(at, std::string::npos) << "the log names no " << where << ":\n" << log.substr(0, 2000);
            EXPECT_NE(log.find(c.logged, at), std::string::npos) << log.substr(at, 400);
        }
        if (c.held != 0) {
            const std::string held =
                HeldValue(xml, std::string(1, static_cast<char>('A' + c.column - 1)) + std::to_string(row));
            EXPECT_EQ(ParseNumber(held), c.held) << "the cell holds " << held;
            EXPECT_EQ(FloatToText(ParseNumber(held).value_or(0)), c.shown);
        }
    }
}

// Two prices of the largest double add up to more than any number: the statistics report writes the
// sum as a text that says so, never INF, and the workbook opens.
TEST_F(ReportContent, ASumThatOverflowsIsAnOutOfRangeTextCell)
{
    addSale(1, "海尔", "单价 = 1.7976931348623157e308");
    addSale(2, "海尔", "单价 = 1.7976931348623157e308");

    const JobEnd end = RunReportJob(m_db, m_dir.file("统计.xlsx"), ModeSalesStats);
    EXPECT_EQ(end.value, 100) << "the clerk is told: " << end.reason;

    const std::string xml = SheetXml(m_dir.file("统计.xlsx"));
    EXPECT_TRUE(IsWellFormed(xml));
    EXPECT_EQ(xml.find("INF"), std::string::npos);
    EXPECT_EQ(xml.find("NAN"), std::string::npos);
    const auto rows = ReadWithLibreOffice(m_office, m_dir, "统计.xlsx");
    // 冰箱 海尔, its subtotal and the grand total.
    ASSERT_GE(rows.size(), 6u);
    for (int r = 4; r <= 6; ++r) {
        ASSERT_GE(rows[r - 1].size(), 4u);
        EXPECT_EQ(rows[r - 1][2], "2") << "row " << r;
        EXPECT_EQ(rows[r - 1][3], OutOfRangeText) << "row " << r;
    }
    const std::string log = ReadWholeFile(m_dir.file("pellor.log"));
    EXPECT_NE(log.find("row 4 column 4: the number"), std::string::npos) << log;
}

// A report killed with the process (kill -9) before it was complete leaves its temporary file beside
// the clerk's reports; the next report in that folder takes it away, and only what is its own.
TEST_F(ReportContent, AReportKilledMidwayLeavesNothingAfterTheNextOne)
{
    for (long long gid = 1; gid <= 500; ++gid)
        addSale(gid, "海尔", "");
    const std::string folder = m_dir.file("reports/");
    std::filesystem::create_directory(folder);
    // Another program's files that look alike stay.
    const std::vector<std::string> others = {"notes.txt.a1B2c3", "backup.xml.X1y2Z3", "报表.xlsx"};
    for (const std::string& name : others)
        WriteFileAtomically(folder + name, "not ours");

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        JobContext job;
        job.Connection = m_db;
        job.Filter = FilterOfMay();
        job.Heading = "统计时间: 2010-05";
        job.Source = folder + "killed.xlsx";
        job.Mode = ModeSalesDetails;
        // Stops midway, once the first rows are in the workbook, until it is killed.
        RunReport(job, [&](int percent) {
            if (percent > 0) {
                (void)!write(ready[1], "r", 1);
                pause();
            }
        });
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_FALSE(std::filesystem::exists(folder + "killed.xlsx"));

    const JobEnd end = RunReportJob(m_db, folder + "next.xlsx", ModeSalesDetails);
    EXPECT_EQ(end.value, 100) << end.reason;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = others;
    expected.push_back("next.xlsx");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

// What libxlsxwriter refuses is told by its cause: a sheet beyond the format's limits is not a file
// that cannot be written, and the clerk is not sent after a folder that is fine.
TEST(XlsxErrors, ALimitOfTheFormatIsNotAFileThatCannotBeWritten)
{
    test::TempDir dir;
    Sheet sheet;
    sheet.setText(1, 1, "x");
    // Columns go up to XFD, the 16384th.
    sheet.setColumnWidth(16385, 10);
    try {
        WriteSheetXlsx(sheet, dir.file("report.xlsx"), "x");
        ADD_FAILURE() << "written";
    } catch (const ReportError& e) {
        EXPECT_EQ(e.reason().find("无法写入文件"), std::string::npos) << e.reason();
        EXPECT_NE(e.reason().find("超出了表格文件的限制"), std::string::npos) << e.reason();
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("report.xlsx")));
}

} // namespace
} // namespace pellor
