#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform-sim/Accounts.h"
#include "platform-sim/Banner.h"
#include "platform-sim/SalesData.h"

namespace pellor::sim {

struct ServerOptions
{
    int port = 0;
    DataOptions data;
    XmlEncoding xmlEncoding = XmlEncoding::Utf8;
    std::vector<Account> accounts = DemoAccounts();
    std::vector<std::string> faults; // "ENDPOINT=KIND[:TIMES]"
    std::string logFile;
    std::string chatHost = "wpa.qq.com";
    std::string appName = "Pellor门店终端";
    std::string banner1Version = "2009.06.01", banner2Version = "2009.06.01";
    int stallSeconds = 600;
    int slowMilliseconds = 3000;
    int trickleMilliseconds = 50;
    std::uint64_t oversizedBytes = 600ull * 1024 * 1024;
    int threads = 64;
    // The session kept in a cookie set at login: the sales list, the returns list and the banner
    // folder answer 403 to a request without it.
    bool requireSession = false;
};

// The server cannot start as asked: its request log cannot be opened, it has no accounts, or its
// port cannot be bound.
struct ServerError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// The fault kinds a request can be answered with instead of its sound answer.
const std::vector<std::string>& FaultKinds();

// The request log's form of a request target: the "pass" parameter left out.
std::string LoggedTarget(const std::string& target);

class SimServer
{
public:
    // Throws ServerError, and std::invalid_argument for a malformed fault of the options.
    explicit SimServer(ServerOptions options);
    ~SimServer();

    // Binds 127.0.0.1 and returns the port; throws ServerError when it cannot.
    int bind();
    // Serves until stop(); returns false when serving failed.
    bool run();
    // Safe from any thread; stalled and trickling answers end promptly.
    void stop();

    // Throws std::invalid_argument for an unknown kind or a malformed "ENDPOINT=KIND[:TIMES]".
    void setFault(const std::string& endpoint, const std::string& kind, int times = 0);
    void setFaultSpec(const std::string& fault);

    int port() const;
    std::string baseUrl() const;

private:
    // The fault kinds are the names of the fault table the server's answers are dispatched by.
    friend const std::vector<std::string>& FaultKinds();
    struct Impl;
    std::unique_ptr<Impl> m_m;
};

} // namespace pellor::sim
