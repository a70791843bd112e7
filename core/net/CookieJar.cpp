/*
 * Converts cookies to and from libcurl's seven-field, tab-separated cookie-file lines, decides
 * which cookies go with a request to a host, and keeps them in a mutex-guarded jar. Before a
 * transfer, a fetch reads curlCookieLines(). Afterwards it hands libcurl's list back through
 * updateFromCurl(), which stores each new or changed cookie and queues it for takeReceived(). The
 * hook then runs once per batch, outside the lock. Name, domain and path together identify a
 * cookie.
 */
#include "core/net/CookieJar.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "core/text/TextHelpers.h"

namespace pellor {

namespace {

// libcurl writes this before the domain of an HttpOnly cookie, so a line starting with it is a
// cookie and not a comment.
constexpr std::string_view HttpOnlyPrefix = "#HttpOnly_";

// Every tab ends a field and empty fields are kept: "a\t\tb" gives "a", "", "b", and a line with
// no tab gives one field.
std::vector<std::string> SplitTabs(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

// Value, flags and expiry are left out, so a cookie the server sets again with a new value
// replaces the old one instead of being added beside it.
bool SameCookie(const HttpCookie& a, const HttpCookie& b)
{
    return a.name == b.name && a.domain == b.domain && a.path == b.path;
}

} // namespace

std::string CurlCookieLine(const HttpCookie& cookie)
{
    // A leading dot becomes TRUE in the second field while the dot stays in the domain field;
    // ParseCurlCookieLine restores the dot when libcurl drops it.
    const bool subdomains = !cookie.domain.empty() && cookie.domain.front() == '.';
    return (cookie.httpOnly ? std::string(HttpOnlyPrefix) : std::string()) + cookie.domain + "\t" +
           (subdomains ? "TRUE" : "FALSE") + "\t" + (cookie.path.empty() ? "/" : cookie.path) + "\t" +
           (cookie.secure ? "TRUE" : "FALSE") + "\t" + std::to_string(cookie.expires) + "\t" + cookie.name +
           "\t" + cookie.value;
}

bool ParseCurlCookieLine(const std::string& text, HttpCookie& cookie)
{
    std::string line = text;
    // Reset first, so no field of a cookie parsed earlier is carried over.
    cookie = HttpCookie{};
    // Tested before the '#' check, since the HttpOnly prefix itself begins with '#'.
    if (line.compare(0, HttpOnlyPrefix.size(), HttpOnlyPrefix) == 0) {
        cookie.httpOnly = true;
        line.erase(0, HttpOnlyPrefix.size());
    } else if (line.empty() || line[0] == '#') {
        return false;
    }
    const std::vector<std::string> fields = SplitTabs(line);
    // A value that contains a tab yields more than seven fields, and the line is rejected.
    if (fields.size() != 7)
        return false;
    cookie.domain = fields[0];
    // libcurl marks a cookie for every host below a domain with TRUE and keeps the dot off.
    if (fields[1] == "TRUE" && !cookie.domain.empty() && cookie.domain.front() != '.')
        cookie.domain.insert(cookie.domain.begin(), '.');
    cookie.path = fields[2];
    cookie.secure = fields[3] == "TRUE";
    // An expiry that is not a number, or is too large for long long, rejects the whole line.
    try {
        cookie.expires = std::stoll(fields[4]);
    } catch (const std::invalid_argument&) {
        return false;
    } catch (const std::out_of_range&) {
        return false;
    }
    cookie.name = fields[5];
    cookie.value = fields[6];
    return !cookie.name.empty();
}

bool CookieMatchesHost(const HttpCookie& cookie, const std::string& host)
{
    const std::string domain = ToLowerAscii(cookie.domain);
    if (domain.empty())
        return false;
    // Without a leading dot, only that exact host matches.
    if (domain.front() != '.')
        return domain == host;
    // The compared suffix keeps its dot, so ".example.com" matches "example.com" and
    // "a.example.com" but not "badexample.com".
    const std::string bare = domain.substr(1);
    return host == bare || (host.size() > domain.size() &&
                            host.compare(host.size() - domain.size(), domain.size(), domain) == 0);
}

std::string HostOfAddress(const std::string& address)
{
    std::size_t start = address.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    std::size_t end = address.find_first_of("/?#", start);
    std::string authority = address.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The last '@' ends any user and password part.
    if (const std::size_t at = authority.rfind('@'); at != std::string::npos)
        authority.erase(0, at + 1);
    // A bracketed IPv6 literal keeps its brackets; a port after ']' is dropped.
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        return ToLowerAscii(authority.substr(0, close == std::string::npos ? std::string::npos : close + 1));
    }
    if (const std::size_t colon = authority.find(':'); colon != std::string::npos)
        authority.erase(colon);
    return ToLowerAscii(authority);
}

CookieJar::CookieJar(std::vector<HttpCookie> cookies) : m_cookies(std::move(cookies)) {}

std::vector<HttpCookie> CookieJar::all() const
{
    std::lock_guard lock(m_mutex);
    return m_cookies;
}

std::vector<HttpCookie> CookieJar::takeReceived()
{
    std::lock_guard lock(m_mutex);
    // The list is emptied, so each received cookie is handed over only once.
    return std::exchange(m_received, {});
}

void CookieJar::setReceivedHook(std::function<void()> hook)
{
    std::lock_guard lock(m_mutex);
    m_hook = std::move(hook);
}

std::vector<std::string> CookieJar::curlCookieLines() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> lines;
    for (const HttpCookie& cookie : m_cookies)
        lines.push_back(CurlCookieLine(cookie));
    return lines;
}

void CookieJar::updateFromCurl(const std::vector<std::string>& lines)
{
    std::function<void()> hook;
    {
        std::lock_guard lock(m_mutex);
        bool changed = false;
        for (const std::string& line : lines) {
            HttpCookie cookie;
            if (!ParseCurlCookieLine(line, cookie))
                continue;
            auto known = std::find_if(m_cookies.begin(), m_cookies.end(),
                                      [&](const HttpCookie& c) { return SameCookie(c, cookie); });
            // A cookie libcurl merely holds unchanged is not reported as received.
            if (known != m_cookies.end() && *known == cookie)
                continue;
            if (known != m_cookies.end())
                *known = cookie;
            else
                m_cookies.push_back(cookie);
            m_received.push_back(cookie);
            changed = true;
        }
        if (changed)
            hook = m_hook;
    }
    if (hook)
        hook();
}

} // namespace pellor
