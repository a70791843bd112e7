#include "data/datafile/DataFileStore.h"

#include "data/db/SalesDatabase.h"

namespace pellor {

namespace {

DateTime StoredTime(const Statement& row, int column, const char* name)
{
    const std::string text = row.text(column);
    const auto parsed = ParseDateTime(text);
    if (!parsed)
        throw DataFileError("the stored sale " + row.text(0) + " has " + name + " \"" + text +
                            "\", which is not a date and time");
    return *parsed;
}

} // namespace

std::size_t ExportStoreDataFile(Database& db, const std::string& store, const std::string& path)
{
    Statement query = db.prepare("select GID, 单位名称, 品类, 品牌, 型号, 销售时间, 单价, 销售类型, 退货时间 "
                                 "from tInfo where 单位名称=?1 order by id");
    query.bind(1, store);
    return ExportDataFile(path, [&](DataFileRecord& record) {
        if (!query.step())
            return false;
        record.GID = query.integer(0);
        record.StoreName = query.text(1);
        record.Category = query.text(2);
        record.Brand = query.text(3);
        record.Model = query.text(4);
        record.SaleTime = StoredTime(query, 5, "销售时间");
        record.Price = query.isNull(6) ? std::nullopt : std::optional<double>(query.real(6));
        record.Programme = query.text(7);
        record.ReturnTime = query.isNull(8) || query.text(8).empty()
                                ? std::nullopt
                                : std::optional(StoredTime(query, 8, "退货时间"));
        return true;
    });
}

ImportSummary ImportDataFileRecords(Database& db, const std::vector<DataFileRecord>& records,
                                    const std::function<void(int percent)>& progress)
{
    ImportSummary summary;
    summary.records = records.size();
    // One transaction: a file that fails halfway leaves the table as it was, and the lookups see the
    // records inserted before them, so a record repeated within the file is stored once.
    Transaction transaction(db);
    Statement lookup = db.prepare("select 1 from tInfo where GID=?1 and 单位名称=?2 and 销售类型=?3 limit 1");
    Statement insert =
        db.prepare("insert into tInfo (GID, 单位名称, 品类, 品牌, 型号, 销售时间, 单价, 销售类型, 退货时间) "
                   "values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    const std::size_t n = records.size();
    int reported = -1;
    for (std::size_t i = 0; i < n; ++i) {
        const int percent = static_cast<int>(i * 100 / n);
        if (progress && percent != reported)
            progress(reported = percent);
        const DataFileRecord& record = records[i];
        lookup.reset();
        lookup.bind(1, static_cast<long long>(record.GID))
            .bind(2, record.StoreName)
            .bind(3, record.Programme);
        const bool stored = lookup.step();
        lookup.reset();
        if (stored) {
            ++summary.skipped;
            continue;
        }
        insert.reset();
        insert.bind(1, static_cast<long long>(record.GID))
            .bind(2, record.StoreName)
            .bind(3, record.Category)
            .bind(4, record.Brand)
            .bind(5, record.Model)
            .bind(6, FormatDateTime(record.SaleTime))
            .bind(8, record.Programme);
        if (record.Price)
            insert.bind(7, *record.Price);
        else
            insert.bindNull(7);
        if (record.ReturnTime)
            insert.bind(9, FormatDateTime(*record.ReturnTime));
        else
            insert.bindNull(9);
        insert.run();
        ++summary.inserted;
    }
    transaction.commit();
    return summary;
}

ImportSummary ImportDataFile(const std::string& connection, const std::string& path,
                             const std::function<void(int percent)>& progress)
{
    // The whole file is read and checked before the database is touched, so a broken file never
    // holds the table's write lock.
    const std::vector<DataFileRecord> records = ReadDataFileAt(path);
    Database db(connection);
    return ImportDataFileRecords(db, records, progress);
}

} // namespace pellor
