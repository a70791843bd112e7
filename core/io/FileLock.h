#pragma once

#include <string>

namespace pellor {

// An advisory lock (flock) on a file that several processes read and rewrite: the client, a second
// client on the same folder, its banner worker and pellorctl. The lock is taken on the file itself,
// so no lock file is ever left beside it. An atomic write renames a new file over the locked one;
// a waiter that wakes up holding the replaced file lets it go and locks the file now at the path.
// Locks taken through different opens conflict also within one process.
class FileLock
{
public:
    enum class Mode
    {
        Shared,   // readers: no writer can be half-way through the file meanwhile
        Exclusive // read-modify-write
    };

    // Waits for the lock. Holds nothing when the file does not exist (or cannot be opened at all):
    // then there is nothing to protect, and the operation reports the missing file itself.
    FileLock(const std::string& path, Mode mode);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

} // namespace pellor
