#pragma once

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
    std::string FirstTime;
    long long FirstId = 0;
    std::string LastTime; // empty for a page that is not full (the last one)
};

// The page bounds of one filter, so that any page starts from its own key instead of stepping over
// every earlier index entry. Built in one pass over the filter's index keys, which also counts the
// filter's records.
struct StatPageDirectory
{
    long long Records = 0;
    std::vector<StatPageBounds> Pages;
};

// Walks the filter's keys once and notes every page's bounds.
StatPageDirectory BuildStatPageDirectory(Database& db, const StatFilter& filter);

// The directories of the filters the statistics window has counted, kept per database file until
// the table changes. Every commit to the file, by this process or another, makes them stale: each
// lookup compares the file's PRAGMA data_version, read on a connection of the cache's own that
// never writes (so every write is another connection's), and the file's identity on disk (a
// database set aside and made anew is another file).
namespace StatPageDirectories {

// The directory of `filter` if one was built since the table last changed.
std::shared_ptr<const StatPageDirectory> Find(Database& db, const StatFilter& filter);

// The directory of `filter`, built now when there is none that is still valid.
std::shared_ptr<const StatPageDirectory> Get(Database& db, const StatFilter& filter);

// Forgets every directory (for measuring a first count); the connections that watch the files stay.
void Clear();

} // namespace StatPageDirectories

} // namespace pellor
