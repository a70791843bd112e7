#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/db/SalesDatabase.h"
#include "data/stat/StatFilter.h"

namespace pellor {

// Where one page of the statistics grid starts and ends in the grid's order (销售时间 newest first,
// ties newest id first): the key of its first row and the 销售时间 of its last full row.
struct StatPageBounds
{
    std::string firstTime;
    long long firstId = 0;
    std::string lastTime; // empty for a page that is not full (the last one)
};

// The page bounds of one filter, so that any page starts from its own key instead of stepping over
// every earlier index entry. Built in one pass over the filter's index keys, which also counts the
// filter's records.
struct StatPageDirectory
{
    long long records = 0;
    std::vector<StatPageBounds> pages;
};

// Walks the filter's keys once and notes every page's bounds.
StatPageDirectory BuildStatPageDirectory(Database& db, const StatFilter& filter);

// The directories of the filters the statistics window has counted, each kept with the state of
// the table it was built from. A state is named by a file and a version. The file is the one found
// at the database's path, told by device and inode: a database set aside and made anew, or a copy
// moved in, is another file, and the directories of the one before are dropped. The version is the
// file's PRAGMA data_version, read on a connection of the cache's own that never writes, so that
// every commit, by this process or another, changes it; the versions of two files say nothing of
// each other. A directory serves a read only of the very state it was built from: the reading
// connection has that file open (not one moved away since it was opened), and its read transaction
// began between two readings of the version that found no commit in between.
namespace stat_page_directories {

// One state of the table as `db` reads it: a read transaction on `db` for the life of the object
// (every statement reads the snapshot taken at its start) and the name of that state, when the
// cache can tell it. Inside a transaction of the caller's the statements read that transaction's
// state, which the cache cannot name: then nothing is served or kept.
class Snapshot
{
public:
    explicit Snapshot(Database& db);
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    struct Name
    {
        std::uint64_t file = 0; // the cache's number for the file it found at the path
        long long version = 0;
        bool operator==(const Name&) const = default;
    };

    Database& database() const { return m_db; }

    // The directory of `filter` if one was built from this state.
    std::shared_ptr<const StatPageDirectory> find(const StatFilter& filter) const;
    // The directory of `filter`, built now from this state when there is none.
    std::shared_ptr<const StatPageDirectory> get(const StatFilter& filter) const;

private:
    Database& m_db;
    std::optional<ReadTransaction> m_read;
    std::optional<Name> m_name;
};

// The directory of `filter` if one was built from the table as it is now.
std::shared_ptr<const StatPageDirectory> Find(Database& db, const StatFilter& filter);

// The directory of `filter`, built now when there is none of the table as it is now.
std::shared_ptr<const StatPageDirectory> Get(Database& db, const StatFilter& filter);

// Forgets every directory (for measuring a first count); the connections that watch the files stay.
void Clear();

} // namespace stat_page_directories

} // namespace pellor
