/*
 * Builds the benchmark datasets. FillFromSim replaces a database file with sim-generated sales in
 * one transaction, and SalesSchemaSql reads the schema that a new temporary database file gets.
 * The CSV writers render sync items, stored rows or report rows as fully quoted fields. CsvFile
 * keeps rows in memory and writes them out when row pushes its buffer past a megabyte, on flush,
 * or on destruction. ReadFile and WriteFile move whole files as bytes and throw when the stream
 * fails.
 */
#include "bench/Datasets.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

#include "data/db/SalesDatabase.h"

namespace pellor::bench {

sim::DataOptions SimOptions(std::int64_t sales, int days, int returnPerMille)
{
    sim::DataOptions options;
    options.salesPerStore = sales;
    options.days = days;
    options.returnPerMille = returnPerMille;
    return options;
}

std::int64_t FillFromSim(const std::string& dbPath, const std::string& store, const sim::DataOptions& options,
                         const std::function<bool(std::int64_t inserted, std::int64_t standing)>& done)
{
    // The server builds its catalogue from the same seed, so names and sale numbers match.
    auto catalogue = std::make_shared<const sim::Catalogue>(options.seed);
    sim::StoreSales sales(catalogue, options, store);
    const auto& categories = catalogue->categories();

    // Removes the main file and its WAL and shared-memory companions, so nothing from an earlier
    // run reaches the new file.
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(dbPath + suffix);
    Database db(dbPath);
    // The held rows stand for what earlier synchronisations stored: the marks move with them, as
    // they do in a store's own table.
    TrackSyncMarks(db);
    Transaction transaction(db);
    SalesWriter writer(db);
    std::int64_t inserted = 0;
    std::int64_t standing = 0;
    // done is asked before each sale with the counts so far: a predicate returning inserted >=
    // 1000 stops after exactly 1000 rows.
    for (std::int64_t i = 0; i < sales.count() && !done(inserted, standing); ++i) {
        const sim::Sale sale = sales.at(i);
        // The sale carries indexes into the catalogue, and its brand index picks both the brand
        // name and the list its model index reads from.
        const auto& category = categories[static_cast<std::size_t>(sale.category)];
        SalesRecord record;
        record.gid = sale.id;
        record.StoreName = store;
        record.category = category.name;
        record.brand = category.brands[static_cast<std::size_t>(sale.brand)];
        record.model =
            category.models[static_cast<std::size_t>(sale.brand)][static_cast<std::size_t>(sale.model)];
        record.saleTime = sim::FormatWallTime(sale.sellTime);
        // The sim gives the price as text, and std::stod throws on text that does not start with a
        // number.
        record.unitPrice = std::stod(sale.price);
        record.programme = ProgrammeOfOwnSys(std::to_string(sale.ownSys));
        // Only unreturned sales add to standing; a returned sale is stored with its return time.
        if (sale.returned)
            record.returnTime = sim::FormatWallTime(sale.returnTime);
        else
            ++standing;
        writer.insert(record);
        ++inserted;
    }
    transaction.commit();
    // A truncating checkpoint copies the WAL into the main file and empties it, so the finished
    // database is complete in one file.
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    return inserted;
}

std::string SalesSchemaSql()
{
    // The process id in the name keeps benchmark processes running at the same time apart.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("pellor-bench-schema-" + std::to_string(::getpid()) + ".db"))
                                 .string();
    std::string sql;
    {
        // The inner scope closes this connection before its files are removed below.
        Database db(path);
        // Rows with null sql and names starting with sqlite_ are SQLite's own objects. Rowid order
        // replays creation order, so each table comes before its indexes.
        Statement query = db.prepare("select sql from sqlite_master where sql is not null "
                                     "and name not like 'sqlite_%' order by rowid");
        while (query.step())
            sql += query.text(0) + ";\n";
    }
    // The schema's version too, so that the store's connection takes the file as its own.
    sql += "PRAGMA user_version=" + std::to_string(SalesSchemaVersion) + ";\n";
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(path + suffix);
    return sql;
}

namespace {

std::string CsvField(const std::string& text)
{
    // Every field is quoted, and inner quotes are doubled: a"b becomes "a""b".
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

class CsvFile
{
public:
    explicit CsvFile(const std::string& path) : m_out(path, std::ios::binary)
    {
        if (!m_out)
            throw std::runtime_error("cannot write " + path);
    }
    void row(std::initializer_list<std::string> fields)
    {
        bool first = true;
        for (const std::string& field : fields) {
            if (!first)
                m_line += ',';
            first = false;
            m_line += CsvField(field);
        }
        m_line += '\n';
        // 1 << 20 is 1048576 bytes.
        if (m_line.size() > (1 << 20))
            flush();
    }
    // Unlike row, this never flushes, so its output stays in memory until flush or destruction.
    void rowOf(const std::vector<std::string>& fields)
    {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i)
                m_line += ',';
            m_line += CsvField(fields[i]);
        }
        m_line += '\n';
    }
    void flush()
    {
        m_out << m_line;
        m_line.clear();
    }
    ~CsvFile() { flush(); }

private:
    std::ofstream m_out;
    std::string m_line;
};

} // namespace

void WriteSalesCsv(const std::vector<SaleItem>& sales, const std::string& store, long long firstId,
                   const std::string& path)
{
    CsvFile csv(path);
    // Ids count up from firstId, one per sale: firstId 5 with three sales gives 5, 6 and 7.
    long long id = firstId;
    for (const SaleItem& s : sales)
        csv.row({std::to_string(id++), s.id, store, s.pdName, s.brandName, s.mdName,
                 ToStoredDateTime(s.sellDate), s.sellPrice, ProgrammeOfOwnSys(s.ownSys), ""});
}

void WriteReturnsCsv(const std::vector<ReturnItem>& returns, const std::string& store,
                     const std::string& path)
{
    CsvFile csv(path);
    for (const ReturnItem& r : returns)
        csv.row({r.id, store, ProgrammeOfOwnSys(r.ownSys), ToStoredDateTime(r.returnDate)});
}

std::size_t WriteStoreCsv(const std::string& dbPath, const std::string& store, const std::string& path)
{
    CsvFile csv(path);
    Database db(dbPath);
    std::size_t rows = 0;
    ForEachStoreSale(db, store, [&](const SalesRecord& r) {
        char price[64];
        // %.15g drops trailing zeros, so 12.5 prints as 12.5, and a missing price prints as 0.
        std::snprintf(price, sizeof price, "%.15g", r.unitPrice.value_or(0));
        csv.row({std::to_string(r.id), std::to_string(r.gid), r.StoreName, r.category, r.brand, r.model,
                 r.saleTime, price, r.programme, r.returnTime.value_or("")});
        ++rows;
    });
    return rows;
}

void WriteRowsCsv(const std::vector<std::string>& heading, const ReportRows& rows, std::size_t limit,
                  const std::string& path)
{
    CsvFile csv(path);
    csv.rowOf(heading);
    // limit caps only the data rows; the heading is always written.
    for (std::size_t i = 0; i < rows.size() && i < limit; ++i)
        csv.rowOf(rows[i]);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    // The stream is checked after writing, so a file that failed to open and a failed write both
    // throw.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

} // namespace pellor::bench
