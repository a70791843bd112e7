#pragma once

#include <string>
#include <vector>

namespace pellor {

// One file of a support bundle: its name in the archive and its bytes.
struct BundleFile
{
    std::string name;
    std::string bytes;
};

// Writes `files` as one gzip-compressed tar archive (ustar, readable by any tar) at `path`, only
// its owner may read (it holds the store's logs), in one rename: a bundle is whole or not there.
// Throws std::runtime_error naming the path when it cannot be written.
void WriteSupportBundle(const std::string& path, const std::vector<BundleFile>& files);

} // namespace pellor
