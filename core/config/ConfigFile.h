#pragma once

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace pellor {

// A fault of config.dll. what() is the technical text for the log; ForUser() what the clerk is
// told: in Chinese, naming the file and the entry.
struct ConfigError : std::runtime_error
{
    using std::runtime_error::runtime_error;
    ConfigError(const std::string& technical, const std::string& forUser)
        : std::runtime_error(technical), m_forUser(std::make_shared<const std::string>(forUser))
    {
    }
    // Empty when the fault has no text of its own for the clerk.
    std::string forUser() const { return m_forUser ? *m_forUser : std::string(); }

private:
    // Shared, so that copying the exception never throws.
    std::shared_ptr<const std::string> m_forUser;
};

// The Chinese words for why the system refused to write a file, from the technical text of the
// refusal ("没有写入权限", "磁盘空间不足", ...).
std::string WriteRefusalReason(const std::string& technical);

// config.dll: an INI file in CP936 beside the program. Names are matched without regard to case and
// without their blanks (when read from the file, looked up, written or deleted); values are read
// trimmed and cut at 2047 characters; keys are listed in file order. A write replaces a value in
// place or adds the key (and its section) and leaves every other byte of the file as it was:
// comments, unknown sections, line endings. A character CP936 cannot hold is written as "?".
// Every access reads or writes the file afresh under an advisory lock on the file shared with other
// processes (shared for reads, exclusive from the read to the write of a change). Writes are atomic
// where the folder can take a temporary file, and made in place where it cannot.
class ConfigFile
{
public:
    explicit ConfigFile(std::string path);

    const std::string& path() const { return m_path; }
    bool exists() const;

    // Empty text when the file, the section or the key is missing.
    std::string readString(const std::string& section, const std::string& key) const;
    // Key names in file order, within the 16384-byte listing limit.
    std::vector<std::string> readSection(const std::string& section) const;
    std::vector<std::string> sections() const;

    // False, and nothing written, when the file is missing. Throws ConfigError naming the file when
    // it cannot be written or a text holds a line break.
    bool writeString(const std::string& section, const std::string& key, const std::string& value);
    // Removes the key's line; nothing happens when the file or the key is missing.
    void deleteKey(const std::string& section, const std::string& key);

    // Creates the file with the given text (UTF-8, converted to CP936). For set-up tools only:
    // the client itself never creates config.dll.
    static void create(const std::string& path, const std::string& utf8Text);

private:
    std::string m_path;
};

// The configuration file of the running program: Session::AppDir + "config.dll".
std::string ConfigPath();

std::string ReadConfigString(const std::string& section, const std::string& key);
std::vector<std::string> ReadConfigSection(const std::string& section);
bool WriteConfigString(const std::string& section, const std::string& key, const std::string& value);
void ForgetUser(const std::string& user);

// Base64 decoding of an encoded entry. Throws ConfigError for a value that is not base64.
std::string DecodeConfigValue(const std::string& stored);
std::string EncodeConfigValue(const std::string& text);

// Field 0 of the decoded entry, followed by "keySeq=" + TerminalId unless `plain`. Throws
// ConfigError when the entry is missing, empty or not base64.
std::string ConfigEntryUrl(const std::string& section, const std::string& key, bool plain);
// Field 1, "3" when absent (also when the entry cannot be read).
std::string ConfigEntryTag(const std::string& section, const std::string& key);
// Field 2, "0" when absent (also when the entry cannot be read).
std::string ConfigEntryOpenMode(const std::string& section, const std::string& key);

// The keys of config.dll that belong to the account using the file, not to the platform that sent
// it: the time of the last synchronisation, the last user, the remembered users and the versions of
// the banners in the account's folder. A key of "" stands for the whole section. Every other key is
// the platform's (services, module menus, pages, the program's name). A copy of the file made for
// another account leaves the account's keys out; new platform settings never overwrite them.
struct ConfigKeyName
{
    const char* section;
    const char* key;
};
inline constexpr ConfigKeyName AccountStateKeys[] = {
    {"system", "DownLoad"},   {"system", "lastuser"},   {"userlist", ""},
    {"system", "flash1.qzv"}, {"system", "flash2.qzv"},
};
bool IsAccountState(const std::string& section, const std::string& key);
// Removes every key of AccountStateKeys from the file.
void RemoveAccountState(ConfigFile& file);

// The same, against an explicit file (tools and tests).
std::vector<std::string> ConfigEntryFields(const ConfigFile& file, const std::string& section,
                                           const std::string& key);

} // namespace pellor
