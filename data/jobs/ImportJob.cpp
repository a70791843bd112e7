/*
 * Runs the import job: ImportDataFile loads Source into Connection's database, reporting progress.
 */
#include "data/jobs/ImportJob.h"

#include "data/datafile/DataFileStore.h"

namespace pellor {

void ImportXml(const JobContext& job, const ProgressFn& progress)
{
    ImportDataFile(job.Connection, job.Source, progress);
}

} // namespace pellor
