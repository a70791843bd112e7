#include "core/log/Log.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/log/Journal.h"
#include "core/text/DateTime.h"
#include "core/text/TextHelpers.h"

namespace pellor {

namespace {

struct LogState
{
    std::mutex mutex;
    std::string path;
    std::string program;
    std::string store;
    std::string terminal;
};

// Workers may still log while the program's static objects go away; the state outlives them.
LogState& State()
{
    static LogState* state = new LogState;
    return *state;
}

std::string OneLine(const std::string& text)
{
    std::string line;
    line.reserve(text.size());
    for (char c : text) {
        if (c == '\r')
            continue;
        if (c == '\n')
            line += " | ";
        else
            line += c;
    }
    return line;
}

struct SecretRegistry
{
    std::mutex mutex;
    // The longest first: where one secret holds another, the whole of the longer one goes.
    std::vector<std::string> secrets;
};

SecretRegistry& Secrets()
{
    static SecretRegistry* registry = new SecretRegistry;
    return *registry;
}

// Where a quotation of `secret` from its byte `next` on, starting at `at` in `text`, ends; npos
// when there is none. Each byte may stand as it is, as %XX, or, a space, as '+': encoders differ in
// what they leave alone (QUrl shows "Store 2026%23x" for "Store 2026#x"). The longest reading
// wins, so that "%25" is taken whole for a '%' of the secret rather than '%' and a stray "25".
std::size_t QuotationEnd(const std::string& text, std::size_t at, const std::string& secret, std::size_t next)
{
    if (next == secret.size())
        return at;
    if (at >= text.size())
        return std::string::npos;
    const char wanted = secret[next];
    std::size_t best = std::string::npos;
    auto consider = [&](std::size_t end) {
        if (end != std::string::npos && (best == std::string::npos || end > best))
            best = end;
    };
    if (text[at] == '%' && at + 2 < text.size()) {
        const int high = HexDigitValue(text[at + 1]);
        const int low = HexDigitValue(text[at + 2]);
        if (high >= 0 && low >= 0 && static_cast<char>(high * 16 + low) == wanted)
            consider(QuotationEnd(text, at + 3, secret, next + 1));
    }
    if (text[at] == wanted || (wanted == ' ' && text[at] == '+'))
        consider(QuotationEnd(text, at + 1, secret, next + 1));
    return best;
}

std::string AccountName()
{
    const passwd* entry = getpwuid(getuid());
    return entry && entry->pw_name ? entry->pw_name : std::to_string(getuid());
}

// An error also goes to the system journal, masked as in the file, with the account, store and
// terminal as fields: a fleet collects it there, and it is kept even where the log file cannot be
// written.
void SendErrorToJournal(const LogState& state, const std::string& text)
{
    static const std::string Account = AccountName();
    SendToJournal(3, MaskSecrets(text),
                  {{"SYSLOG_IDENTIFIER", "pellor"},
                   {"PELLOR_PROGRAM", state.program},
                   {"PELLOR_ACCOUNT", Account},
                   {"PELLOR_STORE", state.store},
                   {"PELLOR_TERMINAL", state.terminal},
                   {"PELLOR_LOG", state.path}});
}

void Write(const char* level, const std::string& text)
{
    LogState& state = State();
    std::lock_guard lock(state.mutex);
    if (state.program.empty())
        return;
    if (std::strcmp(level, "ERROR") == 0)
        SendErrorToJournal(state, text);
    if (state.path.empty())
        return;
    const std::string line = FormatDateTime(Now()) + " " + state.program + "[" + std::to_string(::getpid()) +
                             "] " + level + " " + OneLine(MaskSecrets(text)) + "\n";
    // lstat: a symbolic link in the log's place is not measured by its target, and never rotated.
    struct stat info
    {
    };
    if (::lstat(state.path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::uint64_t>(info.st_size) + line.size() > MaxLogBytes)
        std::rename(state.path.c_str(), (state.path + ".1").c_str());
    // The log must never stop the program: a file that cannot be written loses the line. So does a
    // symbolic link in its place, planted to have the program write into a file of someone else's
    // choosing.
    const int fd = ::open(state.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    for (std::size_t written = 0; written < line.size();) {
        const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

} // namespace

void OpenLog(const std::string& path, const std::string& program)
{
    LogState& state = State();
    std::lock_guard lock(state.mutex);
    state.path = path;
    state.program = program;
}

void SetLogIdentity(const std::string& store, const std::string& terminal)
{
    LogState& state = State();
    std::lock_guard lock(state.mutex);
    state.store = store;
    state.terminal = terminal;
}

std::string LogPath()
{
    LogState& state = State();
    std::lock_guard lock(state.mutex);
    return state.path;
}

void LogInfo(const std::string& text)
{
    Write("INFO", text);
}

void LogError(const std::string& text)
{
    Write("ERROR", text);
}

void RegisterLogSecret(const std::string& secret)
{
    if (secret.empty())
        return;
    SecretRegistry& registry = Secrets();
    std::lock_guard lock(registry.mutex);
    if (std::find(registry.secrets.begin(), registry.secrets.end(), secret) != registry.secrets.end())
        return;
    registry.secrets.push_back(secret);
    std::stable_sort(registry.secrets.begin(), registry.secrets.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string MaskSecrets(std::string text)
{
    SecretRegistry& registry = Secrets();
    std::lock_guard lock(registry.mutex);
    if (registry.secrets.empty())
        return text;
    // A password of two letters is masked wherever those letters stand, in words that merely hold
    // them too: a short password costs the log some readability, never its safety.
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = std::string::npos;
        for (const std::string& secret : registry.secrets) {
            const std::size_t found = QuotationEnd(text, at, secret, 0);
            if (found != std::string::npos && (end == std::string::npos || found > end))
                end = found;
        }
        if (end == std::string::npos) {
            out += text[at++];
            continue;
        }
        out += "***";
        at = end;
    }
    return out;
}

namespace {

constexpr const char* Mask = "***";

// Splits the query of `address` into its parameters and hands each to `visit(piece, value)`, where
// `value` is the password's value as it stands in the address, or null for any other parameter.
template <typename Visit> void ForEachParameter(const std::string& address, Visit visit)
{
    const std::size_t query = address.find('?');
    if (query == std::string::npos)
        return;
    std::size_t start = query + 1;
    while (start <= address.size()) {
        std::size_t end = address.find('&', start);
        if (end == std::string::npos)
            end = address.size();
        const std::string piece = address.substr(start, end - start);
        const std::size_t equals = piece.find('=');
        const std::string name = ToLowerAscii(piece.substr(0, equals));
        if (equals != std::string::npos && (name == "pass" || name == "password" || name == "pwd")) {
            const std::string value = piece.substr(equals + 1);
            visit(piece, &value);
        } else {
            visit(piece, static_cast<const std::string*>(nullptr));
        }
        if (end == address.size())
            break;
        start = end + 1;
    }
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    if (from.empty())
        return;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

std::string AddressForLog(const std::string& address)
{
    const std::size_t query = address.find('?');
    if (query == std::string::npos)
        return address;
    std::string out = address.substr(0, query + 1);
    bool first = true;
    ForEachParameter(address, [&](const std::string& piece, const std::string* password) {
        if (!first)
            out += '&';
        first = false;
        out += password ? piece.substr(0, piece.size() - password->size()) + Mask : piece;
    });
    return out;
}

std::string TextForLog(const std::string& text, const std::string& address)
{
    std::string out = text;
    ReplaceAll(out, address, AddressForLog(address));
    std::vector<std::string> forms;
    ForEachParameter(address, [&](const std::string&, const std::string* password) {
        if (!password)
            return;
        const std::string plain = PercentDecode(*password);
        for (const std::string& form : {*password, plain, PercentEncode(plain), UrlEncode(plain)})
            if (form.size() >= 3)
                forms.push_back(form);
    });
    // The longest first, so that a value inside another form of itself goes with that form.
    std::sort(forms.begin(), forms.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& form : forms)
        ReplaceAll(out, form, Mask);
    return out;
}

} // namespace pellor
