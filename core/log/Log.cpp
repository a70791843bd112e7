#include "core/log/Log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "core/text/DateTime.h"
#include "core/text/TextHelpers.h"

namespace pellor {

namespace {

struct LogState
{
    std::mutex mutex;
    std::string path;
    std::string program;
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

void Write(const char* level, const std::string& text)
{
    LogState& state = State();
    std::lock_guard lock(state.mutex);
    if (state.path.empty())
        return;
    const std::string line = FormatDateTime(Now()) + " " + state.program + "[" + std::to_string(::getpid()) +
                             "] " + level + " " + OneLine(text) + "\n";
    struct stat info
    {
    };
    if (::stat(state.path.c_str(), &info) == 0 &&
        static_cast<std::uint64_t>(info.st_size) + line.size() > MaxLogBytes)
        std::rename(state.path.c_str(), (state.path + ".1").c_str());
    // The log must never stop the program: a file that cannot be written loses the line.
    if (std::FILE* file = std::fopen(state.path.c_str(), "ab")) {
        std::fwrite(line.data(), 1, line.size(), file);
        std::fclose(file);
    }
}

} // namespace

void OpenLog(const std::string& path, const std::string& program)
{
    LogState& state = State();
    std::lock_guard lock(state.mutex);
    state.path = path;
    state.program = program;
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
