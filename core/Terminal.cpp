/*
 * Keeps the terminal's identity in three small files in the data folder: terminal.id,
 * terminal.type and terminal.store. LoadTerminalIdentity reads them at start-up and hashes an
 * identifier when none is kept. RefreshTerminalType runs after the login has filled the session
 * and rewrites the type and store files only when they changed. CheckTerminalServesStore compares
 * a store with the one recorded in terminal.store.
 */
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

// A missing, unreadable or empty file gives "", and the first line is trimmed.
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
    // The loop runs over the bytes of the temporary string built from the prefix and the seed, so
    // the same seed always gives the same identifier.
    for (unsigned char c : "pellor-terminal:" + seed) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char text[32];
    // "PL" plus 16 uppercase hex digits is 18 characters, which fits the buffer.
    std::snprintf(text, sizeof text, "PL%016llX", static_cast<unsigned long long>(hash));
    return text;
}

} // namespace

TerminalIdentity LoadTerminalIdentity(const std::string& appDir, const std::string& account,
                                      const std::string& machineIdPath)
{
    TerminalIdentity identity;
    const std::string learnt = FirstLineOf(appDir + "terminal.type");
    // Only a single character is accepted; a missing, empty or longer line falls back to "2".
    identity.type = learnt.size() == 1 ? learnt : std::string("2");
    identity.id = FirstLineOf(appDir + "terminal.id");
    // A kept identifier wins, and then the machine id and the account are not read.
    if (!identity.id.empty())
        return identity;
    std::string seed = FirstLineOf(machineIdPath);
    if (seed.empty()) {
        char host[256] = {};
        // The buffer is zeroed and one byte is held back, so the name stays terminated even when
        // it is cut short.
        gethostname(host, sizeof host - 1);
        seed = host;
    }
    // Adding ":" and the account gives each account's own data folder a different identifier on
    // the same machine.
    identity.id = StableIdFrom(account.empty() ? seed : seed + ":" + account);
    return identity;
}

namespace {

// Tries an atomic write with owner-only permissions first and falls back to writing in place when
// the folder refuses it. Errors from either write are only logged, so the caller goes on.
void KeepFile(const std::string& path, const std::string& text, const char* what)
{
    try {
        try {
            WriteFileAtomically(path, text, NewFileMode::OwnerOnly);
        } catch (const FolderRefusedError&) {
            WriteFileInPlace(path, text);
        }
    } catch (const FileError& error) {
        LogError(std::string(what) + " could not be kept: " + error.what());
    } catch (const UserFacingError& error) {
        LogError(std::string(what) + " could not be kept: " + error.what());
    }
}

} // namespace

std::string TerminalAccountOf(const std::string& appDir, const std::string& programFolder)
{
    // For example programFolder "/opt/pellor/" and appDir "/home/u/.pellor/" give the appDir;
    // equal folders or an empty programFolder give "".
    return !programFolder.empty() && programFolder != appDir ? appDir : std::string();
}

TerminalLogin LastTerminalLogin(const std::string& appDir)
{
    std::ifstream in(appDir + "terminal.store");
    TerminalLogin login;
    // Both lines must be present: a file with only one line counts as no recorded login and gives
    // all-empty fields.
    if (!std::getline(in, login.terminalId) || !std::getline(in, login.store))
        return {};
    return login;
}

void CheckTerminalServesStore(const std::string& appDir, const std::string& terminalId,
                              const std::string& store)
{
    const TerminalLogin last = LastTerminalLogin(appDir);
    // No error when nothing is recorded, when another identifier is recorded, or when the recorded
    // store is the same one.
    if (last.terminalId.empty() || last.terminalId != terminalId || last.store == store)
        return;
    throw UserFacingError("terminal " + terminalId + " last logged in for " + last.store +
                              ", so the platform sends that store's lists: they are not filed under " + store,
                          "终端 " + terminalId + " 上次登录的门店是“" + last.store +
                              "”，平台发来的是该门店的销售数据，不能记在“" + store + "”名下。请先以“" +
                              store + "”的用户登录。");
}

void RefreshTerminalType()
{
    Session& s = CurrentSession();
    // Looked up in the TerminalList the login answer filled; "2" when the list has no entry for
    // this terminal.
    s.TerminalType = TerminalTypeOf(s.TerminalId);
    SetLogIdentity(s.StoreName, s.TerminalId);
    // Without a data folder only the session and the log identity change.
    if (s.AppDir.empty())
        return;
    if (!s.StoreName.empty() && !s.TerminalId.empty()) {
        const TerminalLogin last = LastTerminalLogin(s.AppDir);
        // The file is rewritten only when the terminal or the store differs from what is recorded.
        if (last.terminalId != s.TerminalId || last.store != s.StoreName)
            KeepFile(s.AppDir + "terminal.store", s.TerminalId + "\n" + s.StoreName + "\n",
                     "the store of the terminal's login");
    }
    const std::string path = s.AppDir + "terminal.type";
    // Skips the write when the file already holds this type.
    if (FileExists(path) && FirstLineOf(path) == s.TerminalType)
        return;
    KeepFile(path, s.TerminalType + "\n", "the terminal's type");
}

} // namespace pellor
