/*
 * Pure string rules for the windows' pages: error-page detection, address decoding, chat-link and
 * close-request tests, and the web-scheme check. The redirection table is read from a
 * configuration section as two index-paired vectors, and LinkRedirector applies it to navigations.
 * LinkRedirector remembers the last address it sent out and how many redirects have followed each
 * other since the last completed page.
 */
#include "widgets/PageRules.h"

#include <algorithm>

#include "core/config/ConfigFile.h"
#include "core/text/Codec.h"
#include "core/text/TextHelpers.h"

namespace pellor {

bool IsErrorPage(std::string_view title, bool noAnswer)
{
    if (noAnswer)
        return true;
    return std::find(ErrorPageTitles.begin(), ErrorPageTitles.end(), title) != ErrorPageTitles.end();
}

std::string DecodedAddress(std::string_view address)
{
    const std::string bytes = PercentDecode(address, false);
    if (IsValidUtf8(bytes))
        return bytes;
    // Pages written on Chinese Windows encode their links in the code page.
    try {
        return Cp936ToUtf8(bytes);
    } catch (const EncodingError&) {
        return std::string(address);
    }
}

bool IsChatLink(std::string_view address)
{
    // The literal test comes first, so a host written plainly is found without decoding.
    return address.find(ChatLinkHost) != std::string_view::npos ||
           DecodedAddress(address).find(ChatLinkHost) != std::string::npos;
}

bool AsksToCloseWindow(std::string_view address)
{
    return address.find(WindowCloseMarker) != std::string_view::npos;
}

bool IsWebAddress(std::string_view address)
{
    const std::string lower = ToLowerAscii(address.substr(0, 8));
    return lower.starts_with("http://") || lower.starts_with("https://");
}

LinkRedirects BuildLinkRedirects()
{
    LinkRedirects table;
    table.keys = ReadConfigSection("qzv_Other");
    RebuildLinkRedirectAddresses(table);
    return table;
}

void RebuildLinkRedirectAddresses(LinkRedirects& table)
{
    table.addresses.clear();
    for (const std::string& key : table.keys) {
        std::string address;
        try {
            address = ConfigEntryUrl("qzv_Other", key, false);
        } catch (const ConfigError&) {
            // An unreadable entry must not stop the others: it simply never redirects.
        }
        // An empty string is pushed even for an unreadable entry, so addresses[i] always belongs
        // to keys[i].
        table.addresses.push_back(address);
    }
}

std::optional<std::string> LinkRedirector::redirect(const std::string& target)
{
    // Example: a key redirects to address X, and X is remembered. When the engine then navigates
    // to X, that one navigation passes untouched and the memory is cleared.
    if (!m_pending.empty() && target == m_pending) {
        m_pending.clear();
        return std::nullopt;
    }
    // Any other target clears the memory, so a later visit to the same address can be redirected
    // again.
    m_pending.clear();
    if (m_chain >= MaxChain)
        return std::nullopt;
    // The engine hands over the address percent-encoded; the keys are written as text, Chinese
    // ones included.
    const std::string decoded = DecodedAddress(target);
    for (std::size_t i = 0; i < m_table.keys.size() && i < m_table.addresses.size(); ++i) {
        if (m_table.keys[i].empty() || (target.find(m_table.keys[i]) == std::string::npos &&
                                        decoded.find(m_table.keys[i]) == std::string::npos))
            continue;
        // The first matching key decides the result; if its address is empty, the search stops
        // without trying later keys.
        if (m_table.addresses[i].empty())
            return std::nullopt;
        ++m_chain;
        m_pending = m_table.addresses[i];
        return m_table.addresses[i];
    }
    return std::nullopt;
}

} // namespace pellor
