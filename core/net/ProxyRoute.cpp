#include "core/net/ProxyRoute.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include "core/text/TextHelpers.h"

namespace pellor {

namespace {

// The value of the lower-case variable when it is set, even empty, else of the upper-case one.
std::optional<std::string> EnvironmentValue(const char* lower, const char* upper)
{
    if (const char* value = std::getenv(lower))
        return std::string(value);
    if (const char* value = std::getenv(upper))
        return std::string(value);
    return std::nullopt;
}

struct UrlParts
{
    std::string scheme;
    std::string host; // lower case; an IPv6 address in brackets
};

std::optional<UrlParts> PartsOf(const std::string& url)
{
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    if (!handle ||
        curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    UrlParts parts;
    for (auto [part, out] :
         {std::pair{CURLUPART_SCHEME, &parts.scheme}, std::pair{CURLUPART_HOST, &parts.host}}) {
        char* text = nullptr;
        if (curl_url_get(handle.get(), part, &text, 0) != CURLUE_OK)
            return std::nullopt;
        *out = ToLowerAscii(text);
        curl_free(text);
    }
    return parts;
}

// An address of either family as 16 bytes (IPv4 mapped into IPv6), for comparing ranges.
struct IpAddress
{
    std::array<unsigned char, 16> bytes{};
    bool v4 = false;
};

std::optional<IpAddress> ParseIp(std::string text)
{
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    IpAddress address;
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        address.v4 = true;
        address.bytes[10] = address.bytes[11] = 0xff;
        const auto* raw = reinterpret_cast<const unsigned char*>(&v4.s_addr);
        std::copy(raw, raw + 4, address.bytes.begin() + 12);
        return address;
    }
    if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        const auto* raw = reinterpret_cast<const unsigned char*>(&v6);
        std::copy(raw, raw + 16, address.bytes.begin());
        return address;
    }
    return std::nullopt;
}

bool SamePrefix(const IpAddress& a, const IpAddress& b, int bits)
{
    for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
        const unsigned mask = bits >= 8 ? 0xffu : (0xffu << (8 - bits)) & 0xffu;
        if ((a.bytes[i] & mask) != (b.bytes[i] & mask))
            return false;
    }
    return true;
}

bool IsLoopback(const std::string& host, const std::optional<IpAddress>& ip)
{
    if (ip) {
        if (ip->v4)
            return ip->bytes[12] == 127;
        static const IpAddress Loopback6 = *ParseIp("::1");
        return ip->bytes == Loopback6.bytes;
    }
    return host == "localhost" || (host.size() > 10 && host.compare(host.size() - 10, 10, ".localhost") == 0);
}

bool EntryMatches(std::string entry, const std::string& host, const std::optional<IpAddress>& hostIp)
{
    if (entry == "*")
        return true;
    if (const std::size_t slash = entry.find('/'); slash != std::string::npos) {
        const std::optional<IpAddress> range = ParseIp(entry.substr(0, slash));
        const std::string bitsText = entry.substr(slash + 1);
        if (!range || !hostIp || range->v4 != hostIp->v4 || bitsText.empty() ||
            bitsText.find_first_not_of("0123456789") != std::string::npos || bitsText.size() > 3)
            return false;
        const int bits = std::atoi(bitsText.c_str());
        if (bits > (range->v4 ? 32 : 128))
            return false;
        return SamePrefix(*range, *hostIp, range->v4 ? bits + 96 : bits);
    }
    if (const std::optional<IpAddress> ip = ParseIp(entry))
        return hostIp && ip->bytes == hostIp->bytes;
    if (!hostIp) {
        // A name, perhaps with a port ("proxy.example:8080") that says nothing here.
        if (const std::size_t colon = entry.find(':'); colon != std::string::npos)
            entry = entry.substr(0, colon);
        while (!entry.empty() && entry.front() == '.')
            entry.erase(0, 1);
        if (entry.empty())
            return false;
        entry = ToLowerAscii(entry);
        return host == entry || (host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
                                 host.compare(host.size() - entry.size(), entry.size(), entry) == 0);
    }
    return false;
}

} // namespace

bool ProxyBypassed(const std::string& hostText, const std::string& noProxy)
{
    std::string host = ToLowerAscii(hostText);
    while (!host.empty() && host.back() == '.')
        host.pop_back();
    const std::optional<IpAddress> ip = ParseIp(host);
    if (IsLoopback(host, ip))
        return true;
    std::string entry;
    for (std::size_t i = 0; i <= noProxy.size(); ++i) {
        const char c = i < noProxy.size() ? noProxy[i] : ',';
        if (c == ',' || c == ' ' || c == '\t' || c == '\n') {
            if (!entry.empty() && EntryMatches(entry, host, ip))
                return true;
            entry.clear();
        } else {
            entry += c;
        }
    }
    return false;
}

std::optional<std::string> ProxyFor(const std::string& url)
{
    const std::optional<UrlParts> parts = PartsOf(url);
    if (!parts)
        return std::nullopt;
    std::optional<std::string> proxy = EnvironmentValue("all_proxy", "ALL_PROXY");
    if (!proxy || Trim(*proxy).empty()) {
        if (parts->scheme == "http")
            proxy = EnvironmentValue("http_proxy", "HTTP_PROXY");
        else if (parts->scheme == "https")
            proxy = EnvironmentValue("https_proxy", "HTTPS_PROXY");
    }
    if (!proxy || Trim(*proxy).empty())
        return std::nullopt;
    if (ProxyBypassed(parts->host, EnvironmentValue("no_proxy", "NO_PROXY").value_or("")))
        return std::nullopt;
    return Trim(*proxy);
}

std::string ProxyHostPort(const std::string& proxyAddress)
{
    std::string rest = Trim(proxyAddress);
    std::string scheme;
    if (const std::size_t end = rest.find("://"); end != std::string::npos) {
        scheme = ToLowerAscii(rest.substr(0, end));
        rest = rest.substr(end + 3);
    }
    // After the last '@': a password may hold any character, '/' included, when it is not encoded.
    if (const std::size_t at = rest.rfind('@'); at != std::string::npos)
        rest = rest.substr(at + 1);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    std::string host = rest;
    std::string port;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        host = rest.substr(0, close == std::string::npos ? std::string::npos : close + 1);
        if (close != std::string::npos && close + 1 < rest.size() && rest[close + 1] == ':')
            port = rest.substr(close + 2);
    } else if (const std::size_t colon = rest.rfind(':'); colon != std::string::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    if (port.empty())
        port = scheme == "https" ? "443" : "1080";
    return host + ":" + port;
}

std::string ProxyRefusedText(const std::string& proxyAddress)
{
    return "代理服务器 " + ProxyHostPort(proxyAddress) + " 拒绝了用户名或密码";
}

std::string ProxyUnreachableText(const std::string& proxyAddress)
{
    return "无法连接代理服务器 " + ProxyHostPort(proxyAddress);
}

} // namespace pellor
