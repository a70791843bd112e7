/*
 * Runs a loopback HTTP listener on a port the kernel picks, and a background thread that answers
 * every connection with the same 200 response. The constructor binds, listens and reads back the
 * port before it starts the thread. The thread polls, accepts and counts each client. It then
 * reads until the end of the request head, sends the fixed answer and closes the connection. The
 * test thread reads the connection count and sets the stop flag; both are atomics shared with the
 * server thread. The destructor stops the loop and joins the thread before it closes the listening
 * socket.
 */
#pragma once

// A loopback HTTP server that answers every request with one fixed body, and counts the
// connections it has seen. For answers the platform server has no fault for (wrong encodings), and
// as a listener that must never be contacted.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

namespace pellor::reliability {

class FixedAnswerServer
{
public:
    explicit FixedAnswerServer(std::string body, std::string contentType = "text/xml")
        : m_body(std::move(body)), m_contentType(std::move(contentType))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed address leaves sin_port at 0, so bind takes any free port; getsockname reads
        // the chosen port back below.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int yes = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // On failure the constructor throws before a thread exists, so no destructor runs and
        // nothing has to be joined.
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_fd, 16) != 0)
            throw std::runtime_error("cannot listen on loopback");
        socklen_t length = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &length);
        m_port = ntohs(addr.sin_port);
        // The thread starts last, after m_port is set and the socket is listening, so
        // connections() and url() are usable at once.
        m_thread = std::thread([this] { serve(); });
    }
    ~FixedAnswerServer()
    {
        // serve sees the flag at its next loop check: within the 100 ms poll when idle, later if a
        // client is being read, since each read waits up to 5 s.
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    FixedAnswerServer(const FixedAnswerServer&) = delete;
    FixedAnswerServer& operator=(const FixedAnswerServer&) = delete;

    int port() const { return m_port; }
    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    int connections() const { return m_connections; }

private:
    void serve()
    {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            // The short timeout exists only so the loop keeps rechecking m_stop; a timeout or an
            // interrupted poll just loops.
            if (::poll(&p, 1, 100) <= 0)
                continue;
            int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            // A connection counts as soon as it is accepted, before any byte arrives, so even a
            // client that sends nothing makes connections() nonzero.
            ++m_connections;
            // Read the request head, then answer and close.
            std::string request;
            char buffer[4096];
            // Only the head up to the blank line is awaited, never a request body; 5 s of silence
            // or a closed peer also ends the read, and the answer is sent anyway.
            while (request.find("\r\n\r\n") == std::string::npos) {
                pollfd c{client, POLLIN, 0};
                if (::poll(&c, 1, 5000) <= 0)
                    break;
                ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: " + m_contentType +
                                 "\r\nContent-Length: " + std::to_string(m_body.size()) +
                                 "\r\nConnection: close\r\n\r\n" + m_body;
            std::size_t sent = 0;
            while (sent < answer.size()) {
                // MSG_NOSIGNAL makes a client that has already gone away produce an error here
                // instead of a SIGPIPE that would end the test process.
                ssize_t n = ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<std::size_t>(n);
            }
            ::close(client);
        }
    }

    std::string m_body;
    std::string m_contentType;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

} // namespace pellor::reliability
