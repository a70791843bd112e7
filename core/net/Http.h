#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

namespace pellor {

class CookieJar;

// A fetch that failed. Its text may name the address and quote what curl, a proxy or the server
// said; every password the address carries is masked in it here (TextForLog), so no caller of the
// fetch layer can pass one on to a log, a message box or standard error.
class NetError : public std::runtime_error
{
public:
    NetError(const std::string& address, const std::string& text);
};

struct FetchOptions
{
    long connectTimeoutSeconds = 10;
    // A transfer slower than lowSpeedBytes per second for lowSpeedSeconds fails.
    long lowSpeedBytes = 1;
    long lowSpeedSeconds = 20;
    long totalTimeoutSeconds = 0; // 0: no overall limit
    std::size_t maxBytes = 512u * 1024 * 1024;
    // The session the platform gave at login: sent with the request where they match its host, and
    // what the answer sets is kept in the jar. None: no cookies at all.
    std::shared_ptr<CookieJar> cookies;
    // Set from another thread to end the transfer at once (an exit of the program).
    const std::atomic<bool>* cancel = nullptr;
};

struct HttpAnswer
{
    std::string body;
    std::string contentType; // as the server sent it, "" when it sent none
};

// GET `url` and return the body. Throws NetError with the address on a refused or stalled
// connection, an HTTP status of 400 or more, or an answer larger than maxBytes.
std::string FetchUrl(const std::string& url, const FetchOptions& options = {});
// The same, with the answer's content type.
HttpAnswer FetchAnswer(const std::string& url, const FetchOptions& options = {});

// GET `url` into `path` atomically: the file is replaced only by a complete answer.
void DownloadToFile(const std::string& url, const std::string& path, const FetchOptions& options = {});

} // namespace pellor
