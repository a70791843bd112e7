#include "core/io/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace pellor {

FileLock::FileLock(const std::string& path, Mode mode)
{
    const int operation = mode == Mode::Exclusive ? LOCK_EX : LOCK_SH;
    for (;;) {
        // Read access is enough for flock, so a file the process may only read can still be locked
        // by a reader.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        int result;
        do
            result = ::flock(fd, operation);
        while (result != 0 && errno == EINTR);
        if (result != 0) {
            ::close(fd);
            return;
        }
        struct stat locked
        {
        };
        struct stat current
        {
        };
        if (::fstat(fd, &locked) == 0 && ::stat(path.c_str(), &current) == 0 &&
            locked.st_dev == current.st_dev && locked.st_ino == current.st_ino) {
            m_fd = fd;
            return;
        }
        // The writer before us renamed a new file over the one we waited for.
        ::close(fd);
    }
}

FileLock::~FileLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // closing the last descriptor of the open file releases its lock
}

} // namespace pellor
