#include "core/net/ProxyCredentials.h"

#include <cstdlib>

#include "core/text/TextHelpers.h"

namespace pellor {

std::optional<ProxyCredentials> ProxyCredentialsIn(const std::string& proxyAddress, const std::string& host,
                                                   int port)
{
    std::string rest = Trim(proxyAddress);
    if (const std::size_t scheme = rest.find("://"); scheme != std::string::npos)
        rest = rest.substr(scheme + 3);
    rest = rest.substr(0, rest.find('/'));
    const std::size_t at = rest.rfind('@');
    if (at == std::string::npos)
        return std::nullopt;
    const std::string userInfo = rest.substr(0, at);
    std::string hostPort = rest.substr(at + 1);
    std::string proxyHost = hostPort;
    int proxyPort = 0;
    if (const std::size_t colon = hostPort.rfind(':'); colon != std::string::npos && hostPort.back() != ']') {
        proxyHost = hostPort.substr(0, colon);
        proxyPort = std::atoi(hostPort.c_str() + colon + 1);
    }
    if (!EqualsIgnoreCase(proxyHost, host) || (port != 0 && proxyPort != 0 && proxyPort != port))
        return std::nullopt;
    const std::size_t colon = userInfo.find(':');
    ProxyCredentials credentials;
    // Percent-decoding only: a '+' in a password is a plus.
    auto decode = [](const std::string& text) { return PercentDecode(text, false); };
    credentials.user = decode(userInfo.substr(0, colon));
    credentials.Password = colon == std::string::npos ? std::string() : decode(userInfo.substr(colon + 1));
    if (credentials.user.empty())
        return std::nullopt;
    return credentials;
}

std::optional<ProxyCredentials> ProxyCredentialsFor(const std::string& host, int port)
{
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const char* value = std::getenv(name);
        if (!value || !*value)
            continue;
        if (auto credentials = ProxyCredentialsIn(value, host, port))
            return credentials;
    }
    return std::nullopt;
}

} // namespace pellor
