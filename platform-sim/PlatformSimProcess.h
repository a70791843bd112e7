#pragma once

// Starts the local platform server (platform_sim) on a free loopback port for a test, a benchmark
// or a screenshot run, and talks to its control interface. The binary is the one this build made,
// or the one the environment variable PELLOR_PLATFORM_SIM names.
//
//     pellor::PlatformSimProcess sim({"--sales", "500"});
//     std::string dll = sim.writeConfig(dir);          // dir + "/config.dll" pointing at sim
//     sim.setFault("sales", "http500");
//     std::string log = sim.requestLog();              // "GET /service/sales?usbkey=..." lines

#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace pellor {

struct SimHttpAnswer
{
    int status = 0;
    std::string headers; // raw header block, without the status line
    std::string body;    // chunked transfer already decoded
};

// A plain GET over a fresh loopback connection, with no HTTP library, so that callers of any layer
// can use it. `cookie` is sent as the Cookie header when given. Throws std::runtime_error when the
// server cannot be reached or the answer is not HTTP.
SimHttpAnswer SimHttpGet(int port, const std::string& target, int timeoutSeconds = 60,
                         const std::string& cookie = {});

// One running platform_sim process. The constructor returns once the server listens, and throws
// std::runtime_error naming the binary and its port when it never does; the destructor stops it.
// The server's output after its first line is drained in the background so that it can never
// block on a full pipe. The server is killed when the thread that started it ends (so that a
// crashed test leaves no server behind): start it from the caller's own thread.
class PlatformSimProcess
{
public:
    explicit PlatformSimProcess(std::vector<std::string> extraArgs = {});
    ~PlatformSimProcess();

    PlatformSimProcess(const PlatformSimProcess&) = delete;
    PlatformSimProcess& operator=(const PlatformSimProcess&) = delete;

    int port() const { return m_port; }
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    pid_t pid() const { return m_pid; }

    // Writes config.dll for this server into `dir` (which must exist) and returns its path.
    std::string writeConfig(const std::string& dir);

    // endpoint: login, sales, returns, banner, banner-config, flash1, flash2, pages or one page
    // name (index0, welcome, item, advert, ...); kind: see platform-sim/README.md. `times` > 0 makes
    // the fault answer that many requests and then switch itself off.
    void setFault(const std::string& endpoint, const std::string& kind, int times = 0);
    void clearFaults();
    // "utf-8", "gb2312-header" or "gb2312-meta": how the login answer is written and labelled.
    void setLoginEncoding(const std::string& value);

    // One line per request the client sent: "GET /path?query", the pass parameter left out.
    // Control requests are not logged.
    std::string requestLog();
    void clearLog();

    void setBannerVersions(const std::string& flash1, const std::string& flash2);

    // The address of the same pages over HTTPS, with a self-signed certificate that no browser
    // trusts ("https://127.0.0.1:PORT/"); the listener starts on the first call.
    // With certificate files (PEM; the server's certificate and its key) it serves with them.
    std::string tlsBaseUrl(const std::string& certFile = {}, const std::string& keyFile = {});

    // Any GET against the server, e.g. get("/service/sales?usbkey=T&jdxxid=&yjhxid=").
    SimHttpAnswer get(const std::string& target, int timeoutSeconds = 60,
                      const std::string& cookie = {}) const;

    // A loopback port on which nothing listens, for a connection that is truly refused.
    static int unusedPort();

    static std::string binaryPath();

private:
    std::string control(const std::string& target);
    static pid_t spawn(const std::vector<std::string>& args, int stdoutFd);
    std::string readFirstLine();
    void drainOutput();
    void stop();

    std::vector<std::string> m_extraArgs;
    pid_t m_pid = -1;
    int m_outFd = -1;
    int m_port = 0;
    std::thread m_drain;
};

} // namespace pellor
