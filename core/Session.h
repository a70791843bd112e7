#pragma once

#include <string>

namespace pellor {

// The one process-wide record of the program folder, the logged-in store user and the terminal.
// Every field is UTF-8 and starts empty. Only start-up and the login write it; workers receive
// copies of what they need when they are created.
struct Session
{
    std::string AppDir; // data folder (DataFolder.h): beside the program or per user; ends in '/'
    std::string AppName;
    std::string StoreName;
    std::string UserName;
    std::string UserType;
    std::string Password;
    std::string TerminalId;
    std::string TerminalType;
    std::string TerminalList;     // "@entry@entry@", each entry a type character and an identifier
    std::string ConnectionString; // path of the local sales database
    std::string programFolder;    // folder of the program, ends in '/'; empty: the same as AppDir
};

Session& CurrentSession();

// Type code of the terminal `id` in CurrentSession().TerminalList; "2" when no entry carries it.
std::string TerminalTypeOf(const std::string& id);
std::string TerminalTypeOf(const std::string& terminalList, const std::string& id);

// Folder of the running program, with a trailing '/'.
std::string ProgramDir();

// Sets AppDir, ConnectionString and AppName, and the terminal fields, before any window exists.
// `programFolder` is where the artwork is read from; empty when it is AppDir itself.
void InitSession(const std::string& appDir, const std::string& programFolder = {});

// The folder of the window artwork: the program folder's images/, with a trailing '/'.
std::string ArtworkDir();

} // namespace pellor
