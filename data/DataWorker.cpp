#include "data/DataWorker.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "core/FailureReason.h"
#include "core/log/Log.h"
#include "data/db/SalesDatabase.h"
#include "data/jobs/ImportJob.h"
#include "data/jobs/ReportJob.h"
#include "data/sync/SalesSync.h"

namespace pellor {

namespace {

std::mutex g_runningMutex;
std::condition_variable g_runningChanged;
int g_running = 0;

} // namespace

TExportData_Thread::TExportData_Thread(WindowHandle notifyWindow, std::string connection, std::string filter,
                                       std::string heading, std::string source, std::string mode)
    : m_notifyWindow(notifyWindow), m_connection(std::move(connection)), m_filter(std::move(filter)),
      m_heading(std::move(heading)), m_source(std::move(source)), m_mode(std::move(mode))
{
}

TExportData_Thread* TExportData_Thread::create(WindowHandle notifyWindow, std::string connection,
                                               std::string filter, std::string heading, std::string source,
                                               std::string mode)
{
    return new TExportData_Thread(notifyWindow, std::move(connection), std::move(filter), std::move(heading),
                                  std::move(source), std::move(mode));
}

void TExportData_Thread::start()
{
    {
        std::lock_guard lock(g_runningMutex);
        ++g_running;
    }
    try {
        std::thread([this] {
            Execute();
            delete this;
            std::lock_guard lock(g_runningMutex);
            --g_running;
            g_runningChanged.notify_all();
        }).detach();
    } catch (...) {
        // No thread to own the worker: it ends here, as it would after its job.
        delete this;
        std::lock_guard lock(g_runningMutex);
        --g_running;
        g_runningChanged.notify_all();
        throw;
    }
}

void TExportData_Thread::Execute()
{
    JobContext job{m_connection, m_filter, m_heading, m_source, m_mode, m_cookies, m_scope};
    const WindowHandle notify = m_notifyWindow;

    const std::optional<JobKind> kind = JobKindFromMode(m_mode);
    if (kind == JobKind::DownXml) {
        // The synchronisation posts nothing but its one result; whatever went wrong is a failure,
        // which carries the reason for whoever shows it (the command line does; the main window
        // does not).
        JobResult result = JobResult::Failed;
        std::string outcome;
        LogInfo("sync of " + m_filter + " started");
        try {
            outcome = SyncOutcomeText(DownloadXml(job));
            result = JobResult::Succeeded;
        } catch (const std::exception& error) {
            // The outermost frame of the worker's thread: every failure of the run, whatever its
            // type, becomes the one result the main window waits for.
            LogError("sync of " + m_filter + " failed: " + error.what());
            outcome = FailureReasonText(error);
        } catch (...) {
            LogError("sync of " + m_filter + " failed");
            outcome = "未知错误";
        }
        if (result == JobResult::Succeeded)
            LogInfo("sync of " + m_filter + " succeeded: " + outcome);
        SetAsideIfFoundDamaged(m_connection);
        PostMessage(notify, WM_SYNC_DONE, 1, MessageValue(result), std::move(outcome));
        return;
    }

    // Progress is kept below 100, the value of a success, so that only the end of the job can close
    // the progress window.
    ProgressFn progress = [notify](int percent) {
        PostMessage(notify, WM_JOB_PROGRESS, 1, percent < 0 ? 0 : (percent > 99 ? 99 : percent));
    };
    // A failure carries its reason to the progress window, which shows it below "操作失败".
    JobResult result = JobResult::Failed;
    std::string reason;
    // The report's file or the imported file; the statement filter says nothing to support.
    LogInfo("data job " + m_mode + " started: " + m_heading + " " + m_source);
    try {
        // A mode that names no job goes to the reports, which refuse it with its name.
        if (kind == JobKind::ImportXml)
            ImportXml(job, progress);
        else
            RunReport(job, progress);
        result = JobResult::Succeeded;
    } catch (const std::exception& error) {
        // The outermost frame of the worker's thread: every failure of the job, whatever its type,
        // becomes the final message that closes the progress window.
        reason = FailureReasonText(error);
        LogError("data job " + m_mode + " failed: " + error.what());
    } catch (...) {
        reason = "未知错误";
        LogError("data job " + m_mode + " failed");
    }
    if (result == JobResult::Succeeded)
        LogInfo("data job " + m_mode + " succeeded");
    // Before the final message: the window that receives a failure shows the notice of a damaged
    // database set aside (TakeDamagedDatabaseNotice).
    SetAsideIfFoundDamaged(m_connection);
    PostMessage(notify, WM_JOB_PROGRESS, 1, MessageValue(result), std::move(reason));
}

void StartDataJob(WindowHandle notifyWindow, std::string connection, std::string filter, std::string heading,
                  std::string source, std::string mode, std::shared_ptr<CookieJar> cookies, SyncScope scope)
{
    TExportData_Thread* worker =
        TExportData_Thread::create(notifyWindow, std::move(connection), std::move(filter), std::move(heading),
                                   std::move(source), std::move(mode));
    worker->setCookies(std::move(cookies));
    worker->setSyncScope(scope);
    worker->start();
}

int RunningDataJobs()
{
    std::lock_guard lock(g_runningMutex);
    return g_running;
}

bool WaitForDataJobs(int timeoutMs)
{
    std::unique_lock lock(g_runningMutex);
    return g_runningChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                     [] { return g_running == 0; });
}

} // namespace pellor
