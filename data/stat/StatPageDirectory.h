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

// The directories of the filters the statistics window has counted, each kept with the state of
// the table it was built from. A state is named by a file and a version. The file is the one found
// at the database's path, told by device and inode: a database set aside and made anew, or a copy
// moved in, is another file, and the directories of the one before are dropped. The version is the
// file's PRAGMA data_version, read on a connection of the cache's own that never writes, so that
// every commit, by this process or another, changes it; the versions of two files say nothing of
// each other. A directory serves only a connection that has that very file open (not one moved
// away since it was opened).
namespace StatPageDirectories {

// The directory of `filter` if one was built since the table last changed.
std::shared_ptr<const StatPageDirectory> Find(Database& db, const StatFilter& filter);

// The directory of `filter`, built now when there is none that is still valid.
std::shared_ptr<const StatPageDirectory> Get(Database& db, const StatFilter& filter);

// Forgets every directory (for measuring a first count); the connections that watch the files stay.
void Clear();

} // namespace StatPageDirectories

} // namespace pellor
