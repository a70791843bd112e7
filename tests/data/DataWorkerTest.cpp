/*
 * Tests for the background data jobs: mode texts for each job kind, and the messages a job posts
 * to a window when it fails. Each job is started with StartDataJob, given a window handle,
 * database path, filter or store, two URLs or a file, and a mode; a test then waits on an Inbox,
 * which collects the posted messages and their values. The failures are produced on purpose: a
 * refused port, a database path in a missing folder, a filter that does not decode, a file that
 * does not exist. The last test checks that the worker still finishes when its window has been
 * closed.
 */
#include "data/DataWorker.h"

#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "tests/support/DataTestSupport.h"

namespace pellor {
namespace {

using test::Inbox;
using test::TempDir;

using Messages = std::vector<std::pair<unsigned, std::intptr_t>>;

// The value a job posts with its message when it fails, compared against every last message.
constexpr std::intptr_t Failed = MessageValue(JobResult::Failed);

// Each job kind is known by its mode text and back, with the texts the system has always used.
TEST(DataWorker, JobKindsAndTheirModeTexts)
{
    const struct
    {
        JobKind kind;
        std::string_view mode;
    } cases[] = {{JobKind::DownXml, "DownXML"},
                 {JobKind::ImportXml, "XML"},
                 {JobKind::SalesDetails, "销售明细"},
                 {JobKind::SalesStats, "销售统计"},
                 {JobKind::ReturnDetails, "退货明细"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(ModeText(c.kind), c.mode);
        EXPECT_EQ(JobKindFromMode(c.mode), c.kind);
    }
    // An unknown mode or an empty one maps to no job kind instead of a default.
    EXPECT_EQ(JobKindFromMode("销售汇总"), std::nullopt);
    EXPECT_EQ(JobKindFromMode(""), std::nullopt);
}

TEST(DataWorker, FailedSynchronisationPostsOneFailureAndLeavesTheTable)
{
    TempDir temp;
    // A sale is inserted first so the test can show that a failed synchronisation leaves the
    // table's existing row in place.
    const std::string db = SalesDatabasePath(temp.path());
    {
        Database setup(db);
        InsertSale(setup, test::Sale(5, "一店", ProgrammeJdxx, "2010-05-12 10:00:00"));
    }
    // A port that refuses connections makes the download fail at once, without waiting for a
    // timeout.
    const std::string base = "http://127.0.0.1:" + std::to_string(test::RefusedPort()) + "/sell?usbkey=T";
    Inbox inbox;
    StartDataJob(inbox.handle(), db, "一店", base, base, ModeDownXml);
    ASSERT_TRUE(inbox.waitForEnd());
    EXPECT_EQ(inbox.messages, (Messages{{WM_SYNC_DONE, Failed}}));
    EXPECT_EQ(inbox.wParams, (std::vector<std::intptr_t>{1}));
    Database check(db);
    EXPECT_EQ(test::CountRows(check), 1);
}

TEST(DataWorker, UnreadableDatabaseFailsTheSynchronisation)
{
    TempDir temp;
    Inbox inbox;
    StartDataJob(inbox.handle(), temp.path() + "no-such-folder/qzvdb.db", "一店", "http://127.0.0.1:1/?",
                 "http://127.0.0.1:1/?", ModeDownXml);
    ASSERT_TRUE(inbox.waitForEnd());
    EXPECT_EQ(inbox.messages, (Messages{{WM_SYNC_DONE, Failed}}));
}

// Import and report jobs end with 0x802 and a failure when they cannot even start, and post nothing
// after.
TEST(DataWorker, JobsThatFailAtOnceEndWithMinusHundred)
{
    TempDir temp;
    const std::string db = SalesDatabasePath(temp.path());
    // The synchronisation job is skipped; it posts WM_SYNC_DONE, not progress, and is tested
    // above.
    for (const JobKindMode& job : JobKindModes) {
        if (job.kind == JobKind::DownXml)
            continue;
        SCOPED_TRACE(job.mode);
        Inbox inbox;
        const bool import = job.kind == JobKind::ImportXml;
        // Imports are given a file that does not exist; reports get a filter that cannot be
        // decoded.
        StartDataJob(inbox.handle(), db, import ? "" : "not an encoded filter", "",
                     import ? temp.file("none.xml") : "", job.mode);
        ASSERT_TRUE(inbox.waitForEnd());
        ASSERT_FALSE(inbox.messages.empty());
        EXPECT_EQ(inbox.messages.back(), std::make_pair(WM_JOB_PROGRESS, Failed));
        for (auto [msg, value] : inbox.messages) {
            EXPECT_EQ(msg, WM_JOB_PROGRESS);
            // Earlier progress values before the failure must lie between 0 and 99.
            EXPECT_TRUE(value == Failed || (value >= 0 && value <= 99)) << value;
        }
    }
}

// A window that is gone by the time the job ends just loses the message; the worker still ends.
TEST(DataWorker, MessagesToAClosedWindowAreDropped)
{
    TempDir temp;
    // The handle outlives its Inbox, so it names a window that no longer exists when the job
    // posts.
    WindowHandle gone = 0;
    {
        Inbox closed;
        gone = closed.handle();
    }
    StartDataJob(gone, SalesDatabasePath(temp.path()), "一店", "http://127.0.0.1:1/?", "http://127.0.0.1:1/?",
                 ModeDownXml);
    // Waits for every running job, not only this one, and then no jobs may remain.
    EXPECT_TRUE(WaitForDataJobs(120000));
    EXPECT_EQ(RunningDataJobs(), 0);
}

} // namespace
} // namespace pellor
