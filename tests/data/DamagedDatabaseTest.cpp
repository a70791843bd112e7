// A sales database file that is no longer sound is never opened over: every kind of damage a
// terminal meets (a file cut short, one overwritten, a header or a page of garbage) is set aside
// under a name of its own with its journal files, an empty database takes its place, and the
// opener is told so in the user's words. Sound files, and files with frames waiting in their
// -wal, are opened as they are.
#include "data/db/SalesDatabase.h"

#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "tests/support/DataTestSupport.h"

namespace pellor {
namespace {

using test::CountRows;
using test::Sale;
using test::TempDir;

const std::string Store = "合肥市长江中路家电卖场";

std::string Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Overwrite(const std::string& path, std::uintmax_t offset, std::size_t count)
{
    std::mt19937 random(7);
    std::string garbage(count, '\0');
    for (char& c : garbage)
        c = static_cast<char>(random());
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

// A database of a few hundred pages, closed, so that everything stands in the main file.
void MakeStoreDatabase(const std::string& path, int sales = 3000)
{
    Database db(path);
    Transaction transaction(db);
    SalesWriter writer(db);
    for (int i = 1; i <= sales; ++i)
        writer.insert(Sale(i, Store, i % 2 ? ProgrammeJdxx : ProgrammeYjhx, "2010-05-12 14:30:05"));
    transaction.commit();
}

struct Damage
{
    const char* name;
    void (*apply)(const std::string& path);
};

const Damage Damages[] = {
    {"truncated to half",
     [](const std::string& p) { std::filesystem::resize_file(p, std::filesystem::file_size(p) / 2); }},
    {"truncated to its header", [](const std::string& p) { std::filesystem::resize_file(p, 100); }},
    {"truncated inside its header", [](const std::string& p) { std::filesystem::resize_file(p, 40); }},
    {"overwritten with garbage",
     [](const std::string& p) { Overwrite(p, 0, std::filesystem::file_size(p)); }},
    {"garbage header", [](const std::string& p) { Overwrite(p, 0, 100); }},
    {"garbage pages inside", [](const std::string& p) { Overwrite(p, 8192, 16384); }},
};

TEST(DamagedDatabase, EveryKindOfDamageIsSetAsideAndAnEmptyDatabaseTakesItsPlace)
{
    for (const Damage& damage : Damages) {
        SCOPED_TRACE(damage.name);
        TempDir temp;
        const std::string path = SalesDatabasePath(temp.path());
        // Made under another name: the full check runs at a file's first opening in a process, as
        // when a terminal starts on a file damaged while it was off.
        MakeStoreDatabase(temp.file("made.db"));
        std::filesystem::copy_file(temp.file("made.db"), path);
        damage.apply(path);
        const std::string damaged = Bytes(path);
        // Its log goes with it, untouched; the shared-memory index SQLite rebuilds goes too.
        std::ofstream(path + "-wal", std::ios::binary) << "log of the damaged file";
        std::ofstream(path + "-shm", std::ios::binary) << "shm of the damaged file";

        std::string aside;
        try {
            Database db(path);
            FAIL() << "opened a damaged database";
        } catch (const DamagedDatabaseError& error) {
            aside = error.asidePath;
            const std::string message = error.what();
            EXPECT_NE(message.find("销售数据库已损坏"), std::string::npos) << message;
            EXPECT_NE(message.find(std::filesystem::path(aside).filename().string()), std::string::npos)
                << message;
            EXPECT_NE(message.find("数据导入"), std::string::npos) << message;
        }
        ASSERT_FALSE(aside.empty());
        EXPECT_EQ(aside.rfind(path + ".damaged-", 0), 0u) << aside;
        EXPECT_EQ(Bytes(aside), damaged);
        EXPECT_EQ(Bytes(aside + "-wal"), "log of the damaged file");
        EXPECT_TRUE(std::filesystem::exists(aside + "-shm"));
        // The notice waits for a window, once.
        EXPECT_NE(TakeDamagedDatabaseNotice().find("销售数据库已损坏"), std::string::npos);
        EXPECT_EQ(TakeDamagedDatabaseNotice(), "");

        // The new database is empty and usable, and opening it again changes nothing.
        Database fresh(path);
        EXPECT_EQ(CountRows(fresh), 0);
        InsertSale(fresh, Sale(1, Store, ProgrammeJdxx, "2010-05-12 14:30:05"));
        EXPECT_EQ(CountRows(fresh), 1);
        EXPECT_EQ(Bytes(aside), damaged);
    }
}

TEST(DamagedDatabase, SoundFilesAreOpenedAsTheyAre)
{
    TempDir temp;
    const std::string path = SalesDatabasePath(temp.path());

    // An empty file is what an interrupted first opening leaves behind: it becomes the database.
    std::ofstream(path, std::ios::binary).close();
    {
        Database db(path);
        EXPECT_EQ(CountRows(db), 0);
    }

    // Frames still in the -wal of a writer that has not checkpointed (the main file is shorter
    // than the pages the log holds): a sound state, opened with its rows.
    std::filesystem::remove(path);
    Database writer(path);
    writer.exec("PRAGMA wal_autocheckpoint=0");
    {
        Transaction transaction(writer);
        SalesWriter sales(writer);
        for (int i = 1; i <= 2000; ++i)
            sales.insert(Sale(i, Store, ProgrammeJdxx, "2010-05-12 14:30:05"));
        transaction.commit();
    }
    ASSERT_GT(std::filesystem::file_size(path + "-wal"), 0u);
    Database reader(path);
    EXPECT_EQ(CountRows(reader), 2000);
    for (const auto& entry : std::filesystem::directory_iterator(temp.path()))
        EXPECT_EQ(entry.path().string().find(".damaged-"), std::string::npos) << entry.path();
}

TEST(DamagedDatabase, DamageAStatementMeetsIsSetAsideOnceItsConnectionIsClosed)
{
    TempDir temp;
    const std::string path = SalesDatabasePath(temp.path());
    // Larger than the size checked in full at opening, so only a statement meets the damage.
    {
        Database db(path);
        db.exec("CREATE TABLE ballast (b BLOB)");
        Statement fill = db.prepare("INSERT INTO ballast VALUES (zeroblob(1048576))");
        for (long long mb = 0; mb <= QuickCheckLimitBytes / 1048576; ++mb) {
            fill.run();
            fill.reset();
        }
        Transaction transaction(db);
        SalesWriter writer(db);
        for (int i = 1; i <= 3000; ++i)
            writer.insert(Sale(i, Store, ProgrammeJdxx, "2010-05-12 14:30:05"));
        transaction.commit();
    }
    ASSERT_GT(static_cast<long long>(std::filesystem::file_size(path)), QuickCheckLimitBytes);
    // Garbage over the last pages, where the sales were stored last.
    Overwrite(path, std::filesystem::file_size(path) - 65536, 65536);
    const std::string damaged = Bytes(path);

    bool failed = false;
    try {
        Database db(path);
        Statement all = db.prepare("select * from tInfo order by 销售时间, 单价");
        while (all.step()) {
        }
    } catch (const DamagedDatabaseError&) {
        FAIL() << "set aside at opening; the case needs a statement to meet the damage";
    } catch (const DatabaseError& error) {
        failed = true;
        EXPECT_TRUE(IsDamagedDatabaseCode(error.code())) << error.what();
    }
    ASSERT_TRUE(failed);
    SetAsideIfFoundDamaged(path);
    const std::string notice = TakeDamagedDatabaseNotice();
    EXPECT_NE(notice.find("销售数据库已损坏"), std::string::npos) << notice;
    bool setAside = false;
    for (const auto& entry : std::filesystem::directory_iterator(temp.path()))
        if (entry.path().filename().string().rfind("qzvdb.db.damaged-", 0) == 0 &&
            entry.path().string().find("-wal") == std::string::npos &&
            entry.path().string().find("-shm") == std::string::npos) {
            setAside = true;
            EXPECT_EQ(Bytes(entry.path().string()), damaged);
        }
    EXPECT_TRUE(setAside);
    Database fresh(path);
    EXPECT_EQ(CountRows(fresh), 0);
}

} // namespace
} // namespace pellor
