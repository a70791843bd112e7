/*
 * Reports the state of each data folder the process may read, as plain text or as one line of
 * JSON. FoldersToReport chooses the folders: the caller's own, plus every account's default folder
 * when running as root, each counted once. StatusOf reads each folder's last login, its
 * config.dll, its sales database (only if the file exists) and its two logs into an AccountStatus.
 * StatusCommand prints the collected results. Missing values appear as "-" in text, and as null or
 * "" in JSON.
 */
#include "tools/pellorctl/StatusCommand.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "core/DataFolder.h"
#include "core/Terminal.h"
#include "core/Version.h"
#include "core/config/ConfigFile.h"
#include "core/io/AtomicFile.h"
#include "data/db/SalesDatabase.h"

namespace pellor {

namespace {

// One reported folder. The optional counts stay empty when there is no database file, or when its
// info could not count them.
struct AccountStatus
{
    std::string account;
    std::string dataFolder;
    std::string store;
    std::string terminalId;
    std::string lastSync;
    std::optional<int> schemaVersion;
    std::optional<long long> rows;
    std::optional<long long> setAside;
    std::string integrity;
    std::string lastError;
};

struct Folder
{
    std::string account;
    std::string path;
};

// Falls back to the numeric uid when the password database has no name for it.
std::string AccountName(uid_t uid)
{
    const passwd* entry = getpwuid(uid);
    return entry && entry->pw_name ? entry->pw_name : std::to_string(uid);
}

// Passing error_code makes a folder that cannot be read or resolved come back as false, instead of
// throwing.
bool IsFolder(const std::string& path)
{
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// The folders to report: this process's own (as the client would use it) and, under root, the
// default data folder of every account of the machine.
std::vector<Folder> FoldersToReport(const std::string& programDir)
{
    std::vector<Folder> folders;
    std::set<std::string> seen;
    // A folder is listed only if it exists. Duplicates are detected by canonical path, or by the
    // raw path if canonicalising fails, so root's own folder found again through the password file
    // appears once.
    auto add = [&](const std::string& account, const std::string& path) {
        std::error_code error;
        const std::string canonical = std::filesystem::weakly_canonical(path, error).string();
        if (IsFolder(path) && seen.insert(error ? path : canonical).second)
            folders.push_back({account, path});
    };
    // The caller's own folder comes first in the list.
    try {
        add(AccountName(getuid()), DataFolderFor(CurrentDataFolderInputs(programDir)));
    } catch (const std::runtime_error&) {
        // No home folder: only the accounts found below.
    }
    // Only a process with effective uid 0 goes through every account.
    if (geteuid() != 0)
        return folders;
    setpwent();
    // Only home folders given as absolute paths are used. Each of them gets the default data
    // folder appended.
    while (const passwd* entry = getpwent())
        if (entry->pw_dir && entry->pw_dir[0] == '/')
            add(entry->pw_name, std::string(entry->pw_dir) + "/.local/share/pellor/");
    endpwent();
    return folders;
}

// Returns the last line containing " ERROR " across pellor.log and then pellorctl.log. A line
// replaces the current one when its first 19 characters sort no lower as text, so on a tie the
// line read later wins. A missing log just adds nothing.
std::string LastErrorLine(const std::string& folder)
{
    std::string last;
    for (const char* name : {"pellor.log", "pellorctl.log"}) {
        std::ifstream in(folder + name);
        for (std::string line; std::getline(in, line);)
            if (line.find(" ERROR ") != std::string::npos && line.substr(0, 19) >= last.substr(0, 19))
                last = line;
    }
    return last;
}

// Builds the status from files in `folder.path`. File names are appended directly, so the path has
// to end with '/'.
AccountStatus StatusOf(const Folder& folder, const std::string& programDir)
{
    AccountStatus status;
    status.account = folder.account;
    status.dataFolder = folder.path;
    const TerminalLogin login = LastTerminalLogin(folder.path);
    const ConfigFile config(folder.path + "config.dll");
    status.store = login.store;
    // If the last terminal login names no store, the store is looked up for the config's last user
    // under [userlist].
    if (status.store.empty()) {
        const std::string user = config.readString("system", "lastuser");
        if (!user.empty())
            status.store = config.readString("userlist", user);
    }
    status.terminalId = LoadTerminalIdentity(folder.path, TerminalAccountOf(folder.path, programDir)).id;
    status.lastSync = config.readString("system", "DownLoad");
    const std::string database = SalesDatabasePath(folder.path);
    // The database is read only if the file already exists. Otherwise the schema, counts and
    // integrity stay empty, and the status output shows "-" or null for them.
    if (FileExists(database)) {
        const SalesDatabaseInfo info = ReadSalesDatabaseInfo(database);
        status.schemaVersion = info.schemaVersion;
        status.rows = info.rows;
        status.setAside = info.setAside;
        status.integrity = info.integrity;
    }
    status.lastError = LastErrorLine(folder.path);
    return status;
}

std::string Json(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

template <typename T> std::string JsonOrNull(const std::optional<T>& value)
{
    return value ? std::to_string(*value) : "null";
}

// Used for plain-text output only; the JSON output prints empty strings as they are.
std::string TextOrNone(const std::string& text)
{
    return text.empty() ? "-" : text;
}

template <typename T> std::string NumberOrNone(const std::optional<T>& value)
{
    return value ? std::to_string(*value) : "-";
}

} // namespace

int StatusCommand(const std::vector<std::string>& args, const std::string& programDir,
                  const std::string& appDir, std::ostream& out)
{
    // The only accepted argument is --json, as the second word. Any other argument produces the
    // usage line and exit status 2, printed on `out`.
    const bool json = args.size() == 2 && args[1] == "--json";
    if (args.size() > 2 || (args.size() == 2 && !json)) {
        out << "usage: pellorctl status [--json]\n";
        return 2;
    }
    std::vector<AccountStatus> accounts;
    // With --app-dir, only that folder is reported, under the caller's account name, with '/'
    // added if it is missing.
    const std::vector<Folder> folders =
        appDir.empty()
            ? FoldersToReport(programDir)
            : std::vector<Folder>{{AccountName(getuid()), appDir.back() == '/' ? appDir : appDir + "/"}};
    for (const Folder& folder : folders)
        accounts.push_back(StatusOf(folder, programDir));
    if (json) {
        // The whole JSON document is written on a single line.
        out << "{\"version\": " << Json(ProgramVersion()) << ", \"accounts\": [";
        for (std::size_t i = 0; i < accounts.size(); ++i) {
            const AccountStatus& a = accounts[i];
            out << (i ? ", " : "") << "{\"account\": " << Json(a.account)
                << ", \"dataFolder\": " << Json(a.dataFolder) << ", \"store\": " << Json(a.store)
                << ", \"terminalId\": " << Json(a.terminalId) << ", \"lastSync\": " << Json(a.lastSync)
                << ", \"schemaVersion\": " << JsonOrNull(a.schemaVersion)
                << ", \"rows\": " << JsonOrNull(a.rows) << ", \"setAside\": " << JsonOrNull(a.setAside)
                << ", \"integrity\": " << Json(a.integrity) << ", \"lastError\": " << Json(a.lastError)
                << "}";
        }
        out << "]}\n";
        return 0;
    }
    out << "version: " << ProgramVersion() << "\n";
    if (accounts.empty())
        out << "no account of this machine has used the client\n";
    for (const AccountStatus& a : accounts) {
        out << "account: " << a.account << "\n"
            << "  data folder: " << a.dataFolder << "\n"
            << "  store: " << TextOrNone(a.store) << "\n"
            << "  terminal: " << a.terminalId << "\n"
            << "  last synchronisation: " << TextOrNone(a.lastSync) << "\n"
            << "  schema version: " << NumberOrNone(a.schemaVersion) << "\n"
            << "  rows: " << NumberOrNone(a.rows) << "\n"
            << "  set aside: " << NumberOrNone(a.setAside) << "\n"
            << "  integrity: " << TextOrNone(a.integrity) << "\n"
            << "  last error: " << TextOrNone(a.lastError) << "\n";
    }
    return 0;
}

} // namespace pellor
