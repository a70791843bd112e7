#pragma once

#include <optional>
#include <string>

namespace pellor {

// Which proxy a fetch goes through, taken the Linux way from the environment, by one rule for every
// fetch of the client and of pellorctl. curl alone reads only the lower-case http_proxy for plain
// http (it ignores HTTP_PROXY on purpose, for CGI programs), so the fetches are given their proxy
// from here instead of letting curl look:
// - all_proxy, else ALL_PROXY, for every address; without it, http_proxy, else HTTP_PROXY, for an
//   http address and https_proxy, else HTTPS_PROXY, for https. all_proxy comes first because the
//   web engine (Chromium) takes it so, and the pages and the fetches must meet the same proxy. A
//   lower-case variable that is set hides its upper-case form even when it is empty; an empty
//   value means no proxy from that variable.
// - no_proxy, else NO_PROXY: names separated by commas or blanks, each matching the host and every
//   name below it ("example.com" and ".example.com" both match www.example.com), an IPv4 range in
//   CIDR form (10.0.0.0/8), or "*" for every host. A port after a name is not looked at.
// - Loopback addresses (localhost, 127.0.0.0/8, ::1) never go to a proxy, as in the web engine.
// Returns the proxy's address as the variable gives it (user and password included, for curl),
// none for a fetch that goes straight to the server.
std::optional<std::string> ProxyFor(const std::string& url);

// Whether `host` (a name, an IPv4 address or a bracketed IPv6 one) is kept from the proxy by the
// no_proxy list `noProxy`, or as a loopback address.
bool ProxyBypassed(const std::string& host, const std::string& noProxy);

// "host:port" of a proxy address, never its user or password; the port curl takes when the address
// gives none (1080, 443 for an https proxy).
std::string ProxyHostPort(const std::string& proxyAddress);

// What the clerk reads when the proxy refuses the user and password it was given, or none at all
// (407), and when it cannot be reached.
std::string ProxyRefusedText(const std::string& proxyAddress);
std::string ProxyUnreachableText(const std::string& proxyAddress);

} // namespace pellor
