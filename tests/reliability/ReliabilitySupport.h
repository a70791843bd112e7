#pragma once

// What every reliability case looks at: the state of the sales database as one signature, the
// bytes of a file, and the table row the case reports (case, expected, observed, pass).

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "data/datafile/DataFile.h"
#include "data/db/SalesRecord.h"

namespace pellor::reliability {

// Row count and a checksum over every column of every row of tInfo (and of the id counter), read
// through a connection of its own. Two databases with equal signatures hold the same records.
struct DbSignature
{
    long long rows = -1;
    std::uint64_t checksum = 0;
    std::string error; // set when the database could not be read at all

    bool operator==(const DbSignature& other) const
    {
        return rows == other.rows && checksum == other.checksum && error == other.error;
    }
    std::string text() const
    {
        if (!error.empty())
            return "unreadable (" + error + ")";
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%lld rows/%016llx", rows,
                      static_cast<unsigned long long>(checksum));
        return buffer;
    }
};

namespace detail {

inline void Mix(std::uint64_t& hash, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 1099511628211ull;
    }
}

struct Connection
{
    sqlite3* db = nullptr;
    ~Connection() { sqlite3_close_v2(db); }
};

} // namespace detail

inline DbSignature Signature(const std::string& path)
{
    DbSignature signature;
    if (!std::filesystem::exists(path)) {
        signature.error = "no file";
        return signature;
    }
    detail::Connection c;
    if (sqlite3_open_v2(path.c_str(), &c.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        signature.error = c.db ? sqlite3_errmsg(c.db) : "cannot open";
        return signature;
    }
    sqlite3_busy_timeout(c.db, 30000);
    std::uint64_t hash = 14695981039346656037ull;
    long long rows = 0;
    auto scan = [&](const char* sql, bool count) -> bool {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(c.db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
            signature.error = sqlite3_errmsg(c.db);
            return false;
        }
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            if (count)
                ++rows;
            const int columns = sqlite3_column_count(stmt);
            for (int i = 0; i < columns; ++i) {
                const int type = sqlite3_column_type(stmt, i);
                detail::Mix(hash, &type, sizeof type);
                if (type == SQLITE_INTEGER) {
                    const long long v = sqlite3_column_int64(stmt, i);
                    detail::Mix(hash, &v, sizeof v);
                } else if (type == SQLITE_FLOAT) {
                    const double v = sqlite3_column_double(stmt, i);
                    detail::Mix(hash, &v, sizeof v);
                } else if (type != SQLITE_NULL) {
                    const void* bytes = sqlite3_column_blob(stmt, i);
                    const int size = sqlite3_column_bytes(stmt, i);
                    detail::Mix(hash, &size, sizeof size);
                    if (size > 0)
                        detail::Mix(hash, bytes, static_cast<std::size_t>(size));
                }
            }
        }
        if (rc != SQLITE_DONE)
            signature.error = sqlite3_errmsg(c.db);
        sqlite3_finalize(stmt);
        return rc == SQLITE_DONE;
    };
    if (!scan("select * from tInfo order by id", true))
        return signature;
    // The id counter too: a rolled-back insert must not leave it moved either.
    sqlite3_stmt* probe = nullptr;
    if (sqlite3_prepare_v2(c.db, "select 1 from sqlite_master where name='sqlite_sequence'", -1, &probe,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(probe) == SQLITE_ROW) {
        sqlite3_finalize(probe);
        if (!scan("select name, seq from sqlite_sequence order by name", false))
            return signature;
    } else {
        sqlite3_finalize(probe);
    }
    signature.rows = rows;
    signature.checksum = hash;
    return signature;
}

// "ok" when SQLite finds the file sound.
inline std::string IntegrityCheck(const std::string& path)
{
    detail::Connection c;
    if (sqlite3_open_v2(path.c_str(), &c.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        return c.db ? sqlite3_errmsg(c.db) : "cannot open";
    sqlite3_busy_timeout(c.db, 30000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(c.db, "PRAGMA integrity_check", -1, &stmt, nullptr) != SQLITE_OK)
        return sqlite3_errmsg(c.db);
    std::string result;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        if (!result.empty())
            result += "; ";
        result += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
    return result;
}

// The bytes of a file; "<missing>" / "<not a file>" so that a vanished file never equals any content.
inline std::string FileBytes(const std::string& path)
{
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        return "<missing>";
    if (!std::filesystem::is_regular_file(path, error))
        return "<not a file>";
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void CopyFile(const std::string& from, const std::string& to)
{
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

inline double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A data file of `count` sales of `store`, GIDs 1 to count, of both programmes.
inline void WriteSampleDataFile(const std::string& path, const std::string& store, int count)
{
    std::ofstream out(path, std::ios::binary);
    DataFileWriter writer(out);
    for (int i = 1; i <= count; ++i) {
        SalesRecord r;
        r.gid = i;
        r.StoreName = store;
        r.category = i % 3 ? "冰箱" : "空调";
        r.brand = i % 2 ? "海尔" : "格力";
        r.model = "BCD-" + std::to_string(i) + "-一级能效变频对开门";
        r.saleTime = "2010-05-12 14:30:05";
        r.unitPrice = 1999.5;
        r.programme = i % 2 ? ProgrammeJdxx : ProgrammeYjhx;
        writer.write(r);
    }
    writer.finish();
}

// One row of the suite's table. Rows go to the file named by PELLOR_RELIABILITY_TABLE (when set),
// one per line, tab-separated, for scripts/reliability.sh to print; the test's own verdict stays
// with GoogleTest.
inline void ReportRow(const std::string& name, const std::string& expected, const std::string& observed,
                      bool pass)
{
    static std::mutex mutex;
    const char* path = std::getenv("PELLOR_RELIABILITY_TABLE");
    if (!path || !*path)
        return;
    auto clean = [](std::string text) {
        for (char& c : text)
            if (c == '\t' || c == '\n' || c == '\r')
                c = ' ';
        return text;
    };
    std::lock_guard lock(mutex);
    std::ofstream out(path, std::ios::app);
    out << clean(name) << '\t' << clean(expected) << '\t' << clean(observed) << '\t'
        << (pass ? "pass" : "FAIL") << '\n';
}

} // namespace pellor::reliability
