#include "data/db/SalesDatabase.h"

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/DataTestSupport.h"

namespace pellor {
namespace {

using test::CountRows;
using test::Sale;
using test::TempDir;

TEST(SalesDatabase, CreatesTheTableWithItsColumnsIndexesAndJournal)
{
    TempDir temp;
    const std::string path = SalesDatabasePath(temp.path());
    EXPECT_EQ(path, temp.path() + "qzvdb.db");
    // The file must be absent here so the next check shows that the Database constructor itself
    // creates it.
    ASSERT_FALSE(std::filesystem::exists(path));

    Database db(path);
    EXPECT_TRUE(std::filesystem::exists(path));

    std::vector<std::string> columns;
    // table_info yields one row per column in declaration order, with the name in column 1, so the
    // expected list pins both the names and their order.
    Statement info = db.prepare("pragma table_info(tInfo)");
    while (info.step())
        columns.push_back(info.text(1));
    EXPECT_EQ(columns, (std::vector<std::string>{"id", "GID", "单位名称", "品类", "品牌", "型号", "销售时间",
                                                 "单价", "销售类型", "退货时间"}));

    std::vector<std::string> indexed;
    for (const char* index : {"tInfo_sale", "tInfo_store_time"}) {
        // index_info yields one row per key column in key order, with its name in column 2.
        // Joining them with trailing commas lets one string comparison check both the columns and
        // their order.
        Statement q = db.prepare(std::string("pragma index_info(") + index + ")");
        std::string names;
        while (q.step())
            names += q.text(2) + ",";
        indexed.push_back(names);
    }
    EXPECT_EQ(indexed, (std::vector<std::string>{"GID,单位名称,销售类型,", "单位名称,销售时间,"}));

    // Write-ahead logging is what lets the later tests read through one connection while another
    // holds an open write transaction.
    Statement journal = db.prepare("pragma journal_mode");
    ASSERT_TRUE(journal.step());
    EXPECT_EQ(journal.text(0), "wal");
    Statement sync = db.prepare("pragma synchronous");
    ASSERT_TRUE(sync.step());
    EXPECT_EQ(sync.integer(0), 2); // FULL
}

TEST(SalesDatabase, ReopeningKeepsRowsAndTheDatabaseAssignsIds)
{
    TempDir temp;
    const std::string path = SalesDatabasePath(temp.path());
    // The ids are taken inside the inner scope, whose closing brace destroys the connection, so
    // the second open sees only what reached the file.
    long long first = 0, second = 0;
    {
        Database db(path);
        first = InsertSale(db, Sale(7, "一店", ProgrammeJdxx, "2010-05-12 14:30:05"));
        second = InsertSale(db, Sale(8, "一店", ProgrammeJdxx, "2010-05-12 14:30:06"));
    }
    EXPECT_GT(second, first);
    Database db(path);
    EXPECT_EQ(CountRows(db), 2);
    std::vector<SalesRecord> rows;
    ForEachStoreSale(db, "一店", [&](const SalesRecord& r) { rows.push_back(r); });
    ASSERT_EQ(rows.size(), 2u);
    // The expected record gets its id only from InsertSale's return, so equality shows that the
    // stored row carries the database-assigned id.
    SalesRecord expected = Sale(7, "一店", ProgrammeJdxx, "2010-05-12 14:30:05");
    expected.id = first;
    EXPECT_EQ(rows[0], expected);
}

TEST(SalesDatabase, UnopenableFileIsAnErrorNamingIt)
{
    TempDir temp;
    // The parent folder does not exist, so opening fails, and the message must contain the full
    // path.
    const std::string path = temp.path() + "missing-folder/qzvdb.db";
    try {
        Database db(path);
        FAIL() << "opened " << path;
    } catch (const DatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }

    // A file that is not a database.
    const std::string junk = temp.file("junk.db");
    FILE* f = fopen(junk.c_str(), "wb");
    ASSERT_TRUE(f);
    fputs("this is not an SQLite database, just some text that is long enough to be read as a header", f);
    fclose(f);
    // Braces are needed because Database(junk); as a statement would declare a new variable named
    // junk instead of constructing from the path.
    EXPECT_THROW(Database{junk}, DatabaseError);
}

TEST(SalesDatabase, StatementErrorsNameTheStatement)
{
    TempDir temp;
    Database db(SalesDatabasePath(temp.path()));
    try {
        db.prepare("select nothing from nowhere");
        FAIL();
    } catch (const DatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("select nothing from nowhere"), std::string::npos);
    }
}

// Names are matched without regard to case, as the statements of the client spell them both ways.
TEST(SalesDatabase, NamesIgnoreCase)
{
    TempDir temp;
    Database db(SalesDatabasePath(temp.path()));
    InsertSale(db, Sale(3, "一店", ProgrammeYjhx, "2010-05-12 14:30:05"));
    // The table, columns and function arguments are spelled in mixed case. SQLite ignores ASCII
    // case in identifiers, so this still finds the one row.
    Statement q = db.prepare("select max(gid), count(ID) from TINFO where Gid = 3");
    ASSERT_TRUE(q.step());
    EXPECT_EQ(q.text(0), "3");
    EXPECT_EQ(q.integer(1), 1);
}

TEST(SalesDatabase, TheTripleDecidesAndQuotesAreJustText)
{
    TempDir temp;
    Database db(SalesDatabasePath(temp.path()));
    const std::string store = "O'Brien's 电器店";
    // On an empty table both lookups return an empty string rather than throwing. The apostrophes
    // in the store name must reach the query as plain data for these checks to pass.
    EXPECT_EQ(MaxGid(db, store, ProgrammeJdxx), "");
    EXPECT_EQ(LastReturnTime(db, store, ProgrammeJdxx), "");

    InsertSale(db, Sale(41, "别的店", ProgrammeJdxx, "2010-05-12 10:00:00"));
    InsertSale(db, Sale(40, store, ProgrammeYjhx, "2010-05-12 10:00:00"));
    // Sale 41 belongs to another store and 40 to the other programme, so a lookup matches only
    // when number, store and programme all agree.
    EXPECT_FALSE(SaleExists(db, 41, store, ProgrammeJdxx)) << "another store's sale must not hide ours";
    EXPECT_FALSE(SaleExists(db, 40, store, ProgrammeJdxx)) << "the other programme is another sequence";
    EXPECT_TRUE(SaleExists(db, 40, store, ProgrammeYjhx));
    EXPECT_EQ(MaxGid(db, store, ProgrammeJdxx), "");
    EXPECT_EQ(MaxGid(db, store, ProgrammeYjhx), "40");

    InsertSale(db, Sale(9, store, ProgrammeJdxx, "2010-05-12 10:00:00"));
    InsertSale(db, Sale(12, store, ProgrammeJdxx, "2010-05-13 10:00:00"));
    // Compared as text, "9" would beat "12", so getting "12" shows that MaxGid compares the
    // numbers numerically.
    EXPECT_EQ(MaxGid(db, store, ProgrammeJdxx), "12");

    // Returns: none yet; a return of an unknown sale changes nothing; a second return overwrites.
    EXPECT_EQ(StampReturn(db, 99, store, ProgrammeJdxx, "2010-06-01 08:00:00"), 0);
    EXPECT_EQ(LastReturnTime(db, store, ProgrammeJdxx), "");
    EXPECT_EQ(StampReturn(db, 9, store, ProgrammeJdxx, "2010-06-01 08:00:00"), 1);
    EXPECT_EQ(StampReturn(db, 12, store, ProgrammeJdxx, "2010-06-02 09:05:03"), 1);
    // Stamping sale 9 again overwrites its return time. After that, sale 9 holds 06-03 and sale 12
    // holds 06-02, so the latest is 06-03.
    EXPECT_EQ(StampReturn(db, 9, store, ProgrammeJdxx, "2010-06-03 07:00:00"), 1);
    EXPECT_EQ(LastReturnTime(db, store, ProgrammeJdxx), "2010-06-03 07:00:00");
    EXPECT_EQ(LastReturnTime(db, store, ProgrammeYjhx), "");
    EXPECT_EQ(StampReturn(db, 41, store, ProgrammeJdxx, "2010-06-01 08:00:00"), 0)
        << "another store's sale is not ours to stamp";
    // Stamping never adds rows, so the count stays at the four inserted sales: 41, 40, 9 and 12.
    EXPECT_EQ(CountRows(db), 4);
}

// Where the next synchronisation starts: the store's own highest number and latest return per
// programme, whatever other stores and the other programme hold, and also in a database made
// before the index of returns existed.
TEST(SalesDatabase, HighestNumberAndLatestReturnPerStoreAndProgramme)
{
    TempDir temp;
    const std::string path = SalesDatabasePath(temp.path());
    const std::string store = "一店";
    {
        Database db(path);
        // The trailing argument is a return time, which the LastReturnTime checks below read back.
        InsertSale(db, Sale(500, "二店", ProgrammeJdxx, "2010-05-12 10:00:00", 1, "2010-07-01 00:00:00"));
        InsertSale(db, Sale(300, store, ProgrammeYjhx, "2010-05-12 10:00:00", 1, "2010-06-20 00:00:00"));
        InsertSale(db, Sale(7, store, ProgrammeJdxx, "2010-05-12 10:00:00", 1, "2010-06-01 00:00:00"));
        InsertSale(db, Sale(8, store, ProgrammeJdxx, "2010-05-13 10:00:00", 1, "2010-06-05 00:00:00"));
        InsertSale(db, Sale(6, store, ProgrammeJdxx, "2010-05-11 10:00:00"));
        // As a file of the version before the index was made.
        db.exec("DROP INDEX tInfo_returned");
        db.exec("DROP TABLE tRejected");
        db.exec("DROP TABLE tSyncMark");
        db.exec("PRAGMA user_version=1");
    }
    Database db(path);
    Statement index = db.prepare("select count(*) from sqlite_master where name = 'tInfo_returned'");
    ASSERT_TRUE(index.step());
    EXPECT_EQ(index.integer(0), 1) << "opening an older database adds the index";
    // This gives 8, not 500, which belongs to another store, nor 300, which is in the other
    // programme.
    EXPECT_EQ(MaxGid(db, store, ProgrammeJdxx), "8");
    EXPECT_EQ(MaxGid(db, store, ProgrammeYjhx), "300");
    EXPECT_EQ(MaxGid(db, "三店", ProgrammeJdxx), "");
    // The synchronisation of an earlier version started from these rows: so does the next one.
    EXPECT_EQ(LastSyncedGid(db, store, ProgrammeJdxx), "8");
    EXPECT_EQ(LastSyncedReturnTime(db, store, ProgrammeYjhx), "2010-06-20 00:00:00");
    EXPECT_EQ(LastReturnTime(db, store, ProgrammeJdxx), "2010-06-05 00:00:00");
    EXPECT_EQ(LastReturnTime(db, store, ProgrammeYjhx), "2010-06-20 00:00:00");
    // Sale 6 had no return, so stamping it with 06-09 makes it later than the previous latest,
    // 06-05.
    EXPECT_EQ(StampReturn(db, 6, store, ProgrammeJdxx, "2010-06-09 12:00:00"), 1);
    EXPECT_EQ(LastReturnTime(db, store, ProgrammeJdxx), "2010-06-09 12:00:00");
}

TEST(SalesDatabase, TransactionRollsBackUnlessCommitted)
{
    TempDir temp;
    Database db(SalesDatabasePath(temp.path()));
    try {
        // The exception destroys the transaction without a commit, which must roll the insert
        // back.
        Transaction transaction(db);
        InsertSale(db, Sale(1, "一店", ProgrammeJdxx, "2010-05-12 10:00:00"));
        throw std::runtime_error("failure half-way");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(CountRows(db), 0);
    {
        Transaction transaction(db);
        InsertSale(db, Sale(1, "一店", ProgrammeJdxx, "2010-05-12 10:00:00"));
        transaction.commit();
    }
    EXPECT_EQ(CountRows(db), 1);
}

// Every statement inside a read transaction reads the file as it was when the transaction began,
// the first one too, whatever another connection commits meanwhile; after its end the commits are
// seen. Inside a transaction of its owner's it leaves that transaction open.
TEST(SalesDatabase, ReadTransactionKeepsTheStateItBeganWith)
{
    TempDir temp;
    const std::string path = SalesDatabasePath(temp.path());
    Database db(path);
    Database other(path);
    InsertSale(db, Sale(1, "一店", ProgrammeJdxx, "2010-05-01 10:00:00"));
    {
        ReadTransaction read(db);
        // began() is true because db had no transaction open yet.
        EXPECT_TRUE(read.began());
        InsertSale(other, Sale(2, "一店", ProgrammeJdxx, "2010-05-01 10:00:00"));
        // This is the first statement inside the transaction, yet it still sees 1 row. The
        // snapshot was therefore fixed when the transaction began, before other committed sale 2.
        EXPECT_EQ(CountRows(db), 1);
        InsertSale(other, Sale(3, "一店", ProgrammeJdxx, "2010-05-01 10:00:00"));
        EXPECT_EQ(CountRows(db), 1);
    }
    EXPECT_EQ(CountRows(db), 3);

    Transaction write(db);
    InsertSale(db, Sale(4, "一店", ProgrammeJdxx, "2010-05-01 10:00:00"));
    {
        ReadTransaction read(db);
        // Inside db's own write transaction, ReadTransaction starts nothing. The count of 4
        // therefore includes the uncommitted sale 4.
        EXPECT_FALSE(read.began());
        EXPECT_EQ(CountRows(db), 4);
    }
    // The other connection does not see sale 4 until the write transaction commits.
    EXPECT_EQ(CountRows(other), 3);
    write.commit();
    EXPECT_EQ(CountRows(other), 4);
}

// A worker writes while the statistics window reads: the reader sees the last committed state and
// is not blocked; a second writer waits for the first instead of failing.
TEST(SalesDatabase, ConnectionsWorkAtTheSameTime)
{
    TempDir temp;
    const std::string path = SalesDatabasePath(temp.path());
    Database writer(path);
    Database reader(path);
    InsertSale(writer, Sale(1, "一店", ProgrammeJdxx, "2010-05-12 10:00:00"));

    Transaction transaction(writer);
    InsertSale(writer, Sale(2, "一店", ProgrammeJdxx, "2010-05-12 10:00:01"));
    // The reader is not blocked by the open write and sees only the committed row.
    EXPECT_EQ(CountRows(reader), 1);

    // The thread uses its own connection, and its transaction has to wait for the writer's lock
    // rather than fail.
    std::thread second([&] {
        Database other(path);
        Transaction waiting(other);
        InsertSale(other, Sale(3, "一店", ProgrammeJdxx, "2010-05-12 10:00:02"));
        waiting.commit();
    });
    // The pause gives the thread time to reach its write while the first transaction still holds
    // the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    transaction.commit();
    second.join();
    // After the join, the reader sees all three sales: 1 and 2 from the writer and 3 from the
    // thread.
    EXPECT_EQ(CountRows(reader), 3);
}

TEST(SalesDatabase, StoredDateTimes)
{
    struct Case
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"2010-05-12 14:30:05", "2010-05-12 14:30:05"},   {"2010-5-2 4:03:05", "2010-05-02 04:03:05"},
        {"2010/5/2 14:30", "2010-05-02 14:30:00"},        {"2010-05-12", "2010-05-12 00:00:00"},
        {" 2010-05-12 14:30:05 ", "2010-05-12 14:30:05"},
    };
    // The cases show single digits padded, slashes accepted, a missing time or missing seconds
    // filled with zeros, and surrounding spaces trimmed.
    for (const Case& c : cases)
        EXPECT_EQ(ToStoredDateTime(c.in), c.out) << c.in;
    // Month 13, February 30 and hour 25 are well formed but rejected, so the conversion checks
    // calendar and clock ranges as well as the format.
    for (const char* bad :
         {"", "yesterday", "2010-13-01 00:00:00", "2010-02-30 10:00:00", "2010-05-12 25:00:00"})
        EXPECT_THROW(ToStoredDateTime(bad), DatabaseError) << bad;
}

} // namespace
} // namespace pellor
