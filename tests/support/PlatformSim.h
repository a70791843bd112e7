#pragma once

// Starts the local platform server (platform_sim) for one test, on a free loopback port, and talks
// to its control interface. Header-only so that every test folder can use it without linking
// anything; it needs the PELLOR_PLATFORM_SIM compile definition (given by pellor_add_test) or the
// environment variable of the same name.
//
//     pellor::PlatformSimProcess sim({"--sales", "500"});
//     std::string dll = sim.writeConfig(dir);          // dir + "/config.dll" pointing at sim
//     sim.setFault("sales", "http500");
//     std::string log = sim.requestLog();              // "GET /service/sales?usbkey=..." lines

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/text/TextHelpers.h"

namespace pellor {

struct SimHttpAnswer
{
    int status = 0;
    std::string headers; // raw header block, without the status line
    std::string body;    // chunked transfer already decoded
};

namespace simdetail {

inline std::string decodeChunked(const std::string& raw)
{
    std::string out;
    std::size_t pos = 0;
    while (pos < raw.size()) {
        std::size_t lineEnd = raw.find("\r\n", pos);
        if (lineEnd == std::string::npos)
            break;
        std::size_t size = std::strtoul(raw.substr(pos, lineEnd - pos).c_str(), nullptr, 16);
        pos = lineEnd + 2;
        if (size == 0)
            break;
        out.append(raw, pos, size);
        pos += size + 2;
    }
    return out;
}

} // namespace simdetail

// A plain GET over a fresh loopback connection; no library needed, so tests of any layer can use
// it. `cookie` is sent as the Cookie header when given. Throws std::runtime_error when the server
// cannot be reached or the answer is not HTTP.
inline SimHttpAnswer SimHttpGet(int port, const std::string& target, int timeoutSeconds = 60,
                                const std::string& cookie = {})
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("platform-sim: socket() failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("platform-sim: cannot connect to port " + std::to_string(port));
    }
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nConnection: close\r\n" + (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") +
                          "\r\n";
    std::size_t sent = 0;
    while (sent < request.size()) {
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("platform-sim: send failed for " + target);
        }
        sent += static_cast<std::size_t>(n);
    }
    std::string raw;
    char buffer[65536];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count());
        if (left <= 0 || ::poll(&p, 1, left) <= 0) {
            ::close(fd);
            throw std::runtime_error("platform-sim: no answer in time for " + target);
        }
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        raw.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);

    SimHttpAnswer answer;
    std::size_t headerEnd = raw.find("\r\n\r\n");
    if (raw.compare(0, 5, "HTTP/") != 0 || headerEnd == std::string::npos)
        throw std::runtime_error("platform-sim: not an HTTP answer for " + target);
    std::size_t statusStart = raw.find(' ');
    answer.status = std::atoi(raw.c_str() + statusStart + 1);
    std::size_t firstLineEnd = raw.find("\r\n");
    answer.headers = raw.substr(firstLineEnd + 2, headerEnd - firstLineEnd - 2);
    answer.body = raw.substr(headerEnd + 4);
    std::string lowerHeaders = answer.headers;
    for (char& c : lowerHeaders)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lowerHeaders.find("transfer-encoding: chunked") != std::string::npos)
        answer.body = simdetail::decodeChunked(answer.body);
    return answer;
}

// One running platform_sim process. The constructor returns once the server listens; the
// destructor stops it. The server's output after its first line is drained in the background so
// that it can never block on a full pipe. The server is killed when the thread that started it
// ends (so that a crashed test leaves no server behind): start it from the test's own thread.
class PlatformSimProcess
{
public:
    explicit PlatformSimProcess(std::vector<std::string> extraArgs = {}) : m_extraArgs(std::move(extraArgs))
    {
        std::vector<std::string> args{binaryPath(), "--port", "0"};
        args.insert(args.end(), m_extraArgs.begin(), m_extraArgs.end());
        int outPipe[2];
        if (::pipe2(outPipe, O_CLOEXEC) != 0)
            throw std::runtime_error("platform-sim: pipe() failed");
        m_pid = spawn(args, outPipe[1]);
        ::close(outPipe[1]);
        m_outFd = outPipe[0];

        std::string firstLine = readFirstLine();
        const std::string prefix = "listening on http://127.0.0.1:";
        if (firstLine.compare(0, prefix.size(), prefix) != 0) {
            stop();
            throw std::runtime_error("platform-sim: unexpected first line: " + firstLine);
        }
        m_port = std::atoi(firstLine.c_str() + prefix.size());
        m_drain = std::thread([this] { drainOutput(); });
    }

    ~PlatformSimProcess() { stop(); }

    PlatformSimProcess(const PlatformSimProcess&) = delete;
    PlatformSimProcess& operator=(const PlatformSimProcess&) = delete;

    int port() const { return m_port; }
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    pid_t pid() const { return m_pid; }

    // Writes config.dll for this server into `dir` (which must exist) and returns its path.
    std::string writeConfig(const std::string& dir)
    {
        std::vector<std::string> args{binaryPath()};
        args.insert(args.end(), m_extraArgs.begin(), m_extraArgs.end());
        args.insert(args.end(), {"--port", std::to_string(m_port), "--write-config", dir, "--no-serve"});
        pid_t writer = spawn(args, -1);
        int status = 0;
        while (::waitpid(writer, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("platform-sim: --write-config " + dir + " failed");
        return dir + "/config.dll";
    }

    // endpoint: login, sales, returns, banner, banner-config, flash1, flash2, pages or one page
    // name (index0, welcome, item, advert, ...); kind: see platform-sim/README.md. `times` > 0 makes
    // the fault answer that many requests and then switch itself off.
    void setFault(const std::string& endpoint, const std::string& kind, int times = 0)
    {
        control("/control/fault?endpoint=" + PercentEncode(endpoint) + "&kind=" + PercentEncode(kind) +
                "&times=" + std::to_string(times));
    }
    void clearFaults() { control("/control/clear-faults"); }
    // "utf-8", "gb2312-header" or "gb2312-meta": how the login answer is written and labelled.
    void setLoginEncoding(const std::string& value) { control("/control/login-encoding?value=" + value); }

    // One line per request the client sent: "GET /path?query", the pass parameter left out.
    // Control requests are not logged.
    std::string requestLog() { return control("/control/log"); }
    void clearLog() { control("/control/clear-log"); }

    void setBannerVersions(const std::string& flash1, const std::string& flash2)
    {
        control("/control/banner?flash1=" + PercentEncode(flash1) + "&flash2=" + PercentEncode(flash2));
    }

    // The address of the same pages over HTTPS, with a self-signed certificate that no browser
    // trusts ("https://127.0.0.1:PORT/"); the listener starts on the first call.
    // With certificate files (PEM; the server's certificate and its key) it serves with them.
    std::string tlsBaseUrl(const std::string& certFile = {}, const std::string& keyFile = {})
    {
        std::string target = "/control/tls";
        if (!certFile.empty())
            target += "?cert=" + PercentEncode(certFile) + "&key=" + PercentEncode(keyFile);
        std::string url = control(target);
        while (!url.empty() && (url.back() == '\n' || url.back() == '/'))
            url.pop_back();
        return url;
    }

    // Any GET against the server, e.g. get("/service/sales?usbkey=T&jdxxid=&yjhxid=").
    SimHttpAnswer get(const std::string& target, int timeoutSeconds = 60,
                      const std::string& cookie = {}) const
    {
        return SimHttpGet(m_port, target, timeoutSeconds, cookie);
    }

    // A loopback port on which nothing listens, for a connection that is truly refused.
    static int unusedPort()
    {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            if (fd >= 0)
                ::close(fd);
            throw std::runtime_error("platform-sim: no free loopback port");
        }
        ::close(fd);
        return ntohs(addr.sin_port);
    }

    static std::string binaryPath()
    {
        if (const char* env = std::getenv("PELLOR_PLATFORM_SIM"); env && *env)
            return env;
#ifdef PELLOR_PLATFORM_SIM
        return PELLOR_PLATFORM_SIM;
#else
        throw std::runtime_error("platform-sim: PELLOR_PLATFORM_SIM is not defined");
#endif
    }

private:
    std::string control(const std::string& target)
    {
        SimHttpAnswer answer = SimHttpGet(m_port, target);
        if (answer.status != 200)
            throw std::runtime_error("platform-sim: " + target + " answered " +
                                     std::to_string(answer.status) + ": " + answer.body);
        return answer.body;
    }

    static pid_t spawn(const std::vector<std::string>& args, int stdoutFd)
    {
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t parent = ::getpid();
        pid_t pid = ::fork();
        if (pid < 0)
            throw std::runtime_error("platform-sim: fork() failed");
        if (pid == 0) {
            // Only async-signal-safe calls between fork and exec. The server must not outlive a
            // test binary that crashes.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(127);
            if (stdoutFd >= 0)
                ::dup2(stdoutFd, STDOUT_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        return pid;
    }

    std::string readFirstLine()
    {
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        char c;
        for (;;) {
            pollfd p{m_outFd, POLLIN, 0};
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now())
                                            .count());
            if (left <= 0 || ::poll(&p, 1, left) <= 0) {
                stop();
                throw std::runtime_error("platform-sim: no 'listening on' line in time");
            }
            ssize_t n = ::read(m_outFd, &c, 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                stop();
                throw std::runtime_error("platform-sim: exited before listening (" + line + ")");
            }
            if (c == '\n')
                return line;
            line += c;
        }
    }

    void drainOutput()
    {
        char buffer[4096];
        for (;;) {
            ssize_t n = ::read(m_outFd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
        }
    }

    void stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            bool gone = false;
            for (int i = 0; i < 100 && !gone; ++i) {
                pid_t r = ::waitpid(m_pid, &status, WNOHANG);
                gone = r == m_pid || (r < 0 && errno != EINTR);
                if (!gone)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (!gone) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
            }
            m_pid = -1;
        }
        if (m_drain.joinable())
            m_drain.join();
        if (m_outFd >= 0) {
            ::close(m_outFd);
            m_outFd = -1;
        }
    }

    std::vector<std::string> m_extraArgs;
    pid_t m_pid = -1;
    int m_outFd = -1;
    int m_port = 0;
    std::thread m_drain;
};

} // namespace pellor
