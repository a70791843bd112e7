/*
 * File helpers that report every failure as a FileError naming the path. FileFailure turns an
 * errno value into the message, switching to the disk-full text whenever IsDiskFull says space ran
 * out. WriteFileAtomically hands its work to AtomicOutputFile. WriteFileInPlace rewrites an
 * existing file directly with POSIX calls.
 */
#include "core/io/AtomicFile.h"

#include "core/io/AtomicOutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace pellor {

namespace {

// The caller passes errno in, because closing a descriptor first could overwrite it.
FileError FileFailure(const std::string& what, const std::string& path, int error)
{
    if (IsDiskFull(error, path))
        return FileError(DiskFullText(path));
    return FileError(what + " " + path + ": " + std::strerror(error));
}

} // namespace

void WriteFileAtomically(const std::string& path, std::string_view bytes, NewFileMode mode)
{
    AtomicOutputFile file(path, mode);
    try {
        // stream() turns on exceptions for badbit and failbit, so a failed write throws here.
        // Without a commit, the file's destructor removes the temporary file.
        file.stream().write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    } catch (const std::ios::failure&) {
        throw FileFailure("cannot write", path, errno);
    }
    file.commit();
}

void WriteFileInPlace(const std::string& path, std::string_view bytes)
{
    // Root is never refused by the permission check: a file marked read-only stays as it is.
    struct stat info
    {
    };
    // A regular file with no write bit for anyone is refused with EACCES, even for root.
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0222) == 0)
        throw FileFailure("cannot write", path, EACCES);
    // There is no O_CREAT, so a missing file fails. O_NOFOLLOW makes a symbolic link fail instead
    // of being written through.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw FileFailure("cannot write", path, errno);
    auto fail = [&](const char* what) {
        const int error = errno;
        ::close(fd);
        return FileFailure(what, path, error);
    };
    if (::ftruncate(fd, 0) != 0)
        throw fail("cannot write");
    std::size_t written = 0;
    // Partial writes resume at the offset reached, and EINTR retries. A zero-byte write counts as
    // failure, so the loop cannot spin forever.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw fail("cannot write");
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0)
        throw fail("cannot flush");
    if (::close(fd) != 0)
        throw FileFailure("cannot write", path, errno);
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // When the stream fails without setting errno, ENOENT is reported.
    if (!in)
        throw FileFailure("cannot read", path, errno ? errno : ENOENT);
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad())
        throw FileFailure("cannot read", path, errno);
    return content.str();
}

bool IsDiskFull(int error, const std::string& path)
{
    if (error == ENOSPC || error == EDQUOT)
        return true;
    if (error != 0 && error != EIO)
        return false;
    const auto slash = path.rfind('/');
    // Example: "a/b.txt" gives "a", "/x" gives "/", "x" gives ".".
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    struct statvfs space
    {
    };
    // Less than one block of 64 KiB: nothing a writer could finish with.
    return ::statvfs(folder.c_str(), &space) == 0 &&
           static_cast<unsigned long long>(space.f_bavail) * space.f_frsize < 64 * 1024;
}

std::string DiskFullText(const std::string& path)
{
    return "磁盘空间不足：" + path;
}

bool FileExists(const std::string& path)
{
    struct stat info
    {
    };
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace pellor
