#include "tools/pellorctl/LoginCommand.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include "core/LoginExchange.h"
#include "core/Session.h"
#include "core/WindowMessages.h"
#include "core/config/ConfigFile.h"
#include "core/image/TileImage.h"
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
        base = ConfigEntryUrl("service", "qzvwsdl", true);
    } catch (const std::exception&) {
    }
    if (Trim(base).empty()) {
        err << "配置文件丢失，无法登陆!\n";
        return 1;
    }
    const Session& s = session();
    const std::string request =
        BuildLoginRequest({base, user, password, s.TerminalId, s.TerminalType, FormatTime(Now())});
    LoginAnswer answer;
    try {
        FetchOptions options;
        options.totalTimeoutSeconds = 120;
        options.maxBytes = 1024 * 1024;
        answer = ParseLoginAnswer(HtmlBodyText(FetchUrl(request, options)));
    } catch (const std::exception&) {
        // An unreachable server or an error page is not an answer.
    }
    switch (answer.kind) {
    case LoginAnswer::Kind::Success:
        out << "UserType=" << answer.userType << "\nStoreName=" << answer.storeName
            << "\nTerminalList=" << answer.terminalList << "\n";
        return 0;
    case LoginAnswer::Kind::Bind:
    case LoginAnswer::Kind::Register: {
        const char* key = answer.kind == LoginAnswer::Kind::Bind ? "强制绑定" : "强制注册";
        std::string page;
        try {
            page = ConfigEntryUrl("config", key, true);
        } catch (const std::exception&) {
        }
        err << key << ": " << page << "\n";
        return 1;
    }
    case LoginAnswer::Kind::Refused:
        err << answer.message << "\n";
        return 1;
    case LoginAnswer::Kind::Invalid:
        break;
    }
    err << "访问网络异常，无法登陆!\n";
    return 1;
}

} // namespace pellor
