/*
 * Exercises the configuration reader and writer on a CP936 file that the fixture puts in a
 * temporary folder, which each test makes the current session's AppDir. Reads are checked for name
 * matching without case, trimmed values, defaults for missing entries and byte limits. Encoded
 * entries are checked as they split into an address, a tag and an open mode. Writes must change
 * only their own line, keep the file's line endings, its comment and unknown sections, refuse line
 * breaks and store unmappable characters as '?'. Further cases cover a write that fails on a file
 * size limit, writers in threads and processes, a writer killed mid-write, and a folder without
 * write permission, where the file is written in place.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "core/Session.h"
#include "core/WindowMessages.h"
#include "core/config/ConfigFile.h"
#include "core/image/TileImage.h"
#include "core/io/AtomicFile.h"
#include "core/net/Http.h"
#include "core/text/Codec.h"
#include "core/text/TextHelpers.h"
#include "tests/support/TempDir.h"
#include "tests/support/WithoutRootFileAccess.h"

using namespace pellor;
using pellor::test::TempDir;

namespace {

// A config.dll as an earlier installation wrote it: CP936, CR LF, a comment and a section the
// client does not know, Chinese sections and keys, base64 entries with and without padding.
std::string SampleConfigText()
{
    // AppName has trailing blanks so that trimming can be seen, and lastuser is lower case while
    // the tests write LastUser. Index0 encodes a bare address, while the other encoded entry
    // carries ";2;1" after its address. nopad is base64 without its padding, and bad holds '*',
    // which is outside the base64 alphabet.
    return "; written by the store's IT staff\r\n"
           "[System]\r\n"
           "AppName = 终端门店管理  \r\n"
           "lastuser=店员甲\r\n"
           "\r\n"
           "[userlist]\r\n"
           "店员甲=北京朝阳家电城\r\n"
           "clerk2=O'Brien 电器行\r\n"
           "[vendor]\r\n"
           "keep=me\r\n"
           "[config]\r\n"
           "Index0=" +
           EncodeConfigValue("http://127.0.0.1/info.aspx") +
           "\r\n"
           "在线商铺=" +
           EncodeConfigValue("http://127.0.0.1/shop.aspx?;2;1") +
           "\r\n"
           "nopad=aHR0cDovL2E\r\n"
           "bad=not*base64\r\n";
}

// Each test gets a fresh session and its own folder holding the sample, stored as CP936 bytes so
// that the comparisons are made in the file's own code page.
class ConfigFileTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Resetting the whole session first keeps a TerminalId or other field set by an earlier
        // test from leaking into this one.
        CurrentSession() = {};
        CurrentSession().AppDir = m_dir.path();
        CurrentSession().TerminalId = "T0001";
        // ConfigPath() is called only after AppDir is set, because the file must land in m_dir;
        // later checks expect config.dll to be the only entry there.
        WriteFileAtomically(ConfigPath(), Utf8ToCp936(SampleConfigText()));
    }
    // Returns the raw CP936 bytes, so tests can compare the whole file byte for byte.
    std::string bytes() const { return ReadWholeFile(ConfigPath()); }

    TempDir m_dir;
};

// Section and key names match without regard to case, while Chinese names match as written.
// Missing keys and missing sections both read as an empty string, and a section's keys come back
// in file order.
TEST_F(ConfigFileTest, ReadsNamesWithoutCaseAndValuesTrimmed)
{
    EXPECT_EQ(ReadConfigString("system", "appname"), "终端门店管理");
    EXPECT_EQ(ReadConfigString("USERLIST", "店员甲"), "北京朝阳家电城");
    EXPECT_EQ(ReadConfigString("userlist", "clerk2"), "O'Brien 电器行");
    EXPECT_EQ(ReadConfigString("userlist", "nobody"), "");
    EXPECT_EQ(ReadConfigString("nosection", "x"), "");
    EXPECT_EQ(ReadConfigSection("userlist"), (std::vector<std::string>{"店员甲", "clerk2"}));
    EXPECT_TRUE(ReadConfigSection("nosection").empty());
}

// Index0 carries nothing after its address, so the tag and open mode fall back to "3" and "0". The
// other entry's ";2;1" supplies tag 2 and mode 1, and with the flag false its address ends in
// keySeq set to SetUp's TerminalId "T0001".
TEST_F(ConfigFileTest, ReadsEncodedEntries)
{
    EXPECT_EQ(ConfigEntryUrl("config", "Index0", true), "http://127.0.0.1/info.aspx");
    EXPECT_EQ(ConfigEntryTag("config", "Index0"), "3");
    EXPECT_EQ(ConfigEntryOpenMode("config", "Index0"), "0");
    EXPECT_EQ(ConfigEntryUrl("config", "在线商铺", false), "http://127.0.0.1/shop.aspx?keySeq=T0001");
    EXPECT_EQ(ConfigEntryTag("config", "在线商铺"), "2");
    EXPECT_EQ(ConfigEntryOpenMode("config", "在线商铺"), "1");
    EXPECT_EQ(ConfigEntryUrl("config", "nopad", true), "http://a");
}

// Only the address throws, and its message names the entry as "[config] bad". The tag and the open
// mode still return their defaults for entries that are absent or are not base64.
TEST_F(ConfigFileTest, MissingOrBrokenEntriesFailOnlyTheAddress)
{
    EXPECT_THROW(ConfigEntryUrl("config", "absent", true), ConfigError);
    try {
        ConfigEntryUrl("config", "bad", true);
        FAIL() << "no error";
    } catch (const ConfigError& error) {
        EXPECT_NE(std::string(error.what()).find("[config] bad"), std::string::npos) << error.what();
    }
    EXPECT_EQ(ConfigEntryTag("config", "bad"), "3");
    EXPECT_EQ(ConfigEntryOpenMode("config", "absent"), "0");
}

// The line is matched by "SYSTEM"/"LastUser" but keeps the key as the file spells it ("lastuser"),
// and every other byte stays the same.
TEST_F(ConfigFileTest, WritesChangeOnlyTheirOwnLine)
{
    const std::string before = bytes();
    ASSERT_TRUE(WriteConfigString("SYSTEM", "LastUser", "clerk2"));
    std::string expected = before;
    const std::string oldLine = Utf8ToCp936("lastuser=店员甲");
    expected.replace(expected.find(oldLine), oldLine.size(), "lastuser=clerk2");
    EXPECT_EQ(bytes(), expected);

    // A new key goes after the last entry of its section, before the blank line.
    ASSERT_TRUE(WriteConfigString("system", "DownLoad", "2026-12-13 08:00:00"));
    // The new line uses the file's CR LF, and the blank line before [userlist] stays where it was.
    EXPECT_NE(bytes().find("lastuser=clerk2\r\nDownLoad=2026-12-13 08:00:00\r\n\r\n[userlist]"),
              std::string::npos);

    // A new section is appended; comment and unknown section survive.
    ASSERT_TRUE(WriteConfigString("新节", "键", "值"));
    // Decoded to UTF-8 so that the checks can use the Chinese section and key as written.
    const std::string text = Cp936ToUtf8(bytes());
    EXPECT_TRUE(text.ends_with("bad=not*base64\r\n[新节]\r\n键=值\r\n")) << text;
    EXPECT_EQ(text.rfind("; written by the store's IT staff\r\n", 0), 0u);
    EXPECT_NE(text.find("[vendor]\r\nkeep=me\r\n"), std::string::npos);
    EXPECT_EQ(ReadConfigString("新节", "键"), "值");
}

// The file has bare LF endings and no final newline. The writer ends the last line with LF and
// also uses LF for the section it adds.
TEST_F(ConfigFileTest, KeepsLineFeedOnlyFiles)
{
    WriteFileAtomically(ConfigPath(), "[system]\nlastuser=a");
    ASSERT_TRUE(WriteConfigString("userlist", "a", "store"));
    EXPECT_EQ(bytes(), "[system]\nlastuser=a\n[userlist]\na=store\n");
}

// Forgetting a user removes its userlist entry and empties lastuser when that names the user. The
// lastuser key stays in the file with an empty value.
TEST_F(ConfigFileTest, ForgetUserRemovesTheKeyAndClearsLastUser)
{
    ForgetUser("店员甲");
    EXPECT_EQ(ReadConfigSection("userlist"), std::vector<std::string>{"clerk2"});
    EXPECT_EQ(ReadConfigString("system", "lastuser"), "");
    EXPECT_NE(Cp936ToUtf8(bytes()).find("lastuser=\r\n"), std::string::npos) << "the key stays, empty";

    WriteConfigString("system", "lastuser", "ghost");
    // The userlist lookup ignores case, but lastuser is cleared only when it equals the name
    // exactly.
    ForgetUser("Ghost"); // case matters for lastuser
    EXPECT_EQ(ReadConfigString("system", "lastuser"), "ghost");
    // No userlist entry exists for "ghost", yet lastuser is still cleared because it equals the
    // name.
    ForgetUser("ghost"); // not remembered, but still the last user
    EXPECT_EQ(ReadConfigString("system", "lastuser"), "");
}

// Values are cut to 2047 bytes, so 3000 'x' read back as 2047. For w, 2046 'y' plus a two-byte
// CP936 character would make 2048 bytes, so the character is dropped whole rather than split.
TEST_F(ConfigFileTest, CutsLongValuesAndListsWithinTheLimit)
{
    const std::string text =
        "[long]\r\nv=" + std::string(3000, 'x') + "\r\nw=" + std::string(2046, 'y') + "汉\r\n";
    WriteFileAtomically(ConfigPath(), Utf8ToCp936(text));
    EXPECT_EQ(ReadConfigString("long", "v"), std::string(2047, 'x'));
    // A double-byte character that would cross the limit is left out whole.
    EXPECT_EQ(ReadConfigString("long", "w"), std::string(2046, 'y'));

    std::string many = "[keys]\r\n";
    // Counting from 10000 keeps every name at exactly eight characters, which makes the size
    // arithmetic come out evenly.
    for (int i = 0; i < 3000; ++i)
        many += "key" + std::to_string(10000 + i) + "=1\r\n";
    WriteFileAtomically(ConfigPath(), many);
    const auto keys = ReadConfigSection("keys");
    // Each name is 8 bytes plus its zero: 1820 of them fill 16380 of the 16384 bytes.
    ASSERT_EQ(keys.size(), 1820u);
    EXPECT_EQ(keys.front(), "key10000");
    EXPECT_EQ(keys.back(), "key11819");
}

// A CR or LF in a value or a key throws ConfigError before anything is written, so the file stays
// byte-identical.
TEST_F(ConfigFileTest, RefusesWhatTheFileCannotHold)
{
    // A character the code page cannot hold is written as "?" (see below); a line break would
    // make a second line of the file.
    const std::string before = bytes();
    EXPECT_THROW(WriteConfigString("userlist", "u", "two\nlines"), ConfigError);
    EXPECT_THROW(WriteConfigString("userlist", "two\rlines", "u"), ConfigError);
    EXPECT_EQ(bytes(), before);
}

// With no config.dll, a write returns false and creates no file, and ForgetUser does nothing
// visible. Reads are empty, the address throws, and the tag and open mode keep their defaults.
TEST(ConfigFileMissingTest, NothingIsCreatedAndReadsAreEmpty)
{
    TempDir dir;
    CurrentSession() = {};
    CurrentSession().AppDir = dir.path();
    EXPECT_FALSE(WriteConfigString("system", "lastuser", "x"));
    ForgetUser("x");
    EXPECT_FALSE(std::filesystem::exists(ConfigPath()));
    EXPECT_EQ(ReadConfigString("system", "AppName"), "");
    EXPECT_TRUE(ReadConfigSection("userlist").empty());
    EXPECT_THROW(ConfigEntryUrl("config", "Index0", true), ConfigError);
    EXPECT_EQ(ConfigEntryTag("config", "Index0"), "3");
    EXPECT_EQ(ConfigEntryOpenMode("config", "Index0"), "0");
}

TEST_F(ConfigFileTest, AFailedWriteNamesTheFileAndKeepsTheOldOne)
{
    const std::string before = bytes();
    // Running as root ignores file modes, so limit the file size instead: the write itself fails.
    signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit tiny = old;
    // 64 bytes is smaller than the sample file, so rewriting it must fail.
    tiny.rlim_cur = 64;
    setrlimit(RLIMIT_FSIZE, &tiny);
    try {
        WriteConfigString("system", "DownLoad", "2026-12-13 08:00:00");
        ADD_FAILURE() << "no error";
    } catch (const ConfigError& error) {
        EXPECT_NE(std::string(error.what()).find(ConfigPath()), std::string::npos) << error.what();
    }
    // The limit is restored at once so that later checks and tests in this process are not cut
    // short.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(bytes(), before);
    // No temporary file may remain beside config.dll after the failed write.
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.path()))
        EXPECT_EQ(entry.path().filename(), "config.dll") << "temporary file left behind";
}

// The two threads write 100 keys each, and every key must survive. This holds only if each
// read-modify-write is kept from overlapping the other thread's.
TEST_F(ConfigFileTest, ConcurrentWritersLoseNothing)
{
    auto writer = [](const std::string& key) {
        for (int i = 0; i < 100; ++i)
            WriteConfigString("system", key + std::to_string(i), std::to_string(i));
    };
    std::thread banner(writer, "flash");
    std::thread ui(writer, "ui");
    banner.join();
    ui.join();
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(ReadConfigString("system", "flash" + std::to_string(i)), std::to_string(i));
        EXPECT_EQ(ReadConfigString("system", "ui" + std::to_string(i)), std::to_string(i));
    }
}

TEST_F(ConfigFileTest, AKilledWriterLeavesTheOldOrTheNewFile)
{
    // Two versions that differ everywhere; a writer process flips between them until killed.
    const std::string versionA = Utf8ToCp936("[system]\r\nDownLoad=" + std::string(200000, 'a') + "\r\n");
    const std::string versionB = Utf8ToCp936("[system]\r\nDownLoad=" + std::string(200000, 'b') + "\r\n");
    WriteFileAtomically(ConfigPath(), versionA);
    // The seed goes into the failure trace so that a failing run's timing can be replayed.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (int round = 0; round < 20; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child never leaves this loop. It runs until SIGKILL, so none of gtest's teardown
        // runs in it.
        if (child == 0) {
            for (bool b = true;; b = !b)
                WriteConfigString("system", "DownLoad", std::string(200000, b ? 'b' : 'a'));
        }
        // Waits a random 1 to 30 ms so that the kill lands at different points of a write.
        usleep(std::uniform_int_distribution<int>(1000, 30000)(random));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        const std::string now = bytes();
        // The file must equal one whole version, never a mixture of the two or a truncated file.
        ASSERT_TRUE(now == versionA || now == versionB)
            << "round " << round << ": " << now.size() << " bytes";
    }
}

} // namespace

// ---- what a store meets on its first day ----

TEST_F(ConfigFileTest, ACharacterTheCodePageCannotHoldIsWrittenAsAQuestionMark)
{
    // Each case gives a store name containing characters that CP936 cannot hold, and the form
    // expected after the write, with '?' in their place.
    struct Case
    {
        const char* name;
        std::string storeName;
        std::string stored;
    } cases[] = {
        {"registered sign", "朱镕®电器", "朱镕?电器"},
        {"trade mark", "Wenlo™ 家电", "Wenlo? 家电"},
        {"bullet", "城东•家电", "城东?家电"},
        {"katakana middle dot", "城西・家电", "城西?家电"},
        {"two in a row", "®™店", "??店"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteConfigString("userlist", "sp1", c.storeName));
        EXPECT_EQ(ReadConfigString("userlist", "sp1"), c.stored);
        EXPECT_NE(bytes().find(Utf8ToCp936("sp1=" + c.stored + "\r\n")), std::string::npos);
        // Converting back must not throw, which shows that no invalid bytes went into the file.
        EXPECT_NO_THROW(Cp936ToUtf8(bytes())) << "the file is no longer CP936";
    }
    // A user name with such a character is found again under the name as typed.
    ASSERT_TRUE(WriteConfigString("userlist", "店员®", "朝阳店"));
    EXPECT_EQ(ReadConfigString("userlist", "店员®"), "朝阳店");
    const auto users = ReadConfigSection("userlist");
    EXPECT_EQ(std::count(users.begin(), users.end(), "店员?"), 1);
    ForgetUser("店员®");
    EXPECT_EQ(ReadConfigString("userlist", "店员?"), "");
}

// Blanks and tabs around section and key names are trimmed, and so are those around the value read
// back for lastuser. The userlist value, which has a blank and a tab inside it, keeps them.
TEST_F(ConfigFileTest, KeyNamesAreTrimmedWhenLookedUpWrittenOrDeleted)
{
    // A user name typed with blanks around it, at three logins and a forget.
    for (const char* typed : {" sp1", "sp1 ", "\tsp1"}) {
        ASSERT_TRUE(WriteConfigString("userlist", typed, std::string("店 ") + typed));
        ASSERT_TRUE(WriteConfigString(" system ", "lastuser", typed));
    }
    std::size_t lines = 0;
    // Counts lines that start with "sp1=". The three typed spellings must all have landed on the
    // same single line.
    for (std::size_t at = bytes().find("\nsp1="); at != std::string::npos;
         at = bytes().find("\nsp1=", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << bytes();
    EXPECT_EQ(ReadConfigString("userlist", "  sp1\t"), "店 \tsp1");
    EXPECT_EQ(ReadConfigString("system", "lastuser"), "sp1");
    // ForgetUser trims the name, then removes the entry and clears lastuser.
    ForgetUser(" sp1 ");
    EXPECT_EQ(ReadConfigString("userlist", "sp1"), "");
    const auto users = ReadConfigSection("userlist");
    EXPECT_EQ(std::count(users.begin(), users.end(), "sp1"), 0);
    EXPECT_EQ(ReadConfigString("system", "lastuser"), "") << "the forgotten user is still the last one";
}

namespace {

// Sets `count` keys named prefix + n, each in a write of its own.
void SetKeys(const std::string& prefix, int count)
{
    for (int i = 0; i < count; ++i)
        WriteConfigString("system", prefix + std::to_string(i), std::to_string(i));
}

} // namespace

// Runs two processes with 60 keys each, once where the folder accepts temporary files and once
// where it is read-only. None of the 120 updates may be lost in either case.
TEST_F(ConfigFileTest, TwoProcessesWritingAtOnceLoseNoUpdate)
{
    struct Case
    {
        const char* name;
        bool folderTakesTemporaryFiles;
    } cases[] = {{"atomic replace", true}, {"written in place", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileAtomically(ConfigPath(), Utf8ToCp936(SampleConfigText()));
        // With the folder at 0555, no temporary file can be created there, which forces the
        // in-place write.
        if (!c.folderTakesTemporaryFiles)
            ::chmod(m_dir.path().c_str(), 0555);
        // Both start together, on a signal through a pipe, so that their writes interleave.
        int start[2];
        ASSERT_EQ(pipe(start), 0);
        pid_t children[2];
        for (int n = 0; n < 2; ++n) {
            children[n] = fork();
            ASSERT_GE(children[n], 0);
            if (children[n] == 0) {
                // The child drops root's file access, because root ignores modes and would bypass
                // the read-only folder.
                test::WithoutRootFileAccess asUser;
                // Each child closes its own copy of the write end. Otherwise its read would never
                // see end of file.
                close(start[1]);
                char go;
                // read returns 0 at end of file, which releases both children together. A failing
                // read exits with code 3.
                if (read(start[0], &go, 1) < 0)
                    _exit(3);
                try {
                    SetKeys(n == 0 ? "first" : "second", 60);
                } catch (...) {
                    _exit(2);
                }
                _exit(0);
            }
        }
        close(start[0]);
        close(start[1]); // the end of the pipe starts both writers
        for (pid_t child : children) {
            int status = 0;
            waitpid(child, &status, 0);
            // Exit code 0 means SetKeys threw nothing. Code 2 means it threw, and code 3 means the
            // start signal failed.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        ::chmod(m_dir.path().c_str(), 0755);
        int lost = 0;
        for (int i = 0; i < 60; ++i) {
            lost += ReadConfigString("system", "first" + std::to_string(i)) != std::to_string(i);
            lost += ReadConfigString("system", "second" + std::to_string(i)) != std::to_string(i);
        }
        EXPECT_EQ(lost, 0) << "of 120 updates";
        // An entry the writers never touched must survive all their rewrites.
        EXPECT_EQ(ReadConfigString("userlist", "clerk2"), "O'Brien 电器行");
    }
}

// With the folder read-only, writes, an insert and ForgetUser still succeed. The same inode and
// the absence of any extra file show the file was rewritten in place, not replaced.
TEST_F(ConfigFileTest, AFolderThatCannotTakeATemporaryFileIsWrittenInPlace)
{
    struct stat before
    {
    };
    ASSERT_EQ(stat(ConfigPath().c_str(), &before), 0);
    ::chmod(m_dir.path().c_str(), 0555);
    {
        test::WithoutRootFileAccess asUser;
        EXPECT_TRUE(WriteConfigString("userlist", "店员乙", "新开门店"));
        EXPECT_TRUE(WriteConfigString("system", "lastuser", "店员乙"));
        ForgetUser("clerk2");
    }
    ::chmod(m_dir.path().c_str(), 0755);
    EXPECT_EQ(ReadConfigString("userlist", "店员乙"), "新开门店");
    EXPECT_EQ(ReadConfigString("system", "lastuser"), "店员乙");
    EXPECT_EQ(ReadConfigString("userlist", "clerk2"), "");
    EXPECT_EQ(ReadConfigString("vendor", "keep"), "me");
    struct stat after
    {
    };
    ASSERT_EQ(stat(ConfigPath().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced, not written in place";
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.path()))
        EXPECT_EQ(entry.path().filename(), "config.dll");
}

// With the file at 0444 and the folder at 0555, the write can neither go in place nor replace the
// file. It must throw an error naming the path and leave the bytes unchanged.
TEST_F(ConfigFileTest, AFileNobodyMayWriteInAFolderThatCannotTakeOneIsRefusedNamingIt)
{
    const std::string old = bytes();
    ::chmod(ConfigPath().c_str(), 0444);
    ::chmod(m_dir.path().c_str(), 0555);
    std::string error;
    {
        test::WithoutRootFileAccess asUser;
        try {
            WriteConfigString("system", "lastuser", "店员乙");
        } catch (const ConfigError& e) {
            error = e.what();
        }
    }
    ::chmod(m_dir.path().c_str(), 0755);
    ::chmod(ConfigPath().c_str(), 0644);
    EXPECT_NE(error.find(ConfigPath()), std::string::npos) << error;
    EXPECT_EQ(bytes(), old);
}
