#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "data/datafile/DataFile.h"

namespace pellor {

class Database;

// Writes every row of `store` in tInfo, in the order they were stored, to the data file at
// `path`, atomically. Returns the number of records written. A backup takes every row: a value that
// cannot be written as the file's rule says (a time that is no time, a price that is no number of 15
// significant digits) is written as described at DataFileRowText and named in the log. Throws
// (DataFileError, DatabaseError or std::runtime_error) with a clear message, which is logged too;
// the file at `path` is then unchanged.
std::size_t ExportStoreDataFile(Database& db, const std::string& store, const std::string& path);
// The same, opening the database at `connection` for it; a database that cannot be opened is a
// failure of the export too, and logged as one.
std::size_t ExportStoreDataFile(const std::string& connection, const std::string& store,
                                const std::string& path);

struct ImportSummary
{
    std::size_t records = 0;  // records in the file
    std::size_t inserted = 0; // records stored now
    std::size_t skipped = 0;  // records whose (GID, 单位名称, 销售类型) was already stored
};

// Stores the records that are not stored yet, all in one transaction: either every new record is
// stored or, when anything fails, none is. An empty 品类, 品牌 or 型号 is stored as NULL, as the file
// writes NULL. A record is identified by (GID, 单位名称, 销售类型), with
// the store name of the file, so a record that repeats within the file is stored once. Reports
// i × 100 / n before record i (from 0), each value once.
ImportSummary ImportDataFileRecords(Database& db, const std::vector<SalesRecord>& records,
                                    const std::function<void(int percent)>& progress = {});

// Reads the data file at `path` and imports it into the database at `connection`. A failure is
// logged with its technical reason before it is thrown.
ImportSummary ImportDataFile(const std::string& connection, const std::string& path,
                             const std::function<void(int percent)>& progress = {});

} // namespace pellor
