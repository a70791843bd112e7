/*
 * Implements the login subcommand. It checks the --user and --password arguments, builds a request
 * from the configured service address, the session's terminal id and type and a time stamp,
 * fetches the answer and prints its fields. HtmlBodyText reduces the answer's HTML to the text of
 * its body, then ParseLoginAnswer splits that text on '@' and line breaks into a LoginAnswer. The
 * exit status is 2 for bad usage, 1 for a refusal or any other failure, and 0 for success, with
 * UserType, StoreName and TerminalList printed to out.
 */
#include "tools/LoginCommand.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include "core/UTools.h"

namespace pellor {

namespace {

// For these two refusal codes the configured page for binding or registering is printed instead of
// the code.
const char* const BindCode = "com.zunf.qzv.web.struts.LoginAction.client.login.bind";
const char* const RegisterCode = "com.zunf.qzv.web.struts.LoginAction.client.login.register";

// Bytes up to the space and the DEL byte are trimmed from both ends of the answer.
bool IsBlankOrControl(unsigned char c)
{
    return c <= ' ' || c == 0x7f;
}

// Collects text depth-first in document order, skipping the contents of script and style and
// turning each br into a newline, so fields separated by br become separate lines.
void AppendText(xmlNodePtr node, std::string& out)
{
    for (xmlNodePtr child = node->children; child; child = child->next) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
            if (child->content)
                out += reinterpret_cast<const char*>(child->content);
        } else if (child->type == XML_ELEMENT_NODE) {
            const std::string name = reinterpret_cast<const char*>(child->name);
            if (name == "script" || name == "style")
                continue;
            if (name == "br")
                out += "\n";
            AppendText(child, out);
        }
    }
}

// Searches each sibling and then its descendants, comparing tag names case-insensitively. It
// returns the first match in document order, or null.
xmlNodePtr FindElement(xmlNodePtr node, const char* name)
{
    for (; node; node = node->next) {
        if (node->type == XML_ELEMENT_NODE && xmlStrcasecmp(node->name, BAD_CAST name) == 0)
            return node;
        if (xmlNodePtr found = FindElement(node->children, name))
            return found;
    }
    return nullptr;
}

// Every byte outside the unreserved set as %XX, so that a password with '&', '#' or '+' reaches
// the server as typed instead of cutting the request apart.
std::string PercentEncode(const std::string& text)
{
    // Example: 'a&b' becomes 'a%26b'. Each byte of a multi-byte character is escaped on its own.
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace

std::string HtmlBodyText(const std::string& html)
{
    // The parse runs without network access and without error output. A document that cannot be
    // parsed, or one without a body, yields an empty string.
    htmlDocPtr doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), "answer.html", "UTF-8",
                                    HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
    if (!doc)
        return {};
    std::string text;
    if (xmlNodePtr body = FindElement(xmlDocGetRootElement(doc), "body"))
        AppendText(body, text);
    xmlFreeDoc(doc);
    return text;
}

LoginAnswer ParseLoginAnswer(const std::string& bodyText)
{
    std::size_t begin = 0, end = bodyText.size();
    while (begin < end && IsBlankOrControl(static_cast<unsigned char>(bodyText[begin])))
        ++begin;
    while (end > begin && IsBlankOrControl(static_cast<unsigned char>(bodyText[end - 1])))
        --end;
    // The appended blank turns an empty last field into a line of its own.
    std::string text = bodyText.substr(begin, end - begin) + " ";
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '@' || c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            lines.emplace_back();
        } else {
            lines.back() += c;
        }
    }
    LoginAnswer answer;
    // A refusal reads lines[3], so the five-line minimum guards that index as well.
    if ((lines[0] != "0" && lines[0] != "1") || lines.size() < 5)
        return answer;
    if (lines[0] == "0") {
        answer.kind = LoginAnswer::Refusal;
        answer.Line3 = lines[3];
        return answer;
    }
    answer.kind = LoginAnswer::Success;
    answer.UserType = lines[1];
    answer.StoreName = lines[2];
    // Terminal entries start at index 4. Trim drops the appended blank, empty entries are skipped,
    // and the closing '@' is added only when at least one entry was found.
    for (std::size_t i = 4; i < lines.size(); ++i) {
        const std::string entry = Trim(lines[i]);
        if (!entry.empty())
            answer.TerminalList += "@" + entry;
    }
    if (!answer.TerminalList.empty())
        answer.TerminalList += "@";
    return answer;
}

// Arguments come in pairs after args[0], and a repeated flag keeps its last value. An unknown flag
// stops parsing and forces the usage error.
int LoginCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    std::string user, password;
    bool haveUser = false, havePassword = false;
    for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--user") {
            user = args[i + 1];
            haveUser = true;
        } else if (args[i] == "--password") {
            password = args[i + 1];
            havePassword = true;
        } else {
            haveUser = false;
            break;
        }
    }
    // An even size means the last flag has no value.
    if (args.size() % 2 == 0 || !haveUser || !havePassword) {
        err << "usage: pellorctl login --user U --password P\n";
        return 2;
    }
    if (Trim(user).empty()) {
        err << "请输入用户名!\n";
        return 1;
    }
    if (Trim(password).empty()) {
        err << "请输入密码!\n";
        return 1;
    }
    std::string base;
    try {
        // A lookup that throws is treated like an empty address.
        base = ConfigEntryUrl("service", "qzvwsdl", true);
    } catch (const std::exception&) {
    }
    if (Trim(base).empty()) {
        err << "配置文件丢失，无法登陆!\n";
        return 1;
    }
    const Session& s = session();
    // The user name goes through UrlEncode and the password through PercentEncode, while the
    // terminal id and type are appended as they are.
    const std::string request = base + "&username=" + UrlEncode(user) + "&pass=" + PercentEncode(password) +
                                "&usbkey=" + s.TerminalId + "&type=" + s.TerminalType +
                                "&v=2&rnd=" + FormatTime(Now());
    LoginAnswer answer;
    try {
        FetchOptions options;
        options.totalTimeoutSeconds = 120;
        options.maxBytes = 1024 * 1024;
        answer = ParseLoginAnswer(HtmlBodyText(FetchUrl(request, options)));
    } catch (const std::exception&) {
        // An unreachable server or an error page is not an answer.
    }
    // Invalid falls through to the network error message, as does any exception while fetching or
    // parsing.
    switch (answer.kind) {
    case LoginAnswer::Success:
        out << "UserType=" << answer.UserType << "\nStoreName=" << answer.StoreName
            << "\nTerminalList=" << answer.TerminalList << "\n";
        return 0;
    case LoginAnswer::Refusal:
        // For the two known codes, the code picks the configuration key whose page is printed. The
        // page is empty if its lookup throws.
        if (answer.Line3 == BindCode || answer.Line3 == RegisterCode) {
            const char* key = answer.Line3 == BindCode ? "强制绑定" : "强制注册";
            std::string page;
            try {
                page = ConfigEntryUrl("config", key, true);
            } catch (const std::exception&) {
            }
            err << key << ": " << page << "\n";
        } else {
            err << answer.Line3 << "\n";
        }
        return 1;
    case LoginAnswer::Invalid:
        break;
    }
    err << "访问网络异常，无法登陆!\n";
    return 1;
}

} // namespace pellor
