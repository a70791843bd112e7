#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace httplib {
class Server;
class SSLServer;
} // namespace httplib

namespace pellor::sim {

// The listener cannot make or use its certificate, or cannot bind a port.
struct TlsError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// The server's pages again over HTTPS on a port of their own, started on demand. Without
// certificate files it makes itself a self-signed certificate that no browser trusts; with them
// (PEM: the server's certificate, then any intermediates; its key) it serves as a real platform
// would with a certificate from the store's CA.
class TlsListener
{
public:
    using Routes = std::function<void(httplib::Server&)>;

    TlsListener();
    ~TlsListener();
    TlsListener(const TlsListener&) = delete;
    TlsListener& operator=(const TlsListener&) = delete;

    // Starts the listener on the first call, with `addRoutes` adding its handlers; later calls
    // return the same address ("https://127.0.0.1:PORT/"). Throws TlsError.
    std::string start(const std::string& certPath, const std::string& keyPath, const Routes& addRoutes);
    // Safe from any thread and when never started.
    void stop();

private:
    std::mutex m_mutex;
    std::unique_ptr<httplib::SSLServer> m_server;
    std::thread m_thread;
    int m_port = 0;
};

} // namespace pellor::sim
