#pragma once

// The rules by which the windows react to their embedded pages. Pure: no Qt, so they can be used
// and tested on their own.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellor {

// The five titles that mark an error page, compared with the whole title, exactly.
inline constexpr std::array<std::string_view, 5> ErrorPageTitles{
    "找不到服务器", "没有可以显示的页面", "该页无法显示", "HTTP 404 未找到", "500 Servlet Exception"};

// The host of the instant-messaging service's web-chat links. An address is a chat link when this
// text occurs anywhere in it; such links open in the desktop's own browser.
inline constexpr std::string_view ChatLinkHost = "wpa.qq.com";

// The request of a page to close its window.
inline constexpr std::string_view WindowCloseMarker = "#window.close";

// A page is an error page when its title is one of ErrorPageTitles, or when its navigation got no
// answer at all (the engine's own error page carries none of those titles).
bool IsErrorPage(std::string_view title, bool noAnswer);

// The address with its %XX escapes decoded, read as UTF-8 (or, failing that, as CP936, as pages
// written on Chinese Windows encode their links); as given when neither reads.
std::string DecodedAddress(std::string_view address);

// Also when the host name stands percent-encoded in the address.
bool IsChatLink(std::string_view address);
bool AsksToCloseWindow(std::string_view address);

// Only web addresses are handed to the desktop: anything else (file:, javascript:, custom schemes)
// could start a program.
bool IsWebAddress(std::string_view address);

// The main window's redirection table: the keys of the configuration section "qzv_Other" in file
// order, and for each the address it sends the page area to.
struct LinkRedirects
{
    std::vector<std::string> keys;
    std::vector<std::string> addresses;
};

// Reads the table from the configuration (ReadConfigSection / ConfigEntryUrl with the terminal
// suffix). An entry that cannot be read leaves an empty address, which never redirects.
LinkRedirects BuildLinkRedirects();
// Re-reads the addresses for the same keys, so that they carry the current TerminalId.
void RebuildLinkRedirectAddresses(LinkRedirects& table);

// Applies LinkRedirects to the main page area's navigations. A target is sent to the address of the
// first key it contains. A configured address that contains its own key (or an earlier one) would
// be redirected again without end; so the navigation a redirect starts is never redirected itself,
// and a chain of redirects stops after MaxChain steps until a page has completed.
class LinkRedirector
{
public:
    static constexpr int MaxChain = 8;

    void setTable(LinkRedirects table) { m_table = std::move(table); }
    const LinkRedirects& table() const { return m_table; }
    LinkRedirects& table() { return m_table; }
    bool hasTable() const { return !m_table.keys.empty(); }

    // The address to go to instead of `target`, or nothing. A key matches the address as given or
    // decoded (DecodedAddress).
    std::optional<std::string> redirect(const std::string& target);
    // A page completed: the chain starts afresh.
    void pageCompleted() { m_chain = 0; }

private:
    LinkRedirects m_table;
    std::string m_pending;
    int m_chain = 0;
};

} // namespace pellor
