#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pellor {

// The user and password of a proxy, as the Linux way of setting one writes them into its address:
// http_proxy=http://user:secret@proxy.example:3128/ (percent-encoded where need be).
struct ProxyCredentials
{
    std::string user;
    std::string Password;
};

// The credentials that the proxy variables of the environment (http_proxy, https_proxy, all_proxy
// and their upper-case forms) give for the proxy at `host` (and `port`, 0 for any): the first
// variable naming that proxy with a user. None when no variable does.
std::optional<ProxyCredentials> ProxyCredentialsFor(const std::string& host, int port = 0);

// The same from one proxy address; none when it names another proxy or carries no user.
std::optional<ProxyCredentials> ProxyCredentialsIn(const std::string& proxyAddress, const std::string& host,
                                                   int port = 0);

// Every password the proxy variables of the environment carry, as written there and
// percent-decoded, for the log to mask from the start (RegisterLogSecret). Taken from the raw text
// even where it is not a valid address, since that is just when curl quotes it back in an error:
// the user information runs from "://" (or the start) to the last '@', the password from its
// first ':'.
std::vector<std::string> ProxyPasswordsInEnvironment();

} // namespace pellor
