#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace pellor {

// Stand-in for window handles and posted window messages. A window registers a handler and gets
// a handle; any thread may post to that handle. Messages are delivered in posting order on the
// thread that pumps them (the UI thread), and dropped when the window is gone by then.
using WindowHandle = std::uint64_t;
using MessageHandler = std::function<void(unsigned msg, std::intptr_t wParam, std::intptr_t lParam)>;

constexpr unsigned WM_SYNC_DONE = 0x801;    // synchronisation finished: lParam a JobResult
constexpr unsigned WM_JOB_PROGRESS = 0x802; // import/report progress: 0..99, then a JobResult
constexpr unsigned WM_HOTKEY = 0x312;
// a worker's fetch got cookies from the platform for the web profile (see ProfileCookies)
constexpr unsigned WM_COOKIES_RECEIVED = 0x803;

// How a data job ended: the last value its worker posts, in lParam of 0x801 or 0x802.
enum class JobResult : std::intptr_t
{
    Succeeded = 100,
    Failed = -100,
};

// A job result as it travels in lParam.
constexpr std::intptr_t MessageValue(JobResult result)
{
    return static_cast<std::intptr_t>(result);
}

// The job result an lParam carries; none for a progress value (0..99) or anything else.
constexpr std::optional<JobResult> JobResultFromMessage(std::intptr_t value)
{
    if (value == MessageValue(JobResult::Succeeded))
        return JobResult::Succeeded;
    if (value == MessageValue(JobResult::Failed))
        return JobResult::Failed;
    return std::nullopt;
}

WindowHandle RegisterWindow(MessageHandler handler);
void UnregisterWindow(WindowHandle handle);

// Thread-safe. Returns false when the handle is not (or no longer) registered.
bool PostMessage(WindowHandle handle, unsigned msg, std::intptr_t wParam, std::intptr_t lParam);
// The same, with a text that travels with the message (the reason a job failed). The handler reads
// it through PostedMessageText() while it runs.
bool PostMessage(WindowHandle handle, unsigned msg, std::intptr_t wParam, std::intptr_t lParam,
                 std::string text);

// The text of the message whose handler runs on this thread now; empty for a message posted
// without one, and outside a handler.
const std::string& PostedMessageText();

// Delivers every queued message on the calling thread. Returns how many were delivered.
int DispatchPostedMessages();

// Blocks until at least one message is queued or the timeout passes, then dispatches them.
// For headless callers (tools, tests) that have no event loop.
int WaitAndDispatchMessages(int timeoutMs);

// Called (from the posting thread) whenever a message is queued; a GUI adapter uses it to schedule
// DispatchPostedMessages on its UI thread. Pass an empty function to remove it.
void SetMessageWakeup(std::function<void()> wakeup);

} // namespace pellor
