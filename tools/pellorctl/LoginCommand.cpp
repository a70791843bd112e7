#include "tools/pellorctl/LoginCommand.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include "core/LoginExchange.h"
#include "core/Session.h"
#include "core/Terminal.h"
#include "core/WindowMessages.h"
#include "core/config/ConfigFile.h"
#include "core/log/Log.h"
#include "core/net/CookieJar.h"
#include "core/net/Http.h"
#include "core/text/Codec.h"
#include "core/text/DateTime.h"
#include "core/text/TextHelpers.h"

namespace pellor {

namespace {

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

} // namespace

std::string HtmlBodyText(const std::string& html)
{
    // The text is UTF-8 by now; a <meta> charset in it must not make the parser convert it again.
    htmlDocPtr doc =
        htmlReadMemory(html.data(), static_cast<int>(html.size()), "answer.html", "UTF-8",
                       HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_IGNORE_ENC);
    if (!doc)
        return {};
    std::string text;
    if (xmlNodePtr body = FindElement(xmlDocGetRootElement(doc), "body"))
        AppendText(body, text);
    xmlFreeDoc(doc);
    return text;
}

namespace {

std::string CharsetParameter(const std::string& contentType)
{
    const std::string lower = ToLowerAscii(contentType);
    std::size_t at = lower.find("charset=");
    if (at == std::string::npos)
        return {};
    at += 8;
    if (at < lower.size() && (lower[at] == '"' || lower[at] == '\''))
        ++at;
    std::size_t end = at;
    while (end < lower.size() && lower[end] != ';' && lower[end] != ' ' && lower[end] != '"' &&
           lower[end] != '\'' && lower[end] != '>' && lower[end] != '/')
        ++end;
    return Trim(lower.substr(at, end - at));
}

// The charset a <meta> element near the start of the page declares: <meta charset="..."> or
// <meta http-equiv="Content-Type" content="text/html; charset=...">. Browsers look at the first
// kilobyte; so does this.
std::string MetaCharset(const std::string& html)
{
    const std::string head = ToLowerAscii(html.substr(0, 1024));
    for (std::size_t at = head.find("<meta"); at != std::string::npos; at = head.find("<meta", at + 5)) {
        const std::size_t end = head.find('>', at);
        const std::string tag = head.substr(at, end == std::string::npos ? std::string::npos : end - at);
        std::string charset = CharsetParameter(tag);
        if (!charset.empty())
            return charset;
    }
    return {};
}

} // namespace

std::string PageCharset(const std::string& contentType, const std::string& bytes)
{
    std::string charset = CharsetParameter(contentType);
    if (charset.empty())
        charset = MetaCharset(bytes);
    return charset.empty() ? std::string("utf-8") : charset;
}

std::string DecodePage(const std::string& contentType, const std::string& bytes)
{
    try {
        return ToUtf8(bytes, PageCharset(contentType, bytes));
    } catch (const EncodingError&) {
        // An unknown or wrong label: read as UTF-8 with the broken sequences dropped by the parser.
        return bytes;
    }
}

LoginAttempt LogIn(const std::string& user, const std::string& password, std::shared_ptr<CookieJar> cookies,
                   long timeoutSeconds)
{
    LoginAttempt attempt;
    if (Trim(user).empty()) {
        attempt.message = "请输入用户名!";
        return attempt;
    }
    if (Trim(password).empty()) {
        attempt.message = "请输入密码!";
        return attempt;
    }
    std::string base;
    try {
        base = ConfigEntryUrl("service", "qzvwsdl", true);
    } catch (const ConfigError&) {
        // A missing or unreadable entry leaves the address blank, which is answered just below.
    }
    if (Trim(base).empty()) {
        attempt.message = "配置文件丢失，无法登陆!";
        return attempt;
    }
    Session& s = CurrentSession();
    const std::string request =
        BuildLoginRequest({base, user, password, s.TerminalId, s.TerminalType, FormatTime(Now())});
    LogInfo("login of " + user + " at " + AddressForLog(request));
    // The reason of a fetch that failed, when it has one the clerk can act on (a proxy).
    std::string fetchFailure;
    try {
        FetchOptions options;
        options.totalTimeoutSeconds = timeoutSeconds;
        options.maxBytes = 1024 * 1024;
        options.cookies = std::move(cookies);
        const HttpAnswer page = FetchAnswer(request, options);
        attempt.answer = ParseLoginAnswer(HtmlBodyText(DecodePage(page.contentType, page.body)));
    } catch (const NetError& error) {
        // An unreachable server or an error page is not an answer.
        LogError(std::string("login: ") + error.what());
        fetchFailure = error.reason();
    } catch (const EncodingError& error) {
        // Nor is a page in an encoding that cannot be read.
        LogError(std::string("login: ") + error.what());
    }
    switch (attempt.answer.kind) {
    case LoginAnswer::Kind::Success:
        s.UserName = user;
        s.Password = password;
        s.UserType = attempt.answer.userType;
        s.StoreName = attempt.answer.storeName;
        s.TerminalList = attempt.answer.terminalList;
        RefreshTerminalType();
        LogInfo("login of " + user + " accepted for " + s.StoreName);
        break;
    case LoginAnswer::Kind::Bind:
    case LoginAnswer::Kind::Register: {
        const char* key = attempt.answer.kind == LoginAnswer::Kind::Bind ? "强制绑定" : "强制注册";
        std::string page;
        try {
            page = ConfigEntryUrl("config", key, true);
        } catch (const ConfigError&) {
            // Without the entry the message names the key and no page.
        }
        attempt.message = std::string(key) + ": " + page;
        break;
    }
    case LoginAnswer::Kind::Refused:
        attempt.message = attempt.answer.message;
        break;
    case LoginAnswer::Kind::Invalid:
        // A proxy that refuses or cannot be reached is named: the general sentence would send the
        // store looking at the platform instead.
        attempt.message = fetchFailure.empty() ? std::string("访问网络异常，无法登陆!") : fetchFailure;
        break;
    }
    if (!attempt.message.empty())
        LogInfo("login of " + user + " not accepted: " + attempt.message);
    return attempt;
}

std::string ReadPasswordLine(std::istream& in)
{
    std::string line;
    std::getline(in, line);
    // A file written on Windows ends its lines with "\r\n".
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.empty())
        throw PasswordInputError("--password-stdin: standard input holds no password (its first line is "
                                 "taken, without the line end)");
    return line;
}

int LoginCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, std::istream& in)
{
    std::string user, password;
    bool haveUser = false, havePassword = false, passwordFromInput = false, usable = true;
    long timeoutSeconds = DefaultLoginTimeoutSeconds;
    for (std::size_t i = 1; i < args.size() && usable; ++i) {
        const bool valueFollows = i + 1 < args.size();
        if (args[i] == "--password-stdin") {
            passwordFromInput = true;
        } else if (args[i] == "--user" && valueFollows) {
            user = args[++i];
            haveUser = true;
        } else if (args[i] == "--password" && valueFollows) {
            password = args[++i];
            havePassword = true;
        } else if (args[i] == "--timeout" && valueFollows &&
                   args[i + 1].find_first_not_of("0123456789") == std::string::npos && !args[i + 1].empty() &&
                   args[i + 1].size() <= 5 && std::stol(args[i + 1]) > 0) {
            timeoutSeconds = std::stol(args[++i]);
        } else {
            usable = false;
        }
    }
    // From here on no line of the log and nothing printed shows it, whatever becomes of the login.
    RegisterLogSecret(password);
    if (!usable || !haveUser || havePassword == passwordFromInput) {
        err << "usage: pellorctl login --user U (--password-stdin | --password P) [--timeout SECONDS]\n";
        return 2;
    }
    if (passwordFromInput) {
        try {
            password = ReadPasswordLine(in);
        } catch (const PasswordInputError& error) {
            err << "pellorctl login: " << error.what() << "\n";
            return 2;
        }
        RegisterLogSecret(password);
    }
    const LoginAttempt attempt = LogIn(user, password, nullptr, timeoutSeconds);
    if (attempt.answer.kind != LoginAnswer::Kind::Success) {
        err << attempt.message << "\n";
        return 1;
    }
    out << "UserType=" << attempt.answer.userType << "\nStoreName=" << attempt.answer.storeName
        << "\nTerminalList=" << attempt.answer.terminalList << "\n";
    return 0;
}

} // namespace pellor
