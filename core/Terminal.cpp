#include "core/Terminal.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>

#include "core/Session.h"
#include "core/io/AtomicFile.h"
#include "core/io/AtomicOutputFile.h"
#include "core/log/Log.h"
#include "core/text/TextHelpers.h"

namespace pellor {

namespace {

std::string FirstLineOf(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    if (in && std::getline(in, line))
        return Trim(line);
    return {};
}

std::string StableIdFrom(const std::string& seed)
{
    // FNV-1a: enough to turn the machine id into a short identifier that stays the same on this PC.
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : "pellor-terminal:" + seed) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char text[32];
    std::snprintf(text, sizeof text, "PL%016llX", static_cast<unsigned long long>(hash));
    return text;
}

} // namespace

TerminalIdentity LoadTerminalIdentity(const std::string& appDir, const std::string& machineIdPath)
{
    TerminalIdentity identity;
    const std::string learnt = FirstLineOf(appDir + "terminal.type");
    identity.type = learnt.size() == 1 ? learnt : std::string("2");
    identity.id = FirstLineOf(appDir + "terminal.id");
    if (!identity.id.empty())
        return identity;
    std::string seed = FirstLineOf(machineIdPath);
    if (seed.empty()) {
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        seed = host;
    }
    identity.id = StableIdFrom(seed);
    return identity;
}

void RefreshTerminalType()
{
    Session& s = CurrentSession();
    s.TerminalType = TerminalTypeOf(s.TerminalId);
    if (s.AppDir.empty())
        return;
    const std::string path = s.AppDir + "terminal.type";
    if (FileExists(path) && FirstLineOf(path) == s.TerminalType)
        return;
    try {
        try {
            WriteFileAtomically(path, s.TerminalType + "\n", NewFileMode::OwnerOnly);
        } catch (const FolderRefusedError&) {
            WriteFileInPlace(path, s.TerminalType + "\n");
        }
    } catch (const FileError& error) {
        LogError(std::string("the terminal's type could not be kept: ") + error.what());
    } catch (const UserFacingError& error) {
        LogError(std::string("the terminal's type could not be kept: ") + error.what());
    }
}

} // namespace pellor
