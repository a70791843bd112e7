#include "core/net/Http.h"

#include <memory>
#include <mutex>
#include <vector>

#include <curl/curl.h>

#include "core/io/AtomicFile.h"
#include "core/log/Log.h"
#include "core/net/CookieJar.h"
#include "core/net/TrustStore.h"

namespace pellor {

namespace {

struct Transfer
{
    std::string body;
    std::size_t maxBytes;
    bool tooLarge = false;
};

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (transfer->body.size() + bytes > transfer->maxBytes) {
        transfer->tooLarge = true;
        return 0; // makes curl stop with a write error
    }
    transfer->body.append(data, bytes);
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

} // namespace

NetError::NetError(const std::string& address, const std::string& text)
    : std::runtime_error(TextForLog(text, address))
{
}

HttpAnswer FetchAnswer(const std::string& url, const FetchOptions& options)
{
    InitCurlOnce();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        throw NetError(url, "cannot start a download of " + url);

    Transfer transfer;
    transfer.maxBytes = options.maxBytes;
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // The same trust store as the web pages: the bundle alone, not the hashed folder beside it.
    const std::string caBundle = CaBundle();
    curl_easy_setopt(c, CURLOPT_CAINFO, caBundle.c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, options.lowSpeedBytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options.lowSpeedSeconds);
    if (options.totalTimeoutSeconds > 0)
        curl_easy_setopt(c, CURLOPT_TIMEOUT, options.totalTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    // The sales lists are large XML and compress well over a store's line. Only gzip is asked for:
    // servers that compress with brotli at its default quality spend seconds per megabyte.
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");
    if (options.cancel) {
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(options.cancel));
    }
    if (options.cookies) {
        curl_easy_setopt(c, CURLOPT_COOKIEFILE, ""); // the cookie engine, without a file
        for (const std::string& line : options.cookies->curlCookieLines())
            curl_easy_setopt(c, CURLOPT_COOKIELIST, line.c_str());
    }

    const CURLcode result = curl_easy_perform(c);
    if (options.cookies) {
        // Also from an answer that failed: a server may renew the session on its error pages.
        curl_slist* list = nullptr;
        std::vector<std::string> lines;
        if (curl_easy_getinfo(c, CURLINFO_COOKIELIST, &list) == CURLE_OK) {
            for (curl_slist* item = list; item; item = item->next)
                lines.emplace_back(item->data);
            curl_slist_free_all(list);
        }
        options.cookies->updateFromCurl(lines);
    }
    if (transfer.tooLarge)
        throw NetError(url, "the answer of " + url + " is larger than " + std::to_string(options.maxBytes) +
                                " bytes");
    if (result != CURLE_OK)
        throw NetError(url, "cannot download " + url + ": " +
                                (errorText[0] ? errorText : curl_easy_strerror(result)));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400)
        throw NetError(url, "the server answered " + url + " with HTTP status " + std::to_string(status));
    HttpAnswer answer;
    answer.body = std::move(transfer.body);
    char* contentType = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType)
        answer.contentType = contentType;
    return answer;
}

std::string FetchUrl(const std::string& url, const FetchOptions& options)
{
    return FetchAnswer(url, options).body;
}

void DownloadToFile(const std::string& url, const std::string& path, const FetchOptions& options)
{
    WriteFileAtomically(path, FetchUrl(url, options));
}

} // namespace pellor
