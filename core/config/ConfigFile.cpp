#include "core/config/ConfigFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/Session.h"
#include "core/io/AtomicFile.h"
#include "core/io/AtomicOutputFile.h"
#include "core/io/FileLock.h"
#include "core/text/Codec.h"
#include "core/text/TextHelpers.h"

namespace pellor {

namespace {

// The banner worker and the UI thread both write the file. The file lock alone would keep them apart
// too; the mutex spares the threads of one process from queueing in the kernel.
std::mutex& ConfigMutex()
{
    static std::mutex mutex;
    return mutex;
}

constexpr std::size_t MaxValueUnits = 2047;
constexpr std::size_t SectionListingBytes = 16384;

// Width of a UTF-8 text in the file's code page: one byte for ASCII, two for every other character.
std::size_t Cp936Width(std::string_view utf8)
{
    std::size_t width = 0;
    for (char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80)
            width += 1;
        else if ((u & 0xC0) != 0x80)
            width += 2;
    }
    return width;
}

std::string CutToUnits(const std::string& utf8, std::size_t maxUnits)
{
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto u = static_cast<unsigned char>(utf8[i]);
        std::size_t length = u < 0x80 ? 1 : u >= 0xF0 ? 4 : u >= 0xE0 ? 3 : 2;
        const std::size_t width = u < 0x80 ? 1 : 2;
        if (units + width > maxUnits)
            break;
        units += width;
        i += length;
    }
    return utf8.substr(0, std::min(i, utf8.size()));
}

struct IniLine
{
    enum class Kind
    {
        Other,
        Section,
        Entry
    };

    std::string raw; // the line's bytes as stored, without its line ending
    std::string eol; // "\r\n", "\n" or "" for a last line without one
    Kind kind = Kind::Other;
    std::string name;  // section name or key, UTF-8, trimmed
    std::string value; // entries: UTF-8, trimmed
};

struct IniDocument
{
    std::vector<IniLine> lines;
    std::string eol = "\r\n";

    static IniDocument parse(const std::string& bytes)
    {
        IniDocument doc;
        bool eolKnown = false;
        std::size_t start = 0;
        while (start < bytes.size()) {
            IniLine line;
            std::size_t end = bytes.find('\n', start);
            if (end == std::string::npos) {
                line.raw = bytes.substr(start);
                start = bytes.size();
            } else {
                line.raw = bytes.substr(start, end - start);
                line.eol = "\n";
                start = end + 1;
                if (!line.raw.empty() && line.raw.back() == '\r') {
                    line.raw.pop_back();
                    line.eol = "\r\n";
                }
                if (!eolKnown) {
                    doc.eol = line.eol;
                    eolKnown = true;
                }
            }
            classify(line);
            doc.lines.push_back(std::move(line));
        }
        return doc;
    }

    static void classify(IniLine& line)
    {
        std::string text;
        try {
            text = Trim(Cp936ToUtf8(line.raw));
        } catch (const EncodingError&) {
            return; // a line the code page cannot read is kept as it is and never matched
        }
        if (text.empty() || text[0] == ';')
            return;
        if (text[0] == '[') {
            const auto close = text.find(']');
            line.kind = IniLine::Kind::Section;
            line.name = Trim(text.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            return;
        }
        const auto equals = text.find('=');
        if (equals == std::string::npos)
            return;
        line.kind = IniLine::Kind::Entry;
        line.name = Trim(text.substr(0, equals));
        line.value = Trim(text.substr(equals + 1));
    }

    std::string serialise() const
    {
        std::string out;
        for (const IniLine& line : lines) {
            out += line.raw;
            out += line.eol;
        }
        return out;
    }

    // Index of the first line of the section's body and one past its last line; npos when absent.
    std::pair<std::size_t, std::size_t> findSection(const std::string& section) const
    {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].kind == IniLine::Kind::Section && EqualsIgnoreCase(lines[i].name, section)) {
                std::size_t end = i + 1;
                while (end < lines.size() && lines[end].kind != IniLine::Kind::Section)
                    ++end;
                return {i + 1, end};
            }
        }
        return {std::string::npos, std::string::npos};
    }

    std::size_t findKey(const std::string& section, const std::string& key) const
    {
        const auto [begin, end] = findSection(section);
        if (begin == std::string::npos)
            return std::string::npos;
        for (std::size_t i = begin; i < end; ++i)
            if (lines[i].kind == IniLine::Kind::Entry && EqualsIgnoreCase(lines[i].name, key))
                return i;
        return std::string::npos;
    }
};

void RefuseLineBreaks(const std::string& text, const std::string& what, const std::string& path)
{
    if (text.find_first_of("\r\n") != std::string::npos || text.find('\0') != std::string::npos)
        throw ConfigError("cannot write " + what + " to " + path + ": it holds a line break",
                          "配置文件 " + path + " 中的 " + what + " 无法写入：内容含有换行符。");
}

ConfigError RefusedWrite(const std::string& path, const std::string& technical)
{
    return ConfigError(technical,
                       "配置文件 " + path + " 无法写入（" + WriteRefusalReason(technical) + "）。");
}

// The file stays valid CP936 whatever is written: a character the code page cannot hold is
// written as "?", as the system's code page writes it. A store name with "®" must never keep its
// user from being remembered.
std::string ToFileText(const std::string& utf8)
{
    return Utf8ToCp936Lossy(utf8);
}

// A section or key name as the file holds it: without its blanks, as the reader trims the names it
// finds, and in what the code page makes of it, so a name is found again as it was written.
std::string NameInFile(const std::string& name)
{
    const std::string trimmed = Trim(name);
    try {
        return Cp936ToUtf8(ToFileText(trimmed));
    } catch (const EncodingError&) {
        return trimmed;
    }
}

// Atomically where the folder can take a temporary file; in place where it cannot (a program
// folder owned by root with a config.dll the user may write).
void Store(const std::string& path, const IniDocument& doc)
{
    const std::string bytes = doc.serialise();
    try {
        WriteFileAtomically(path, bytes, NewFileMode::OwnerOnly);
    } catch (const FolderRefusedError&) {
        try {
            WriteFileInPlace(path, bytes);
        } catch (const std::runtime_error& error) {
            throw RefusedWrite(path, error.what());
        }
    } catch (const std::runtime_error& error) {
        throw RefusedWrite(path, error.what());
    }
}

IniDocument Load(const std::string& path)
{
    return IniDocument::parse(ReadWholeFile(path));
}

} // namespace

ConfigFile::ConfigFile(std::string path) : m_path(std::move(path)) {}

bool ConfigFile::exists() const
{
    return FileExists(m_path);
}

std::string ConfigFile::readString(const std::string& section, const std::string& key) const
{
    if (!exists())
        return {};
    IniDocument doc;
    try {
        const FileLock lock(m_path, FileLock::Mode::Shared);
        doc = Load(m_path);
    } catch (const std::runtime_error&) {
        return {};
    }
    const std::size_t index = doc.findKey(NameInFile(section), NameInFile(key));
    if (index == std::string::npos)
        return {};
    return CutToUnits(doc.lines[index].value, MaxValueUnits);
}

std::vector<std::string> ConfigFile::readSection(const std::string& section) const
{
    std::vector<std::string> keys;
    if (!exists())
        return keys;
    IniDocument doc;
    try {
        const FileLock lock(m_path, FileLock::Mode::Shared);
        doc = Load(m_path);
    } catch (const std::runtime_error&) {
        return keys;
    }
    const auto [begin, end] = doc.findSection(NameInFile(section));
    if (begin == std::string::npos)
        return keys;
    // The listing holds each name with a terminating zero byte, plus one final zero.
    std::size_t used = 1;
    for (std::size_t i = begin; i < end; ++i) {
        if (doc.lines[i].kind != IniLine::Kind::Entry)
            continue;
        const std::size_t width = Cp936Width(doc.lines[i].name) + 1;
        if (used + width > SectionListingBytes)
            break;
        used += width;
        keys.push_back(doc.lines[i].name);
    }
    return keys;
}

std::vector<std::string> ConfigFile::sections() const
{
    std::vector<std::string> names;
    if (!exists())
        return names;
    IniDocument doc;
    {
        const FileLock lock(m_path, FileLock::Mode::Shared);
        doc = Load(m_path);
    }
    for (const IniLine& line : doc.lines)
        if (line.kind == IniLine::Kind::Section)
            names.push_back(line.name);
    return names;
}

bool ConfigFile::writeString(const std::string& sectionName, const std::string& keyName,
                             const std::string& value)
{
    std::lock_guard lock(ConfigMutex());
    if (!exists())
        return false;
    const std::string section = NameInFile(sectionName);
    const std::string key = NameInFile(keyName);
    const std::string what = "[" + section + "] " + key;
    RefuseLineBreaks(section + key + value, what, m_path);
    const std::string fileValue = ToFileText(value);
    // Held from the read to the write, so a write of another process cannot fall in between and be
    // lost.
    const FileLock fileLock(m_path, FileLock::Mode::Exclusive);
    if (!exists())
        return false;
    IniDocument doc;
    try {
        doc = Load(m_path);
    } catch (const std::runtime_error& error) {
        throw ConfigError(error.what());
    }

    const std::size_t index = doc.findKey(section, key);
    if (index != std::string::npos) {
        IniLine& line = doc.lines[index];
        // Keep the key as spelled in the file; only the value changes.
        const std::string keyText = Trim(line.raw.substr(0, line.raw.find('=')));
        line.raw = keyText + "=" + fileValue;
        line.value = Trim(Cp936ToUtf8(fileValue));
    } else {
        IniLine entry;
        entry.raw = ToFileText(key) + "=" + fileValue;
        entry.eol = doc.eol;
        entry.kind = IniLine::Kind::Entry;
        entry.name = key;
        entry.value = Trim(Cp936ToUtf8(fileValue));
        const auto [begin, end] = doc.findSection(section);
        if (!doc.lines.empty() && doc.lines.back().eol.empty())
            doc.lines.back().eol = doc.eol;
        if (begin == std::string::npos) {
            IniLine header;
            header.raw = "[" + ToFileText(section) + "]";
            header.eol = doc.eol;
            header.kind = IniLine::Kind::Section;
            header.name = section;
            doc.lines.push_back(std::move(header));
            doc.lines.push_back(std::move(entry));
        } else {
            // After the section's last entry, so blank lines and comments before the next section
            // stay where they are.
            std::size_t at = begin;
            for (std::size_t i = begin; i < end; ++i)
                if (doc.lines[i].kind == IniLine::Kind::Entry)
                    at = i + 1;
            doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
        }
    }
    Store(m_path, doc);
    return true;
}

void ConfigFile::deleteKey(const std::string& section, const std::string& key)
{
    std::lock_guard lock(ConfigMutex());
    if (!exists())
        return;
    const FileLock fileLock(m_path, FileLock::Mode::Exclusive);
    if (!exists())
        return;
    IniDocument doc;
    try {
        doc = Load(m_path);
    } catch (const std::runtime_error& error) {
        throw ConfigError(error.what());
    }
    const std::size_t index = doc.findKey(NameInFile(section), NameInFile(key));
    if (index == std::string::npos)
        return;
    doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(index));
    Store(m_path, doc);
}

void ConfigFile::create(const std::string& path, const std::string& utf8Text)
{
    std::lock_guard lock(ConfigMutex());
    std::string bytes;
    try {
        bytes = Utf8ToCp936(utf8Text);
    } catch (const EncodingError& error) {
        throw ConfigError("cannot write the configuration to " + path + ": " + error.what());
    }
    // The platform's file of a program folder, which every user of the machine reads.
    try {
        WriteFileAtomically(path, bytes, NewFileMode::FromUmask);
    } catch (const std::runtime_error& error) {
        throw ConfigError(error.what());
    }
}

std::string WriteRefusalReason(const std::string& technical)
{
    struct Reason
    {
        int code;
        const char* words;
    };
    static constexpr Reason Reasons[] = {
        {EACCES, "没有写入权限"}, {EPERM, "没有写入权限"},  {EROFS, "所在磁盘只读"},
        {ENOSPC, "磁盘空间不足"}, {EDQUOT, "磁盘配额已满"}, {EFBIG, "文件超出允许的大小"},
        {EIO, "磁盘读写出错"},    {ENOENT, "文件不存在"},
    };
    // A write that ran out of space says so in the clerk's words already (DiskFullText), not in the
    // system's.
    if (technical.rfind(DiskFullText(""), 0) == 0)
        return "磁盘空间不足";
    for (const Reason& reason : Reasons)
        if (technical.find(std::strerror(reason.code)) != std::string::npos)
            return reason.words;
    return "系统拒绝写入";
}

std::string ConfigPath()
{
    return CurrentSession().AppDir + "config.dll";
}

std::string ReadConfigString(const std::string& section, const std::string& key)
{
    return ConfigFile(ConfigPath()).readString(section, key);
}

std::vector<std::string> ReadConfigSection(const std::string& section)
{
    return ConfigFile(ConfigPath()).readSection(section);
}

bool WriteConfigString(const std::string& section, const std::string& key, const std::string& value)
{
    return ConfigFile(ConfigPath()).writeString(section, key, value);
}

void ForgetUser(const std::string& user)
{
    ConfigFile file(ConfigPath());
    if (!file.exists())
        return;
    file.deleteKey("userlist", user);
    // Values are read without their blanks; the name is compared the same way.
    if (file.readString("system", "lastuser") == NameInFile(user))
        file.writeString("system", "lastuser", "");
}

bool IsAccountState(const std::string& section, const std::string& key)
{
    for (const ConfigKeyName& name : AccountStateKeys)
        if (EqualsIgnoreCase(NameInFile(section), name.section) &&
            (*name.key == '\0' || EqualsIgnoreCase(NameInFile(key), name.key)))
            return true;
    return false;
}

void RemoveAccountState(ConfigFile& file)
{
    for (const std::string& section : file.sections())
        for (const std::string& key : file.readSection(section))
            if (IsAccountState(section, key))
                file.deleteKey(section, key);
}

std::string DecodeConfigValue(const std::string& stored)
{
    std::string bytes;
    try {
        bytes = DecodeBase64(stored);
    } catch (const Base64Error& error) {
        throw ConfigError(std::string("the stored value is not base64: ") + error.what());
    }
    try {
        return Cp936ToUtf8(bytes);
    } catch (const EncodingError& error) {
        throw ConfigError(std::string("the stored value does not decode to text: ") + error.what());
    }
}

std::string EncodeConfigValue(const std::string& text)
{
    return EncodeBase64(Utf8ToCp936(text));
}

std::vector<std::string> ConfigEntryFields(const ConfigFile& file, const std::string& section,
                                           const std::string& key)
{
    try {
        return SplitDelimited(DecodeConfigValue(file.readString(section, key)), ';');
    } catch (const ConfigError& error) {
        throw ConfigError("entry [" + section + "] " + key + " of " + file.path() + ": " + error.what(),
                          "配置文件 " + file.path() + " 中的 [" + section + "] " + key + " 无法读取。");
    }
}

std::string ConfigEntryUrl(const std::string& section, const std::string& key, bool plain)
{
    const ConfigFile file(ConfigPath());
    const std::vector<std::string> fields = ConfigEntryFields(file, section, key);
    if (fields.empty())
        throw ConfigError("entry [" + section + "] " + key + " is missing from " + file.path(),
                          "配置文件 " + file.path() + " 中缺少 [" + section + "] " + key + "。");
    return plain ? fields[0] : fields[0] + "keySeq=" + CurrentSession().TerminalId;
}

std::string ConfigEntryTag(const std::string& section, const std::string& key)
{
    try {
        const auto fields = ConfigEntryFields(ConfigFile(ConfigPath()), section, key);
        return fields.size() > 1 ? fields[1] : "3";
    } catch (const ConfigError&) {
        return "3"; // an unreadable entry counts as a missing one
    }
}

std::string ConfigEntryOpenMode(const std::string& section, const std::string& key)
{
    try {
        const auto fields = ConfigEntryFields(ConfigFile(ConfigPath()), section, key);
        return fields.size() > 2 ? fields[2] : "0";
    } catch (const ConfigError&) {
        return "0"; // an unreadable entry counts as a missing one
    }
}

} // namespace pellor
