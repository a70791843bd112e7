#include "core/log/Journal.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace pellor {

namespace {

// A datagram well below the socket's limit; longer messages are cut (the log file keeps them whole).
constexpr std::size_t MaxMessageBytes = 48 * 1024;

// NAME=value, or, for a value holding a line break, NAME, a line break, the value's length as 64
// bits little-endian, the value and a line break.
void AppendField(std::string& datagram, const std::string& name, const std::string& value)
{
    if (value.find('\n') == std::string::npos) {
        datagram += name + "=" + value + "\n";
        return;
    }
    datagram += name + "\n";
    std::uint64_t length = value.size();
    for (int i = 0; i < 8; ++i) {
        datagram += static_cast<char>(length & 0xFF);
        length >>= 8;
    }
    datagram += value + "\n";
}

} // namespace

std::string JournalSocketPath()
{
    const char* ns = std::getenv("PELLOR_JOURNAL_NAMESPACE");
    if (ns && *ns && !std::strchr(ns, '/'))
        return std::string("/run/systemd/journal.") + ns + "/socket";
    return "/run/systemd/journal/socket";
}

bool SendToJournal(int priority, const std::string& message,
                   const std::vector<std::pair<std::string, std::string>>& fields)
{
    const std::string path = JournalSocketPath();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    std::string datagram;
    AppendField(datagram, "PRIORITY", std::to_string(priority));
    AppendField(datagram, "MESSAGE",
                message.size() > MaxMessageBytes ? message.substr(0, MaxMessageBytes) : message);
    for (const auto& [name, value] : fields)
        if (!value.empty())
            AppendField(datagram, name, value);

    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    const ssize_t sent = ::sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(fd);
    return sent == static_cast<ssize_t>(datagram.size());
}

} // namespace pellor
