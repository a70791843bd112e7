#include "core/WindowMessages.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace pellor {

namespace {

struct PostedMessage
{
    WindowHandle handle;
    unsigned msg;
    std::intptr_t wParam;
    std::intptr_t lParam;
    std::string text;
};

struct Registry
{
    std::mutex mutex;
    std::condition_variable queued;
    WindowHandle nextHandle = 1;
    std::unordered_map<WindowHandle, std::shared_ptr<MessageHandler>> windows;
    std::deque<PostedMessage> queue;
    std::function<void()> wakeup;
};

Registry& MessageRegistry()
{
    static Registry instance;
    return instance;
}

const std::string NoText;
// The message being handled on this thread; a handler that runs a modal loop delivers further
// messages inside it, so each delivery puts back the one it interrupted.
thread_local const std::string* g_currentText = &NoText;

} // namespace

WindowHandle RegisterWindow(MessageHandler handler)
{
    Registry& r = MessageRegistry();
    std::lock_guard lock(r.mutex);
    const WindowHandle handle = r.nextHandle++;
    r.windows.emplace(handle, std::make_shared<MessageHandler>(std::move(handler)));
    return handle;
}

void UnregisterWindow(WindowHandle handle)
{
    Registry& r = MessageRegistry();
    std::lock_guard lock(r.mutex);
    r.windows.erase(handle);
}

bool PostMessage(WindowHandle handle, unsigned msg, std::intptr_t wParam, std::intptr_t lParam)
{
    return PostMessage(handle, msg, wParam, lParam, std::string());
}

const std::string& PostedMessageText()
{
    return *g_currentText;
}

bool PostMessage(WindowHandle handle, unsigned msg, std::intptr_t wParam, std::intptr_t lParam,
                 std::string text)
{
    Registry& r = MessageRegistry();
    std::function<void()> wakeup;
    {
        std::lock_guard lock(r.mutex);
        if (!r.windows.contains(handle))
            return false;
        r.queue.push_back({handle, msg, wParam, lParam, std::move(text)});
        wakeup = r.wakeup;
    }
    r.queued.notify_all();
    if (wakeup)
        wakeup();
    return true;
}

int DispatchPostedMessages()
{
    Registry& r = MessageRegistry();
    int delivered = 0;
    // One message at a time: a handler may run a nested loop (a modal window) that dispatches the
    // later messages itself, and they must still arrive in the order they were posted.
    for (;;) {
        PostedMessage message;
        std::shared_ptr<MessageHandler> handler;
        {
            std::lock_guard lock(r.mutex);
            if (r.queue.empty())
                return delivered;
            message = std::move(r.queue.front());
            r.queue.pop_front();
            const auto found = r.windows.find(message.handle);
            if (found == r.windows.end())
                continue; // the window is gone: the message is dropped
            handler = found->second;
        }
        const std::string* interrupted = g_currentText;
        g_currentText = &message.text;
        try {
            (*handler)(message.msg, message.wParam, message.lParam);
        } catch (...) {
            g_currentText = interrupted;
            throw;
        }
        g_currentText = interrupted;
        ++delivered;
    }
}

int WaitAndDispatchMessages(int timeoutMs)
{
    Registry& r = MessageRegistry();
    {
        std::unique_lock lock(r.mutex);
        r.queued.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !r.queue.empty(); });
    }
    return DispatchPostedMessages();
}

void SetMessageWakeup(std::function<void()> wakeup)
{
    Registry& r = MessageRegistry();
    std::lock_guard lock(r.mutex);
    r.wakeup = std::move(wakeup);
}

} // namespace pellor
