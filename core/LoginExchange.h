#pragma once

// The login exchange with the platform: one request address, one short text answer. Pure, so the
// grammar of both can be checked without a window or a server.

#include <string>
#include <string_view>
#include <vector>

namespace pellor {

struct LoginRequest
{
    std::string base; // the "service"/"qzvwsdl" address, already holding the '?'
    std::string userName;
    std::string password;
    std::string terminalId;
    std::string terminalType;
    std::string timeText; // the current local time, "hh:mm:ss"
};

// base + "&username=" + UrlEncode(user) + "&pass=" + password + "&usbkey=" + id + "&type=" + type +
// "&v=2&rnd=" + time. The password and the terminal values are percent-encoded only where
// a character would otherwise change the address ('&', '#', '%', '+', blanks, characters outside
// ASCII...), so the platform reads back exactly what was typed.
std::string BuildLoginRequest(const LoginRequest& request);

inline constexpr std::string_view BindRefusalCode = "com.zunf.qzv.web.struts.LoginAction.client.login.bind";
inline constexpr std::string_view RegisterRefusalCode =
    "com.zunf.qzv.web.struts.LoginAction.client.login.register";

struct LoginAnswer
{
    enum class Kind
    {
        Invalid,  // not a login answer at all: "访问网络异常，无法登陆!"
        Success,  // fills the session
        Bind,     // the account must be bound first
        Register, // the user must register first
        Refused   // the server's message (line 3)
    };
    Kind kind = Kind::Invalid;
    std::string userType;     // success: line 1
    std::string storeName;    // success: line 2
    std::string terminalList; // success: "@entry@entry@", empty without entries
    std::string message;      // refusal: line 3
};

// The answer's lines: the body text trimmed of blanks and control characters, one blank appended,
// every '@' a line break, split at CR LF, CR or LF. Empty lines count.
std::vector<std::string> LoginAnswerLines(std::string_view bodyText);

LoginAnswer ParseLoginAnswer(std::string_view bodyText);

} // namespace pellor
