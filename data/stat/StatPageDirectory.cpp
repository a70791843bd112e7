#include "data/stat/StatPageDirectory.h"

#include <sys/stat.h>

#include <algorithm>
#include <list>
#include <mutex>

#include <sqlite3.h>

namespace pellor {

namespace {

// Counts the rows that meet the filter and marks the ones that bound a page (the 1st and the 100th
// of every hundred). The index search answers the store and the days; the function's argument is
// the rest of the filter (the programme), so it counts only matching rows whatever order SQLite tests
// the terms of the WHERE clause in.
// The rows counted by the walk running on this thread (one at a time: the walk runs to its end).
thread_local long long g_markedRows = 0;

void MarkPageBounds(sqlite3_context* context, int, sqlite3_value** argv)
{
    if (!sqlite3_value_int(argv[0])) {
        sqlite3_result_int(context, 0);
        return;
    }
    const long long inPage = g_markedRows++ % StatPageSize;
    sqlite3_result_int(context, inPage == 0 || inPage == StatPageSize - 1);
}

constexpr const char* MarkFunction = "pellor_page_bound";

// True when SQLite searches the index (单位名称, 销售时间) by the store and the days and reads the
// rows in the grid's order straight from it: then only rows of the store and the days reach the
// function, and each one is tested and, when marked, returned before the next one is read.
bool ReadsInIndexOrder(Database& db, const std::string& sql, const StatFilter& filter)
{
    Statement plan = db.prepare("explain query plan " + sql);
    filter.bind(plan);
    bool searchesTheIndex = false;
    while (plan.step()) {
        const std::string detail = plan.text(3);
        if (detail.find("TEMP B-TREE") != std::string::npos)
            return false;
        if (detail.find("tInfo_store_time (单位名称=? AND 销售时间>? AND 销售时间<?)") != std::string::npos)
            searchesTheIndex = true;
    }
    return searchesTheIndex;
}

} // namespace

StatPageDirectory BuildStatPageDirectory(Database& db, const StatFilter& filter)
{
    const std::string condition = filter.condition();
    const std::string order = " order by 销售时间 desc, id desc";
    StatPageDirectory directory;

    // The walk hands only the rows that bound a page back: counting the rest stays inside SQLite,
    // so building the directory costs little more than the count it replaces. The function stays
    // registered on the connection once it is there (registering it again would make SQLite
    // prepare every statement of the connection anew).
    const std::string marked = "select 销售时间, id from tInfo where " + condition + " and " + MarkFunction +
                               "(" + filter.programmeCondition() + ")" + order;
    std::optional<bool> inIndexOrder;
    try {
        inIndexOrder = ReadsInIndexOrder(db, marked, filter);
    } catch (const DatabaseError&) {
        // The connection does not know the function yet.
        if (sqlite3_create_function(db.handle(), MarkFunction, 1, SQLITE_UTF8, nullptr, MarkPageBounds,
                                    nullptr, nullptr) == SQLITE_OK)
            inIndexOrder = ReadsInIndexOrder(db, marked, filter);
    }
    if (inIndexOrder && *inIndexOrder) {
        Statement keys = db.prepare(marked);
        filter.bind(keys);
        g_markedRows = 0;
        bool first = true; // bounds come in pairs: a page's first row, then its last
        while (keys.step()) {
            if (first)
                directory.pages.push_back({keys.text(0), keys.integer(1), std::string()});
            else
                directory.pages.back().lastTime = keys.text(0);
            first = !first;
        }
        directory.records = g_markedRows;
        return directory;
    }

    // Another plan would sort the rows after testing them; then every key is read here.
    Statement keys = db.prepare("select 销售时间, id from tInfo where " + condition + order);
    filter.bind(keys);
    long long row = 0;
    while (keys.step()) {
        const long long inPage = row % StatPageSize;
        if (inPage == 0)
            directory.pages.push_back({keys.text(0), keys.integer(1), std::string()});
        else if (inPage == StatPageSize - 1)
            directory.pages.back().lastTime = keys.text(0);
        ++row;
    }
    directory.records = row;
    return directory;
}

namespace stat_page_directories {

namespace {

// A directory is this small for any table (a few dozen bytes a page), but a clerk trying filter
// after filter should not make the cache grow without end.
constexpr std::size_t MaxFilters = 16;

struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> IdentityOf(const std::string& path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

// The identity of the file `connection` reads, when it is the file at `path` now; nullopt when the
// file it opened has been moved away or unlinked since. SQLite compares the inode of its open file
// with the one at the path; the path looked at on both sides of that comparison shows the same
// file, and a file held open keeps its inode, so the identity is the connection's file.
std::optional<FileIdentity> ConnectionFileIdentity(sqlite3* connection, const std::string& path)
{
    const auto before = IdentityOf(path);
    int moved = 1;
    if (!before || sqlite3_file_control(connection, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK ||
        moved)
        return std::nullopt;
    return IdentityOf(path) == before ? before : std::nullopt;
}

struct Watcher
{
    std::string path;
    FileIdentity identity;
    std::uint64_t number = 0;
    sqlite3* connection = nullptr;
    ~Watcher()
    {
        if (connection)
            sqlite3_close_v2(connection);
    }
};

struct Entry
{
    Snapshot::Name state;
    std::string filter;
    std::shared_ptr<const StatPageDirectory> directory;
};

struct Cache
{
    std::mutex mutex;
    std::list<Watcher> watchers;
    std::list<Entry> entries; // most recently used first
    std::uint64_t lastNumber = 0;
};

Cache& TheCache()
{
    static Cache* cache = new Cache;
    return *cache;
}

void DropDirectoriesOf(Cache& cache, std::uint64_t file)
{
    cache.entries.remove_if([file](const Entry& entry) { return entry.state.file == file; });
}

// The watcher of the file at `path`, opened anew (with a number of its own) when the file there is
// not the one it watches; nullptr when there is no file or it cannot be opened, and then nothing is
// cached.
Watcher* WatcherOf(Cache& cache, const std::string& path)
{
    const auto identity = IdentityOf(path);
    if (!identity)
        return nullptr;
    auto it = std::find_if(cache.watchers.begin(), cache.watchers.end(),
                           [&](const Watcher& watcher) { return watcher.path == path; });
    if (it != cache.watchers.end()) {
        if (it->identity == *identity)
            return &*it;
        DropDirectoriesOf(cache, it->number);
        cache.watchers.erase(it);
    }
    sqlite3* connection = nullptr;
    if (sqlite3_open_v2(path.c_str(), &connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        sqlite3_close_v2(connection);
        return nullptr;
    }
    const auto opened = ConnectionFileIdentity(connection, path);
    if (!opened) {
        sqlite3_close_v2(connection);
        return nullptr;
    }
    sqlite3_busy_timeout(connection, SalesDatabaseBusyTimeoutMs);
    Watcher& watcher = cache.watchers.emplace_back();
    watcher.path = path;
    watcher.identity = *opened;
    watcher.number = ++cache.lastNumber;
    watcher.connection = connection;
    return &watcher;
}

// The file at `path` and its data version as its watcher sees it now; nullopt when either cannot
// be read.
std::optional<Snapshot::Name> CurrentName(Cache& cache, const std::string& path)
{
    Watcher* watcher = WatcherOf(cache, path);
    if (!watcher)
        return std::nullopt;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(watcher->connection, "pragma data_version", -1, &statement, nullptr) != SQLITE_OK)
        return std::nullopt;
    std::optional<Snapshot::Name> name;
    if (sqlite3_step(statement) == SQLITE_ROW)
        name = Snapshot::Name{watcher->number, sqlite3_column_int64(statement, 0)};
    sqlite3_finalize(statement);
    return name;
}

const Watcher* WatcherNumbered(const Cache& cache, std::uint64_t number)
{
    for (const Watcher& watcher : cache.watchers)
        if (watcher.number == number)
            return &watcher;
    return nullptr;
}

} // namespace

Snapshot::Snapshot(Database& db) : m_db(db)
{
    Cache& cache = TheCache();
    std::optional<Name> before;
    // A transaction of the caller's, or a statement of the caller's still running, holds a snapshot
    // taken at a moment the readings cannot bracket.
    if (sqlite3_get_autocommit(db.handle()) && sqlite3_txn_state(db.handle(), nullptr) == SQLITE_TXN_NONE) {
        std::lock_guard lock(cache.mutex);
        before = CurrentName(cache, db.path());
    }
    m_read.emplace(db);
    if (!before || !m_read->began())
        return;
    // No commit between the two readings: the snapshot taken in between is the state they name.
    std::lock_guard lock(cache.mutex);
    const auto after = CurrentName(cache, db.path());
    const Watcher* watcher = after ? WatcherNumbered(cache, after->file) : nullptr;
    if (watcher && *after == *before && ConnectionFileIdentity(db.handle(), db.path()) == watcher->identity)
        m_name = after;
}

std::shared_ptr<const StatPageDirectory> Snapshot::find(const StatFilter& filter) const
{
    if (!m_name)
        return nullptr;
    const std::string key = filter.encode();
    Cache& cache = TheCache();
    std::lock_guard lock(cache.mutex);
    for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
        if (it->state.file != m_name->file || it->filter != key)
            continue;
        if (it->state.version != m_name->version) {
            // Versions only grow: one older than this state's will never be read again.
            if (it->state.version < m_name->version)
                cache.entries.erase(it);
            return nullptr;
        }
        cache.entries.splice(cache.entries.begin(), cache.entries, it);
        return it->directory;
    }
    return nullptr;
}

std::shared_ptr<const StatPageDirectory> Snapshot::get(const StatFilter& filter) const
{
    if (auto found = find(filter))
        return found;
    auto directory = std::make_shared<const StatPageDirectory>(BuildStatPageDirectory(m_db, filter));
    if (!m_name)
        return directory;
    const std::string key = filter.encode();
    Cache& cache = TheCache();
    std::lock_guard lock(cache.mutex);
    // The file may have been replaced, or another read of a later state may have kept its own
    // directory, while this one was built.
    if (!WatcherNumbered(cache, m_name->file))
        return directory;
    for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
        if (it->state.file != m_name->file || it->filter != key)
            continue;
        if (it->state.version > m_name->version)
            return directory;
        cache.entries.erase(it);
        break;
    }
    cache.entries.push_front({*m_name, key, directory});
    if (cache.entries.size() > MaxFilters)
        cache.entries.pop_back();
    return directory;
}

std::shared_ptr<const StatPageDirectory> Find(Database& db, const StatFilter& filter)
{
    return Snapshot(db).find(filter);
}

std::shared_ptr<const StatPageDirectory> Get(Database& db, const StatFilter& filter)
{
    return Snapshot(db).get(filter);
}

void Clear()
{
    Cache& cache = TheCache();
    std::lock_guard lock(cache.mutex);
    cache.entries.clear();
}

} // namespace stat_page_directories

} // namespace pellor
