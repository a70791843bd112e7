#pragma once

// The job bodies that the data worker runs. The worker owns the thread, the final message and the
// error handling; a job body only does its work:
//  - it reports progress 0..99 through `progress` (which posts 0x802) as often as it likes;
//  - it returns normally on success, and throws (any std::exception) on failure;
//  - it releases everything it opened before it returns or throws (RAII), because the worker posts
//    the final 100 or -100 only after the body has ended, and the receiver may go on at once.
// So the last message of every job is 100 or -100, posted by the worker in exactly one place.
//
// Ownership: DownloadXml (mode "DownXML") lives in data/sync/SalesSync.h. ImportXml and RunReport are the
// data-file import and the three spreadsheet reports; their definitions live in
// data/jobs/ImportJob.cpp and data/jobs/ReportJob.cpp, which belong to the data-file work and may
// be replaced wholesale. Further sources of that work are added to pellor_data through
// data/datafile.cmake (included when present).

#include <functional>
#include <string>

namespace pellor {

// The worker's texts, as given at creation (see TExportData_Thread).
struct JobContext
{
    std::string Connection; // path of the local sales database
    std::string Filter;
    std::string Heading;
    std::string Source;
    std::string Mode;
};

using ProgressFn = std::function<void(int percent)>;

// Mode "XML": loads the data file named by Source into the database named by Connection.
void ImportXml(const JobContext& job, const ProgressFn& progress);

// Modes "销售明细", "销售统计", "退货明细": Filter is StatFilter::Encode() of the statistics
// window's filter, Heading the caption line. Throws for a mode it does not know.
void RunReport(const JobContext& job, const ProgressFn& progress);

} // namespace pellor
