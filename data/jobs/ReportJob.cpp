#include "data/jobs/ReportJob.h"

#include "data/db/SalesDatabase.h"
#include "data/report/ReportQueries.h"
#include "data/stat/StatFilter.h"

namespace pellor {

void RunReport(const JobContext& job, const ProgressFn& progress)
{
    const auto kind = ReportKindFromMode(job.Mode);
    if (!kind)
        throw ReportError("no report of the kind \"" + job.Mode + "\"");
    // The report has started: the progress window shows an empty bar until the first 200 rows.
    progress(0);
    const StatFilter filter = StatFilter::decode(job.Filter);
    // The caller names the file (or only the folder, for a name made of the report and the time),
    // and opens it in the desktop's spreadsheet application once the job has reported 100.
    const std::string path = ReportOutputPath(job.Source, *kind, Now());
    Database db(job.Connection);
    WriteReport(db, *kind, filter, job.Heading, path, progress);
}

} // namespace pellor
