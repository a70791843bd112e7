#include "core/io/AtomicOutputFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::runtime_error SystemError(const std::string& what, const std::string& path)
{
    return std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

} // namespace

AtomicOutputFile::AtomicOutputFile(std::string path) : path_(std::move(path))
{
    if (path_.empty() || path_.back() == '/')
        throw std::runtime_error("cannot write to \"" + path_ + "\": not a file name");
    // Renaming over the target would replace a file marked read-only, and root is never refused
    // by the permission check: a file that nobody may write stays as it is.
    struct stat target
    {
    };
    if (::stat(path_.c_str(), &target) == 0 && S_ISREG(target.st_mode) &&
        ((target.st_mode & 0222) == 0 || ::access(path_.c_str(), W_OK) != 0)) {
        errno = EACCES;
        throw SystemError("cannot write", path_);
    }
    std::string pattern = path_ + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        throw SystemError("cannot create a file in", FolderOf(path_));
    // mkstemp makes the file private; the finished file gets the target's mode, or the usual one.
    struct stat existing
    {
    };
    const mode_t mode = ::stat(path_.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0644;
    ::fchmod(fd, mode);
    ::close(fd);
    temporary_ = name.data();
}

AtomicOutputFile::~AtomicOutputFile()
{
    if (committed_)
        return;
    if (out_.is_open()) {
        // A destructor must not throw: the write already failed or was abandoned.
        out_.exceptions(std::ios::goodbit);
        out_.close();
    }
    ::unlink(temporary_.c_str());
}

std::ostream& AtomicOutputFile::stream()
{
    if (!out_.is_open()) {
        out_.open(temporary_, std::ios::binary | std::ios::trunc);
        if (!out_)
            throw SystemError("cannot open", temporary_);
        out_.exceptions(std::ios::badbit | std::ios::failbit);
    }
    return out_;
}

void AtomicOutputFile::Commit()
{
    if (committed_)
        return;
    if (out_.is_open()) {
        try {
            out_.flush();
            out_.close();
        } catch (const std::ios::failure&) {
            throw SystemError("cannot write", path_);
        }
    }
    // The data must be on the disk before the rename makes it the target, or a crash could leave
    // an empty file under the target's name.
    const int fd = ::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw SystemError("cannot reopen", temporary_);
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced)
        throw SystemError("cannot flush", path_);
    if (::rename(temporary_.c_str(), path_.c_str()) != 0)
        throw SystemError("cannot replace", path_);
    committed_ = true;
    const int dir = ::open(FolderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

} // namespace pellor
