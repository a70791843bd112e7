#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace pellor {

// A cookie as the web profile keeps it and the fetches send it back.
struct HttpCookie
{
    std::string name;
    std::string value;
    std::string domain; // the host, or ".example.com" for a cookie of every host below it
    std::string path = "/";
    bool secure = false;
    bool httpOnly = false;
    long long expires = 0; // seconds since 1970; 0 for a cookie of the session

    bool operator==(const HttpCookie&) const = default;
};

// The platform's server may keep its session in cookies set at login. The lists and the banners
// are fetched by workers, away from the web profile that holds those cookies: a worker is handed a
// jar with a snapshot of the profile's cookies, its fetches send the ones that match their address,
// and the cookies the server sets in its answers are kept in the jar (for the worker's next fetch)
// and collected for the profile, which the user-interface thread takes back with TakeReceived().
// Thread-safe.
class CookieJar
{
public:
    explicit CookieJar(std::vector<HttpCookie> cookies = {});

    std::vector<HttpCookie> all() const;
    // The cookies set by answers since the last call, in the order they arrived.
    std::vector<HttpCookie> takeReceived();

    // Called on the fetching thread after an answer has set cookies (the main window is told
    // through it that there is something to take back).
    void setReceivedHook(std::function<void()> hook);

    // For the fetch: the jar's cookies in libcurl's cookie-file form, and what libcurl's cookie
    // engine holds after the transfer.
    std::vector<std::string> curlCookieLines() const;
    void updateFromCurl(const std::vector<std::string>& lines);

private:
    mutable std::mutex m_mutex;
    std::vector<HttpCookie> m_cookies;
    std::vector<HttpCookie> m_received;
    std::function<void()> m_hook;
};

// One line of libcurl's (Netscape) cookie file, and back. Parsing gives false for a line that is
// not a cookie.
std::string CurlCookieLine(const HttpCookie& cookie);
bool ParseCurlCookieLine(const std::string& line, HttpCookie& cookie);

// Whether the cookie goes with a request to `host` (lower case, no port).
bool CookieMatchesHost(const HttpCookie& cookie, const std::string& host);

// The host part of an address ("http://user@Host:8080/x" gives "host").
std::string HostOfAddress(const std::string& address);

} // namespace pellor
