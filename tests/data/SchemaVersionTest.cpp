// The sales database records its schema version. A file of each earlier version opens with every
// row it held and takes the steps it lacks in one transaction; a file of a newer version is refused,
// told in the clerk's words, and left byte for byte as it was: not opened for writing, not switched
// to WAL, not set aside as damaged.
#include "data/db/SalesDatabase.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "core/io/AtomicFile.h"
#include "data/DataWorker.h"
#include "data/sync/SalesSync.h"
#include "tests/support/DataTestSupport.h"
#include "tests/support/EarlierDatabase.h"

namespace pellor {
namespace {

using test::AllRows;
using test::MakeEarlierDatabase;
using test::RawDatabase;
using test::TempDir;

const std::string Store = "合肥市长江中路家电卖场";

// Sales of the store in both programmes, some returned, and a few of another store; the ids are
// those a fresh table assigns.
std::vector<SalesRecord> StoreRows(int count = 40)
{
    std::vector<SalesRecord> rows;
    for (int i = 1; i <= count; ++i) {
        char time[32];
        std::snprintf(time, sizeof time, "2010-05-%02d %02d:15:00", 1 + i % 28, i % 24);
        std::optional<std::string> returned;
        if (i % 7 == 0)
            returned = "2010-06-" + std::string(i < 10 ? "0" : "") + std::to_string(i % 28 + 1) + " 09:00:00";
        SalesRecord row = test::Sale(100 + i, i % 5 == 0 ? "别的店" : Store,
                                     i % 2 ? ProgrammeJdxx : ProgrammeYjhx, time, 1000 + i * 0.5, returned);
        row.id = i;
        rows.push_back(row);
    }
    return rows;
}

std::string Highest(const std::vector<SalesRecord>& rows, const std::string& programme, bool returns)
{
    std::string highest;
    for (const SalesRecord& row : rows) {
        if (row.StoreName != Store || row.programme != programme)
            continue;
        const std::string value = returns ? row.returnTime.value_or("") : std::to_string(row.gid);
        if (returns ? value > highest : (highest.empty() || std::stoll(value) > std::stoll(highest)))
            highest = value;
    }
    return highest;
}

// Tables and indexes by name, with what each is made of.
std::map<std::string, std::string> SchemaObjects(Database& db)
{
    std::map<std::string, std::string> objects;
    Statement query =
        db.prepare("select name, type, tbl_name from sqlite_master where name not like 'sqlite_%'");
    while (query.step())
        objects[query.text(0)] = query.text(1) + " on " + query.text(2);
    return objects;
}

std::set<std::string> FilesIn(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

struct EarlierFile
{
    const char* name;
    int userVersion;
    bool returnsIndex;
    bool lastSalesInLog; // the last sales still in the -wal, as a process that ended without closing
};

const EarlierFile EarlierFiles[] = {
    {"as first shipped, before the version was recorded", 0, false, false},
    {"with the index of returns, before the version was recorded", 0, true, false},
    {"version 1", 1, false, false},
    {"version 2", 2, true, false},
    {"version 1 with its last sales still in the -wal", 1, false, true},
};

TEST(SchemaVersion, AFileOfEachEarlierVersionIsUpgradedWithEveryRowKept)
{
    for (const EarlierFile& earlier : EarlierFiles) {
        SCOPED_TRACE(earlier.name);
        TempDir temp;
        const std::string path = SalesDatabasePath(temp.path());
        std::vector<SalesRecord> rows = StoreRows();
        MakeEarlierDatabase(path, earlier.userVersion, earlier.returnsIndex, rows);
        if (earlier.lastSalesInLog) {
            RawDatabase raw(path);
            raw.exec("PRAGMA wal_autocheckpoint=0");
            for (int i = 41; i <= 45; ++i) {
                rows.push_back(test::Sale(100 + i, Store, ProgrammeJdxx, "2010-05-30 10:00:00", 1,
                                          std::optional<std::string>("2010-07-01 10:00:00")));
                rows.back().id = i;
                raw.insert(rows.back());
            }
            raw.keepLogOnClose();
        }
        if (earlier.lastSalesInLog) {
            ASSERT_GT(std::filesystem::file_size(path + "-wal"), 0u);
        }

        Database db(path);
        Statement version = db.prepare("PRAGMA user_version");
        ASSERT_TRUE(version.step());
        EXPECT_EQ(version.integer(0), SalesSchemaVersion);
        EXPECT_EQ(SchemaObjects(db), (std::map<std::string, std::string>{
                                         {"tInfo", "table on tInfo"},
                                         {"tInfo_sale", "index on tInfo"},
                                         {"tInfo_store_time", "index on tInfo"},
                                         {"tInfo_returned", "index on tInfo"},
                                         {"tRejected", "table on tRejected"},
                                         {"tSyncMark", "table on tSyncMark"},
                                     }));
        EXPECT_EQ(AllRows(db), rows);
        Statement check = db.prepare("PRAGMA integrity_check");
        ASSERT_TRUE(check.step());
        EXPECT_EQ(check.text(0), "ok");

        // The statements of the synchronisation work on it: its starting points through the
        // indexes, a new sale, a record set aside.
        for (const char* programme : {ProgrammeJdxx, ProgrammeYjhx}) {
            EXPECT_EQ(MaxGid(db, Store, programme), Highest(rows, programme, false)) << programme;
            EXPECT_EQ(LastReturnTime(db, Store, programme), Highest(rows, programme, true)) << programme;
            // Its rows are all it has to tell where its synchronisation stood: the marks start there,
            // so that nothing is asked for twice.
            EXPECT_EQ(LastSyncedGid(db, Store, programme), Highest(rows, programme, false)) << programme;
            EXPECT_EQ(LastSyncedReturnTime(db, Store, programme), Highest(rows, programme, true))
                << programme;
        }
        SalesWriter writer(db);
        EXPECT_EQ(writer.insert(test::Sale(999, Store, ProgrammeJdxx, "2010-06-01 10:00:00")),
                  static_cast<long long>(rows.size()) + 1);
        writer.setAside({Store, std::nullopt, RejectedFromSales, "<r/>", "no <id>", "2010-06-01 10:00:00",
                         "2010-06-01 10:00:00"});
        EXPECT_EQ(RejectedRecords(db).size(), 1u);
    }
}

// The steps are one transaction: when a later step fails, the earlier ones are undone with it and
// the file keeps its version, so that the next opening takes them all again. The later step is made
// to fail by something of its name in its way.
struct BlockedUpgrade
{
    const char* name;
    int userVersion;
    bool salesTable;     // the file holds tInfo with rows, as that version left it
    const char* blocked; // the name the failing step needs
    const char* undone;  // what an earlier step of the same opening made
};

const BlockedUpgrade BlockedUpgrades[] = {
    {"a new file, the name of the index of returns taken", 0, false, "tInfo_returned", "tInfo"},
    {"version 1, the name of the table of records set aside taken", 1, true, "tRejected", "tInfo_returned"},
};

TEST(SchemaVersion, AnUpgradeThatFailsHalfWayLeavesTheEarlierVersionWhole)
{
    for (const BlockedUpgrade& blocked : BlockedUpgrades) {
        SCOPED_TRACE(blocked.name);
        TempDir temp;
        const std::string path = SalesDatabasePath(temp.path());
        const std::vector<SalesRecord> rows = StoreRows();
        if (blocked.salesTable)
            MakeEarlierDatabase(path, blocked.userVersion, false, rows);
        RawDatabase(path).exec(std::string("CREATE TABLE ") + blocked.blocked + " (x)");
        try {
            Database db(path);
            FAIL() << "opened over a failed upgrade";
        } catch (const DamagedDatabaseError& error) {
            FAIL() << "set aside: " << error.what();
        } catch (const DatabaseError& error) {
            EXPECT_NE(std::string(error.what()).find(blocked.blocked), std::string::npos) << error.what();
        }
        RawDatabase raw(path);
        EXPECT_EQ(raw.value("PRAGMA user_version"), std::to_string(blocked.userVersion));
        EXPECT_EQ(
            raw.value(std::string("select count(*) from sqlite_master where name='") + blocked.undone + "'"),
            "0")
            << "the step before the failing one stayed";
        if (blocked.salesTable) {
            EXPECT_EQ(raw.value("select count(*) from tInfo"), std::to_string(rows.size()));
        }
        EXPECT_EQ(FilesIn(temp.path()).count("qzvdb.db"), 1u);
        for (const std::string& name : FilesIn(temp.path()))
            EXPECT_EQ(name.find(".damaged-"), std::string::npos) << name;
    }
}

// How a newer version of the program could leave its file: closed as the program closes it, in
// another journal mode, or with its own upgrade still in the -wal (the main file's header then
// still carries this version's number).
struct NewerFile
{
    const char* name;
    const char* journalMode;
    bool upgradeInLog;
};

const NewerFile NewerFiles[] = {
    {"closed, in WAL mode", "WAL", false},
    {"closed, in rollback-journal mode", "DELETE", false},
    {"with its upgrade still in the -wal", "WAL", true},
};

void MakeNewerDatabase(const std::string& path, const NewerFile& newer)
{
    {
        Database db(path);
        Transaction transaction(db);
        SalesWriter writer(db);
        for (const SalesRecord& row : StoreRows())
            writer.insert(row);
        transaction.commit();
    }
    RawDatabase raw(path);
    raw.exec(std::string("PRAGMA journal_mode=") + newer.journalMode);
    if (newer.upgradeInLog)
        raw.exec("PRAGMA wal_autocheckpoint=0");
    raw.exec("BEGIN; CREATE TABLE tFuture (x); PRAGMA user_version=" +
             std::to_string(SalesSchemaVersion + 1) + "; COMMIT");
    if (newer.upgradeInLog)
        raw.keepLogOnClose();
}

TEST(SchemaVersion, ANewerFileIsRefusedAndLeftByteForByteAsItWas)
{
    for (const NewerFile& newer : NewerFiles) {
        SCOPED_TRACE(newer.name);
        TempDir temp;
        const std::string path = SalesDatabasePath(temp.path());
        MakeNewerDatabase(path, newer);
        const std::set<std::string> files = FilesIn(temp.path());
        ASSERT_EQ(files.count("qzvdb.db-wal"), newer.upgradeInLog ? 1u : 0u);
        const std::string bytes = ReadWholeFile(path);
        const std::string log = newer.upgradeInLog ? ReadWholeFile(path + "-wal") : std::string();
        TakeDamagedDatabaseNotice(); // one an earlier test of this process left

        try {
            Database db(path);
            FAIL() << "opened a database of a newer version";
        } catch (const NewerDatabaseError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find("较新版本的程序"), std::string::npos) << message;
            EXPECT_NE(message.find(path), std::string::npos) << message;
            EXPECT_EQ(error.forUser(), message);
            EXPECT_EQ(error.fileVersion, SalesSchemaVersion + 1);
            EXPECT_EQ(error.code(), 0) << "not a damaged file";
        }
        EXPECT_EQ(TakeDamagedDatabaseNotice(), "");

        // Everything else that opens the file leaves it alone too: the question whether the store
        // has rows asked before a run, the run itself, the file's description.
        EXPECT_TRUE(StoreHasRows(path, Store));
        JobContext job{.Connection = path,
                       .Filter = Store,
                       .Heading = "http://127.0.0.1:9/sales?usbkey=T",
                       .Source = "http://127.0.0.1:9/returns?usbkey=T",
                       .Mode = ModeDownXml};
        EXPECT_THROW(DownloadXml(job), NewerDatabaseError);
        const SalesDatabaseInfo info = ReadSalesDatabaseInfo(path);
        EXPECT_EQ(info.schemaVersion, SalesSchemaVersion + 1);
        EXPECT_EQ(info.integrity, "ok");
        EXPECT_EQ(info.rows, 40);

        EXPECT_EQ(ReadWholeFile(path), bytes);
        if (newer.upgradeInLog) {
            EXPECT_EQ(ReadWholeFile(path + "-wal"), log);
        }
        EXPECT_EQ(FilesIn(temp.path()), files) << "nothing set aside, nothing left beside it";
    }
}

// What `pellorctl db info` reads: the file's own version and rows, without taking a step.
TEST(SchemaVersion, TheDescriptionOfAFileTakesNoStep)
{
    for (const EarlierFile& earlier : EarlierFiles) {
        SCOPED_TRACE(earlier.name);
        TempDir temp;
        const std::string path = SalesDatabasePath(temp.path());
        MakeEarlierDatabase(path, earlier.userVersion, earlier.returnsIndex, StoreRows());
        if (earlier.lastSalesInLog) {
            RawDatabase raw(path);
            raw.exec("PRAGMA wal_autocheckpoint=0");
            raw.insert(test::Sale(500, Store, ProgrammeJdxx, "2010-05-30 10:00:00"));
            raw.keepLogOnClose();
        }
        const std::set<std::string> files = FilesIn(temp.path());
        const std::string bytes = ReadWholeFile(path);

        const SalesDatabaseInfo info = ReadSalesDatabaseInfo(path);
        EXPECT_EQ(info.schemaVersion, earlier.userVersion);
        EXPECT_EQ(info.integrity, "ok");
        EXPECT_EQ(info.rows, earlier.lastSalesInLog ? 41 : 40);
        EXPECT_EQ(info.setAside, std::nullopt) << "no tRejected before its step";
        EXPECT_EQ(ReadWholeFile(path), bytes);
        EXPECT_EQ(FilesIn(temp.path()), files);
    }
    TempDir temp;
    EXPECT_THROW(ReadSalesDatabaseInfo(SalesDatabasePath(temp.path())), DatabaseError);
    EXPECT_TRUE(FilesIn(temp.path()).empty()) << "no database is made by describing one";
}

} // namespace
} // namespace pellor
