#include "data/jobs/Jobs.h"

#include <stdexcept>

namespace pellor {

// Placeholder until the spreadsheet reports land; this file belongs to that work.
void RunReport(const JobContext& job, const ProgressFn& progress)
{
    throw std::runtime_error("the spreadsheet reports are not available in this build: " + job.Mode);
}

} // namespace pellor
