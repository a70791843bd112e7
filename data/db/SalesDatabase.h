#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "data/db/SalesRecord.h"

struct sqlite3;
struct sqlite3_stmt;

namespace pellor {

// Any failure of the local sales database: opening, preparing or running a statement. The message
// names the file or the statement and carries SQLite's own text; code() is SQLite's primary result
// code (SQLITE_CORRUPT, SQLITE_FULL, ...) or 0 when the failure did not come from SQLite.
struct DatabaseError : std::runtime_error
{
    explicit DatabaseError(const std::string& message, int code = 0)
        : std::runtime_error(message), m_code(code)
    {
    }
    DatabaseError(const std::string& message, int code, const std::string& forUser)
        : std::runtime_error(message), m_code(code), m_forUser(std::make_shared<const std::string>(forUser))
    {
    }
    int code() const { return m_code; }
    // What the clerk is told, in Chinese, naming the file; empty when the failure has no text of its
    // own for the clerk.
    std::string forUser() const { return m_forUser ? *m_forUser : std::string(); }

private:
    int m_code;
    // Shared, so that copying the exception never throws.
    std::shared_ptr<const std::string> m_forUser;
};

// The database file was found damaged (not a database, truncated, failing its check) and has been
// set aside under a name of its own, never deleted, with its -wal and -shm files; an empty database
// now stands in its place. The message says so to the user, in Chinese, and names the set-aside file.
struct DamagedDatabaseError : DatabaseError
{
    DamagedDatabaseError(const std::string& message, std::string asidePath, std::string detail)
        : DatabaseError(message, 0, message), asidePath(std::move(asidePath)), detail(std::move(detail))
    {
    }
    std::string asidePath;
    std::string detail; // what was found wrong, for the log
};

// The file's schema version (its user_version) is above SalesSchemaVersion: a newer version of the
// program wrote it. It is not damaged, and it is left exactly as it was found: this version neither
// opens it for writing nor sets it aside. The message, also ForUser(), says so to the clerk in
// Chinese and names the file.
struct NewerDatabaseError : DatabaseError
{
    NewerDatabaseError(const std::string& path, int fileVersion);
    std::string path;
    int fileVersion;
};

class Database;

// One prepared statement. Parameters are counted from 1 (or named ":name"); result columns are
// counted from 0. Every value reaches SQLite through a bind call, never through the SQL text.
class Statement
{
public:
    Statement(Database& db, std::string_view sql);
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    ~Statement();

    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, double value);
    Statement& bind(int index, long long value);
    Statement& bind(int index, int value) { return bind(index, static_cast<long long>(value)); }
    Statement& bindNull(int index);
    Statement& bind(int index, const std::optional<std::string>& text);
    Statement& bind(int index, const std::optional<double>& value);
    // Named parameters (":store"); a name that the statement does not use is ignored, so a shared
    // condition can bind all of its values whatever the statement around it takes.
    template <typename T> Statement& bind(const char* name, const T& value)
    {
        if (int index = parameterIndex(name); index > 0)
            bind(index, value);
        return *this;
    }
    int parameterIndex(const char* name) const;

    // Runs one step; true when a row is available. Throws DatabaseError on failure.
    bool step();
    // Runs the statement to its end (for statements without rows).
    void run();
    // Ready to run again with the same bindings (call clearBindings() to drop them).
    void reset();
    void clearBindings();

    int columnCount() const;
    bool isNull(int column) const;
    // Empty text for NULL; numbers in SQLite's own text form.
    std::string text(int column) const;
    double real(int column) const;
    long long integer(int column) const;
    std::optional<std::string> optionalText(int column) const;

    sqlite3_stmt* handle() const { return m_stmt; }

private:
    void check(int rc, const char* what) const;

    Database* m_db;
    sqlite3_stmt* m_stmt = nullptr;
    std::string m_sql;
};

// One connection to a database file. Each user of the sales table (a worker job, a window
// operation) opens its own and closes it when done; WAL and a busy timeout let them work at once.
class Database
{
public:
    // Opens (creating when absent) the file and brings its schema to SalesSchemaVersion. A file that
    // is not a sound database is never opened over: it is set aside and DamagedDatabaseError thrown
    // (see SetAsideDamagedDatabase). A file of a newer schema is refused before anything is written
    // to it or beside it: NewerDatabaseError.
    explicit Database(const std::string& path);
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    const std::string& path() const { return m_path; }
    sqlite3* handle() const { return m_db; }

    Statement prepare(std::string_view sql) { return Statement(*this, sql); }
    // Runs SQL without parameters (schema, pragmas, transaction control).
    void exec(const char* sql);
    // Rows changed by the last insert/update/delete on this connection.
    int changes() const;
    long long lastInsertId() const;

    std::string errorText() const;

private:
    void open();
    void close();

    std::string m_path;
    sqlite3* m_db = nullptr;
};

// BEGIN IMMEDIATE on construction; rolls back on destruction unless commit() ran, so an exception
// leaves the table as it was before the transaction.
class Transaction
{
public:
    explicit Transaction(Database& db);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();
    void commit();

private:
    Database& m_db;
    bool m_open = true;
};

// One state of the file for several statements: BEGIN and a first read on construction, so that
// every statement of the connection until the end of the object reads the snapshot taken then (or
// the one a statement of the connection still running holds), whatever other connections commit
// meanwhile (WAL keeps it for the reader); COMMIT on destruction.
// Made inside a transaction that is already open it does nothing: the statements read that
// transaction's state, and its owner ends it.
class ReadTransaction
{
public:
    explicit ReadTransaction(Database& db);
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;
    ~ReadTransaction();

    // True when this object began the transaction (the connection was in none).
    bool began() const { return m_began; }

private:
    Database& m_db;
    bool m_began = false;
};

// File name of the local sales database beside the program.
inline constexpr const char* SalesDatabaseFileName = "qzvdb.db";
// AppDir + "qzvdb.db": also the session's ConnectionString.
std::string SalesDatabasePath(const std::string& appDir);

// Milliseconds a connection waits for another connection's write lock before it gives up.
inline constexpr int SalesDatabaseBusyTimeoutMs = 30000;

// Databases up to this size get SQLite's quick_check at their first opening in a process: 0.15 s at
// 32 MB, but 1.1 to 3.6 s for a million rows (236 MB) warm and 12 s cold; larger files rely on the
// header checks and on SQLite reporting damage where a statement meets it.
inline constexpr long long QuickCheckLimitBytes = 32LL * 1024 * 1024;

// True for the SQLite result codes that mean the file itself is damaged (not one of its users).
bool IsDamagedDatabaseCode(int code);

// Moves the file at `path` and its -wal and -shm aside as path + ".damaged-yyyymmdd-hhmmss" (+ "-wal",
// "-shm"), creates an empty database in its place and returns the set-aside path. Nothing is
// deleted. Leaves a notice for the windows (TakeDamagedDatabaseNotice).
std::string SetAsideDamagedDatabase(const std::string& path);

// When a statement of this process found the file at `path` damaged, sets it aside now (once the
// job that met the damage has closed its connection), so that the user is told at once rather than
// at the next opening. Never throws.
void SetAsideIfFoundDamaged(const std::string& path);

// What the user is told after a damaged database was set aside under `asidePath`.
std::string DamagedDatabaseText(const std::string& asidePath);

// The text of the last set-aside that no window has shown yet, once; empty when there is none.
// Jobs on the data worker end with a bare failure code: the window that receives it shows this.
std::string TakeDamagedDatabaseNotice();

// ---- The schema ----
// A file records how far its schema has come in its user_version: the number of the last of these
// steps it has taken.
//   1  tInfo (id assigned by the database) with its indexes tInfo_sale (GID, 单位名称, 销售类型) and
//      tInfo_store_time (单位名称, 销售时间): the table as first shipped
//   2  tInfo_returned: the returned sales of each store and programme by their return time
//   3  tRejected: the records of the platform's lists that could not be read (RejectedRecord)
//   4  tSyncMark: where the next synchronisation of each store and programme starts (see
//      TrackSyncMarks), computed once from the rows the file holds
// A file opened below SalesSchemaVersion takes its missing steps in one transaction, so a crash leaves
// it whole at its old version. A user_version of 0 is a new file or one written before the version
// was recorded, which holds step 1 or steps 1 and 2: it takes every step, and the steps of that time
// are made so that taking one again over what it made changes nothing.
inline constexpr int SalesSchemaVersion = 4;

// What a database file holds, read without upgrading or writing anything to it or beside it (also
// from a file of a newer version): its schema version (none when the file cannot be read at all), the
// verdict of SQLite's integrity_check ("ok", or what it found), and the rows of tInfo and tRejected
// (counted only in a sound file; none without the table). Throws DatabaseError when there is no file.
struct SalesDatabaseInfo
{
    std::optional<int> schemaVersion;
    std::string integrity;
    std::optional<long long> rows;
    std::optional<long long> setAside;
};
SalesDatabaseInfo ReadSalesDatabaseInfo(const std::string& path);

// A record of the platform's sales or returns list that could not be read (a field missing, a
// number, date or price that is not one), as it is set aside in tRejected instead of being stored.
// One row per store, list and record text: a record met again keeps its row, with the latest reason
// and the time it was last met.
struct RejectedRecord
{
    std::string StoreName;
    std::optional<std::string> programme; // from the record's ownSys; none when it has none
    std::string list;                     // RejectedFromSales or RejectedFromReturns
    std::string xml;                      // the record's XML element, as read (UTF-8)
    std::string reason;                   // what could not be read
    std::string firstSeen;                // "yyyy-mm-dd hh:mm:ss"
    std::string lastSeen;

    bool operator==(const RejectedRecord&) const = default;
};
inline constexpr const char* RejectedFromSales = "sales";
inline constexpr const char* RejectedFromReturns = "returns";

// Every row of tRejected, in the order they were first set aside.
std::vector<RejectedRecord> RejectedRecords(Database& db);

// ---- The statements of the sales table that more than one job uses. ----
// Programme texts are stored as given (ProgrammeJdxx / ProgrammeYjhx).

// Highest GID of the store's rows of the programme, as decimal text; empty when there is none.
std::string MaxGid(Database& db, const std::string& store, const std::string& programme);
// True when the database at `path` holds at least one row of the store. False when there is no
// file, no table or a damaged file (which the next full opening sets aside). A database that cannot
// be read for another reason (busy, not this account's) or one of a newer version, which is not
// opened, counts as holding rows: the caller's other rules decide then. A bare connection: no checks,
// no collation, nothing set aside.
bool StoreHasRows(const std::string& path, const std::string& store);
// Latest 退货时间 of the store's rows of the programme, "yyyy-mm-dd hh:mm:ss"; empty when none.
std::string LastReturnTime(Database& db, const std::string& store, const std::string& programme);

// Where a synchronisation starts: the highest sale number and the latest return time that the
// platform has sent for the store and programme (tSyncMark), never what a data file brought in, so
// that a row of a clerk's file with a number or a return time beyond the platform's cannot make the
// platform's newer records be skipped. Decimal text and "yyyy-mm-dd hh:mm:ss"; empty when the
// platform has sent none.
std::string LastSyncedGid(Database& db, const std::string& store, const std::string& programme);
std::string LastSyncedReturnTime(Database& db, const std::string& store, const std::string& programme);
// From now on every sale that this connection stores and every return it stamps moves the marks of
// its store and programme up, in the same transaction as the row itself. Only the synchronisation's
// connection calls it: the rows of an import or of any other connection leave the marks alone.
void TrackSyncMarks(Database& db);
// Moves the starting points of the next synchronisation of `store` and `programme` on to `gid` and
// `returnTime`, where they lie beyond the marks (either may be absent). The synchronisation raises
// them once a list, inside the transaction of the rows that list brought, from what the platform
// sent: a sale it sends again that is stored already moves the mark as well.
void RaiseSyncMarks(Database& db, const std::string& store, const std::string& programme,
                    std::optional<long long> gid, const std::optional<std::string>& returnTime);
// True when the triple (gid, store, programme) is stored.
bool SaleExists(Database& db, long long gid, const std::string& store, const std::string& programme);
// Appends the record (Id is ignored); returns the id the database assigned.
long long InsertSale(Database& db, const SalesRecord& record);
// Sets 退货时间 on the stored sale with the triple; returns how many rows changed (0: not stored).
int StampReturn(Database& db, long long gid, const std::string& store, const std::string& programme,
                const std::string& returnTime);
// The same three writes with their statements prepared once, for jobs that store many records,
// and the setting aside of a record that could not be read (prepared at its first use only).
// How an empty 品类, 品牌 or 型号 is stored: as the empty text the platform sent, or as NULL, as a
// data file means it (its writer gives NULL as an empty value).
enum class EmptyText
{
    Kept,
    Null
};

class SalesWriter
{
public:
    explicit SalesWriter(Database& db);
    bool exists(long long gid, const std::string& store, const std::string& programme);
    long long insert(const SalesRecord& record, EmptyText empty = EmptyText::Kept);
    int stampReturn(long long gid, const std::string& store, const std::string& programme,
                    const std::string& returnTime);
    // Adds the record to tRejected, or brings its row up to date when the same record of the same
    // store and list is there (FirstSeen is then kept).
    void setAside(const RejectedRecord& record);

private:
    Database& m_db;
    Statement m_lookup;
    Statement m_insert;
    Statement m_stamp;
    std::optional<Statement> m_setAside;
};

// Every row of the store in id order ("all rows of the store", the data-file export).
void ForEachStoreSale(Database& db, const std::string& store,
                      const std::function<void(const SalesRecord&)>& visit);
// The same rows for a backup, which must take every row whatever it holds: a 单价 stored as a text
// that is no number leaves the record without a price and is handed over as stored instead of being
// refused.
void ForEachStoreSaleAsStored(
    Database& db, const std::string& store,
    const std::function<void(const SalesRecord&, const std::optional<std::string>& unreadablePrice)>& visit);
// Reads the current row of a "select * from tInfo" statement. A 单价 stored as a text that is no
// number (SQLite would read it as 0) is refused with a DatabaseError naming the row.
SalesRecord ReadSalesRecord(const Statement& row);

// Reads a date-time text in any of the accepted forms and gives the stored form
// "yyyy-mm-dd hh:mm:ss". Throws DatabaseError naming the value when it is not a date-time.
std::string ToStoredDateTime(std::string_view text);

} // namespace pellor
