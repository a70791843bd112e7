#pragma once

#include <string>

namespace pellor {

// Where an installation keeps what it writes: config.dll, qzvdb.db, terminal.id, the banners and
// the log. A portable installation (a program folder the user can write) keeps them beside the
// program. A program folder the user cannot write, or one marked with the file `per-user-data`
// (the Debian package marks its folder, so that even root never writes into it), sends them to a
// data folder per user, $XDG_DATA_HOME/pellor/ or ~/.local/share/pellor/.
struct DataFolderInputs
{
    std::string programDir; // with a trailing '/'
    bool portable = false;  // the program folder is writable and not marked per-user
    std::string xdgDataHome;
    std::string home;
};

// The file in a program folder that asks for a data folder per user.
inline constexpr const char* PerUserMarker = "per-user-data";

// The data folder for these inputs, with a trailing '/'. Throws UserFacingError when a per-user
// folder is needed and neither $XDG_DATA_HOME nor the home folder is known.
std::string DataFolderFor(const DataFolderInputs& inputs);

// What the running process sees: the program folder's writability for this user (the real user
// id, as access(2) checks it), the marker, $XDG_DATA_HOME and the home folder.
DataFolderInputs CurrentDataFolderInputs(const std::string& programDir);

// The platform's settings as the machine's administrator keeps them.
inline constexpr const char* SystemPlatformConfig = "/etc/pellor/config.dll";

// The data folder's copy of the program folder's config.dll as last brought in, to see it change.
inline constexpr const char* PlatformConfigCopy = "config.dll.platform";

// What the start tells the log and the clerk when the platform's settings cannot be read but the
// account's own copy of config.dll (in its data folder) can: the start goes on with that copy.
struct SettingsFallback
{
    std::string log;     // technical, for the log
    std::string forUser; // in Chinese, naming both files, and what to ask the machine's administrator
};

// Creates `dataDir` (only its owner may enter it) and copies into it, from the program folder, each
// of config.dll (the platform's file, see PlatformConfigFile; without one, config.dll.template), terminal.id,
// flash1.qzv and flash2.qzv that it does not hold yet. A file already in the data folder is never
// overwritten, with one exception: when the program folder's config.dll has changed since it was last brought
// in (the platform sent new settings), the data folder's config.dll takes the platform's values from it and
// keeps the account's own (AccountStateKeys). A copy of config.dll never carries the account state
// of whoever wrote it. Nothing happens when both folders are the same. Returns what was done to
// config.dll, for the log ("" when nothing). A platform file that cannot be read (IT installed it for
// root alone) is passed over where the data folder already holds a config.dll: `fallback` receives
// why. Throws UserFacingError (core/FailureReason) naming the path that failed and the cause, with
// the sentence the clerk reads (in Chinese, saying what to tell IT) as its reason.
std::string SeedDataFolder(const std::string& programDir, const std::string& dataDir,
                           const std::string& systemConfig = SystemPlatformConfig,
                           SettingsFallback* fallback = nullptr);

// Where the platform's settings for every account come from: `systemConfig` (the machine's own
// settings folder, where a package manager treats it as a configuration file) when it exists,
// otherwise config.dll in the program folder.
std::string PlatformConfigFile(const std::string& programDir,
                               const std::string& systemConfig = SystemPlatformConfig);

// The data folder of this process, created and seeded: what AppDir becomes. `done` receives what
// seeding did to config.dll, `fallback` why the platform's settings were passed over (see
// SeedDataFolder). Throws UserFacingError as SeedDataFolder does.
std::string PrepareDataFolder(const std::string& programDir, std::string* done = nullptr,
                              SettingsFallback* fallback = nullptr);

} // namespace pellor
