#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/RunCommand.h"
#include "tests/support/TempDir.h"

namespace pellor::test {

// A store clerk's account for one test: a home folder of its own, and a program folder the clerk
// cannot write. Root ignores permission bits, so under root the clerk is the unprivileged user
// nobody (through setpriv) and the root-owned program folder is simply not its to write; under a
// normal user the program folder is made read-only.
class ClerkUser
{
public:
    static constexpr uid_t NobodyId = 65534;

    ClerkUser()
    {
        chmod(m_home.path().c_str(), 0755);
        chmod(m_program.path().c_str(), 0755);
        if (asRoot()) {
            if (chown(m_home.path().c_str(), NobodyId, NobodyId) != 0)
                throw std::runtime_error("cannot give " + m_home.path() + " to nobody");
        }
    }
    ~ClerkUser() { chmod(m_program.path().c_str(), 0755); }

    static bool asRoot() { return geteuid() == 0; }

    // The program folder, still writable by the test; lock() takes the clerk's write access away.
    const std::string& program() const { return m_program.path(); }
    const std::string& home() const { return m_home.path(); }
    void lock()
    {
        if (!asRoot())
            chmod(m_program.path().c_str(), 0555);
    }
    void unlock() { chmod(m_program.path().c_str(), 0755); }

    // Copies a built program into the program folder: it finds its folder through /proc/self/exe,
    // which a symbolic link would lead back to the build tree.
    std::string install(const std::string& built)
    {
        const std::string target = m_program.path() + std::filesystem::path(built).filename().string();
        std::filesystem::copy_file(built, target, std::filesystem::copy_options::overwrite_existing);
        return target;
    }

    // Runs a program as the clerk, with HOME set and the given further variables ("NAME=value").
    CommandResult run(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& environment = {}) const
    {
        std::vector<std::string> all;
        if (asRoot())
            all = {"--reuid=65534", "--regid=65534", "--clear-groups", "env"};
        all.push_back("-u");
        all.push_back("XDG_DATA_HOME");
        all.push_back("HOME=" + m_home.path());
        all.insert(all.end(), environment.begin(), environment.end());
        all.push_back(program);
        all.insert(all.end(), args.begin(), args.end());
        return asRoot() ? RunCommand("setpriv", all) : RunCommand("env", all);
    }

private:
    TempDir m_program;
    TempDir m_home;
};

} // namespace pellor::test
