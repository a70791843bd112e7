#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "core/io/AtomicFile.h"
#include "core/log/Log.h"
#include "tests/support/TempDir.h"

using namespace pellor;

namespace {

TEST(Log, PasswordsNeverReachIt)
{
    struct Case
    {
        const char* address;
        const char* logged;
    } cases[] = {
        {"http://h/service/login?&username=md&pass=s3cret&usbkey=T&type=2",
         "http://h/service/login?&username=md&pass=***&usbkey=T&type=2"},
        {"http://h/x?PASSWORD=a%26b&pwd=1", "http://h/x?PASSWORD=***&pwd=***"},
        {"http://h/service/sales?usbkey=T&jdxxid=&yjhxid=",
         "http://h/service/sales?usbkey=T&jdxxid=&yjhxid="},
        {"http://h/banner/config.ini", "http://h/banner/config.ini"},
        {"http://h/x?passport=1&pass", "http://h/x?passport=1&pass"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AddressForLog(c.address), c.logged);
}

// What curl, a proxy or a server says about a request may quote it whole or in part, in any
// encoding of the password.
TEST(Log, TextsAboutAnAddressKeepNoPassword)
{
    const std::string address = "http://h:8080/service/login?&username=md&pass=Secr3t%21x&usbkey=T";
    struct Case
    {
        std::string text;
        std::string logged;
    } cases[] = {
        {"cannot download " + address + ": Couldn't connect",
         "cannot download http://h:8080/service/login?&username=md&pass=***&usbkey=T: Couldn't connect"},
        {"redirected to /x?p=Secr3t%21x", "redirected to /x?p=***"},
        {"echo: Secr3t!x and Secr3t%21x", "echo: *** and ***"},
        {"no password here", "no password here"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextForLog(c.text, address), c.logged);
    // A value too short to search for is still masked inside the address.
    EXPECT_EQ(TextForLog("at http://h/?pass=ab ab", "http://h/?pass=ab"), "at http://h/?pass=*** ab");
}

TEST(Log, StaysSmallByRotating)
{
    test::TempDir dir;
    const std::string path = dir.file("pellor.log");
    OpenLog(path, "test");
    const std::string line(1000, 'x');
    for (std::uint64_t written = 0; written < 3 * MaxLogBytes; written += line.size())
        LogInfo(line);
    LogError("the last\nline");
    OpenLog("", "");
    struct stat current
    {
    };
    struct stat previous
    {
    };
    ASSERT_EQ(stat(path.c_str(), &current), 0);
    ASSERT_EQ(stat((path + ".1").c_str(), &previous), 0);
    EXPECT_LE(static_cast<std::uint64_t>(current.st_size), MaxLogBytes);
    EXPECT_LE(static_cast<std::uint64_t>(previous.st_size), MaxLogBytes);
    const std::string text = ReadWholeFile(path);
    // One event, one line.
    EXPECT_NE(text.find(" ERROR the last | line\n"), std::string::npos);
    // Nothing is written without a log.
    LogInfo("nowhere");
    EXPECT_EQ(ReadWholeFile(path), text);
}

} // namespace
