/*
 * Builds the query string of a login request and reads the platform's answer to it. Request values
 * are percent-encoded, and the user name goes through UrlEncode. The answer body is trimmed of
 * control bytes and split into lines at '@', '\n', '\r' or "\r\n". ParseLoginAnswer then reads the
 * first line as "1" (success) or "0" (refusal).
 */
#include "LoginExchange.h"

#include "core/text/TextHelpers.h"

namespace pellor {

// Keeps the RFC 3986 unreserved characters and percent-encodes every other byte in uppercase hex:
// a space (0x20) becomes "%20", byte 0xE5 "%E5".
std::string EncodeQueryValue(std::string_view value)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (unsigned char c : value) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '.' || c == '_' || c == '~';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high nibble comes first, then the low one: '@' (0x40) gives "%40".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string BuildLoginRequest(const LoginRequest& r)
{
    // base and timeText go in as they are, and every added field starts with '&'.
    return r.base + "&username=" + UrlEncode(r.userName) + "&pass=" + EncodeQueryValue(r.password) +
           "&usbkey=" + EncodeQueryValue(r.terminalId) + "&type=" + EncodeQueryValue(r.terminalType) +
           "&v=2&rnd=" + r.timeText;
}

namespace {

// Blanks and control characters: every byte up to the space.
std::string_view TrimControls(std::string_view text)
{
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32)
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32)
        text.remove_suffix(1);
    return text;
}

} // namespace

std::vector<std::string> LoginAnswerLines(std::string_view bodyText)
{
    // The appended blank makes an empty last field (an answer ending in '@') count as a line.
    std::string text(TrimControls(bodyText));
    text += ' ';
    std::vector<std::string> lines;
    std::string line;
    // Example: "1@A@B@@x" becomes "1@A@B@@x " and splits into "1", "A", "B", "", "x ".
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '@' || c == '\n') {
            lines.push_back(std::move(line));
            line.clear();
        } else if (c == '\r') {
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
    // With fewer than five lines or an unknown status, the answer goes back as
    // default-constructed.
    if (lines.size() < 5 || (lines[0] != "0" && lines[0] != "1"))
        return answer;
    if (lines[0] == "1") {
        answer.kind = LoginAnswer::Kind::Success;
        answer.userType = lines[1];
        answer.storeName = lines[2];
        // From the fifth line on, entries are trimmed, blanks are dropped, and the rest are joined
        // as "@a@b@". If every entry is blank, the list stays empty.
        for (std::size_t i = 4; i < lines.size(); ++i) {
            const std::string entry = Trim(lines[i]);
            if (!entry.empty())
                answer.terminalList += "@" + entry;
        }
        if (!answer.terminalList.empty())
            answer.terminalList += "@";
        return answer;
    }
    // On "0" the fourth line is both the message shown and the code compared against the refusal
    // codes.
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
