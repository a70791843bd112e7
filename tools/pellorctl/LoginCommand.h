#pragma once

#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/LoginExchange.h"

namespace pellor {

class CookieJar;

// The login exchange without a browser, for pellorctl: the login window's request, and the text of
// the answer page's body, read as the login window reads it.
// The text of the page's body without markup (scripts and styles left out); `html` is UTF-8.
std::string HtmlBodyText(const std::string& html);

// The page's bytes as text, decoded as a browser decodes them: by the charset of the HTTP content
// type, else by the <meta> charset of the page's first kilobyte, else as UTF-8. GB2312 is read as
// GBK (CP936), as Chinese Windows writes it.
std::string PageCharset(const std::string& contentType, const std::string& bytes);
std::string DecodePage(const std::string& contentType, const std::string& bytes);

inline constexpr long DefaultLoginTimeoutSeconds = 120;

struct LoginAttempt
{
    LoginAnswer answer;
    std::string message; // what the login window would show; empty after a success
};

// One login as the login window makes it. A success fills the session (user, password, user
// type, store name, terminal list); `cookies`, when given, keeps the session cookies the platform
// sets, for the requests that follow in the same process.
// A login that has no answer within `timeoutSeconds` fails as an unreachable server does.
LoginAttempt LogIn(const std::string& user, const std::string& password, std::shared_ptr<CookieJar> cookies,
                   long timeoutSeconds = DefaultLoginTimeoutSeconds);

// Standard input gave no password to --password-stdin.
struct PasswordInputError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// The password of --password-stdin: the first line of `in` without its line end, as the tools of
// container registries take one, out of sight of other users' `ps`. Throws PasswordInputError when
// that line is empty or there is none.
std::string ReadPasswordLine(std::istream& in);

// pellorctl login --user U (--password-stdin | --password P) [--timeout SECONDS]
int LoginCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                 std::istream& in = std::cin);

} // namespace pellor
