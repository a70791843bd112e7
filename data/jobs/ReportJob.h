#pragma once

#include "data/jobs/JobContext.h"

namespace pellor {

// Modes "销售明细", "销售统计", "退货明细": Filter is StatFilter::Encode() of the statistics
// window's filter, Heading the caption line. Throws for a mode it does not know.
void RunReport(const JobContext& job, const ProgressFn& progress);

} // namespace pellor
