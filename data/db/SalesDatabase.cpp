#include "data/db/SalesDatabase.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include "core/io/AtomicFile.h"
#include "core/text/DateTime.h"
#include "core/text/Number.h"
#include "data/db/PinyinCollation.h"

namespace pellor {

namespace {

std::string Describe(sqlite3* db, int rc)
{
    const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return message ? message : sqlite3_errstr(rc);
}

// A full disk is told to the user in the user's words, naming the file; the rest in SQLite's.
std::string FailureText(sqlite3* db, int rc, const std::string& path, const std::string& technical)
{
    const int primary = rc & 0xff;
    if (primary == SQLITE_FULL ||
        (primary == SQLITE_IOERR && db && IsDiskFull(sqlite3_system_errno(db), path)))
        return DiskFullText(path);
    return technical;
}

// Paths checked in full in this process, and paths a statement found damaged: the next opening of
// those sets them aside.
std::mutex g_checkMutex;
std::set<std::string> g_checked;
std::set<std::string> g_foundDamaged;
std::string g_notice;

void NoteDamage(const std::string& path, int rc)
{
    if (!IsDamagedDatabaseCode(rc))
        return;
    std::lock_guard lock(g_checkMutex);
    g_foundDamaged.insert(path);
    g_checked.erase(path);
}

unsigned ReadBigEndian(const unsigned char* bytes, int count)
{
    unsigned value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

struct FileState
{
    bool exists = false;
    ino_t inode = 0;
    long long size = 0;
    std::string damage;     // why the file is no database; empty when it looks like one
    int schemaVersion = 0;  // the user_version in its header
    bool walFrames = false; // its -wal holds frames, which may carry a newer header
};

// What can be told without SQLite, from the file's size and its 100-byte header: a file that is
// not a database at all, or one cut shorter than its header says it is.
FileState ExamineFile(const std::string& path)
{
    FileState state;
    struct stat info
    {
    };
    // A symbolic link in the file's place is no database of ours, and its target is not read.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return state;
    state.exists = true;
    state.inode = info.st_ino;
    state.size = info.st_size;
    // An empty file is what an interrupted first opening leaves: SQLite makes a database of it.
    if (state.size == 0)
        return state;
    unsigned char header[100] = {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return state; // SQLite will say why it cannot open it
    const ssize_t got = ::pread(fd, header, sizeof header, 0);
    ::close(fd);
    if (got < static_cast<ssize_t>(sizeof header)) {
        state.damage = "shorter than a database header (" + std::to_string(state.size) + " bytes)";
        return state;
    }
    if (std::memcmp(header, "SQLite format 3", 16) != 0) {
        state.damage = "no SQLite header";
        return state;
    }
    unsigned pageSize = ReadBigEndian(header + 16, 2);
    if (pageSize == 1)
        pageSize = 65536;
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0) {
        state.damage = "page size " + std::to_string(pageSize) + " in the header";
        return state;
    }
    // The page count in the header holds when its version stamp matches the change counter. With
    // frames waiting in the -wal file the main file may legitimately lag behind; leave it to SQLite.
    const unsigned changeCounter = ReadBigEndian(header + 24, 4);
    const unsigned pages = ReadBigEndian(header + 28, 4);
    const unsigned validFor = ReadBigEndian(header + 92, 4);
    state.schemaVersion = static_cast<int>(ReadBigEndian(header + 60, 4));
    struct stat wal
    {
    };
    const bool walFrames = ::stat((path + "-wal").c_str(), &wal) == 0 && wal.st_size > 0;
    state.walFrames = walFrames;
    if (!walFrames && validFor == changeCounter && pages > 0 &&
        state.size < static_cast<long long>(pages) * pageSize)
        state.damage = "truncated to " + std::to_string(state.size) + " of " +
                       std::to_string(static_cast<long long>(pages) * pageSize) + " bytes";
    return state;
}

std::string AsideName(const std::string& path)
{
    const DateTime now = Now();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", now.year, now.month, now.day, now.hour,
                  now.minute, now.second);
    std::string base = path + ".damaged-" + stamp;
    std::string candidate = base;
    struct stat info
    {
    };
    for (int n = 2; ::lstat(candidate.c_str(), &info) == 0; ++n)
        candidate = base + "-" + std::to_string(n);
    return candidate;
}

// The name SQLite is given for `path`, with the folder's symbolic links resolved:
// SQLITE_OPEN_NOFOLLOW refuses a link anywhere in the name, also a home folder reached through one,
// where only a link in the database file's own place is to be refused.
std::string NameForSqlite(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    char* resolved = ::realpath(folder.c_str(), nullptr);
    if (!resolved)
        return path; // SQLite says why the folder cannot be reached
    std::string name = resolved;
    std::free(resolved);
    if (name.back() != '/')
        name += '/';
    return name + (slash == std::string::npos ? path : path.substr(slash + 1));
}

// A connection of our own outside Database, closed on every path. It never checkpoints on closing:
// what it reads stays exactly as it was found.
struct BareConnection
{
    sqlite3* db = nullptr;
    ~BareConnection() { sqlite3_close_v2(db); }

    void open(const std::string& path, const std::string& name, int flags)
    {
        const int rc = sqlite3_open_v2(name.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK)
            throw DatabaseError("cannot read the sales database " + path + ": " + Describe(db, rc),
                                rc & 0xff);
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_busy_timeout(db, SalesDatabaseBusyTimeoutMs);
    }

    // The first column of every row of `sql`, as text, with `parameters` bound to ?1, ?2 ... in
    // turn. Throws DatabaseError, whose code is SQLite's primary result code.
    std::vector<std::string> column(const std::string& path, const char* sql,
                                    const std::vector<std::string>& parameters = {})
    {
        sqlite3_stmt* statement = nullptr;
        int rc = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
        for (std::size_t i = 0; rc == SQLITE_OK && i < parameters.size(); ++i)
            rc = sqlite3_bind_text(statement, static_cast<int>(i) + 1, parameters[i].data(),
                                   static_cast<int>(parameters[i].size()), SQLITE_TRANSIENT);
        std::vector<std::string> values;
        if (rc == SQLITE_OK) {
            while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
                const unsigned char* text = sqlite3_column_text(statement, 0);
                values.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
            }
        }
        sqlite3_finalize(statement);
        if (rc != SQLITE_DONE)
            throw DatabaseError(
                "cannot run \"" + std::string(sql) + "\" on " + path + ": " + Describe(db, rc), rc & 0xff);
        return values;
    }
};

// The schema version of the file, read without writing anything to it: from the header the
// examination read, or, while the -wal holds frames that may carry a newer header, through a
// read-only connection (which can neither checkpoint nor recover into the file).
int SchemaVersionOf(const std::string& path, const FileState& file)
{
    if (!file.walFrames)
        return file.schemaVersion;
    BareConnection connection;
    connection.open(path, NameForSqlite(path), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW);
    const std::vector<std::string> version = connection.column(path, "PRAGMA user_version");
    return version.empty() ? 0 : std::atoi(version[0].c_str());
}

// The steps of the schema (see SalesSchemaVersion): step n takes a file from user_version n - 1 to n.
// A step that has shipped never changes; a new one is added at the end. Steps 1 and 2 were taken by
// every opening before the version was recorded, so they may meet what they make and leave it be.
const char* const SchemaSteps[] = {
    // 1: the table as first shipped. Times are text "yyyy-mm-dd hh:mm:ss" so that they sort and
    // compare as times do. SQLite matches ASCII names without regard to case, as the statements
    // expect (tInfo, tinfo, gid).
    "CREATE TABLE IF NOT EXISTS tInfo ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "GID INTEGER, "
    "单位名称 TEXT, "
    "品类 TEXT, "
    "品牌 TEXT, "
    "型号 TEXT, "
    "销售时间 TEXT, "
    "单价 REAL, "
    "销售类型 TEXT, "
    "退货时间 TEXT);"
    "CREATE INDEX IF NOT EXISTS tInfo_sale ON tInfo (GID, 单位名称, 销售类型);"
    "CREATE INDEX IF NOT EXISTS tInfo_store_time ON tInfo (单位名称, 销售时间);",
    // 2: the latest return of each programme is where the next synchronisation starts; only returned
    // sales are indexed, so storing new sales never touches this index.
    "CREATE INDEX IF NOT EXISTS tInfo_returned ON tInfo (单位名称, 销售类型, 退货时间) "
    "WHERE 退货时间 IS NOT NULL;",
    // 3: the records of the platform's lists that could not be read. No AUTOINCREMENT: setting a
    // record aside leaves tInfo's id counter in sqlite_sequence alone.
    "CREATE TABLE tRejected ("
    "id INTEGER PRIMARY KEY, "
    "Store TEXT NOT NULL, "
    "Programme TEXT, "
    "List TEXT NOT NULL, "
    "Xml TEXT NOT NULL, "
    "Reason TEXT NOT NULL, "
    "FirstSeen TEXT NOT NULL, "
    "LastSeen TEXT NOT NULL, "
    "UNIQUE (Store, List, Xml));",
    // 4: where the next synchronisation starts, kept apart from the rows, which a data file can bring
    // in too. A file of an earlier version has only its rows to tell: the marks start from them,
    // as its synchronisation would have started, so that nothing is asked for twice.
    "CREATE TABLE tSyncMark ("
    "Store TEXT NOT NULL, "
    "Programme TEXT NOT NULL, "
    "LastGid INTEGER, "
    "LastReturn TEXT, "
    "PRIMARY KEY (Store, Programme));"
    "INSERT INTO tSyncMark (Store, Programme, LastGid, LastReturn) "
    "SELECT 单位名称, 销售类型, max(GID), max(退货时间) FROM tInfo "
    "WHERE 单位名称 IS NOT NULL AND 销售类型 IS NOT NULL GROUP BY 单位名称, 销售类型;",
};
static_assert(std::size(SchemaSteps) == SalesSchemaVersion, "one step for each schema version");

int UserVersion(Database& db)
{
    Statement query = db.prepare("PRAGMA user_version");
    return query.step() ? static_cast<int>(query.integer(0)) : 0;
}

// Takes the steps the file lacks, all in one transaction.
void UpgradeSchema(Database& db)
{
    // The common case costs one read of the header page and takes no lock.
    int version = UserVersion(db);
    if (version == SalesSchemaVersion)
        return;
    if (version > SalesSchemaVersion)
        throw NewerDatabaseError(db.path(), version);
    Transaction transaction(db);
    // Another connection may have taken the steps while this one waited for the write lock.
    version = UserVersion(db);
    if (version > SalesSchemaVersion)
        throw NewerDatabaseError(db.path(), version);
    if (version == SalesSchemaVersion)
        return;
    for (int step = version + 1; step <= SalesSchemaVersion; ++step)
        db.exec(SchemaSteps[step - 1]);
    // A number of our own, not a value from outside: a pragma takes no parameters.
    db.exec(("PRAGMA user_version=" + std::to_string(SalesSchemaVersion)).c_str());
    transaction.commit();
}

std::string NewerDatabaseText(const std::string& path, int fileVersion)
{
    return "销售数据库 " + path + " 来自较新版本的程序（数据库版本 " + std::to_string(fileVersion) +
           "，本程序只能使用版本 " + std::to_string(SalesSchemaVersion) +
           " 及以前的数据库），本程序无法使用它。数据库文件没有被改动，请使用新版本的程序打开。";
}

} // namespace

NewerDatabaseError::NewerDatabaseError(const std::string& path, int fileVersion)
    : DatabaseError(NewerDatabaseText(path, fileVersion), 0, NewerDatabaseText(path, fileVersion)),
      path(path), fileVersion(fileVersion)
{
}

bool IsDamagedDatabaseCode(int code)
{
    code &= 0xff;
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

std::string DamagedDatabaseText(const std::string& asidePath)
{
    const auto slash = asidePath.rfind('/');
    const std::string name = slash == std::string::npos ? asidePath : asidePath.substr(slash + 1);
    return "销售数据库已损坏，无法读取。损坏的文件已另存为 " + name +
           "（没有删除），并已建立一个新的空数据库。请用“数据导入”导入最近一次导出的数据文件，"
           "把销售记录恢复到新的数据库中。";
}

std::string TakeDamagedDatabaseNotice()
{
    std::lock_guard lock(g_checkMutex);
    std::string notice;
    notice.swap(g_notice);
    return notice;
}

void SetAsideIfFoundDamaged(const std::string& path)
{
    {
        std::lock_guard lock(g_checkMutex);
        if (!g_foundDamaged.count(path))
            return;
    }
    try {
        Database probe(path);
    } catch (const std::exception&) {
        // The opening sets the file aside and leaves the notice; whatever else it meets, the next
        // opening meets again and reports.
    }
}

std::string SetAsideDamagedDatabase(const std::string& path)
{
    const std::string aside = AsideName(path);
    if (::rename(path.c_str(), aside.c_str()) != 0)
        throw DatabaseError("cannot set the damaged sales database " + path + " aside as " + aside + ": " +
                            std::strerror(errno));
    // The journal files belong to the damaged file: left beside a new database, SQLite would read
    // the old pages into it.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const std::string from = path + suffix;
        if (::rename(from.c_str(), (aside + suffix).c_str()) != 0 && errno != ENOENT)
            throw DatabaseError("cannot set " + from + " aside: " + std::strerror(errno));
    }
    {
        std::lock_guard lock(g_checkMutex);
        g_foundDamaged.erase(path);
        g_checked.erase(path);
        g_notice = DamagedDatabaseText(aside);
    }
    // The empty database the user is told about, ready for an import.
    Database fresh(path);
    return aside;
}

// ---- Statement ----

Statement::Statement(Database& db, std::string_view sql) : m_db(&db), m_sql(sql)
{
    int rc = sqlite3_prepare_v2(db.handle(), m_sql.data(), static_cast<int>(m_sql.size()), &m_stmt, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = Describe(db.handle(), rc);
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        NoteDamage(db.path(), rc);
        throw DatabaseError("cannot prepare \"" + m_sql + "\" on " + db.path() + ": " + message, rc & 0xff);
    }
}

Statement::Statement(Statement&& other) noexcept
    : m_db(other.m_db), m_stmt(other.m_stmt), m_sql(std::move(other.m_sql))
{
    other.m_stmt = nullptr;
}

Statement::~Statement()
{
    sqlite3_finalize(m_stmt);
}

void Statement::check(int rc, const char* what) const
{
    if (rc != SQLITE_OK)
        throw DatabaseError(std::string("cannot ") + what + " for \"" + m_sql + "\" on " + m_db->path() +
                                ": " + Describe(m_db->handle(), rc),
                            rc & 0xff);
}

Statement& Statement::bind(int index, std::string_view text)
{
    check(sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT),
          "bind a text");
    return *this;
}

Statement& Statement::bind(int index, double value)
{
    check(sqlite3_bind_double(m_stmt, index, value), "bind a number");
    return *this;
}

Statement& Statement::bind(int index, long long value)
{
    check(sqlite3_bind_int64(m_stmt, index, value), "bind a number");
    return *this;
}

Statement& Statement::bindNull(int index)
{
    check(sqlite3_bind_null(m_stmt, index), "bind NULL");
    return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text)
{
    return text ? bind(index, std::string_view(*text)) : bindNull(index);
}

Statement& Statement::bind(int index, const std::optional<double>& value)
{
    return value ? bind(index, *value) : bindNull(index);
}

int Statement::parameterIndex(const char* name) const
{
    return sqlite3_bind_parameter_index(m_stmt, name);
}

bool Statement::step()
{
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    std::string message = Describe(m_db->handle(), rc);
    sqlite3_reset(m_stmt);
    NoteDamage(m_db->path(), rc);
    throw DatabaseError(FailureText(m_db->handle(), rc, m_db->path(),
                                    "cannot run \"" + m_sql + "\" on " + m_db->path() + ": " + message),
                        rc & 0xff);
}

void Statement::run()
{
    while (step()) {
    }
}

void Statement::reset()
{
    sqlite3_reset(m_stmt);
}

void Statement::clearBindings()
{
    sqlite3_clear_bindings(m_stmt);
}

int Statement::columnCount() const
{
    return sqlite3_column_count(m_stmt);
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

std::string Statement::text(int column) const
{
    const unsigned char* value = sqlite3_column_text(m_stmt, column);
    if (!value)
        return {};
    return std::string(reinterpret_cast<const char*>(value),
                       static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column)));
}

double Statement::real(int column) const
{
    return sqlite3_column_double(m_stmt, column);
}

long long Statement::integer(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

std::optional<std::string> Statement::optionalText(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return text(column);
}

// ---- Database ----

Database::Database(const std::string& path) : m_path(path)
{
    // Twice at most: a second process may set the same damaged file aside first, and then the
    // file found at the second look is its new, empty database.
    for (int attempt = 0;; ++attempt) {
        const FileState file = ExamineFile(path);
        std::string damage = file.damage;
        bool check = false;
        if (damage.empty() && file.exists) {
            std::lock_guard lock(g_checkMutex);
            if (g_foundDamaged.count(path))
                damage = "a statement found it malformed";
            check = !g_checked.count(path) && file.size <= QuickCheckLimitBytes;
        }
        if (damage.empty()) {
            try {
                // Before anything that writes (the switch to WAL writes the header): a file of a
                // newer schema is left exactly as it was found.
                if (file.exists && file.size > 0) {
                    const int version = SchemaVersionOf(path, file);
                    if (version > SalesSchemaVersion)
                        throw NewerDatabaseError(path, version);
                }
                open();
                if (check) {
                    Statement quick = prepare("PRAGMA quick_check(1)");
                    const std::string verdict = quick.step() ? quick.text(0) : std::string();
                    if (verdict != "ok")
                        throw DatabaseError("quick_check of " + path + ": " + verdict, SQLITE_CORRUPT);
                    std::lock_guard lock(g_checkMutex);
                    g_checked.insert(path);
                }
                return;
            } catch (const DatabaseError& error) {
                const bool damaged = file.exists && IsDamagedDatabaseCode(error.code());
                const bool newer = dynamic_cast<const NewerDatabaseError*>(&error) != nullptr;
                // Closing the last connection would checkpoint the -wal into the file and delete
                // it: a damaged file goes aside as it was found, a newer one stays as it was.
                if ((damaged || newer) && m_db)
                    sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
                close();
                if (!damaged)
                    throw;
                damage = error.what();
            }
        }
        // Set aside only the very file that was examined; a different one is already another's
        // replacement.
        struct stat now
        {
        };
        if (::stat(path.c_str(), &now) == 0 && now.st_ino == file.inode) {
            const std::string aside = SetAsideDamagedDatabase(path);
            throw DamagedDatabaseError(DamagedDatabaseText(aside), aside, path + ": " + damage);
        }
        if (attempt > 0)
            throw DatabaseError("the sales database " + path + " was replaced while it was being opened");
    }
}

void Database::open()
{
    // A connection belongs to one thread at a time (a job owns its own), so SQLite's lock around
    // every call, even every column read, is work for nothing: a report reads ten columns a row
    // over a million rows.
    // The store's sales are the account's alone, and SQLite would make a new file 0644 (its -wal
    // and -shm take the file's mode): a missing file is made here, 0600. A symbolic link in its
    // place, planted to have the program write elsewhere, is refused here and by SQLite.
    struct stat link
    {
    };
    if (::lstat(m_path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
        throw DatabaseError("cannot open the sales database " + m_path + ": it is a symbolic link",
                            SQLITE_CANTOPEN);
    if (const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        fd >= 0)
        ::close(fd);
    int rc = sqlite3_open_v2(
        NameForSqlite(m_path).c_str(), &m_db,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = Describe(m_db, rc);
        close();
        throw DatabaseError("cannot open the sales database " + m_path + ": " + message, rc & 0xff);
    }
    // The busy timeout comes first: switching to WAL itself needs the lock another connection may
    // hold.
    sqlite3_busy_timeout(m_db, SalesDatabaseBusyTimeoutMs);
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    exec("PRAGMA foreign_keys=ON");
    RegisterPinyinCollation(m_db);
    UpgradeSchema(*this);
}

void Database::close()
{
    sqlite3_close_v2(m_db);
    m_db = nullptr;
}

Database::~Database()
{
    sqlite3_close_v2(m_db);
}

void Database::exec(const char* sql)
{
    char* error = nullptr;
    int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::string message = error ? error : Describe(m_db, rc);
        sqlite3_free(error);
        NoteDamage(m_path, rc);
        throw DatabaseError(
            FailureText(m_db, rc, m_path,
                        std::string("cannot run \"") + sql + "\" on " + m_path + ": " + message),
            rc & 0xff);
    }
}

int Database::changes() const
{
    return sqlite3_changes(m_db);
}

long long Database::lastInsertId() const
{
    return sqlite3_last_insert_rowid(m_db);
}

std::string Database::errorText() const
{
    return sqlite3_errmsg(m_db);
}

// ---- Transaction ----

Transaction::Transaction(Database& db) : m_db(db)
{
    // IMMEDIATE takes the write lock now, so a second writer waits here (busy timeout) instead of
    // failing half-way through with a lock upgrade it cannot get.
    m_db.exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction()
{
    if (m_open)
        sqlite3_exec(m_db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit()
{
    m_db.exec("COMMIT");
    m_open = false;
}

ReadTransaction::ReadTransaction(Database& db) : m_db(db)
{
    if (!sqlite3_get_autocommit(db.handle()))
        return;
    // A deferred BEGIN takes its snapshot at the first read, not at BEGIN: the read here takes it
    // now, so a commit between this constructor and the caller's first statement is not seen.
    m_db.exec("BEGIN");
    m_began = true;
    try {
        m_db.exec("SELECT 1 FROM sqlite_master LIMIT 1");
    } catch (...) {
        sqlite3_exec(m_db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

ReadTransaction::~ReadTransaction()
{
    if (m_began && sqlite3_exec(m_db.handle(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        sqlite3_exec(m_db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

// ---- The sales table ----

std::string SalesDatabasePath(const std::string& appDir)
{
    if (appDir.empty() || appDir.back() == '/')
        return appDir + SalesDatabaseFileName;
    return appDir + "/" + SalesDatabaseFileName;
}

SalesDatabaseInfo ReadSalesDatabaseInfo(const std::string& path)
{
    struct stat file
    {
    };
    if (::stat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode))
        throw DatabaseError("no sales database at " + path);
    // Read-only in either case. Without a -wal beside it no connection has the file open, and it is
    // read as it stands, so that nothing is made beside it (a read-only connection to a file in WAL
    // mode would leave a -wal and a -shm behind); with one, through the log like any reader.
    std::string name = "file:";
    for (char c : path) {
        if (c == '%' || c == '?' || c == '#') {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            name += escaped;
        } else {
            name += c;
        }
    }
    struct stat wal
    {
    };
    name += ::stat((path + "-wal").c_str(), &wal) == 0 ? "?mode=ro" : "?mode=ro&immutable=1";

    SalesDatabaseInfo info;
    BareConnection connection;
    try {
        connection.open(path, name, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
        const std::vector<std::string> version = connection.column(path, "PRAGMA user_version");
        info.schemaVersion = version.empty() ? 0 : std::atoi(version[0].c_str());
        std::string verdict;
        for (const std::string& finding : connection.column(path, "PRAGMA integrity_check(20)"))
            verdict += (verdict.empty() ? "" : "; ") + finding;
        info.integrity = verdict;
    } catch (const DatabaseError& error) {
        info.integrity = error.what();
        return info;
    }
    if (info.integrity != "ok")
        return info;
    auto count = [&](const char* table, const char* sql) -> std::optional<long long> {
        if (connection.column(path, "select 1 from sqlite_master where type='table' and name=?1", {table})
                .empty())
            return std::nullopt;
        return std::atoll(connection.column(path, sql).at(0).c_str());
    };
    info.rows = count("tInfo", "select count(*) from tInfo");
    info.setAside = count("tRejected", "select count(*) from tRejected");
    return info;
}

std::string MaxGid(Database& db, const std::string& store, const std::string& programme)
{
    // max(gid) would walk every row of the store through the (单位名称, 销售时间) index; walking the
    // sale index down from its highest number stops at the first entry of the store and programme,
    // reading index entries only.
    Statement query =
        db.prepare("select GID from tInfo indexed by tInfo_sale "
                   "where 单位名称=?1 and 销售类型=?2 and GID is not null order by GID desc limit 1");
    query.bind(1, store).bind(2, programme);
    return query.step() ? query.text(0) : std::string();
}

bool StoreHasRows(const std::string& path, const std::string& store)
{
    const FileState file = ExamineFile(path);
    if (!file.exists)
        return false;
    // A file of a newer version is not opened here either (a connection that writes nothing could
    // still checkpoint into it, or leave a -wal beside it): the question stays open, and the job that
    // follows refuses the file.
    if (file.damage.empty() && file.size > 0) {
        try {
            if (SchemaVersionOf(path, file) > SalesSchemaVersion)
                return true;
        } catch (const DatabaseError&) {
            // Unreadable: the connection below finds out why.
        }
    }
    // A bare connection: the window that asks must not wait for the checks and the collation of a
    // full opening, which the job that follows makes anyway.
    try {
        BareConnection connection;
        connection.open(path, NameForSqlite(path), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW);
        return !connection.column(path, "select 1 from tInfo where 单位名称=?1 limit 1", {store}).empty();
    } catch (const DatabaseError& error) {
        // No table yet, or a damaged file that the job's own opening sets aside: nothing of the
        // store here. Busy or not readable by this account: the question stays open, and the
        // caller's other rules decide.
        return !(IsDamagedDatabaseCode(error.code()) || error.code() == SQLITE_ERROR);
    }
}

std::string LastReturnTime(Database& db, const std::string& store, const std::string& programme)
{
    Statement query = db.prepare("select max(退货时间) as f1 from tInfo "
                                 "where 单位名称=?1 and 退货时间 is not null and 销售类型=?2");
    query.bind(1, store).bind(2, programme);
    return query.step() ? query.text(0) : std::string();
}

std::string LastSyncedGid(Database& db, const std::string& store, const std::string& programme)
{
    Statement query = db.prepare("select LastGid from tSyncMark where Store=?1 and Programme=?2");
    query.bind(1, store).bind(2, programme);
    return query.step() ? query.text(0) : std::string();
}

std::string LastSyncedReturnTime(Database& db, const std::string& store, const std::string& programme)
{
    Statement query = db.prepare("select LastReturn from tSyncMark where Store=?1 and Programme=?2");
    query.bind(1, store).bind(2, programme);
    return query.step() ? query.text(0) : std::string();
}

void TrackSyncMarks(Database& db)
{
    // TEMP triggers belong to this connection alone and end with it; they fire inside the statement
    // that stores the row, so a phase that is rolled back takes its marks back with it. SQLite's
    // max() of two values is NULL when either is, hence the coalesce. A statement that fires a
    // trigger keeps a statement journal; in memory, not in a temporary file written a million times
    // over for a large list.
    db.exec("PRAGMA temp_store=MEMORY;"
            "CREATE TEMP TRIGGER IF NOT EXISTS tSyncMark_sale AFTER INSERT ON main.tInfo "
            "WHEN NEW.GID IS NOT NULL AND NEW.单位名称 IS NOT NULL AND NEW.销售类型 IS NOT NULL BEGIN "
            "INSERT INTO tSyncMark (Store, Programme, LastGid) VALUES (NEW.单位名称, NEW.销售类型, NEW.GID) "
            "ON CONFLICT (Store, Programme) DO UPDATE SET "
            "LastGid=max(coalesce(LastGid, excluded.LastGid), excluded.LastGid); "
            "END;"
            "CREATE TEMP TRIGGER IF NOT EXISTS tSyncMark_return AFTER UPDATE OF 退货时间 ON main.tInfo "
            "WHEN NEW.退货时间 IS NOT NULL AND NEW.单位名称 IS NOT NULL AND NEW.销售类型 IS NOT NULL BEGIN "
            "INSERT INTO tSyncMark (Store, Programme, LastReturn) "
            "VALUES (NEW.单位名称, NEW.销售类型, NEW.退货时间) "
            "ON CONFLICT (Store, Programme) DO UPDATE SET "
            "LastReturn=max(coalesce(LastReturn, excluded.LastReturn), excluded.LastReturn); "
            "END;");
}

void RaiseSyncMarks(Database& db, const std::string& store, const std::string& programme,
                    std::optional<long long> gid, const std::optional<std::string>& returnTime)
{
    Statement raise = db.prepare(
        "INSERT INTO tSyncMark (Store, Programme, LastGid, LastReturn) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT (Store, Programme) DO UPDATE SET "
        "LastGid=CASE WHEN excluded.LastGid IS NULL THEN LastGid "
        "WHEN LastGid IS NULL THEN excluded.LastGid ELSE max(LastGid, excluded.LastGid) END, "
        "LastReturn=CASE WHEN excluded.LastReturn IS NULL THEN LastReturn "
        "WHEN LastReturn IS NULL THEN excluded.LastReturn ELSE max(LastReturn, excluded.LastReturn) END");
    raise.bind(1, store).bind(2, programme);
    if (gid)
        raise.bind(3, *gid);
    else
        raise.bindNull(3);
    raise.bind(4, returnTime);
    raise.step();
}

SalesWriter::SalesWriter(Database& db)
    : m_db(db), m_lookup(db, "select 1 from tInfo where GID=?1 and 单位名称=?2 and 销售类型=?3 limit 1"),
      m_insert(db, "insert into tInfo (GID, 单位名称, 品类, 品牌, 型号, 销售时间, 单价, 销售类型, 退货时间) "
                   "values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"),
      m_stamp(db, "update tInfo set 退货时间=?1 where GID=?2 and 单位名称=?3 and 销售类型=?4")
{
}

void SalesWriter::setAside(const RejectedRecord& record)
{
    if (!m_setAside)
        m_setAside.emplace(m_db,
                           "insert into tRejected (Store, Programme, List, Xml, Reason, FirstSeen, LastSeen) "
                           "values (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
                           "on conflict (Store, List, Xml) do update set Programme=excluded.Programme, "
                           "Reason=excluded.Reason, LastSeen=excluded.LastSeen");
    Statement& statement = *m_setAside;
    statement.reset();
    statement.bind(1, record.StoreName)
        .bind(2, record.programme)
        .bind(3, record.list)
        .bind(4, record.xml)
        .bind(5, record.reason)
        .bind(6, record.firstSeen)
        .bind(7, record.lastSeen);
    statement.run();
    statement.reset();
}

std::vector<RejectedRecord> RejectedRecords(Database& db)
{
    std::vector<RejectedRecord> records;
    Statement query = db.prepare(
        "select Store, Programme, List, Xml, Reason, FirstSeen, LastSeen from tRejected order by id");
    while (query.step())
        records.push_back({query.text(0), query.optionalText(1), query.text(2), query.text(3), query.text(4),
                           query.text(5), query.text(6)});
    return records;
}

bool SalesWriter::exists(long long gid, const std::string& store, const std::string& programme)
{
    m_lookup.reset();
    m_lookup.bind(1, gid).bind(2, store).bind(3, programme);
    const bool found = m_lookup.step();
    m_lookup.reset();
    return found;
}

long long SalesWriter::insert(const SalesRecord& record, EmptyText empty)
{
    const auto text = [empty](const std::string& value) {
        return empty == EmptyText::Null && value.empty() ? std::nullopt : std::optional<std::string>(value);
    };
    m_insert.reset();
    m_insert.bind(1, record.gid)
        .bind(2, record.StoreName)
        .bind(3, text(record.category))
        .bind(4, text(record.brand))
        .bind(5, text(record.model))
        .bind(6, record.saleTime)
        .bind(7, record.unitPrice)
        .bind(8, record.programme)
        .bind(9, record.returnTime);
    m_insert.run();
    m_insert.reset();
    return m_db.lastInsertId();
}

int SalesWriter::stampReturn(long long gid, const std::string& store, const std::string& programme,
                             const std::string& returnTime)
{
    m_stamp.reset();
    m_stamp.bind(1, returnTime).bind(2, gid).bind(3, store).bind(4, programme);
    m_stamp.run();
    m_stamp.reset();
    return m_db.changes();
}

bool SaleExists(Database& db, long long gid, const std::string& store, const std::string& programme)
{
    return SalesWriter(db).exists(gid, store, programme);
}

long long InsertSale(Database& db, const SalesRecord& record)
{
    return SalesWriter(db).insert(record);
}

int StampReturn(Database& db, long long gid, const std::string& store, const std::string& programme,
                const std::string& returnTime)
{
    return SalesWriter(db).stampReturn(gid, store, programme, returnTime);
}

namespace {

// The row as read; a 单价 stored as a text that is no number (REAL affinity keeps such a text as it
// was given) is left out of the record and returned.
std::optional<std::string> ReadStoredSale(const Statement& row, SalesRecord& record)
{
    // Columns in table order: id, GID, 单位名称, 品类, 品牌, 型号, 销售时间, 单价, 销售类型, 退货时间.
    record.id = row.integer(0);
    record.gid = row.integer(1);
    record.StoreName = row.text(2);
    record.category = row.text(3);
    record.brand = row.text(4);
    record.model = row.text(5);
    record.saleTime = row.text(6);
    record.programme = row.text(8);
    record.returnTime = row.optionalText(9);
    const int type = sqlite3_column_type(row.handle(), 7);
    if (type == SQLITE_NULL)
        return std::nullopt;
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
        record.unitPrice = row.real(7);
        return std::nullopt;
    }
    // sqlite3_column_double would read such a text as 0: a price the clerk never entered.
    const std::string stored = row.text(7);
    if (const auto value = ParseNumber(stored)) {
        record.unitPrice = *value;
        return std::nullopt;
    }
    return stored;
}

} // namespace

SalesRecord ReadSalesRecord(const Statement& row)
{
    SalesRecord record;
    if (const auto unreadable = ReadStoredSale(row, record))
        throw DatabaseError("the stored sale " + std::to_string(record.gid) + " (row " +
                            std::to_string(record.id) + ") has 单价 \"" + *unreadable +
                            "\", which is not a number");
    return record;
}

void ForEachStoreSale(Database& db, const std::string& store,
                      const std::function<void(const SalesRecord&)>& visit)
{
    Statement query = db.prepare("select * from tInfo where 单位名称=?1 order by id");
    query.bind(1, store);
    while (query.step())
        visit(ReadSalesRecord(query));
}

void ForEachStoreSaleAsStored(
    Database& db, const std::string& store,
    const std::function<void(const SalesRecord&, const std::optional<std::string>& unreadablePrice)>& visit)
{
    Statement query = db.prepare("select * from tInfo where 单位名称=?1 order by id");
    query.bind(1, store);
    while (query.step()) {
        SalesRecord record;
        const std::optional<std::string> unreadable = ReadStoredSale(query, record);
        visit(record, unreadable);
    }
}

std::string ToStoredDateTime(std::string_view text)
{
    auto parsed = ParseDateTime(text);
    if (!parsed)
        throw DatabaseError("not a date-time: \"" + std::string(text) + "\"");
    return FormatDateTime(*parsed);
}

} // namespace pellor
