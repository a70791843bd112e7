#pragma once

#include <iostream>
#include <string>
#include <vector>

namespace pellor {

// The login exchange without a browser, for pellorctl: the request of the login window, the text
// of the answer page's body, and the reading of that text.
struct LoginAnswer
{
    enum Kind
    {
        Invalid, // not an answer: "访问网络异常，无法登陆!"
        Success,
        Refusal,
    } kind = Invalid;
    std::string UserType, StoreName, TerminalList; // success
    std::string Line3;                             // refusal: the message or a refusal code
};

// Reads the body text of an answer page: '@'-separated fields, status "1" or "0" first.
LoginAnswer ParseLoginAnswer(const std::string& bodyText);

// The text of the page's body without markup (scripts and styles left out).
std::string HtmlBodyText(const std::string& html);

// pellorctl login --user U --password P
int LoginCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace pellor
