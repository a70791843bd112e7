#pragma once

// The sales data of the store: the local table tInfo, the data worker and its jobs, the
// synchronisation with the platform and the statistics queries. Nothing here depends on Qt.

#include "data/ExportDataThread.h"
#include "data/db/SalesDatabase.h"
#include "data/db/SalesRecord.h"
#include "data/jobs/Jobs.h"
#include "data/stat/StatFilter.h"
#include "data/stat/StatQueries.h"
#include "data/sync/SalesSync.h"
