#include "data/jobs/Jobs.h"

#include <stdexcept>

namespace pellor {

// Placeholder until the data-file import lands; this file belongs to that work.
void ImportXml(const JobContext& job, const ProgressFn& progress)
{
    throw std::runtime_error("the data-file import is not available in this build");
}

} // namespace pellor
