#include "core/net/Http.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include "core/io/AtomicFile.h"
#include "core/io/AtomicOutputFile.h"
#include "core/log/Log.h"
#include "core/net/CookieJar.h"
#include "core/net/ProxyRoute.h"
#include "core/net/TrustStore.h"
#include "core/text/TextHelpers.h"

namespace pellor {

namespace {

// Where the body of an answer goes. Each hop of a redirect starts it over, so that only the last
// answer's body remains.
class BodySink
{
public:
    virtual ~BodySink() = default;
    virtual void restart() = 0;
    // False when the bytes could not be kept; the transfer then stops, and failure() says why.
    virtual bool write(const char* data, std::size_t size) = 0;
    virtual std::exception_ptr failure() const { return {}; }
};

class MemorySink : public BodySink
{
public:
    void restart() override { m_body.clear(); }
    bool write(const char* data, std::size_t size) override
    {
        m_body.append(data, size);
        return true;
    }
    std::string take() { return std::move(m_body); }

private:
    std::string m_body;
};

// The body written straight to the temporary file of an atomic write of `path`: a file of any
// size costs no memory, and the target changes only at commit().
class FileSink : public BodySink
{
public:
    explicit FileSink(const std::string& path)
        : m_path(path), m_file(path, NewFileMode::FromUmask),
          m_fd(::open(m_file.temporaryPath().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC))
    {
        if (m_fd < 0)
            throw writeError(errno);
    }
    ~FileSink() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    void restart() override
    {
        if (m_error == 0 && (::ftruncate(m_fd, 0) != 0 || ::lseek(m_fd, 0, SEEK_SET) != 0))
            m_error = errno;
    }
    bool write(const char* data, std::size_t size) override
    {
        while (m_error == 0 && size > 0) {
            const ssize_t written = ::write(m_fd, data, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                m_error = written < 0 ? errno : EIO;
                break;
            }
            data += written;
            size -= static_cast<std::size_t>(written);
        }
        return m_error == 0;
    }
    std::exception_ptr failure() const override { return std::make_exception_ptr(writeError(m_error)); }
    FileError writeError(int error) const
    {
        if (IsDiskFull(error, m_path))
            return FileError(DiskFullText(m_path));
        return FileError("cannot write " + m_path + ": " + std::strerror(error));
    }
    void commit()
    {
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0)
            throw writeError(errno);
        m_file.commit();
    }

private:
    std::string m_path;
    AtomicOutputFile m_file;
    int m_fd = -1;
    int m_error = 0;
};

struct Transfer
{
    BodySink* sink = nullptr;
    std::size_t maxBytes = 0;
    std::size_t received = 0;
    bool tooLarge = false;
    bool notKept = false;
};

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (bytes > transfer->maxBytes - transfer->received) {
        transfer->tooLarge = true;
        return 0; // makes curl stop with a write error
    }
    if (!transfer->sink->write(data, bytes)) {
        transfer->notKept = true;
        return 0;
    }
    transfer->received += bytes;
    return bytes;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0; // non-zero aborts
}

void InitCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool HasScheme(const std::string& address, const char* scheme)
{
    const std::size_t length = std::strlen(scheme);
    return address.size() > length && ::strncasecmp(address.c_str(), scheme, length) == 0;
}

// The error of a hop at `address` that `url` led to, with the passwords of both masked. With a
// reason for the clerk, the text begins with it, so the log says it in the same words.
NetError HopError(const std::string& url, const std::string& address, std::string text,
                  const std::string& reason = {})
{
    if (address != url)
        text += " (reached by a redirect from " + url + ")";
    if (!reason.empty())
        text = reason + " (" + text + ")";
    return NetError(address, TextForLog(text, url), reason);
}

// The sentence for a hop that failed at its proxy, empty when the proxy is not to blame. curl
// connects only to the proxy when it has one, so a connection that failed is the proxy's. A 407
// is the proxy's answer to a CONNECT (https) or, over plain http, the answer it gives in place of
// the server's.
std::string ProxyFailure(CURL* c, const std::optional<std::string>& proxy, const std::string& address,
                         CURLcode result, long status)
{
    if (!proxy)
        return {};
    long connectCode = 0;
    curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    const bool socks = ToLowerAscii(*proxy).rfind("socks", 0) == 0;
    if (connectCode == 407 || (status == 407 && !socks && HasScheme(address, "http:")))
        return ProxyRefusedText(*proxy);
    if (connectCode == 0 && (result == CURLE_COULDNT_RESOLVE_PROXY || result == CURLE_COULDNT_CONNECT))
        return ProxyUnreachableText(*proxy);
    return {};
}

std::optional<std::chrono::steady_clock::time_point> DeadlineOf(const FetchOptions& options)
{
    std::optional<std::chrono::steady_clock::time_point> deadline = options.deadline;
    if (options.totalTimeoutSeconds > 0) {
        const auto own = std::chrono::steady_clock::now() + std::chrono::seconds(options.totalTimeoutSeconds);
        deadline = deadline ? std::min(*deadline, own) : own;
    }
    return deadline;
}

void KeepCookies(CURL* c, CookieJar& cookies)
{
    curl_slist* list = nullptr;
    std::vector<std::string> lines;
    if (curl_easy_getinfo(c, CURLINFO_COOKIELIST, &list) == CURLE_OK) {
        for (curl_slist* item = list; item; item = item->next)
            lines.emplace_back(item->data);
        curl_slist_free_all(list);
    }
    cookies.updateFromCurl(lines);
}

// The one GET every fetch goes through; returns the content type of the answer whose body went to
// `sink`. Redirects are followed here, one hop at a time, rather than by curl: curl checks each
// hop's protocol only against a fixed list, and cannot refuse plain http after https.
std::string Fetch(const std::string& url, const FetchOptions& options, BodySink& sink)
{
    InitCurlOnce();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        throw NetError(url, "cannot start a download of " + url);

    Transfer transfer;
    transfer.sink = &sink;
    transfer.maxBytes = options.maxBytes;
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    // The same trust store as the web pages: the bundle alone, not the hashed folder beside it.
    const std::string caBundle = CaBundle();
    curl_easy_setopt(c, CURLOPT_CAINFO, caBundle.c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, options.lowSpeedBytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options.lowSpeedSeconds);
    // Refuses an announced length above the limit before a byte of it comes; an answer without one
    // is counted in OnBody.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    // The proxy is chosen here for each hop (ProxyFor); curl's own look at the environment would
    // miss HTTP_PROXY and match no_proxy by other rules.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "");
    // The sales lists are large XML and compress well over a store's line. Only gzip is asked for:
    // servers that compress with brotli at its default quality spend seconds per megabyte.
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");
    if (options.cancel) {
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(options.cancel));
    }
    if (options.cookies) {
        // The cookie engine, without a file. It lives in the handle, so every hop sends what the
        // hops before it set.
        curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");
        for (const std::string& line : options.cookies->curlCookieLines())
            curl_easy_setopt(c, CURLOPT_COOKIELIST, line.c_str());
    }

    const std::optional<std::chrono::steady_clock::time_point> deadline = DeadlineOf(options);
    std::string address = url;
    // Once one hop has gone over https, the rest of the chain must too: a plain http hop after it
    // would hand the request (its passwords, its session) to anyone on the line, and its answer
    // would be taken as coming from the server the clerk trusts.
    bool secured = false;
    for (int redirects = 0;; ++redirects) {
        secured = secured || HasScheme(address, "https:");
        sink.restart();
        transfer.received = 0;
        curl_easy_setopt(c, CURLOPT_URL, address.c_str());
        // "" is no proxy at all, whatever the environment says.
        const std::optional<std::string> proxy = ProxyFor(address);
        curl_easy_setopt(c, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
        if (deadline) {
            // Rounded up: a timeout that ends a fraction of a millisecond before the deadline would
            // report curl's own timeout while the caller still sees time left.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                throw HopError(url, address,
                               "cannot download " + address + ": the time for the fetch ran out");
            curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        }
        errorText[0] = '\0';
        const CURLcode result = curl_easy_perform(c);
        // Also from an answer that failed: a server may renew the session on its error pages.
        if (options.cookies)
            KeepCookies(c, *options.cookies);
        if (transfer.tooLarge || result == CURLE_FILESIZE_EXCEEDED)
            throw HopError(url, address,
                           "the answer of " + address + " is larger than " +
                               std::to_string(options.maxBytes) + " bytes");
        if (transfer.notKept)
            std::rethrow_exception(sink.failure());
        if (result != CURLE_OK)
            throw HopError(url, address,
                           "cannot download " + address + ": " +
                               (errorText[0] ? errorText : curl_easy_strerror(result)),
                           ProxyFailure(c, proxy, address, result, 0));
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 400) {
            const std::string proxyFailure = ProxyFailure(c, proxy, address, result, status);
            throw HopError(url, address,
                           (proxyFailure.empty() ? "the server answered " : "the proxy answered ") + address +
                               " with HTTP status " + std::to_string(status),
                           proxyFailure);
        }
        char* location = nullptr;
        if (status < 300 || curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || !location) {
            char* contentType = nullptr;
            if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType)
                return contentType;
            return {};
        }
        const std::string next = location;
        if (redirects == MaxRedirects)
            throw HopError(url, address,
                           "more than " + std::to_string(MaxRedirects) + " redirects, the last from " +
                               AddressForLog(address) + " to " + AddressForLog(next));
        if (secured && HasScheme(next, "http:"))
            throw HopError(url, address,
                           "refused the redirect from " + AddressForLog(address) + " to " +
                               AddressForLog(next) +
                               ": a fetch that has gone over https never goes on over plain http");
        address = next;
    }
}

} // namespace

NetError::NetError(const std::string& address, const std::string& text, std::string reason)
    : UserFacingError(TextForLog(text, address), std::move(reason))
{
}

HttpAnswer FetchAnswer(const std::string& url, const FetchOptions& options)
{
    MemorySink sink;
    HttpAnswer answer;
    answer.contentType = Fetch(url, options, sink);
    answer.body = sink.take();
    return answer;
}

std::string FetchUrl(const std::string& url, const FetchOptions& options)
{
    return FetchAnswer(url, options).body;
}

void DownloadToFile(const std::string& url, const std::string& path, const FetchOptions& options)
{
    FileSink file(path);
    Fetch(url, options, file);
    file.commit();
}

} // namespace pellor
