#pragma once

#include <string>
#include <vector>

namespace pellor {

// The one trust store for the platform's certificates, shared by the fetches (libcurl) and the web
// pages (WebEngine, which on Linux verifies through NSS databases of its own): Debian's CA bundle,
// which update-ca-certificates builds from /usr/share/ca-certificates and
// /usr/local/share/ca-certificates. A CA the store's technician adds there is trusted by both, and
// a CA missing there by neither.
inline constexpr const char* SystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";

// The bundle both follow: SystemCaBundle unless a test has pointed it at a bundle of its own.
std::string CaBundle();
void SetCaBundle(const std::string& path);

// Whether a server's certificate chain (DER, the server's own certificate first, then whatever
// intermediates it sent) verifies for `host` (a name or an IP address) as a TLS server, against
// CaBundle() alone, now. Sets `why` to the reason when it does not.
bool ChainTrusted(const std::vector<std::string>& derChain, const std::string& host,
                  std::string* why = nullptr);

} // namespace pellor
