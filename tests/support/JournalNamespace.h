#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/RunCommand.h"

namespace pellor::test {

// Debian's journald, started for one test in a journal namespace of its own (so the machine's
// journal is neither needed nor touched), with PELLOR_JOURNAL_NAMESPACE pointing the program's
// errors at it. Needs root and the systemd package; `available()` says whether it runs.
class JournalNamespace
{
public:
    static constexpr const char* Journald = "/lib/systemd/systemd-journald";

    JournalNamespace() : m_name("pellortest" + std::to_string(::getpid()))
    {
        if (::geteuid() != 0 || !std::filesystem::exists(Journald))
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::execl(Journald, Journald, m_name.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const std::string socket = "/run/systemd/journal." + m_name + "/socket";
        for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!std::filesystem::exists(socket))
            return;
        ::setenv("PELLOR_JOURNAL_NAMESPACE", m_name.c_str(), 1);
        m_running = true;
    }
    ~JournalNamespace()
    {
        ::unsetenv("PELLOR_JOURNAL_NAMESPACE");
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        std::error_code error;
        std::filesystem::remove_all("/run/systemd/journal." + m_name, error);
        std::ifstream in("/etc/machine-id");
        std::string machine;
        std::getline(in, machine);
        if (!machine.empty())
            for (const char* root : {"/var/log/journal/", "/run/log/journal/"})
                std::filesystem::remove_all(root + machine + "." + m_name, error);
    }
    JournalNamespace(const JournalNamespace&) = delete;
    JournalNamespace& operator=(const JournalNamespace&) = delete;

    bool available() const { return m_running; }
    const std::string& name() const { return m_name; }

    // The namespace's entries of the syslog identifier `pellor`, one JSON object per line, once at
    // least `atLeast` are there (or after a few seconds).
    std::vector<std::string> entries(std::size_t atLeast = 1) const
    {
        std::vector<std::string> lines;
        for (int attempt = 0; attempt < 50; ++attempt) {
            lines.clear();
            const CommandResult result = RunCommand("journalctl", {"--namespace=" + m_name, "--no-pager",
                                                                   "-o", "json", "SYSLOG_IDENTIFIER=pellor"});
            std::string line;
            for (char c : result.output) {
                if (c != '\n') {
                    line += c;
                    continue;
                }
                if (line.rfind("{", 0) == 0)
                    lines.push_back(line);
                line.clear();
            }
            if (lines.size() >= atLeast)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return lines;
    }

private:
    std::string m_name;
    pid_t m_pid = -1;
    bool m_running = false;
};

} // namespace pellor::test
