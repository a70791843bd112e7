#pragma once

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/FailureReason.h"

namespace pellor {

// The target's folder does not let the process create the temporary file (a program folder owned
// by root, a read-only mount): the target itself may still be writable. A full disk is not this: a
// file written in place there would be cut short.
struct FolderRefusedError : UserFacingError
{
    using UserFacingError::UserFacingError;
};

// Who may read a file the program creates. A file that already stands at the target keeps its mode
// whichever is asked for: its owner chose it.
enum class NewFileMode
{
    // 0600: the installation's own files (config.dll with its remembered users, terminal.id), which
    // are the account's alone.
    OwnerOnly,
    // 0666 less the process umask, as every program's output: what the user exports or saves
    // (data files, reports) goes where the user says and is shared as the user's files are.
    FromUmask,
};

// A file written through a temporary file in the target's folder and renamed over the target only
// by Commit(), after it has reached the disk. Until then, and whenever writing fails, the target
// keeps its old content; the temporary file is removed when the object goes without a Commit().
// For outputs too large to build in memory first (data files, reports). Its errors are
// UserFacingError: beside the message they tell the user "磁盘空间不足" or "无法写入文件" with the
// target's path.
class AtomicOutputFile
{
public:
    // Throws FolderRefusedError naming the folder when the temporary file cannot be created there.
    AtomicOutputFile(std::string path, NewFileMode mode);
    ~AtomicOutputFile();
    AtomicOutputFile(const AtomicOutputFile&) = delete;
    AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;

    // Opened on first use; a writer that needs a file name of its own writes to temporaryPath()
    // instead and never calls this.
    std::ostream& stream();
    const std::string& temporaryPath() const { return m_temporary; }

    // Flushes, syncs and renames over the target. Throws std::runtime_error naming the path when
    // any step fails; the target is then untouched.
    void commit();

private:
    std::string m_path;
    std::string m_temporary;
    // Held open with an exclusive flock for as long as the temporary file is ours, so that a start-up
    // sweeping leftovers (RemoveLeftoverTemporaryFiles) never takes a write still in progress.
    int m_lockFd = -1;
    std::ofstream m_out;
    bool m_committed = false;
};

// True for a name that AtomicOutputFile gives the temporary file of one of the files the program
// keeps in its data folder: the target's name, '.', six letters or digits (mkstemp's "XXXXXX").
bool IsTemporaryFileName(const std::string& name);

// Removes the temporary files that writes killed before their Commit() left in `folder` (only
// names IsTemporaryFileName accepts, only regular files, only when no live writer holds them).
// Returns the paths removed. Never throws: a leftover that cannot be removed stays for next time.
std::vector<std::string> RemoveLeftoverTemporaryFiles(const std::string& folder);

// The same in a folder the user chose (where reports are saved), which holds other programs'
// files too: only the temporary files of targets whose name ends in `ending` (".xlsx").
std::vector<std::string> RemoveLeftoverTemporaryFilesOf(const std::string& folder, const std::string& ending);

} // namespace pellor
