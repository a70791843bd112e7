#include <filesystem>

#include <gtest/gtest.h>

#include "core/WindowMessages.h"
#include "core/config/ConfigFile.h"
#include "core/image/TileImage.h"
#include "core/io/AtomicFile.h"
#include "core/net/Http.h"
#include "core/text/Codec.h"
#include "core/text/TextHelpers.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempDir.h"

using namespace pellor;
using namespace pellor::test;

namespace {

class PellorctlConfigTest : public testing::Test
{
protected:
    void SetUp() override
    {
        WriteFileAtomically(
            m_dir.file("config.dll"),
            Utf8ToCp936("[system]\r\nlastuser=店员甲\r\n[userlist]\r\n店员甲=朝阳店\r\n[config]\r\n"
                        "Advert=" +
                        EncodeConfigValue("http://h/ad.aspx?;2") +
                        "\r\n"
                        "broken=%%%\r\n"));
    }
    CommandResult ctl(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"--app-dir", m_dir.path()});
        return RunCommand(PELLOR_CTL, args);
    }

    TempDir m_dir;
};

TEST_F(PellorctlConfigTest, ReadsRawValuesAndEntries)
{
    struct Case
    {
        std::vector<std::string> args;
        int exitCode;
        std::string output;
    } cases[] = {
        {{"config", "get", "system", "lastuser"}, 0, "店员甲\n"},
        {{"config", "get", "system", "nothing"}, 0, "\n"},
        {{"config", "entry", "config", "Advert"}, 0, "url=http://h/ad.aspx?\ntag=2\nopenmode=0\n"},
        {{"urlencode", "门店 1"}, 0, "%E9%97%A8%E5%BA%97+%31\n"},
    };
    for (const auto& c : cases) {
        const auto result = ctl(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.args[1];
        EXPECT_EQ(result.output, c.output) << c.args[1];
    }
    const auto keyed = ctl({"config", "entry", "config", "Advert", "--keyed"});
    EXPECT_EQ(keyed.output.rfind("url=http://h/ad.aspx?keySeq=", 0), 0u) << keyed.output;

    const auto broken = ctl({"config", "entry", "config", "broken"});
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_NE(broken.output.find("[config] broken"), std::string::npos) << broken.output;

    // A failed entry prints nothing on standard output, only its error.
    for (const char* key : {"broken", "missing"}) {
        const auto standardOutput =
            RunCommand("sh", {"-c", ShellQuote(PELLOR_CTL) + " --app-dir " + ShellQuote(m_dir.path()) +
                                        " config entry config " + key + " 2>/dev/null; echo \"exit $?\""});
        EXPECT_EQ(standardOutput.output, "exit 1\n") << key;
    }

    const auto shown = ctl({"config", "show"});
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_NE(shown.output.find("Advert: http://h/ad.aspx? ; 2"), std::string::npos) << shown.output;
    EXPECT_NE(shown.output.find("店员甲=朝阳店"), std::string::npos) << shown.output;
}

TEST_F(PellorctlConfigTest, WritesThroughTheSameRulesAsTheClient)
{
    EXPECT_EQ(ctl({"config", "set", "system", "DownLoad", "2026-12-13 08:00:00"}).exitCode, 0);
    EXPECT_EQ(ctl({"config", "set-entry", "config", "Help1", "http://h/help.aspx;1;1"}).exitCode, 0);
    EXPECT_EQ(ctl({"config", "forget", "店员甲"}).exitCode, 0);

    const ConfigFile file(m_dir.file("config.dll"));
    EXPECT_EQ(file.readString("system", "DownLoad"), "2026-12-13 08:00:00");
    EXPECT_EQ(DecodeConfigValue(file.readString("config", "Help1")), "http://h/help.aspx;1;1");
    EXPECT_TRUE(file.readSection("userlist").empty());
    EXPECT_EQ(file.readString("system", "lastuser"), "");

    // What the code page cannot hold is written as "?", as the client writes it.
    EXPECT_EQ(ctl({"config", "set", "system", "x", "店😀"}).exitCode, 0);
    EXPECT_EQ(file.readString("system", "x"), "店?");
    const auto refused = ctl({"config", "set", "system", "x", "two\nlines"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(file.readString("system", "x"), "店?");
}

TEST(PellorctlWithoutConfigTest, NeverCreatesTheFile)
{
    TempDir dir;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"config", "set", "system", "a", "b"},
          {"config", "set-entry", "config", "a", "b"},
          {"config", "forget", "u"},
          {"config", "show"}}) {
        std::vector<std::string> full = {"--app-dir", dir.path()};
        full.insert(full.end(), args.begin(), args.end());
        const auto result = RunCommand(PELLOR_CTL, full);
        EXPECT_EQ(result.exitCode, 1) << args[1];
        EXPECT_NE(result.output.find("does not exist"), std::string::npos) << result.output;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("config.dll")));
}

} // namespace

namespace {

// IT checks a platform file before shipping it to the terminals: a file that passes is one every
// terminal can log in and synchronise with; each fault is named with its section and key.
TEST(PellorctlConfigCheckTest, NamesEveryFaultOfAPlatformFile)
{
    TempDir dir;
    const std::string services =
        "[service]\r\nqzvwsdl=" + EncodeConfigValue("https://p.example/login.aspx?") +
        "\r\nqzvxs=" + EncodeConfigValue("https://p.example/xs.aspx?") +
        "\r\nqzvth=" + EncodeConfigValue("https://p.example/th.aspx?") + "\r\n";
    struct Case
    {
        const char* name;
        std::string text; // UTF-8, written as the client's code page unless raw
        int exitCode;
        std::vector<std::string> lines;
        bool raw = false;
    } cases[] = {
        {"sound",
         "[system]\r\nAppName=门店终端\r\n" + services +
             "[config]\r\nAdvert=" + EncodeConfigValue("http://p.example/ad.aspx?;2") +
             "\r\n[qzv_wdzh]\r\n我的账户=" + EncodeConfigValue("账户信息;3;0") + "\r\n",
         0,
         {": 5 entries, 0 errors, 0 warnings"}},
        {"no list services",
         "[service]\r\nqzvwsdl=" + EncodeConfigValue("https://p.example/l?") + "\r\n",
         1,
         {"error: [service] qzvxs is missing", "error: [service] qzvth is missing"}},
        {"not base64",
         services + "[config]\r\nIndex2=%%%\r\n",
         1,
         {"error: [config] Index2: the stored value is not base64"}},
        {"not an address",
         services + "[config]\r\nHelp1=" + EncodeConfigValue("help.html;3") + "\r\n",
         1,
         {"error: [config] Help1: the address does not start with http:// or https://: help.html"}},
        {"no server",
         services + "[qzv_Other]\r\nabc=" + EncodeConfigValue("http:///x") + "\r\n",
         1,
         {"error: [qzv_Other] abc: the address names no server"}},
        {"the account's keys and a misspelt section",
         services + "[system]\r\nDownLoad=2000-01-01 00:00:00\r\n[servcie]\r\nx=" +
             EncodeConfigValue("http://p.example/") + "\r\n",
         0,
         {"warning: [servcie] is a section the client does not read", ": 4 entries, 0 errors, 1 warnings"}},
        {"not GBK", "[system]\r\nAppName=\x81\x20\r\n" + services, 1, {"is not GB2312/GBK text"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.file(std::string(c.name) + ".dll");
        WriteFileAtomically(file, c.raw ? c.text : Utf8ToCp936(c.text));
        const CommandResult result = RunCommand(PELLOR_CTL, {"config", "check", file});
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        for (const std::string& line : c.lines)
            EXPECT_NE(result.output.find(line), std::string::npos) << result.output;
    }
    const CommandResult missing = RunCommand(PELLOR_CTL, {"config", "check", dir.file("none.dll")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.output.find("does not exist"), std::string::npos) << missing.output;
}

} // namespace

namespace {

// One archive for a support ticket, which any tar opens: the account's state, settings and logs, with
// a proxy password an earlier version left in the log masked.
TEST(PellorctlSupportBundleTest, HoldsStatusSettingsAndMaskedLogs)
{
    TempDir dir;
    WriteFileAtomically(dir.file("config.dll"),
                        Utf8ToCp936("[system]\r\nAppName=门店终端\r\nlastuser=店员甲\r\n"));
    WriteFileAtomically(dir.file("pellor.log"), "2026-12-01 08:00:00 pellor[1] ERROR cannot reach "
                                                "http://store:Bundle-Pw9@127.0.0.1:9/ through the proxy\n");
    const std::string bundle = dir.file("ticket.tar.gz");
    const CommandResult made =
        RunCommand("env", {"http_proxy=http://store:Bundle-Pw9@127.0.0.1:9/", PELLOR_CTL, "--app-dir",
                           dir.path(), "support-bundle", "--out", bundle});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    EXPECT_EQ(std::filesystem::status(bundle).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    const std::string unpacked = dir.file("unpacked");
    std::filesystem::create_directory(unpacked);
    const CommandResult tar = RunCommand("tar", {"-xzf", bundle, "-C", unpacked});
    ASSERT_EQ(tar.exitCode, 0) << tar.output;
    const std::string status = ReadWholeFile(unpacked + "/status.txt");
    EXPECT_NE(status.find("data folder: " + dir.path()), std::string::npos) << status;
    const std::string config = ReadWholeFile(unpacked + "/config.txt");
    EXPECT_NE(config.find("AppName=门店终端"), std::string::npos) << config;
    const std::string log = ReadWholeFile(unpacked + "/pellor.log");
    EXPECT_NE(log.find("ERROR cannot reach"), std::string::npos) << log;
    EXPECT_EQ(log.find("Bundle-Pw9"), std::string::npos) << log;
}

} // namespace
