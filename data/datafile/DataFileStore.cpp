#include "data/datafile/DataFileStore.h"

#include <exception>
#include <optional>

#include "core/log/Log.h"
#include "data/db/SalesDatabase.h"

namespace pellor {

std::size_t ExportStoreDataFile(Database& db, const std::string& store, const std::string& path)
{
    try {
        const std::size_t written = WriteDataFile(path, [&](DataFileWriter& writer) {
            ForEachStoreSaleAsStored(
                db, store, [&](const SalesRecord& record, const std::optional<std::string>& unreadablePrice) {
                    // Written without a price rather than as a number the clerk never entered; the
                    // import would refuse the text itself, and the backup could not be restored.
                    if (unreadablePrice)
                        LogError("data file: the stored sale " + std::to_string(record.gid) + " of " + store +
                                 " (" + record.programme + ", row " + std::to_string(record.id) +
                                 ") has 单价 \"" + *unreadablePrice +
                                 "\", which is not a number; written without a price");
                    writer.write(record);
                });
        });
        LogInfo("export of " + store + ": " + std::to_string(written) + " records written to " + path);
        return written;
    } catch (const std::exception& error) {
        // The windows tell the clerk only that the export failed; support finds why here.
        LogError("export of " + store + " to " + path + " failed: " + error.what());
        throw;
    }
}

std::size_t ExportStoreDataFile(const std::string& connection, const std::string& store,
                                const std::string& path)
{
    std::optional<Database> db;
    try {
        db.emplace(connection);
    } catch (const std::exception& error) {
        LogError("export of " + store + " to " + path + " failed: " + error.what());
        throw;
    }
    return ExportStoreDataFile(*db, store, path);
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
        writer.insert(record, EmptyText::Null);
        ++summary.inserted;
    }
    transaction.commit();
    return summary;
}

ImportSummary ImportDataFile(const std::string& connection, const std::string& path,
                             const std::function<void(int percent)>& progress)
{
    try {
        // The whole file is read and checked before the database is touched, so a broken file never
        // holds the table's write lock.
        const std::vector<SalesRecord> records = ReadDataFileAt(path);
        Database db(connection);
        const ImportSummary summary = ImportDataFileRecords(db, records, progress);
        LogInfo("import of " + path + ": " + std::to_string(summary.inserted) + " records stored, " +
                std::to_string(summary.skipped) + " already stored");
        return summary;
    } catch (const std::exception& error) {
        // Whoever runs the import shows the clerk's reason only; the log keeps the technical one.
        LogError("import of " + path + " failed: " + error.what());
        throw;
    }
}

} // namespace pellor
