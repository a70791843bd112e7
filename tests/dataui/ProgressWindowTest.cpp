#include "dataui/ProgressWindow.h"

#include "data/DataWorker.h"

#include <thread>

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

#include "tests/support/StatsTestSupport.h"

namespace pellor {
namespace {

using test::MessageRecorder;

struct Ending
{
    const char* name;
    QString hint;
    std::vector<std::intptr_t> values; // posted in this order before the modal run starts
    int ending;
    const char* finalText;
    int finalPosition;
    std::vector<QString> boxes; // texts of the boxes shown
};

void PrintTo(const Ending& ending, std::ostream* out)
{
    *out << ending.name;
}

class ProgressEndings : public ::testing::TestWithParam<Ending>
{
};

TEST_P(ProgressEndings, ClosesOnTheEndAndShowsWhatItShould)
{
    const Ending& c = GetParam();
    MessageRecorder recorder;
    TfrmProgressBar window;
    window.Hint = c.hint;
    EXPECT_EQ(window.StaticText1->text(), QString::fromUtf8("正在处理数据，请稍后.."));
    // The worker posts from its own thread; the values wait for the modal run.
    std::thread worker([&] {
        for (std::intptr_t value : c.values)
            PostMessage(window.Handle(), WM_JOB_PROGRESS, 1, value);
    });
    worker.join();
    QTimer guard;
    guard.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(&guard, &QTimer::timeout, [&] {
        timedOut = true;
        window.OnJobProgress(-100);
    });
    guard.start(20000);
    window.exec();
    ASSERT_FALSE(timedOut) << "the window did not close on the job's end";

    EXPECT_EQ(window.Ending(), c.ending);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.StaticText1->text(), QString::fromUtf8(c.finalText));
    EXPECT_EQ(window.ProgressBar1->value(), c.finalPosition);
    ASSERT_EQ(recorder.messages.size(), c.boxes.size());
    for (std::size_t i = 0; i < c.boxes.size(); ++i) {
        EXPECT_EQ(recorder.messages[i].text, c.boxes[i]);
        // The box belongs to the progress window and comes after the success text is shown.
        EXPECT_EQ(recorder.messages[i].ownerClass, QStringLiteral("pellor::TfrmProgressBar"));
        EXPECT_EQ(recorder.messages[i].ownerProgressText, QString::fromUtf8("操作成功"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    ThreeEndings, ProgressEndings,
    ::testing::Values(Ending{"ReportSucceeds", QString(), {0, 40, 80, 100}, 100, "操作成功", 100, {}},
                      Ending{"ImportSucceedsWithItsBox",
                             QString::fromUtf8("数据导入"),
                             {0, 50, 100},
                             100,
                             "操作成功",
                             100,
                             {QString::fromUtf8("数据导入成功!")}},
                      Ending{
                          "JobFails", QString::fromUtf8("数据导入"), {0, 30, -100}, -100, "操作失败", 30, {}},
                      Ending{"SuccessWithoutEarlierValues", QString(), {100}, 100, "操作成功", 100, {}},
                      Ending{"FailureAtOnce", QString(), {-100}, -100, "操作失败", 0, {}},
                      // Only the first end counts: what comes after it belongs to nobody.
                      Ending{"ValuesAfterTheEndAreIgnored",
                             QString::fromUtf8("数据导入"),
                             {20, -100, 100, 60},
                             -100,
                             "操作失败",
                             20,
                             {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProgressWindow, HasTheLayoutOfTheJobWindow)
{
    TfrmProgressBar window;
    EXPECT_EQ(window.size(), QSize(577, 39));
    EXPECT_EQ(window.ProgressBar1->geometry(), QRect(0, 0, 577, 39));
    EXPECT_EQ(window.ProgressBar1->minimum(), 0);
    EXPECT_EQ(window.ProgressBar1->maximum(), 100);
    EXPECT_EQ(window.StaticText1->geometry(), QRect(202, 11, 183, 16));
    EXPECT_TRUE(window.StaticText1->font().bold());
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
}

TEST(ProgressWindow, TheUserCannotCloseItWhileTheJobRuns)
{
    TfrmProgressBar window;
    window.show();
    QTest::keyClick(&window, Qt::Key_Escape);
    window.close();
    EXPECT_TRUE(window.isVisible());
    window.OnJobProgress(100);
    EXPECT_FALSE(window.isVisible());
}

TEST(ProgressWindow, RunsARealJobToItsFailure)
{
    // An import of a file that does not exist: the worker reports -100 and the window closes.
    test::TempDir temp;
    MessageRecorder recorder;
    const int ending = RunDataJobWithProgress(QString::fromUtf8("数据导入"), temp.file("qzvdb.db"), "", "",
                                              temp.file("missing.xml"), "XML");
    EXPECT_EQ(ending, -100);
    EXPECT_TRUE(recorder.messages.empty());
    EXPECT_TRUE(WaitForDataJobs(20000));
}

} // namespace
} // namespace pellor
