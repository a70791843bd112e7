#include "core/io/AtomicOutputFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/FailureReason.h"

namespace pellor {

namespace {

std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// The user is told about the file they asked for, whichever of its steps failed.
UserFacingError SystemError(const std::string& what, const std::string& path, const std::string& target)
{
    const int error = errno;
    return UserFacingError(what + " " + path + ": " + std::strerror(error),
                           WriteFailureReason(target, error));
}

// Creates `path` + ".XXXXXX" (six random letters or digits, as mkstemp names them) with `mode`,
// which the process umask then narrows as for any new file; mkstemp itself always makes 0600.
// Returns the descriptor, or -1 with errno set, and the name in `name`.
int CreateTemporaryFile(const std::string& path, mode_t mode, std::string& name)
{
    static const char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = path + ".";
        for (int i = 0; i < 6; ++i)
            name += Letters[random() % (sizeof Letters - 1)];
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

} // namespace

AtomicOutputFile::AtomicOutputFile(std::string path, NewFileMode mode) : m_path(std::move(path))
{
    if (m_path.empty() || m_path.back() == '/')
        throw UserFacingError("cannot write to \"" + m_path + "\": not a file name",
                              "无法写入文件：" + m_path);
    // What stands at the target itself: a symbolic link there is replaced by the rename, never
    // written through, so its target's mode and permissions do not count.
    struct stat existing
    {
    };
    const bool replaces = ::lstat(m_path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    // Renaming over the target would replace a file marked read-only, and root is never refused
    // by the permission check: a file that nobody may write stays as it is.
    if (replaces && ((existing.st_mode & 0222) == 0 || ::access(m_path.c_str(), W_OK) != 0)) {
        errno = EACCES;
        throw SystemError("cannot write", m_path, m_path);
    }
    // The temporary file becomes the target: it has the mode of the file it replaces, else that of
    // a new file of its kind.
    std::string name;
    const int fd =
        CreateTemporaryFile(m_path, replaces || mode == NewFileMode::OwnerOnly ? 0600 : 0666, name);
    if (fd < 0) {
        const int cause = errno;
        const UserFacingError error = SystemError("cannot create a file in", FolderOf(m_path), m_path);
        if (cause == EACCES || cause == EPERM || cause == EROFS)
            throw FolderRefusedError(error.what(), error.reason());
        throw error;
    }
    if (replaces)
        ::fchmod(fd, existing.st_mode & 07777);
    // A file nobody else has seen yet: the lock is granted at once.
    ::flock(fd, LOCK_EX | LOCK_NB);
    m_lockFd = fd;
    m_temporary = name;
}

AtomicOutputFile::~AtomicOutputFile()
{
    if (m_lockFd >= 0 && m_committed) {
        ::close(m_lockFd);
        return;
    }
    if (m_committed)
        return;
    if (m_out.is_open()) {
        // A destructor must not throw: the write already failed or was abandoned.
        m_out.exceptions(std::ios::goodbit);
        m_out.close();
    }
    ::unlink(m_temporary.c_str());
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

std::ostream& AtomicOutputFile::stream()
{
    if (!m_out.is_open()) {
        m_out.open(m_temporary, std::ios::binary | std::ios::trunc);
        if (!m_out)
            throw SystemError("cannot open", m_temporary, m_path);
        m_out.exceptions(std::ios::badbit | std::ios::failbit);
    }
    return m_out;
}

void AtomicOutputFile::commit()
{
    if (m_committed)
        return;
    if (m_out.is_open()) {
        try {
            m_out.flush();
            m_out.close();
        } catch (const std::ios::failure&) {
            throw SystemError("cannot write", m_path, m_path);
        }
    }
    // The data must be on the disk before the rename makes it the target, or a crash could leave
    // an empty file under the target's name.
    const int fd = ::open(m_temporary.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw SystemError("cannot reopen", m_temporary, m_path);
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced)
        throw SystemError("cannot flush", m_path, m_path);
    if (::rename(m_temporary.c_str(), m_path.c_str()) != 0)
        throw SystemError("cannot replace", m_path, m_path);
    m_committed = true;
    ::close(m_lockFd);
    m_lockFd = -1;
    const int dir = ::open(FolderOf(m_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

namespace {

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

bool IsTemporaryFileName(const std::string& name)
{
    constexpr std::size_t Suffix = 7; // ".XXXXXX"
    if (name.size() <= Suffix || name[name.size() - Suffix] != '.')
        return false;
    for (std::size_t i = name.size() - Suffix + 1; i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    // The files written in the data folder: the configuration, the banners and their downloads,
    // the banner control file, and data files and reports saved there.
    const std::string target = name.substr(0, name.size() - Suffix);
    for (const char* ours : {"config.dll", "config.ini", "flash1.qzv", "flash2.qzv", "flash1.qzv~",
                             "flash2.qzv~", "terminal.id"})
        if (target == ours)
            return true;
    return EndsWith(target, ".xml") || EndsWith(target, ".xlsx");
}

namespace {

std::vector<std::string> RemoveLeftovers(const std::string& folder,
                                         const std::function<bool(const std::string&)>& ours)
{
    std::vector<std::string> removed;
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return removed;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!ours(name))
            continue;
        const std::string path = prefix + name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat info
        {
        };
        // A writer that still lives holds its lock; one that was killed took its lock with it.
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::unlink(path.c_str()) == 0)
            removed.push_back(path);
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

} // namespace

std::vector<std::string> RemoveLeftoverTemporaryFiles(const std::string& folder)
{
    return RemoveLeftovers(folder, IsTemporaryFileName);
}

std::vector<std::string> RemoveLeftoverTemporaryFilesOf(const std::string& folder, const std::string& ending)
{
    return RemoveLeftovers(folder, [&](const std::string& name) {
        return IsTemporaryFileName(name) && EndsWith(name.substr(0, name.size() - 7), ending);
    });
}

} // namespace pellor
