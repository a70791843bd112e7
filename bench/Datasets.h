#pragma once

// The data the benchmarks run on: the store's sales as platform-sim generates them, written
// straight into a database (for the databases a job starts from), and the same rows as CSV (for
// the anchors, which load them with the sqlite3 shell or convert them with LibreOffice).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "data/report/ReportSheet.h"
#include "data/sync/SalesSync.h"
#include "platform-sim/SalesData.h"

namespace pellor::bench {

// The sim's data options for `sales` sales per store over `days` days.
sim::DataOptions SimOptions(std::int64_t sales, int days, int returnPerMille);

// Stores the store's sales from index 0 on, as the sim generates them with `options` (returns
// stamped) into a new file, in one transaction, until `done(inserted, standing)` says so or the sales run
// out. `standing` counts the sales without return. Returns the number of rows stored.
std::int64_t FillFromSim(const std::string& dbPath, const std::string& store, const sim::DataOptions& options,
                         const std::function<bool(std::int64_t inserted, std::int64_t standing)>& done);

// The statements that make an empty sales database: the table and its indexes, as the store's
// own code creates them, and its schema version, so the anchors load into the same indexed table.
std::string SalesSchemaSql();

// CSV (RFC 4180, UTF-8) of the rows as the sync would store them.
//   sales:   id, GID, 单位名称, 品类, 品牌, 型号, 销售时间, 单价, 销售类型, 退货时间
//   returns: GID, 单位名称, 销售类型, 退货时间
// The sales rows carry all ten columns of tInfo, id first (counted on from `firstId`) and 退货时间
// empty, so the sqlite3 shell can load them straight into the table.
void WriteSalesCsv(const std::vector<SaleItem>& sales, const std::string& store, long long firstId,
                   const std::string& path);
void WriteReturnsCsv(const std::vector<ReturnItem>& returns, const std::string& store,
                     const std::string& path);
// Every row of the store in id order, all ten columns (退货时间 empty when none).
std::size_t WriteStoreCsv(const std::string& dbPath, const std::string& store, const std::string& path);
// A report's rows below one heading line.
void WriteRowsCsv(const std::vector<std::string>& heading, const ReportRows& rows, std::size_t limit,
                  const std::string& path);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

} // namespace pellor::bench
