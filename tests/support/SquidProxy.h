#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/config/ConfigFile.h"
#include "platform-sim/PlatformSimProcess.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempDir.h"

namespace pellor::test {

// Debian's squid as a company proxy on a loopback port, started for one test and stopped with it.
// With a user it asks for basic authentication (a request without the user's credentials gets 407);
// without one it is open. It knows PlatformHost as 127.0.0.1, a name nothing else resolves: the web
// engine never sends a loopback address to a proxy, so a test reaches the local platform through
// the proxy by that name. Its access log tells which requests went through it.
class SquidProxy
{
public:
    static constexpr const char* Program = "/usr/sbin/squid";
    static constexpr const char* PlatformHost = "platform.pellor.test";

    explicit SquidProxy(const std::string& user = {}, const std::string& password = {})
        : m_port(PlatformSimProcess::unusedPort())
    {
        std::ofstream(m_dir.file("hosts")) << "127.0.0.1 " << PlatformHost << "\n";
        ::chmod(m_dir.file("hosts").c_str(), 0644);
        // Squid started by root works as the user "proxy": its folder must be open to it.
        ::chmod(m_dir.path().c_str(), 0777);
        std::string auth;
        if (!user.empty()) {
            const std::string hash = RunCommand("/usr/bin/openssl", {"passwd", "-apr1", password}).output;
            std::ofstream(m_dir.file("passwd")) << user << ":" << hash;
            ::chmod(m_dir.file("passwd").c_str(), 0644);
            auth = "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + m_dir.file("passwd") +
                   "\nauth_param basic realm pellor-test\nacl authed proxy_auth REQUIRED\n"
                   "http_access allow authed\n";
        } else {
            auth = "http_access allow all\n";
        }
        std::ofstream(m_dir.file("squid.conf"))
            << "http_port 127.0.0.1:" << m_port << "\n"
            << "pid_filename " << m_dir.file("squid.pid") << "\n"
            << "access_log stdio:" << m_dir.file("access.log") << "\n"
            << "cache_log " << m_dir.file("cache.log") << "\n"
            << "cache_store_log none\ncache deny all\ncache_mem 8 MB\n"
            << "coredump_dir " << m_dir.path() << "\n"
            << "visible_hostname pellor-test\n"
            << "hosts_file " << m_dir.file("hosts") << "\n"
            << (::geteuid() == 0 ? "cache_effective_user proxy\n" : "") << auth
            << "http_access deny all\nshutdown_lifetime 0 seconds\npinger_enable off\n";
        m_pid = ::fork();
        if (m_pid < 0)
            throw std::runtime_error("squid: cannot fork");
        if (m_pid == 0) {
            const std::string conf = m_dir.file("squid.conf");
            const std::string out = m_dir.file("squid.out");
            // Its output is what a failing test shows: no squid without it.
            if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(out.c_str(), "a", stderr))
                ::_exit(126);
            ::execl(Program, Program, "-N", "-f", conf.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Ready when it answers on its port.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                throw std::runtime_error("squid ended at its start: " + log());
            }
            try {
                SimHttpGet(m_port, "http://127.0.0.1:1/", 5);
                return;
            } catch (const std::exception&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        throw std::runtime_error("squid did not start within 30 s: " + log());
    }
    ~SquidProxy()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    SquidProxy(const SquidProxy&) = delete;
    SquidProxy& operator=(const SquidProxy&) = delete;

    int port() const { return m_port; }
    // "http://127.0.0.1:PORT", as http_proxy takes it.
    std::string address() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    // The address of the local platform on `port` by the name only this proxy resolves.
    static std::string platformUrl(int port)
    {
        return "http://" + std::string(PlatformHost) + ":" + std::to_string(port);
    }
    // Sends every address of the config.dll at `path` that names the local platform on `port`
    // (127.0.0.1:port) to PlatformHost instead, so that the client reaches it through the proxy.
    static void pointConfigAtPlatformHost(const std::string& path, int port)
    {
        const std::string local = "127.0.0.1:" + std::to_string(port);
        const std::string named = std::string(PlatformHost) + ":" + std::to_string(port);
        ConfigFile file(path);
        for (const std::string& section : file.sections()) {
            for (const std::string& key : file.readSection(section)) {
                std::string text;
                try {
                    text = DecodeConfigValue(file.readString(section, key));
                } catch (const ConfigError&) {
                    continue; // a plain value
                }
                for (std::size_t at; (at = text.find(local)) != std::string::npos;)
                    text.replace(at, local.size(), named);
                file.writeString(section, key, EncodeConfigValue(text));
            }
        }
    }

    // One line per request, with its status ("TCP_DENIED/407 ... GET http://...").
    std::string accessLog() const { return readAll(m_dir.file("access.log")); }
    std::string log() const { return readAll(m_dir.file("squid.out")) + readAll(m_dir.file("cache.log")); }

private:
    static std::string readAll(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    TempDir m_dir;
    int m_port;
    pid_t m_pid = -1;
};

} // namespace pellor::test
