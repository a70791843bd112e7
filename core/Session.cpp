/*
 * Keeps one process-wide Session, filled once by InitSession from the given folders, the
 * configuration file and the terminal identity; TerminalTypeOf and ArtworkDir then read it.
 * InitSession gives both folders a trailing '/' before it derives the database path and the
 * terminal account, so it has to run before anything reads those fields.
 */
#include "core/Session.h"

#include <unistd.h>

#include <climits>
#include <string>

#include "core/Terminal.h"
#include "core/log/Log.h"
#include "core/config/ConfigFile.h"
#include "core/text/TextHelpers.h"

namespace pellor {

Session& CurrentSession()
{
    // A function-local static: it is built on the first call, thread-safely, and every field
    // starts empty.
    static Session instance;
    return instance;
}

std::string TerminalTypeOf(const std::string& terminalList, const std::string& id)
{
    // The list carries one '@' before the first entry and one after the last, so the first and
    // last fields are empty. Every entry is looked at: with several matches the last one wins.
    std::string result = "2";
    for (const std::string& entry : SplitDelimited(terminalList, '@')) {
        // The empty fields sit at both ends of the list, and skipping them also keeps compare(1,
        // ...) from being asked for a position beyond an empty string.
        if (entry.empty())
            continue;
        // The identifier follows the one type character, for example entry "1T001" with id "T001"
        // matches and gives "1".
        if (entry.compare(1, 100, id) == 0)
            result = entry.substr(0, 1);
    }
    return result;
}

std::string TerminalTypeOf(const std::string& id)
{
    return TerminalTypeOf(CurrentSession().TerminalList, id);
}

std::string ProgramDir()
{
    char buffer[PATH_MAX];
    // readlink adds no terminating NUL, so the path is built from the returned length; a failure
    // (-1) or an empty result gives "./".
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return "./";
    std::string path(buffer, static_cast<std::size_t>(length));
    const auto slash = path.rfind('/');
    // For example "/opt/pellor/pellor" gives "/opt/pellor/".
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

void InitSession(const std::string& appDir, const std::string& programFolder)
{
    Session& s = CurrentSession();
    s.AppDir = appDir;
    if (s.AppDir.empty() || s.AppDir.back() != '/')
        s.AppDir += '/';
    s.programFolder = programFolder;
    if (!s.programFolder.empty() && s.programFolder.back() != '/')
        s.programFolder += '/';
    s.ConnectionString = s.AppDir + "qzvdb.db";
    s.AppName = ReadConfigString("system", "AppName");
    // TerminalAccountOf compares the two folders as strings, so both must already end in '/': "x"
    // and "x/" would count as different folders.
    const TerminalIdentity terminal =
        LoadTerminalIdentity(s.AppDir, TerminalAccountOf(s.AppDir, s.programFolder));
    s.TerminalId = terminal.id;
    s.TerminalType = terminal.type;
    // No login has happened yet, so the log is labelled with the store recorded by the last one.
    SetLogIdentity(LastTerminalLogin(s.AppDir).store, s.TerminalId);
}

std::string ArtworkDir()
{
    const Session& s = CurrentSession();
    // For example an empty programFolder and AppDir "/home/u/.pellor/" give
    // "/home/u/.pellor/images/".
    return (s.programFolder.empty() ? s.AppDir : s.programFolder) + "images/";
}

} // namespace pellor
