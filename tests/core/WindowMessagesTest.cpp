#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/WindowMessages.h"

using namespace pellor;

namespace {

TEST(WindowMessagesTest, DeliversInPostingOrderOnTheDispatchingThread)
{
    std::vector<std::intptr_t> received;
    const auto uiThread = std::this_thread::get_id();
    bool onUiThread = true;
    const WindowHandle window = RegisterWindow([&](unsigned msg, std::intptr_t, std::intptr_t lParam) {
        EXPECT_EQ(msg, WM_JOB_PROGRESS);
        onUiThread = onUiThread && std::this_thread::get_id() == uiThread;
        received.push_back(lParam);
    });
    std::thread worker([&] {
        for (int i = 0; i <= 100; ++i)
            PostMessage(window, WM_JOB_PROGRESS, 1, i);
    });
    worker.join();
    DispatchPostedMessages();
    ASSERT_EQ(received.size(), 101u);
    for (int i = 0; i <= 100; ++i)
        EXPECT_EQ(received[i], i);
    EXPECT_TRUE(onUiThread);
    UnregisterWindow(window);
}

TEST(WindowMessagesTest, DropsMessagesOfAWindowThatIsGone)
{
    int delivered = 0;
    const WindowHandle window = RegisterWindow([&](unsigned, std::intptr_t, std::intptr_t) { ++delivered; });
    EXPECT_TRUE(PostMessage(window, WM_SYNC_DONE, 1, 100));
    UnregisterWindow(window); // closed before the queue was pumped
    DispatchPostedMessages();
    EXPECT_EQ(delivered, 0);
    EXPECT_FALSE(PostMessage(window, WM_SYNC_DONE, 1, 100));
}

TEST(WindowMessagesTest, ANestedLoopKeepsTheOrder)
{
    // The progress window's modal loop pumps messages from inside a handler of an earlier one.
    std::vector<std::intptr_t> received;
    WindowHandle window = 0;
    window = RegisterWindow([&](unsigned, std::intptr_t, std::intptr_t lParam) {
        received.push_back(lParam);
        if (lParam == 1)
            DispatchPostedMessages();
    });
    for (int i = 1; i <= 4; ++i)
        PostMessage(window, WM_JOB_PROGRESS, 1, i);
    DispatchPostedMessages();
    EXPECT_EQ(received, (std::vector<std::intptr_t>{1, 2, 3, 4}));
    UnregisterWindow(window);
}

TEST(WindowMessagesTest, WakesTheUiThreadAndWaitingCallers)
{
    int wakeups = 0;
    SetMessageWakeup([&] { ++wakeups; });
    std::intptr_t last = 0;
    const WindowHandle window = RegisterWindow([&](unsigned, std::intptr_t, std::intptr_t l) { last = l; });
    std::thread worker([&] { PostMessage(window, WM_SYNC_DONE, 1, -100); });
    int delivered = 0;
    while (delivered == 0)
        delivered = WaitAndDispatchMessages(5000);
    worker.join();
    EXPECT_EQ(last, -100);
    EXPECT_EQ(wakeups, 1);
    SetMessageWakeup({});
    UnregisterWindow(window);
}

// A job's end travels as the system's numbers; progress values and anything else are no end.
TEST(WindowMessagesTest, JobResultsCrossAsTheirNumbers)
{
    EXPECT_EQ(MessageValue(JobResult::Succeeded), 100);
    EXPECT_EQ(MessageValue(JobResult::Failed), -100);
    const struct
    {
        std::intptr_t value;
        std::optional<JobResult> result;
    } cases[] = {{100, JobResult::Succeeded}, {-100, JobResult::Failed}, {0, std::nullopt},
                 {99, std::nullopt},          {7, std::nullopt},         {-1, std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(JobResultFromMessage(c.value), c.result) << c.value;
}

} // namespace
