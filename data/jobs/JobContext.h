#pragma once

// The job bodies that the data worker runs. The worker owns the thread, the final message and the
// error handling; a job body only does its work:
//  - it reports progress 0..99 through `progress` (which posts 0x802) as often as it likes;
//  - it returns normally on success, and throws (any std::exception) on failure;
//  - it releases everything it opened before it returns or throws (RAII), because the worker posts
//    the final JobResult only after the body has ended, and the receiver may go on at once.
// So the last message of every job is its JobResult, posted by the worker in exactly one place.

#include <functional>
#include <memory>
#include <string>

namespace pellor {

class CookieJar;

// What a synchronisation asks the platform for: the records above what the store holds (every run
// the main window starts), or every record, as a fresh installation asks, of which only what is
// missing is stored (a record the platform has mended since it was set aside arrives so).
enum class SyncScope
{
    NewRecords,
    Everything
};

// The worker's texts, as given at creation (see TExportData_Thread).
struct JobContext
{
    std::string Connection; // path of the local sales database
    std::string Filter;
    std::string Heading;
    std::string Source;
    std::string Mode;
    // The synchronisation's session with the platform: a snapshot of the web profile's cookies,
    // and where the cookies its answers set are collected. None: the lists go without cookies.
    std::shared_ptr<CookieJar> cookies{};
    SyncScope scope = SyncScope::NewRecords; // mode "DownXML" only
};

using ProgressFn = std::function<void(int percent)>;

} // namespace pellor
