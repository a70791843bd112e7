#include "tools/pellorctl/ConfigCheck.h"

#include <vector>

#include "core/config/ConfigFile.h"
#include "core/io/AtomicFile.h"
#include "core/text/Codec.h"
#include "core/text/TextHelpers.h"

namespace pellor {

namespace {

// The sections the client reads (the module menus and the redirection table all start with
// "qzv_"); any other is ignored by it, which is worth a warning: a misspelt section name leaves the
// terminals without what it was meant to give them.
bool IsKnownSection(const std::string& section)
{
    for (const char* name : {"system", "userlist", "config", "service"})
        if (EqualsIgnoreCase(section, name))
            return true;
    return section.rfind("qzv_", 0) == 0;
}
// Module menus hold layouts, not addresses.
bool IsModuleSection(const std::string& section)
{
    return section.rfind("qzv_", 0) == 0 && section != "qzv_Other";
}

// Why `address` is not an address the client can open, or "" when it is one.
std::string AddressProblem(const std::string& address)
{
    if (address.empty())
        return "the address is empty";
    const std::string lower = ToLowerAscii(address);
    const std::size_t schemeEnd = lower.rfind("https://", 0) == 0  ? 8
                                  : lower.rfind("http://", 0) == 0 ? 7
                                                                   : 0;
    if (schemeEnd == 0)
        return "the address does not start with http:// or https://: " + address;
    const std::size_t hostEnd = address.find_first_of(":/?#", schemeEnd);
    if (hostEnd == schemeEnd || schemeEnd == address.size())
        return "the address names no server: " + address;
    for (unsigned char c : address)
        if (c <= 0x20 || c == 0x7F)
            return "the address holds a space or control character: " + address;
    return {};
}

} // namespace

bool IsPlainSection(const std::string& section)
{
    return EqualsIgnoreCase(section, "system") || EqualsIgnoreCase(section, "userlist");
}

int CheckConfigFile(const std::string& path, std::ostream& out)
{
    int errors = 0;
    int warnings = 0;
    auto error = [&](const std::string& text) {
        out << "error: " << text << "\n";
        ++errors;
    };
    auto warning = [&](const std::string& text) {
        out << "warning: " << text << "\n";
        ++warnings;
    };
    if (!FileExists(path)) {
        out << "error: " << path << " does not exist\n";
        return 1;
    }
    try {
        Cp936ToUtf8(ReadWholeFile(path));
    } catch (const EncodingError& e) {
        out << "error: " << path << " is not GB2312/GBK text, as the client reads it: " << e.what() << "\n";
        return 1;
    } catch (const std::exception& e) {
        out << "error: " << path << " cannot be read: " << e.what() << "\n";
        return 1;
    }

    const ConfigFile file(path);
    const std::vector<std::string> sections = file.sections();
    for (const char* key : {"qzvwsdl", "qzvxs", "qzvth"})
        if (file.readString("service", key).empty())
            error(std::string("[service] ") + key +
                  " is missing: without it no terminal can log in or synchronise");
    int entries = 0;
    for (const std::string& section : sections) {
        if (!IsKnownSection(section))
            warning("[" + section + "] is a section the client does not read");
        for (const std::string& key : file.readSection(section)) {
            const std::string where = "[" + section + "] " + key;
            // The platform's file may carry the account's keys; each terminal keeps its own values.
            if (IsAccountState(section, key) || IsPlainSection(section))
                continue;
            ++entries;
            std::string text;
            try {
                text = DecodeConfigValue(file.readString(section, key));
            } catch (const ConfigError& e) {
                error(where + ": " + e.what());
                continue;
            }
            if (IsModuleSection(section))
                continue;
            const std::vector<std::string> fields = SplitDelimited(text, ';');
            if (const std::string problem = AddressProblem(fields.empty() ? std::string() : fields[0]);
                !problem.empty())
                error(where + ": " + problem);
        }
    }
    out << path << ": " << entries << " entries, " << errors << " errors, " << warnings << " warnings\n";
    return errors == 0 ? 0 : 1;
}

} // namespace pellor
