// pellorctl: the client's data and configuration commands without a window, for store IT staff
// and scripted checks.
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "core/DataFolder.h"
#include "core/FailureReason.h"
#include "core/Session.h"
#include "core/Version.h"
#include "core/config/ConfigFile.h"
#include "core/io/AtomicFile.h"
#include "core/io/AtomicOutputFile.h"
#include "core/log/Log.h"
#include "core/image/TileImage.h"
#include "core/net/Http.h"
#include "core/net/ProxyCredentials.h"
#include "core/text/Codec.h"
#include "core/text/TextHelpers.h"
#include "tools/pellorctl/ConfigCheck.h"
#include "tools/pellorctl/DataFileCommands.h"
#include "tools/pellorctl/SalesCommands.h"
#include "tools/pellorctl/StatusCommand.h"
#include "tools/pellorctl/SupportBundle.h"

namespace pellor {

namespace {

// A stream's text passed on line by line through the log's masking: what a command prints may quote
// a server's or curl's words, and they may hold a password. Whole lines only, so that a password
// is never cut in two by a flush.
class MaskingBuffer : public std::streambuf
{
public:
    explicit MaskingBuffer(std::ostream& stream) : m_stream(stream), m_target(stream.rdbuf(this)) {}
    ~MaskingBuffer() override
    {
        passOn();
        m_stream.rdbuf(m_target);
        m_target->pubsync();
    }
    MaskingBuffer(const MaskingBuffer&) = delete;
    MaskingBuffer& operator=(const MaskingBuffer&) = delete;

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        m_line += traits_type::to_char_type(c);
        if (c == '\n')
            passOn();
        return c;
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        for (std::streamsize i = 0; i < count; ++i)
            overflow(traits_type::to_int_type(text[i]));
        return count;
    }
    // Standard error flushes after every output: the line so far waits for its end.
    int sync() override { return m_target->pubsync(); }

private:
    void passOn()
    {
        const std::string masked = MaskSecrets(m_line);
        m_target->sputn(masked.data(), static_cast<std::streamsize>(masked.size()));
        m_line.clear();
    }

    std::ostream& m_stream;
    std::streambuf* m_target;
    std::string m_line;
};

int Usage(std::ostream& out = std::cerr)
{
    out << "usage: pellorctl --version\n"
           "       pellorctl [--app-dir DIR] COMMAND ...\n"
           "  where\n"
           "  config show [SECTION]\n"
           "  config get SECTION KEY\n"
           "  config entry SECTION KEY [--keyed]\n"
           "  config set SECTION KEY VALUE\n"
           "  config set-entry SECTION KEY \"field0;field1;field2\"\n"
           "  config forget USER\n"
           "  config check FILE\n"
           "  status [--json]\n"
           "  support-bundle [--out FILE.tar.gz]\n"
           "  urlencode TEXT\n"
        << SalesCommandsUsage() << DataFileCommandsUsage();
    return 2;
}

// Where a value of this account's config.dll comes from: the account itself, the platform's file
// (brought in at every change; "" when this folder takes in none: a portable installation, or a
// folder named with --app-dir), or this file alone.
std::string ValueOrigin(const std::string& section, const std::string& key, const std::string& raw,
                        const std::string& platformFile)
{
    if (IsAccountState(section, key))
        return "account";
    const ConfigFile platform(platformFile);
    if (platformFile.empty() || !platform.exists())
        return "platform";
    return platform.readString(section, key) == raw ? "platform: " + platform.path() : "platform, set here";
}

int ShowConfig(const ConfigFile& file, const std::vector<std::string>& args, const std::string& platformFile,
               std::ostream& out = std::cout)
{
    std::vector<std::string> sections = file.sections();
    if (args.size() > 2)
        sections = {args[2]};
    for (const std::string& section : sections) {
        out << "[" << section << "]\n";
        for (const std::string& key : file.readSection(section)) {
            const std::string raw = file.readString(section, key);
            const std::string origin = "    # " + ValueOrigin(section, key, raw, platformFile);
            if (IsPlainSection(section)) {
                out << key << "=" << raw << origin << "\n";
                continue;
            }
            try {
                const auto fields = ConfigEntryFields(file, section, key);
                out << key << ":";
                for (std::size_t i = 0; i < fields.size(); ++i)
                    out << (i == 0 ? " " : " ; ") << fields[i];
                out << origin << "\n";
            } catch (const ConfigError& error) {
                out << key << "=" << raw << "    (" << error.what() << ")" << origin << "\n";
            }
        }
    }
    return 0;
}

int RequireFile(const ConfigFile& file)
{
    std::cerr << "pellorctl: " << file.path() << " does not exist\n";
    return 1;
}

int ConfigCommand(const std::vector<std::string>& args, const std::string& platformFile)
{
    if (args.size() < 2)
        return Usage();
    ConfigFile file(ConfigPath());
    const std::string& verb = args[1];
    if (verb == "show")
        return file.exists() ? ShowConfig(file, args, platformFile) : RequireFile(file);
    if (verb == "get" && args.size() == 4) {
        std::cout << file.readString(args[2], args[3]) << "\n";
        return 0;
    }
    if (verb == "entry" && (args.size() == 4 || (args.size() == 5 && args[4] == "--keyed"))) {
        try {
            // Read whole before anything is printed: a failed entry prints nothing on standard
            // output, so a script never takes half an answer for one.
            const std::string url = ConfigEntryUrl(args[2], args[3], args.size() == 4);
            const std::string tag = ConfigEntryTag(args[2], args[3]);
            const std::string openMode = ConfigEntryOpenMode(args[2], args[3]);
            std::cout << "url=" << url << "\n"
                      << "tag=" << tag << "\n"
                      << "openmode=" << openMode << "\n";
            return 0;
        } catch (const ConfigError& error) {
            std::cerr << "pellorctl: " << error.what() << "\n";
            return 1;
        }
    }
    if ((verb == "set" || verb == "set-entry") && args.size() == 5) {
        if (!file.exists())
            return RequireFile(file);
        const std::string value = verb == "set" ? args[4] : EncodeConfigValue(args[4]);
        return file.writeString(args[2], args[3], value) ? 0 : RequireFile(file);
    }
    if (verb == "forget" && args.size() == 3) {
        if (!file.exists())
            return RequireFile(file);
        ForgetUser(args[2]);
        return 0;
    }
    return Usage();
}

// One archive for a support ticket: this account's logs (passed through the masking again, for
// lines an earlier version wrote), its state as `status` prints it and its settings as `config show`
// prints them.
int SupportBundleCommand(const std::vector<std::string>& args, const std::string& appDir,
                         const std::string& platformFile)
{
    std::string out;
    if (args.size() == 3 && args[1] == "--out")
        out = args[2];
    else if (args.size() != 1)
        return Usage();
    if (out.empty()) {
        char stamp[32];
        const std::time_t now = std::time(nullptr);
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&now));
        out = std::string("pellor-support-") + stamp + ".tar.gz";
    }
    std::vector<BundleFile> files;
    std::ostringstream status;
    StatusCommand({"status"}, ProgramDir(), appDir, status);
    files.push_back({"status.txt", status.str()});
    std::ostringstream config;
    const ConfigFile file(ConfigPath());
    if (file.exists())
        ShowConfig(file, {"config", "show"}, platformFile, config);
    else
        config << file.path() << " does not exist\n";
    files.push_back({"config.txt", config.str()});
    for (const char* name : {"pellor.log", "pellor.log.1", "pellorctl.log", "pellorctl.log.1"})
        if (FileExists(appDir + name))
            files.push_back({name, MaskSecrets(ReadWholeFile(appDir + name))});
    WriteSupportBundle(out, files);
    std::cout << "support bundle: " << out << "\n";
    return 0;
}

} // namespace

} // namespace pellor

int main(int argc, char** argv)
{
    using namespace pellor;
    // Before anything can print or log: curl quotes a proxy address it cannot read back whole,
    // password and all.
    for (const std::string& password : ProxyPasswordsInEnvironment())
        RegisterLogSecret(password);
    MaskingBuffer maskedErrors(std::cerr);
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string appDir;
    if (args.size() >= 2 && args[0] == "--app-dir") {
        appDir = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty())
        return Usage();
    if (args.size() == 1 && args[0] == "--help") {
        Usage(std::cout);
        return 0;
    }
    // Only the commands that handle a password: the others print the store's data as it is, which
    // a short proxy password must not garble.
    std::optional<MaskingBuffer> maskedOutput;
    if (args[0] == "login" || args[0] == "sync")
        maskedOutput.emplace(std::cout);
    if (args.size() == 1 && args[0] == "--version") {
        std::cout << "pellorctl " << ProgramVersion() << "\n";
        return 0;
    }
    try {
        // A file IT is about to ship, not this installation's: nothing is created or seeded for it.
        if (args.size() == 3 && args[0] == "config" && args[1] == "check")
            return CheckConfigFile(args[2], std::cout);
        // Questions only: nothing is created, seeded or logged for them.
        if (args[0] == "status")
            return StatusCommand(args, ProgramDir(), appDir, std::cout);
        if (args[0] == "where" && args.size() == 1) {
            std::cout << (appDir.empty() ? DataFolderFor(CurrentDataFolderInputs(ProgramDir()))
                                         : (appDir.back() == '/' ? appDir : appDir + "/"))
                      << "\n";
            return 0;
        }
        // Named at once, so an error from here on reaches the journal even before the log has a file.
        OpenLog({}, "pellorctl");
        const std::string dataDir = appDir.empty() ? DataFolderFor(CurrentDataFolderInputs(ProgramDir()))
                                                   : (appDir.back() == '/' ? appDir : appDir + "/");
        // A question about the sales database reads it where it is: on a full disk too, where
        // seeding or a log line could not be written.
        if (args.size() == 2 && args[0] == "db" && args[1] == "info") {
            CurrentSession().AppDir = dataDir;
            CurrentSession().ConnectionString = dataDir + "qzvdb.db";
            return RunSalesCommand(args, dataDir);
        }
        // Named before the folder is made or seeded: a start that stops there leaves its reason in
        // the log or, where nothing can be written, in the journal.
        OpenLog(dataDir + "pellorctl.log", "pellorctl");
        // Without --app-dir: the data folder the client uses, created and seeded the same way, and
        // the platform's file it takes its settings from.
        std::string seeded;
        std::string platformFile;
        SettingsFallback fallback;
        if (appDir.empty()) {
            appDir = PrepareDataFolder(ProgramDir(), &seeded, &fallback);
            std::error_code error;
            if (!std::filesystem::equivalent(appDir, ProgramDir(), error))
                platformFile = PlatformConfigFile(ProgramDir());
        }
        InitSession(appDir, ProgramDir());
        appDir = CurrentSession().AppDir;
        // A write killed before its rename (of this tool or of the client) leaves its temporary file.
        RemoveLeftoverTemporaryFiles(appDir);
        LogInfo(std::string("start of version ") + ProgramVersion() + ": " + args[0]);
        if (!seeded.empty())
            LogInfo(seeded);
        if (!fallback.log.empty()) {
            LogError(fallback.log);
            std::cerr << "pellorctl: " << fallback.forUser << "\n";
        }
        if (args[0] == "config")
            return ConfigCommand(args, platformFile);
        if (args[0] == "support-bundle")
            return SupportBundleCommand(args, appDir, platformFile);
        if (const int code = RunSalesCommand(args, appDir); code != -1)
            return code;
        if (const int code = RunDataFileCommand(args, appDir); code != -1)
            return code;
        if (args[0] == "urlencode" && args.size() == 2) {
            std::cout << UrlEncode(args[1]) << "\n";
            return 0;
        }
    } catch (const std::exception& error) {
        // The program's outermost frame: whatever stopped a command is its message and exit status.
        std::cerr << "pellorctl: " << FailureReasonAndMessage(error) << "\n";
        LogError(args[0] + " failed: " + error.what());
        return 1;
    }
    return Usage();
}
