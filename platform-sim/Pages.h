#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace pellor::sim {

// The page titles the client treats as error pages, in the order of /pages/error/0 to 4.
const std::vector<std::string>& ErrorTitles();

struct PageContext
{
    std::string baseUrl;  // "http://127.0.0.1:PORT"
    std::string chatHost; // host of the web-chat links
};

struct PageAnswer
{
    int status = 200;
    std::string html; // UTF-8
};

// `rest` is the path after "/pages/"; an unknown page is the server's 404 page.
PageAnswer RenderPage(const std::string& rest, const std::multimap<std::string, std::string>& params,
                      const PageContext& context);

PageAnswer NotFoundPage();
PageAnswer ServletExceptionPage(const std::string& detail);
// A page the platform's front server shows with status 200 when the application behind it fails.
PageAnswer BusyPage();

// The files behind /files/<key>: sent as attachments under their real (Chinese) names.
struct DownloadFile
{
    const char* key;
    std::string fileName;
    const char* contentType;
    std::size_t defaultSize;
};
const std::vector<DownloadFile>& DownloadFiles();
const DownloadFile* FindDownloadFile(const std::string& key);
// The bytes of every download, from `offset` on: the same for the same range, so that a test can
// compare a saved file with the server's answer.
std::string DownloadBytes(std::size_t offset, std::size_t length);
// The Content-Disposition value that names `fileName` for every browser.
std::string ContentDisposition(const std::string& fileName);

// The ways out of the help page (/pages/help/N), by element id, top to bottom: each a block
// HelpWayOutWidth × HelpWayOutHeight pixels at left 20, top HelpWayOutTop + HelpWayOutStep × index of
// the page. The page's text is in the element "text".
inline constexpr const char* HelpWayOutIds[] = {"blank", "open", "download", "file",
                                                "print", "ssh",  "mailto",   "custom"};
inline constexpr int HelpWayOutTop = 120;
inline constexpr int HelpWayOutStep = 40;
inline constexpr int HelpWayOutWidth = 260;
inline constexpr int HelpWayOutHeight = 30;

std::string HtmlEscape(const std::string& text);
// A complete UTF-8 HTML document.
std::string HtmlDocument(const std::string& title, const std::string& body, const std::string& head = {});

} // namespace pellor::sim
