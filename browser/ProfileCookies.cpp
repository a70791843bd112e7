/*
 * Keeps a process-wide copy of the shared web profile's cookies, fed by the store's cookieAdded
 * and cookieRemoved signals, because the store offers no way to read them back. ProfileCookiesFor
 * picks from that copy by host, WorkerCookieJar hands the pick to a worker's jar, and
 * TakeBackCookies writes what the jar received into the store. Cookies are keyed by name, domain
 * and path.
 */
#include "browser/ProfileCookies.h"

#include <algorithm>

#include <QDateTime>
#include <QNetworkCookie>
#include <QUrl>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

#include "browser/WebBrowser.h"

namespace pellor {

namespace {

std::vector<HttpCookie>& Mirror()
{
    // Built on first use and never freed; every reader and both signal handlers share it.
    static std::vector<HttpCookie> cookies;
    return cookies;
}

HttpCookie FromQt(const QNetworkCookie& cookie, const QUrl& origin)
{
    HttpCookie out;
    out.name = cookie.name().toStdString();
    out.value = cookie.value().toStdString();
    // A cookie without a domain belongs to the host that set it, and to that host only.
    out.domain = cookie.domain().isEmpty() ? origin.host().toLower().toStdString()
                                           : cookie.domain().toLower().toStdString();
    out.path = cookie.path().isEmpty() ? std::string("/") : cookie.path().toStdString();
    out.secure = cookie.isSecure();
    out.httpOnly = cookie.isHttpOnly();
    // Zero stands for a session cookie; TakeBackCookies reads it the same way.
    out.expires = cookie.isSessionCookie() ? 0 : cookie.expirationDate().toSecsSinceEpoch();
    return out;
}

// Value, flags and expiry are not part of the key, so a cookie set again replaces its entry.
bool SameCookie(const HttpCookie& a, const HttpCookie& b)
{
    return a.name == b.name && a.domain == b.domain && a.path == b.path;
}

} // namespace

void MirrorProfileCookies()
{
    QWebEngineCookieStore* store = SharedWebProfile()->cookieStore();
    QObject::connect(store, &QWebEngineCookieStore::cookieAdded, store, [](const QNetworkCookie& cookie) {
        // With an empty origin, a cookie the store reports without a domain gets an empty domain,
        // and such cookies are not mirrored.
        const HttpCookie added = FromQt(cookie, QUrl());
        if (added.domain.empty())
            return;
        auto& cookies = Mirror();
        auto known = std::find_if(cookies.begin(), cookies.end(),
                                  [&](const HttpCookie& c) { return SameCookie(c, added); });
        // Replacing in place keeps one entry per key.
        if (known != cookies.end())
            *known = added;
        else
            cookies.push_back(added);
    });
    QObject::connect(store, &QWebEngineCookieStore::cookieRemoved, store, [](const QNetworkCookie& cookie) {
        const HttpCookie removed = FromQt(cookie, QUrl());
        auto& cookies = Mirror();
        cookies.erase(std::remove_if(cookies.begin(), cookies.end(),
                                     [&](const HttpCookie& c) { return SameCookie(c, removed); }),
                      cookies.end());
    });
    // The handlers are connected first, so the cookies this loads reach the mirror through
    // cookieAdded.
    store->loadAllCookies();
}

std::vector<HttpCookie> ProfileCookiesFor(const std::vector<std::string>& addresses)
{
    SharedWebProfile(); // the mirror starts with the profile
    std::vector<HttpCookie> selected;
    for (const HttpCookie& cookie : Mirror()) {
        const bool matches = std::any_of(addresses.begin(), addresses.end(), [&](const std::string& address) {
            // any_of takes a cookie once, even when several addresses share its host.
            return CookieMatchesHost(cookie, HostOfAddress(address));
        });
        if (matches)
            selected.push_back(cookie);
    }
    return selected;
}

std::shared_ptr<CookieJar> WorkerCookieJar(const std::vector<std::string>& addresses, WindowHandle window)
{
    // The jar holds a copy taken now; later changes to the profile do not reach it.
    auto jar = std::make_shared<CookieJar>(ProfileCookiesFor(addresses));
    jar->setReceivedHook([window] { PostMessage(window, WM_COOKIES_RECEIVED, 0, 0); });
    return jar;
}

void TakeBackCookies(CookieJar& jar)
{
    QWebEngineCookieStore* store = SharedWebProfile()->cookieStore();
    for (const HttpCookie& cookie : jar.takeReceived()) {
        QNetworkCookie qt(QByteArray::fromStdString(cookie.name), QByteArray::fromStdString(cookie.value));
        // A leading dot marks a domain cookie: ".example.com" keeps its domain and gets the origin
        // host "example.com", while "example.com" is sent without a domain, as host-only.
        const bool hostOnly = cookie.domain.empty() || cookie.domain.front() != '.';
        const std::string host = hostOnly ? cookie.domain : cookie.domain.substr(1);
        // A host-only cookie is given without a domain, so that the store keeps it for that host
        // alone, as the server set it.
        if (!hostOnly)
            qt.setDomain(QString::fromStdString(cookie.domain));
        qt.setPath(QString::fromStdString(cookie.path));
        qt.setSecure(cookie.secure);
        qt.setHttpOnly(cookie.httpOnly);
        if (cookie.expires > 0)
            qt.setExpirationDate(QDateTime::fromSecsSinceEpoch(cookie.expires));
        const QUrl origin(QString::fromStdString((cookie.secure ? "https://" : "http://") + host + "/"));
        store->setCookie(qt, origin);
    }
}

} // namespace pellor
