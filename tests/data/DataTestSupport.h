/*
 * Shared helpers for the data tests: a self-removing temporary folder, a sales record builder with
 * defaults, and a row count of the sales table. TempDir owns its folder and cannot be copied,
 * while Sale and CountRows are free functions that tests combine with SalesDatabase calls.
 */
#pragma once

#include <filesystem>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "data/db/SalesDatabase.h"

namespace pellor::test {

// A fresh folder under the system's temp folder, removed with everything in it at the end.
class TempDir
{
public:
    // The name joins two random_device draws so folders of parallel runs do not collide.
    TempDir()
    {
        std::random_device random;
        m_path = std::filesystem::temp_directory_path() /
                 ("pellor-data-" + std::to_string(random()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(m_path);
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    // A copy would remove the same folder a second time when destroyed.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // With a trailing '/', like AppDir.
    std::string dir() const { return m_path.string() + "/"; }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

inline SalesRecord Sale(long long gid, const std::string& store, const std::string& programme,
                        const std::string& saleTime, double price = 1999,
                        std::optional<std::string> returnTime = std::nullopt)
{
    SalesRecord record;
    // The model is derived from the gid, so gid 5 gives BCD-5 and records built by different calls
    // stay distinct.
    record.Gid = gid;
    record.StoreName = store;
    record.Category = "冰箱";
    record.Brand = "海尔";
    record.Model = "BCD-" + std::to_string(gid);
    record.SaleTime = saleTime;
    record.UnitPrice = price;
    record.Programme = programme;
    record.ReturnTime = std::move(returnTime);
    return record;
}

inline long long CountRows(Database& db)
{
    // count(*) always yields one row, so a single step is enough before reading column 0.
    Statement query = db.prepare("select count(*) from tInfo");
    query.step();
    return query.integer(0);
}

} // namespace pellor::test
