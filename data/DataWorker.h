#pragma once

#include <memory>
#include <string>

#include "core/WindowMessages.h"
#include "data/jobs/JobContext.h"
#include "data/jobs/JobKind.h"

namespace pellor {

class CookieJar;

// The mode texts of the five job kinds, as the worker is given them.
inline constexpr const char* ModeDownXml = ModeText(JobKind::DownXml);
inline constexpr const char* ModeImportXml = ModeText(JobKind::ImportXml);
inline constexpr const char* ModeSalesDetails = ModeText(JobKind::SalesDetails);
inline constexpr const char* ModeSalesStats = ModeText(JobKind::SalesStats);
inline constexpr const char* ModeReturnDetails = ModeText(JobKind::ReturnDetails);

// The data worker: runs one job on a thread of its own, with a database connection of its own, and
// talks back only by posting to NotifyWindow:
//  - "DownXML" posts 0x801 once, with its JobResult; a success carries what the run stored and set aside in
//    the clerk's words (PostedMessageText, SyncOutcomeText), a failure the reason (in the clerk's
//    words where the error has them, FailureReasonText);
//  - every other mode posts 0x802 with progress 0..99 and last of all its JobResult; a failure carries the
//    reason for the user (PostedMessageText), in Chinese. The reports post
//    0 first, as soon as they start.
// A worker is created suspended, started once, and destroys itself when its job has ended; the
// creator must not touch it after Start(). Nothing can stop a running job.
class TExportData_Thread
{
public:
    // Creates a suspended worker on the heap (it deletes itself after its job).
    static TExportData_Thread* create(WindowHandle notifyWindow, std::string connection, std::string filter,
                                      std::string heading, std::string source, std::string mode);

    // Starts the job on its own thread and returns at once. The object belongs to that thread from
    // now on.
    void start();

    const std::string& mode() const { return m_mode; }
    // Before Start(): the cookies the synchronisation's requests carry, and what it asks for (see
    // JobContext).
    void setCookies(std::shared_ptr<CookieJar> cookies) { m_cookies = std::move(cookies); }
    void setSyncScope(SyncScope scope) { m_scope = scope; }

private:
    TExportData_Thread(WindowHandle notifyWindow, std::string connection, std::string filter,
                       std::string heading, std::string source, std::string mode);
    ~TExportData_Thread() = default;
    void Execute();

    WindowHandle m_notifyWindow;
    std::string m_connection;
    std::string m_filter;
    std::string m_heading;
    std::string m_source;
    std::string m_mode;
    std::shared_ptr<CookieJar> m_cookies;
    SyncScope m_scope = SyncScope::NewRecords;
};

// Creates and starts a worker in one go.
void StartDataJob(WindowHandle notifyWindow, std::string connection, std::string filter, std::string heading,
                  std::string source, std::string mode, std::shared_ptr<CookieJar> cookies = nullptr,
                  SyncScope scope = SyncScope::NewRecords);

// Number of workers whose thread has not yet finished.
int RunningDataJobs();
// Blocks until every worker thread has finished or the timeout passes; true when none runs. For
// orderly exits of tools and tests (the final message is posted just before a thread ends).
bool WaitForDataJobs(int timeoutMs);

} // namespace pellor
