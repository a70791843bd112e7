#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/FailureReason.h"

namespace pellor {

class CookieJar;

// A fetch that failed. Its text may name the address and quote what curl, a proxy or the server
// said; every password the address carries is masked in it here (TextForLog), so no caller of the
// fetch layer can pass one on to a log, a message box or standard error.
// A proxy that cannot be reached or that refuses its user and password is the one failure the
// clerk can tell the store's IT staff about in words: its reason (FailureReasonText) says so,
// naming the proxy by host and port (ProxyRefusedText, ProxyUnreachableText), and the text begins
// with the same sentence. Every other failure has no reason of its own.
class NetError : public UserFacingError
{
public:
    NetError(const std::string& address, const std::string& text, std::string reason = {});
};

struct FetchOptions
{
    long connectTimeoutSeconds = 10;
    // A transfer slower than lowSpeedBytes per second for lowSpeedSeconds fails.
    long lowSpeedBytes = 1;
    long lowSpeedSeconds = 20;
    long totalTimeoutSeconds = 0; // 0: no overall limit; it covers every redirect of the fetch
    // A fetch still under way at this moment fails, for callers whose several fetches share one
    // limit. None: only the limits above.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // The most an answer may hold, counted as it arrives (after decompression): a larger one fails
    // as soon as it passes the limit.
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

// GET `url` and return the body, each hop through the proxy ProxyFor names for it. Redirects are
// followed up to MaxRedirects, but never from an https address to a plain http one, however many
// hops lie between. Throws NetError with the address on a refused or stalled connection, a proxy
// that refuses or cannot be reached, a redirect refused, an HTTP status of 400 or more, an answer
// larger than maxBytes, or a fetch past its time.
std::string FetchUrl(const std::string& url, const FetchOptions& options = {});
// The same, with the answer's content type.
HttpAnswer FetchAnswer(const std::string& url, const FetchOptions& options = {});

// GET `url` into `path` atomically, with the same rules: the body goes to a temporary file beside
// `path` as it arrives, never into memory, and replaces `path` only when it is complete. On any
// failure, an answer past maxBytes included (stopped the moment it passes), the temporary file is
// removed and `path` is untouched. Throws NetError, or FileError naming `path` when the file cannot
// be written ("磁盘空间不足" for a full disk).
void DownloadToFile(const std::string& url, const std::string& path, const FetchOptions& options = {});

inline constexpr int MaxRedirects = 5;

} // namespace pellor
