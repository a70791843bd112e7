// Where a synchronisation starts is what the platform has sent, kept apart from the rows: a data
// file brings rows in and leaves it alone; a file of the version before it gets it from its rows once.
#include "data/db/SalesDatabase.h"

#include <gtest/gtest.h>

#include "core/io/AtomicFile.h"
#include "data/datafile/DataFileStore.h"
#include "data/sync/SalesSync.h"
#include "tests/support/DataTestSupport.h"
#include "tests/support/EarlierDatabase.h"

namespace pellor {
namespace {

using test::Sale;
using test::TempDir;

const std::string Store = "合肥市长江中路家电卖场";

struct Marks
{
    std::string jdxxId, yjhxId, jdxxReturn, yjhxReturn;
    bool operator==(const Marks&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Marks& marks)
{
    return out << "{" << marks.jdxxId << ", " << marks.yjhxId << ", " << marks.jdxxReturn << ", "
               << marks.yjhxReturn << "}";
}

Marks MarksOf(Database& db)
{
    return {LastSyncedGid(db, Store, ProgrammeJdxx), LastSyncedGid(db, Store, ProgrammeYjhx),
            LastSyncedReturnTime(db, Store, ProgrammeJdxx), LastSyncedReturnTime(db, Store, ProgrammeYjhx)};
}

std::vector<SalesRecord> EarlierRows()
{
    return {Sale(101, Store, ProgrammeJdxx, "2010-05-01 10:00:00", 1999,
                 std::optional<std::string>("2010-05-09 10:00:00")),
            Sale(205, Store, ProgrammeJdxx, "2010-05-02 10:00:00"),
            Sale(77, Store, ProgrammeYjhx, "2010-05-03 10:00:00"),
            Sale(900, "别的店", ProgrammeJdxx, "2010-05-04 10:00:00", 1999,
                 std::optional<std::string>("2010-06-30 10:00:00"))};
}

TEST(SyncMarks, AFileOfTheVersionBeforeStartsFromItsRowsOnce)
{
    TempDir temp;
    const std::string path = SalesDatabasePath(temp.path());
    test::MakeEarlierDatabase(path, 2, true, EarlierRows());
    {
        // Version 3 as it shipped: its table of records set aside.
        test::RawDatabase raw(path);
        raw.exec("CREATE TABLE tRejected (id INTEGER PRIMARY KEY, Store TEXT NOT NULL, Programme TEXT, "
                 "List TEXT NOT NULL, Xml TEXT NOT NULL, Reason TEXT NOT NULL, FirstSeen TEXT NOT NULL, "
                 "LastSeen TEXT NOT NULL, UNIQUE (Store, List, Xml)); PRAGMA user_version=3");
    }
    {
        Database db(path);
        EXPECT_EQ(MarksOf(db), (Marks{"205", "77", "2010-05-09 10:00:00", ""}));
    }
    // Computed at the upgrade only: rows that come later are the import's, and leave them alone.
    {
        Database db(path);
        InsertSale(db, Sale(999, Store, ProgrammeJdxx, "2010-05-05 10:00:00"));
    }
    Database db(path);
    EXPECT_EQ(MarksOf(db), (Marks{"205", "77", "2010-05-09 10:00:00", ""}));
}

// The rows of a clerk's file stay, with whatever numbers and times they carry; only the platform's
// answers move the marks, also when the file came before any synchronisation.
TEST(SyncMarks, AnImportedFileLeavesThemWhereThePlatformPutThem)
{
    TempDir temp;
    const std::string path = SalesDatabasePath(temp.path());
    {
        Database db(path);
        TrackSyncMarks(db);
        StoreSalesList(
            db, Store,
            "<sell><s><ownSys>1</ownSys><id>500</id><pdName>冰箱</pdName><brandName>海尔</brandName>"
            "<mdName>M</mdName><sellDate>2010-05-01 10:00:00</sellDate><sellPrice>1999</sellPrice></s>"
            "<s><ownSys>2</ownSys><id>40</id><pdName>冰箱</pdName><brandName>海尔</brandName>"
            "<mdName>M</mdName><sellDate>2010-05-01 10:00:00</sellDate><sellPrice>1999</sellPrice></s>"
            "</sell>",
            Now());
        StoreReturnsList(
            db, Store,
            "<return><r><ownSys>1</ownSys><id>500</id><returnDate>2010-05-03 10:00:00</returnDate>"
            "</r></return>",
            Now());
    }
    Database before(path);
    const Marks synced = MarksOf(before);
    ASSERT_EQ(synced, (Marks{"500", "40", "2010-05-03 10:00:00", ""}));

    const std::string file = temp.file("clerk.xml");
    WriteFileAtomically(file, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<QZVData>\r\n"
                              "<row GID=\"999999999\" 单位名称=\"" +
                                  Store +
                                  "\" 销售时间=\"2010-05-02 10:00:00\" 单价=\"1\" 销售类型=\"家电下乡\" "
                                  "退货时间=\"2099-01-01 00:00:00\" />\r\n</QZVData>\r\n");
    EXPECT_EQ(ImportDataFile(path, file).inserted, 1u);
    Database after(path);
    EXPECT_EQ(MarksOf(after), synced);
    EXPECT_TRUE(SaleExists(after, 999999999, Store, ProgrammeJdxx)) << "the clerk's row stays";

    // A fresh file and an import before the first synchronisation: nothing to start from yet.
    TempDir fresh;
    EXPECT_EQ(ImportDataFile(SalesDatabasePath(fresh.path()), file).inserted, 1u);
    Database imported(SalesDatabasePath(fresh.path()));
    EXPECT_EQ(MarksOf(imported), Marks{});
}

// A phase that fails takes its marks back with its rows: the next run asks again for what it lost.
TEST(SyncMarks, APhaseRolledBackLeavesThemAsTheyWere)
{
    TempDir temp;
    Database db(SalesDatabasePath(temp.path()));
    TrackSyncMarks(db);
    {
        Transaction transaction(db);
        SalesWriter writer(db);
        writer.insert(Sale(700, Store, ProgrammeJdxx, "2010-05-01 10:00:00"));
        writer.stampReturn(700, Store, ProgrammeJdxx, "2010-05-02 10:00:00");
        EXPECT_EQ(MarksOf(db), (Marks{"700", "", "2010-05-02 10:00:00", ""}));
    }
    EXPECT_EQ(MarksOf(db), Marks{});
}

} // namespace
} // namespace pellor
