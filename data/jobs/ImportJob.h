#pragma once

#include "data/jobs/JobContext.h"

namespace pellor {

// Mode "XML": loads the data file named by Source into the database named by Connection.
void ImportXml(const JobContext& job, const ProgressFn& progress);

} // namespace pellor
