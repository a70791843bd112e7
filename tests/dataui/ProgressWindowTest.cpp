#include "dataui/ProgressWindow.h"

#include "data/DataWorker.h"

#include <thread>

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "tests/dataui/FailureReasonReader.h"
#include "tests/support/StatsTestSupport.h"

namespace pellor {
namespace {

using test::MessageRecorder;

// The values of 0x802 that end a job.
constexpr std::intptr_t Succeeded = MessageValue(JobResult::Succeeded);
constexpr std::intptr_t Failed = MessageValue(JobResult::Failed);

struct Ending
{
    const char* name;
    QString hint;
    std::vector<std::intptr_t> values; // posted in this order before the modal run starts
    JobResult ending;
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
    window.setHint(c.hint);
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("StaticText1"))->text(),
              QString::fromUtf8("正在处理数据，请稍后.."));
    // The worker posts from its own thread; the values wait for the modal run.
    std::thread worker([&] {
        for (std::intptr_t value : c.values)
            PostMessage(window.handle(), WM_JOB_PROGRESS, 1, value);
    });
    worker.join();
    QTimer guard;
    guard.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(&guard, &QTimer::timeout, [&] {
        timedOut = true;
        window.onJobProgress(Failed);
    });
    guard.start(20000);
    window.exec();
    ASSERT_FALSE(timedOut) << "the window did not close on the job's end";

    EXPECT_EQ(window.ending(), c.ending);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("StaticText1"))->text(),
              QString::fromUtf8(c.finalText));
    EXPECT_EQ(window.findChild<QProgressBar*>(QStringLiteral("ProgressBar1"))->value(), c.finalPosition);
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
    ::testing::Values(
        Ending{
            "ReportSucceeds", QString(), {0, 40, 80, Succeeded}, JobResult::Succeeded, "操作成功", 100, {}},
        Ending{"ImportSucceedsWithItsBox",
               QString::fromUtf8("数据导入"),
               {0, 50, Succeeded},
               JobResult::Succeeded,
               "操作成功",
               100,
               {QString::fromUtf8("数据导入成功!")}},
        Ending{"JobFails",
               QString::fromUtf8("数据导入"),
               {0, 30, Failed},
               JobResult::Failed,
               "操作失败",
               30,
               {}},
        Ending{
            "SuccessWithoutEarlierValues", QString(), {Succeeded}, JobResult::Succeeded, "操作成功", 100, {}},
        Ending{"FailureAtOnce", QString(), {Failed}, JobResult::Failed, "操作失败", 0, {}},
        // Only the first end counts: what comes after it belongs to nobody.
        Ending{"ValuesAfterTheEndAreIgnored",
               QString::fromUtf8("数据导入"),
               {20, Failed, Succeeded, 60},
               JobResult::Failed,
               "操作失败",
               20,
               {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProgressWindow, HasTheLayoutOfTheJobWindow)
{
    TfrmProgressBar window;
    EXPECT_EQ(window.size(), QSize(577, 39));
    EXPECT_EQ(window.findChild<QProgressBar*>(QStringLiteral("ProgressBar1"))->geometry(),
              QRect(0, 0, 577, 39));
    EXPECT_EQ(window.findChild<QProgressBar*>(QStringLiteral("ProgressBar1"))->minimum(), 0);
    EXPECT_EQ(window.findChild<QProgressBar*>(QStringLiteral("ProgressBar1"))->maximum(), 100);
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("StaticText1"))->geometry(), QRect(202, 11, 183, 16));
    EXPECT_TRUE(window.findChild<QLabel*>(QStringLiteral("StaticText1"))->font().bold());
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
}

TEST(ProgressWindow, TheUserCannotCloseItWhileTheJobRuns)
{
    TfrmProgressBar window;
    window.show();
    QTest::keyClick(&window, Qt::Key_Escape);
    window.close();
    EXPECT_TRUE(window.isVisible());
    window.onJobProgress(Succeeded);
    EXPECT_FALSE(window.isVisible());
}

TEST(ProgressWindow, RunsARealJobToItsFailure)
{
    // An import of a file that does not exist: the worker reports a failure with its reason, the window
    // shows both, and closes once the user has read them.
    test::TempDir temp;
    MessageRecorder recorder;
    test::FailureReasonReader user;
    const JobResult ending = RunDataJobWithProgress(QString::fromUtf8("数据导入"), temp.file("qzvdb.db"), "",
                                                    "", temp.file("missing.xml"), ModeImportXml);
    EXPECT_EQ(ending, JobResult::Failed);
    EXPECT_TRUE(recorder.messages.empty());
    EXPECT_EQ(user.reasons, QStringList{QString::fromStdString("无法读取文件：" + temp.file("missing.xml"))});
    EXPECT_EQ(user.failureTexts, QStringList{QString::fromUtf8("操作失败")});
    EXPECT_TRUE(WaitForDataJobs(20000));
}

// What a failed job says reaches the user: the reason travels with the failure from the worker's
// thread, appears below "操作失败", and the window waits until the user has pressed "确定".
TEST(ProgressWindow, AFailureWithAReasonWaitsUntilTheUserHasReadIt)
{
    const QString reason = QString::fromUtf8("数据文件第3条记录（第5行）：单价“abc”不是数字");
    TfrmProgressBar window;
    std::thread worker([&] {
        PostMessage(window.handle(), WM_JOB_PROGRESS, 1, 40);
        PostMessage(window.handle(), WM_JOB_PROGRESS, 1, Failed, reason.toStdString());
        PostMessage(window.handle(), WM_JOB_PROGRESS, 1, Succeeded);
    });
    worker.join();
    bool stillOpenAfterTheEnd = false;
    QTimer::singleShot(0, [&] {
        // Every message has been handled by now; the window is still there, reason in view.
        QApplication::processEvents();
        stillOpenAfterTheEnd = window.isVisible();
        EXPECT_EQ(window.ending(), JobResult::Failed);
        EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("StaticText1"))->text(),
                  QString::fromUtf8("操作失败"));
        EXPECT_TRUE(window.findChild<QLabel*>(QStringLiteral("FailureReason"))->isVisible());
        EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("FailureReason"))->text(), reason);
        EXPECT_GT(window.height(), 39);
        EXPECT_EQ(window.findChild<QProgressBar*>(QStringLiteral("ProgressBar1"))->value(), 40)
            << "the bar stays where the job stopped";
        EXPECT_TRUE(
            window.rect().contains(window.findChild<QPushButton*>(QStringLiteral("btnOK"))->geometry()));
        EXPECT_TRUE(
            window.rect().contains(window.findChild<QLabel*>(QStringLiteral("FailureReason"))->geometry()));
        QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("btnOK")), Qt::LeftButton);
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] { window.btnOKClick(); });
    guard.start(20000);
    window.exec();
    EXPECT_TRUE(stillOpenAfterTheEnd);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.ending(), JobResult::Failed);
}

// What a screen reader says of the window a job waits in: the window and its bar as they are while
// the job runs, read from every progress window that shows.
struct SpokenProgress
{
    QAccessible::Role windowRole = QAccessible::NoRole;
    QString windowName;
    QAccessible::Role barRole = QAccessible::NoRole;
    QString barName;
};

class ProgressListener
{
public:
    ProgressListener()
    {
        m_poll.setInterval(5);
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* window = qobject_cast<TfrmProgressBar*>(widget);
                if (!window || !window->isVisible() || m_seen.contains(window))
                    continue;
                m_seen << window;
                QAccessibleInterface* dialog = QAccessible::queryAccessibleInterface(window);
                QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(
                    window->findChild<QProgressBar*>(QStringLiteral("ProgressBar1")));
                heard.push_back({dialog->role(), dialog->text(QAccessible::Name), bar->role(),
                                 bar->text(QAccessible::Name)});
            }
        });
        m_poll.start();
    }

    std::vector<SpokenProgress> heard;

private:
    QTimer m_poll;
    QList<QObject*> m_seen;
};

// The window has no title bar, but a screen reader names it and its bar by the job, for the import
// and for a report alike (a report's window has no Hint: it shows no box on success).
TEST(ProgressWindow, AScreenReaderNamesTheJobAndItsBar)
{
    test::TempDir temp;
    const struct
    {
        const char* hint;
        const char* mode;
        std::string source;
        const char* caption;
    } jobs[] = {
        {"数据导入", ModeImportXml, temp.file("missing.xml"), "数据导入"},
        {"", ModeSalesStats, temp.file("no-such-folder/report.xlsx"), "导出销售统计"},
        {"", ModeSalesDetails, temp.file("no-such-folder/report.xlsx"), "导出销售明细"},
        {"", ModeReturnDetails, temp.file("no-such-folder/report.xlsx"), "导出退货明细"},
    };
    for (const auto& job : jobs) {
        SCOPED_TRACE(job.mode);
        EXPECT_EQ(JobCaption(QString::fromUtf8(job.hint), job.mode), QString::fromUtf8(job.caption));
        MessageRecorder recorder;
        test::FailureReasonReader user;
        ProgressListener reader;
        RunDataJobWithProgress(QString::fromUtf8(job.hint), temp.file("qzvdb.db"), "", "", job.source,
                               job.mode);
        ASSERT_EQ(reader.heard.size(), 1u);
        const SpokenProgress& heard = reader.heard.front();
        EXPECT_EQ(heard.windowRole, QAccessible::Dialog);
        EXPECT_EQ(heard.windowName, QString::fromUtf8(job.caption));
        EXPECT_EQ(heard.barRole, QAccessible::ProgressBar);
        EXPECT_EQ(heard.barName, QString::fromUtf8(job.caption) + QString::fromUtf8("进度"));
        EXPECT_TRUE(WaitForDataJobs(20000));
    }

    // A window made without a caption is never nameless, and its bar tells how the job stands.
    TfrmProgressBar window;
    QAccessibleInterface* dialog = QAccessible::queryAccessibleInterface(&window);
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(
        window.findChild<QProgressBar*>(QStringLiteral("ProgressBar1")));
    EXPECT_EQ(dialog->text(QAccessible::Name), QString::fromUtf8("数据处理"));
    EXPECT_EQ(bar->text(QAccessible::Name), QString::fromUtf8("数据处理进度"));
    EXPECT_EQ(bar->text(QAccessible::Description), QString::fromUtf8("正在处理数据，请稍后.."));
    window.onJobProgress(Failed, QStringLiteral("reason"));
    EXPECT_EQ(bar->text(QAccessible::Description), QString::fromUtf8("操作失败"));
    window.btnOKClick();
}

} // namespace
} // namespace pellor
