#pragma once

// Sales database files as earlier versions of the program left them, and as a newer version would,
// made by hand through SQLite's C API: an upgrade is tested against the file itself, not against the
// steps that the program takes to make one.

#include <stdexcept>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "data/db/SalesDatabase.h"

namespace pellor::test {

// tInfo and its first two indexes, as the program first shipped them.
inline constexpr const char* FirstShippedSchema =
    "CREATE TABLE tInfo (id INTEGER PRIMARY KEY AUTOINCREMENT, GID INTEGER, 单位名称 TEXT, 品类 TEXT, "
    "品牌 TEXT, 型号 TEXT, 销售时间 TEXT, 单价 REAL, 销售类型 TEXT, 退货时间 TEXT);"
    "CREATE INDEX tInfo_sale ON tInfo (GID, 单位名称, 销售类型);"
    "CREATE INDEX tInfo_store_time ON tInfo (单位名称, 销售时间);";
// The index of returned sales that came later.
inline constexpr const char* ReturnsIndexSchema =
    "CREATE INDEX tInfo_returned ON tInfo (单位名称, 销售类型, 退货时间) WHERE 退货时间 IS NOT NULL;";

// A connection of the test's own, for making and inspecting files as they are.
class RawDatabase
{
public:
    explicit RawDatabase(const std::string& path, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)
    {
        if (sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + path + ": " + sqlite3_errmsg(m_db));
    }
    ~RawDatabase() { sqlite3_close_v2(m_db); }
    RawDatabase(const RawDatabase&) = delete;
    RawDatabase& operator=(const RawDatabase&) = delete;

    sqlite3* handle() const { return m_db; }

    void exec(const std::string& sql)
    {
        char* error = nullptr;
        if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(sql + ": " + message);
        }
    }

    // The first column of the first row of `sql`, as text; empty when there is no row.
    std::string value(const std::string& sql)
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sql + ": " + sqlite3_errmsg(m_db));
        std::string result;
        if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0))
            result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
        return result;
    }

    void insert(const SalesRecord& row)
    {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(
            m_db,
            "insert into tInfo (GID, 单位名称, 品类, 品牌, 型号, 销售时间, 单价, 销售类型, 退货时间) "
            "values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
            -1, &statement, nullptr);
        sqlite3_bind_int64(statement, 1, row.gid);
        sqlite3_bind_text(statement, 2, row.StoreName.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 3, row.category.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 4, row.brand.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 5, row.model.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 6, row.saleTime.c_str(), -1, SQLITE_TRANSIENT);
        if (row.unitPrice)
            sqlite3_bind_double(statement, 7, *row.unitPrice);
        sqlite3_bind_text(statement, 8, row.programme.c_str(), -1, SQLITE_TRANSIENT);
        if (row.returnTime)
            sqlite3_bind_text(statement, 9, row.returnTime->c_str(), -1, SQLITE_TRANSIENT);
        const int rc = sqlite3_step(statement);
        sqlite3_finalize(statement);
        if (rc != SQLITE_DONE)
            throw std::runtime_error(std::string("cannot insert a sale: ") + sqlite3_errmsg(m_db));
    }

    // Closing leaves what the -wal holds in the -wal, as a process that ended without closing does.
    void keepLogOnClose() { sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr); }

private:
    sqlite3* m_db = nullptr;
};

// A file of an earlier version: the schema as first shipped, the index of returns when asked for,
// `userVersion` as the file records it (0: written before the version was recorded), in WAL mode as
// the program always opened it, with `rows` stored; closed, so that everything is in the main file.
inline void MakeEarlierDatabase(const std::string& path, int userVersion, bool returnsIndex,
                                const std::vector<SalesRecord>& rows)
{
    RawDatabase db(path);
    db.exec("PRAGMA journal_mode=WAL");
    db.exec("BEGIN");
    db.exec(FirstShippedSchema);
    if (returnsIndex)
        db.exec(ReturnsIndexSchema);
    for (const SalesRecord& row : rows)
        db.insert(row);
    db.exec("PRAGMA user_version=" + std::to_string(userVersion));
    db.exec("COMMIT");
}

} // namespace pellor::test
