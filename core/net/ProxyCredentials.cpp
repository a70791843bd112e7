#include "core/net/ProxyCredentials.h"

#include <algorithm>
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

namespace {

const char* const ProxyVariables[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                      "HTTPS_PROXY", "all_proxy",  "ALL_PROXY"};

} // namespace

std::optional<ProxyCredentials> ProxyCredentialsFor(const std::string& host, int port)
{
    for (const char* name : ProxyVariables) {
        const char* value = std::getenv(name);
        if (!value || !*value)
            continue;
        if (auto credentials = ProxyCredentialsIn(value, host, port))
            return credentials;
    }
    return std::nullopt;
}

std::vector<std::string> ProxyPasswordsInEnvironment()
{
    std::vector<std::string> passwords;
    for (const char* name : ProxyVariables) {
        const char* value = std::getenv(name);
        if (!value)
            continue;
        std::string rest = value;
        if (const std::size_t scheme = rest.find("://"); scheme != std::string::npos)
            rest = rest.substr(scheme + 3);
        const std::size_t at = rest.rfind('@');
        if (at == std::string::npos)
            continue;
        const std::size_t colon = rest.find(':');
        if (colon >= at)
            continue;
        const std::string password = rest.substr(colon + 1, at - colon - 1);
        for (const std::string& form : {password, PercentDecode(password, false)})
            if (!form.empty() && std::find(passwords.begin(), passwords.end(), form) == passwords.end())
                passwords.push_back(form);
    }
    return passwords;
}

} // namespace pellor
