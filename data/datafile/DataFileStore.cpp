#include "data/datafile/DataFileStore.h"

#include "data/db/SalesDatabase.h"

namespace pellor {

std::size_t ExportStoreDataFile(Database& db, const std::string& store, const std::string& path)
{
    return WriteDataFile(path, [&](DataFileWriter& writer) {
        ForEachStoreSale(db, store, [&](const SalesRecord& record) { writer.write(record); });
    });
}

ImportSummary ImportDataFileRecords(Database& db, const std::vector<SalesRecord>& records,
                                    const std::function<void(int percent)>& progress)
{
    ImportSummary summary;
    summary.records = records.size();
    // One transaction: a file that fails halfway leaves the table as it was, and the lookups see the
    // records inserted before them, so a record repeated within the file is stored once.
    Transaction transaction(db);
    SalesWriter writer(db);
    const std::size_t n = records.size();
    int reported = -1;
    for (std::size_t i = 0; i < n; ++i) {
        const int percent = static_cast<int>(i * 100 / n);
        if (progress && percent != reported)
            progress(reported = percent);
        const SalesRecord& record = records[i];
        if (writer.exists(record.gid, record.StoreName, record.programme)) {
            ++summary.skipped;
            continue;
        }
        writer.insert(record);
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
    const std::vector<SalesRecord> records = ReadDataFileAt(path);
    Database db(connection);
    return ImportDataFileRecords(db, records, progress);
}

} // namespace pellor
