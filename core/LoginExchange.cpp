/*
 * Builds the login request's query string and reads the server's answer. The answer is split into
 * fields at '@' or a line break. A first field of "1" means success: the user type, the store name
 * and, from the fifth field on, the terminals. A first field of "0" means refusal, whose fourth
 * field is the code that picks the kind.
 */
#include "core/LoginExchange.h"

#include "core/text/TextHelpers.h"

namespace pellor {

std::string BuildLoginRequest(const LoginRequest& r)
{
    // The user name goes through UrlEncode and the other values through PercentEncode; timeText is
    // appended unencoded.
    return r.base + "&username=" + UrlEncode(r.userName) + "&pass=" + PercentEncode(r.password) +
           "&usbkey=" + PercentEncode(r.terminalId) + "&type=" + PercentEncode(r.terminalType) +
           "&v=2&rnd=" + r.timeText;
}

std::vector<std::string> LoginAnswerLines(std::string_view bodyText)
{
    // The appended blank makes an empty last field (an answer ending in '@') count as a line.
    std::string text = Trim(bodyText);
    text += ' ';
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '@' || c == '\n') {
            lines.push_back(std::move(line));
            line.clear();
        } else if (c == '\r') {
            // "\r\n" counts as one break, and a lone '\r' also ends a field.
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            lines.push_back(std::move(line));
            line.clear();
        } else {
            line += c;
        }
    }
    // The text always ends in the appended blank, never in a break, so the last line is never lost.
    lines.push_back(std::move(line));
    return lines;
}

LoginAnswer ParseLoginAnswer(std::string_view bodyText)
{
    const std::vector<std::string> lines = LoginAnswerLines(bodyText);
    LoginAnswer answer;
    // Fewer than five fields, or a first field other than "0" or "1", returns the answer
    // untouched.
    if (lines.size() < 5 || (lines[0] != "0" && lines[0] != "1"))
        return answer;
    if (lines[0] == "1") {
        answer.kind = LoginAnswer::Kind::Success;
        answer.userType = lines[1];
        answer.storeName = lines[2];
        // Field 3 is skipped and blank entries are dropped. For example, a field 4 of " t1 " gives
        // "@t1", and then the closing '@' makes it "@t1@".
        for (std::size_t i = 4; i < lines.size(); ++i) {
            const std::string entry = Trim(lines[i]);
            if (!entry.empty())
                answer.terminalList += "@" + entry;
        }
        if (!answer.terminalList.empty())
            answer.terminalList += "@";
        return answer;
    }
    answer.message = lines[3];
    if (lines[3] == BindRefusalCode)
        answer.kind = LoginAnswer::Kind::Bind;
    else if (lines[3] == RegisterRefusalCode)
        answer.kind = LoginAnswer::Kind::Register;
    else
        answer.kind = LoginAnswer::Kind::Refused;
    return answer;
}

} // namespace pellor
