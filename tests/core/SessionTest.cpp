#include <gtest/gtest.h>

#include "core/Session.h"
#include "core/Terminal.h"
#include "core/config/ConfigFile.h"
#include "core/image/TileImage.h"
#include "core/io/AtomicFile.h"
#include "core/net/Http.h"
#include "core/text/Codec.h"
#include "core/text/TextHelpers.h"
#include "tests/support/TempDir.h"

using namespace pellor;
using pellor::test::TempDir;

namespace {

TEST(TerminalTypeOfTest, FindsTheLastEntryOfTheIdentifier)
{
    const std::string longId(101, 'x');
    struct Case
    {
        const char* name;
        std::string list, id, type;
    } cases[] = {
        {"empty list", "", "T1", "2"},
        {"no such entry", "@1T1@3T2@", "T9", "2"},
        {"match", "@1T1@3T2@", "T2", "3"},
        {"last match wins", "@1T1@3T1@", "T1", "3"},
        {"case sensitive", "@1t1@", "T1", "2"},
        {"prefix is no match", "@1T10@", "T1", "2"},
        {"over 100 characters never matches", "@4" + longId + "@", longId, "2"},
        {"100 characters match", "@4" + longId.substr(1) + "@", longId.substr(1), "4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TerminalTypeOf(c.list, c.id), c.type) << c.name;
}

TEST(SessionTest, StartUpFillsFolderDatabaseAndName)
{
    TempDir dir;
    CurrentSession() = {};
    WriteFileAtomically(dir.file("config.dll"), Utf8ToCp936("[system]\r\nAppName=家电下乡终端\r\n"));
    WriteFileAtomically(dir.file("terminal.id"), "  TX-0042 \nsecond line\n");
    std::string appDir = dir.path();
    appDir.pop_back(); // without the trailing separator
    InitSession(appDir);
    EXPECT_EQ(CurrentSession().AppDir, dir.path());
    EXPECT_EQ(CurrentSession().ConnectionString, dir.file("qzvdb.db"));
    EXPECT_EQ(CurrentSession().AppName, "家电下乡终端");
    EXPECT_EQ(CurrentSession().TerminalId, "TX-0042");
    EXPECT_EQ(CurrentSession().TerminalType, "2");
    EXPECT_TRUE(CurrentSession().UserName.empty());

    CurrentSession().TerminalList = "@1TX-0042@";
    RefreshTerminalType();
    EXPECT_EQ(CurrentSession().TerminalType, "1");

    // The next start knows the type the last login learnt, and sends it with its login.
    CurrentSession() = {};
    InitSession(appDir);
    EXPECT_EQ(CurrentSession().TerminalType, "1");
    CurrentSession().TerminalList = "@4TX-0042@2OTHER@";
    RefreshTerminalType();
    CurrentSession() = {};
    InitSession(appDir);
    EXPECT_EQ(CurrentSession().TerminalType, "4");
    EXPECT_EQ(CurrentSession().TerminalId, "TX-0042");
}

TEST(SessionTest, WithoutConfigurationOrIdentifierTheTerminalIdIsStable)
{
    TempDir dir;
    CurrentSession() = {};
    InitSession(dir.path());
    EXPECT_EQ(CurrentSession().AppName, "");
    WriteFileAtomically(dir.file("machine-id"), "0123456789abcdef\n");
    const auto first = LoadTerminalIdentity(dir.path(), {}, dir.file("machine-id"));
    const auto again = LoadTerminalIdentity(dir.path(), {}, dir.file("machine-id"));
    EXPECT_EQ(first.id, again.id);
    EXPECT_FALSE(first.id.empty());
    EXPECT_EQ(first.type, "2");
    // An account's folder of its own gives an identifier of its own, as stable.
    const auto own =
        LoadTerminalIdentity(dir.path(), "/home/clerk1/.local/share/pellor/", dir.file("machine-id"));
    EXPECT_NE(own.id, first.id);
    EXPECT_EQ(
        LoadTerminalIdentity(dir.path(), "/home/clerk1/.local/share/pellor/", dir.file("machine-id")).id,
        own.id);
    EXPECT_NE(
        LoadTerminalIdentity(dir.path(), "/home/clerk2/.local/share/pellor/", dir.file("machine-id")).id,
        own.id);
    WriteFileAtomically(dir.file("machine-id"), "fedcba9876543210\n");
    EXPECT_NE(LoadTerminalIdentity(dir.path(), {}, dir.file("machine-id")).id, first.id);
}

} // namespace
