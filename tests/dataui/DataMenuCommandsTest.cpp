/*
 * Drives the export and import menu commands end to end, answering their file dialogs through
 * g_dataFileDialogHook and checking the written file, the rows in the target database, the message
 * boxes and which dialogs were asked for. Before each test the fixture points CurrentSession at a
 * temporary folder and database. A test then calls seed to fill that database and sets m_answer to
 * the path the next dialog returns. TearDown removes the hook and waits for data jobs to end. A
 * separate test opens the real dialogs and rejects them from a zero-delay timer to read their
 * suffix, filter, mode and suggested name.
 */
#include "dataui/DataMenuCommands.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QFileInfo>
#include <QTimer>

#include "data/DataWorker.h"
#include "tests/dataui/FailureReasonReader.h"
#include "tests/support/StatsTestSupport.h"
#include "tests/support/SavedSession.h"

namespace pellor {
namespace {

using test::CountRows;
using test::DayTime;
using test::MessageRecorder;
using test::Record;

const std::string Store = "王五家电";

// The two menu commands with their dialogs answered by the test.
class DataMenuCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The commands take their folder, database and store from the session, so these must be
        // set before any command is called.
        CurrentSession().AppDir = m_temp.path();
        CurrentSession().ConnectionString = m_temp.file("qzvdb.db");
        CurrentSession().StoreName = Store;
        // Each dialog the commands open is recorded in order and answered with m_answer; an empty
        // m_answer plays a cancelled dialog.
        g_dataFileDialogHook.set([this](QWidget*, DataFileDialog dialog) {
            m_dialogs.push_back(dialog);
            return m_answer;
        });
    }
    void TearDown() override
    {
        g_dataFileDialogHook.clear();
        // The test fails if a data job it started is still running after 30000 ms.
        EXPECT_TRUE(WaitForDataJobs(30000));
    }

    void seed()
    {
        Database db(CurrentSession().ConnectionString);
        // All 45 rows go in under one transaction and are kept only by the commit at the end.
        Transaction transaction(db);
        // Worked counts: odd i gives ProgrammeJdxx. i % 7 == 0 (i = 0, 7, ..., 35) gives 6 rows
        // with a return time. i % 3 == 0 (i = 0, 3, ..., 39) gives 14 rows whose category holds &,
        // < and a quote.
        for (int i = 0; i < 40; ++i)
            InsertSale(db, Record(i + 1, Store, i % 2 ? ProgrammeJdxx : ProgrammeYjhx,
                                  DayTime(i % 5, 3600 + i), i % 3 ? "冰箱" : "洗衣机&烘干<机>\"",
                                  i % 7 ? std::nullopt : std::optional<std::string>(DayTime(0, 7200))));
        // Another store's records stay out of this store's file.
        for (int i = 0; i < 5; ++i)
            InsertSale(db, Record(i + 1, "别的门店", ProgrammeJdxx, DayTime(1, 3600)));
        transaction.commit();
    }

    static std::string read(const std::string& path)
    {
        // Binary mode keeps the \r\n line ends that the header check below compares byte for byte.
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    test::TempDir m_temp;
    QString m_answer;
    std::vector<DataFileDialog> m_dialogs;

private:
    test::SavedSession m_savedSession;
};

TEST_F(DataMenuCommands, ExportThenImportIntoAnotherInstallation)
{
    seed();
    const std::string file = m_temp.file("Tavro销售数据.xml");
    MessageRecorder recorder;

    m_answer = QString::fromStdString(file);
    ExportSalesData(nullptr);
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].text, QString::fromUtf8("数据导出成功!"));
    const std::string written = read(file);
    // rfind from position 0 can only match at the start, so this checks that the file begins with
    // exactly this header.
    EXPECT_EQ(written.rfind("<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n    <QZVData>\r\n", 0), 0u);
    std::size_t rows = 0;
    // Counts each "<row " in the file; 40 means only this store's seeded rows were written, not
    // the other store's 5.
    for (std::size_t at = written.find("<row "); at != std::string::npos; at = written.find("<row ", at + 1))
        ++rows;
    EXPECT_EQ(rows, 40u);

    // A second installation loads the file.
    CurrentSession().ConnectionString = m_temp.file("other.db");
    // The open dialog gets the same answer, so the file just written is loaded into other.db.
    EXPECT_EQ(ImportSalesData(nullptr), JobResult::Succeeded);
    ASSERT_EQ(recorder.messages.size(), 2u);
    EXPECT_EQ(recorder.messages[1].text, QString::fromUtf8("数据导入成功!"));
    // The success box is owned by the progress window the import ran in.
    EXPECT_EQ(recorder.messages[1].ownerClass, QStringLiteral("pellor::TfrmProgressBar"));
    EXPECT_EQ(CountRows(m_temp.file("other.db")), 40);
    {
        Database db(m_temp.file("other.db"));
        long long returned = 0, odd = 0;
        ForEachStoreSale(db, Store, [&](const SalesRecord& r) {
            returned += r.returnTime.has_value();
            odd += r.category == "洗衣机&烘干<机>\"";
        });
        // 6 and 14 match the seed counts, so return times and the category with &, < and a quote
        // survive the round trip.
        EXPECT_EQ(returned, 6);
        EXPECT_EQ(odd, 14);
    }

    // Loading it again inserts nothing and still ends with the box.
    EXPECT_EQ(ImportSalesData(nullptr), JobResult::Succeeded);
    // A third box appears while the row count stays 40, so rows already present are not inserted
    // twice.
    EXPECT_EQ(recorder.messages.size(), 3u);
    EXPECT_EQ(CountRows(m_temp.file("other.db")), 40);

    // And into the installation it came from: everything is there already.
    CurrentSession().ConnectionString = m_temp.file("qzvdb.db");
    EXPECT_EQ(ImportSalesData(nullptr), JobResult::Succeeded);
    // 45 is this store's 40 rows plus the other store's 5, so the import added none.
    EXPECT_EQ(CountRows(m_temp.file("qzvdb.db")), 45);

    // One save dialog for the export, then one open dialog for each of the three imports.
    const std::vector<DataFileDialog> expected{DataFileDialog::SaveDialog1, DataFileDialog::OpenDialog1,
                                               DataFileDialog::OpenDialog1, DataFileDialog::OpenDialog1};
    EXPECT_EQ(m_dialogs, expected);
}

TEST_F(DataMenuCommands, ACancelledDialogDoesNothing)
{
    seed();
    MessageRecorder recorder;
    m_answer.clear();
    ExportSalesData(nullptr);
    // A cancelled import gives no result at all, neither Succeeded nor Failed, and starts no job.
    EXPECT_FALSE(ImportSalesData(nullptr).has_value());
    EXPECT_TRUE(recorder.messages.empty());
    EXPECT_EQ(RunningDataJobs(), 0);
    EXPECT_EQ(m_dialogs.size(), 2u);
}

TEST_F(DataMenuCommands, AFailedExportSaysSoAndKeepsTheOldFile)
{
    seed();
    MessageRecorder recorder;
    // A folder that does not exist.
    m_answer = QString::fromStdString(m_temp.file("missing/data.xml"));
    ExportSalesData(nullptr);
    // A path that is a folder: the earlier content of the folder stays.
    const std::string folder = m_temp.file("taken.xml");
    std::filesystem::create_directories(folder);
    m_answer = QString::fromStdString(folder);
    ExportSalesData(nullptr);
    ASSERT_EQ(recorder.messages.size(), 2u);
    EXPECT_EQ(recorder.messages[0].text, QString::fromUtf8("数据导出失败!"));
    EXPECT_EQ(recorder.messages[1].text, QString::fromUtf8("数据导出失败!"));
    // The failed export does not create the missing folder.
    EXPECT_FALSE(std::filesystem::exists(m_temp.file("missing")));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST_F(DataMenuCommands, AFileThatIsNotXmlFailsTheImportWithoutABox)
{
    seed();
    const std::string file = m_temp.file("junk.xml");
    std::ofstream(file) << "这不是数据文件";
    MessageRecorder recorder;
    // The reason appears in the progress window rather than in a message box; the reader records
    // it and closes the window.
    test::FailureReasonReader user;
    m_answer = QString::fromStdString(file);
    EXPECT_EQ(ImportSalesData(nullptr), JobResult::Failed);
    EXPECT_TRUE(recorder.messages.empty());
    ASSERT_EQ(user.reasons.size(), 1);
    EXPECT_TRUE(user.reasons[0].startsWith(QString::fromUtf8("数据文件不是有效的XML文件")))
        << user.reasons[0].toStdString();
    // The failed import leaves the seeded 45 rows as they were.
    EXPECT_EQ(CountRows(m_temp.file("qzvdb.db")), 45);
}

TEST(DataFileDialogs, OfferTheDataFileNameAndFilter)
{
    for (DataFileDialog dialog : {DataFileDialog::SaveDialog1, DataFileDialog::OpenDialog1}) {
        SCOPED_TRACE(static_cast<int>(dialog));
        QString suffix, selected;
        QStringList filters;
        QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
        bool seen = false;
        // A zero-delay timer fires only once the dialog's modal loop runs, so it finds the open
        // dialog; rejecting it lets RunDataFileDialog return. If no QFileDialog is active, seen
        // stays false.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!box)
                return;
            seen = true;
            suffix = box->defaultSuffix();
            filters = box->nameFilters();
            mode = box->acceptMode();
            selected = box->selectedFiles().value(0);
            box->reject();
        });
        EXPECT_TRUE(RunDataFileDialog(nullptr, dialog).isEmpty()) << "a cancelled dialog gives no path";
        ASSERT_TRUE(seen);
        EXPECT_EQ(suffix, QStringLiteral("xml"));
        EXPECT_EQ(filters, QStringList{QString::fromUtf8("Tavro数据文件(*.xml)")});
        // The suggested name, with the default extension the dialog puts on it.
        EXPECT_EQ(QFileInfo(selected).completeBaseName(), QString::fromUtf8("Tavro销售数据"))
            << selected.toStdString();
        // Only the save dialog accepts in save mode.
        EXPECT_EQ(mode,
                  dialog == DataFileDialog::SaveDialog1 ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    }
}

} // namespace
} // namespace pellor
