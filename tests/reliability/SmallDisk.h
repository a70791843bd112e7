#pragma once

// A file system of a few megabytes of its own (a tmpfs mounted for the case) that a case can fill
// to the last few kilobytes, so that a write runs out of space midway. Mounting needs root: without
// it, skipReason() says why the cases cannot run.

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace pellor::reliability {

class SmallDisk
{
public:
    explicit SmallDisk(int megabytes)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "pellor-disk-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            m_skip = "cannot make a mount point: " + std::string(std::strerror(errno));
            return;
        }
        m_root = pattern;
        if (geteuid() != 0) {
            m_skip = "a size-limited tmpfs can be mounted only as root";
            return;
        }
        const std::string options = "size=" + std::to_string(megabytes) + "m,mode=0755";
        if (mount("tmpfs", m_root.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            m_skip = "cannot mount a tmpfs (" + std::string(std::strerror(errno)) + ")";
            return;
        }
        m_mounted = true;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            umount2(m_root.c_str(), MNT_DETACH);
        if (!m_root.empty())
            rmdir(m_root.c_str());
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    const std::string& skipReason() const { return m_skip; }
    // The mount point, with a trailing '/'.
    std::string path() const { return m_root + "/"; }

    long long available() const
    {
        struct statvfs space
        {
        };
        statvfs(m_root.c_str(), &space);
        return static_cast<long long>(space.f_bavail) * static_cast<long long>(space.f_frsize);
    }
    // Takes all the space but `room` bytes with a file of no name the program knows.
    void fill(long long room)
    {
        std::ofstream out(m_root + "/zz-filler", std::ios::binary | std::ios::app);
        const std::string block(4096, 'F');
        while (available() > room + static_cast<long long>(block.size()) &&
               out.write(block.data(), block.size()))
            out.flush();
        out.close();
    }
    void release() { std::filesystem::remove(m_root + "/zz-filler"); }

private:
    std::string m_root;
    std::string m_skip;
    bool m_mounted = false;
};

} // namespace pellor::reliability
