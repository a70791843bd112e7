#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/FailureReason.h"
#include "core/io/AtomicFile.h"
#include "core/log/Log.h"
#include "core/text/TextHelpers.h"
#include "tests/support/JournalNamespace.h"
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

// Percent-encodes the bytes of `text` that `encode` picks, in upper or lower case hex.
std::string EncodeSome(const std::string& text, bool (*encode)(unsigned char, std::size_t),
                       bool lower = false)
{
    std::string out;
    char hex[4];
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (encode(byte, i)) {
            std::snprintf(hex, sizeof hex, lower ? "%%%02x" : "%%%02X", byte);
            out += hex;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Every form a line can quote a password in: as typed, percent-encoded in whole or in part, in
// either case, as a form or the login request writes it, and as QUrl displays a query (only what
// would break the address encoded, a space left as it is).
std::vector<std::pair<std::string, std::string>> FormsOf(const std::string& password)
{
    return {
        {"as typed", password},
        {"percent-encoded", PercentEncode(password)},
        {"percent-encoded, lower-case hex",
         EncodeSome(
             password, [](unsigned char, std::size_t) { return true; }, true)},
        {"form-encoded", UrlEncode(password)},
        {"every other byte encoded",
         EncodeSome(password, [](unsigned char, std::size_t i) { return i % 2 == 1; })},
        {"only non-ASCII encoded",
         EncodeSome(password, [](unsigned char b, std::size_t) { return b >= 0x80; })},
        {"QUrl's display",
         EncodeSome(password, [](unsigned char b, std::size_t) { return b == '#' || b == '%'; })},
        {"spaces as '+'",
         [&] {
             std::string text = password;
             for (char& c : text)
                 if (c == ' ')
                     c = '+';
             return text;
         }()},
    };
}

// Whoever writes a line, a registered password is not in it, in whatever form the line quotes it:
// a server's error page, a proxy's words, curl's, or Qt's display of an address.
TEST(Log, RegisteredSecretsAreMaskedInEveryForm)
{
    test::TempDir dir;
    const std::vector<std::string> passwords = {"Store 2026#x", "a#&!%+=b c", "店长口令", "Zq"};
    for (const std::string& password : passwords)
        RegisterLogSecret(password);
    RegisterLogSecret(""); // nothing to mask: no line changes for it
    OpenLog(dir.file("pellor.log"), "test");
    for (const std::string& password : passwords) {
        for (const auto& [name, form] : FormsOf(password)) {
            SCOPED_TRACE(password + " " + name + ": " + form);
            const std::string line =
                "cannot download http://h/login?user=md&pass=" + form + "&v=2: " + form + ".";
            EXPECT_EQ(MaskSecrets(line), "cannot download http://h/login?user=md&pass=***&v=2: ***.");
            LogError(line);
        }
    }
    OpenLog("", "");
    const std::string log = ReadWholeFile(dir.file("pellor.log"));
    for (const std::string& password : passwords)
        for (const auto& [name, form] : FormsOf(password))
            EXPECT_EQ(log.find(form), std::string::npos) << name << ": " << form << " in\n" << log;
    EXPECT_NE(log.find("pass=***&v=2: ***."), std::string::npos) << log;

    // A short password costs readability: its letters go wherever they stand.
    EXPECT_EQ(MaskSecrets("Zqzq ZQ xZqx"), "***zq ZQ x***x");
    // Only the whole of a password is one: a part of it, or another text, stays.
    EXPECT_EQ(MaskSecrets("Store 2026 and %41 and 100%"), "Store 2026 and %41 and 100%");
}

// The log is the account's alone, and a symbolic link planted in its place, to have the program
// write into a file of someone else's choosing, costs the line and nothing else.
TEST(Log, IsTheOwnersAloneAndNeverWrittenThroughALink)
{
    test::TempDir dir;
    const mode_t saved = umask(022);
    OpenLog(dir.file("pellor.log"), "test");
    LogInfo("first");
    struct stat info
    {
    };
    ASSERT_EQ(stat(dir.file("pellor.log").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    WriteFileAtomically(dir.file("someone-elses"), "untouched\n");
    for (const char* name : {"linked.log", "dangling.log"}) {
        SCOPED_TRACE(name);
        std::filesystem::create_symlink(std::string(name) == "linked.log" ? dir.file("someone-elses")
                                                                          : dir.file("not-yet"),
                                        dir.file(name));
        OpenLog(dir.file(name), "test");
        LogInfo("through the link");
        EXPECT_TRUE(std::filesystem::is_symlink(dir.file(name)));
    }
    OpenLog("", "");
    umask(saved);
    EXPECT_EQ(ReadWholeFile(dir.file("someone-elses")), "untouched\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("not-yet")));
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

// Errors reach the system journal as well, masked as in the file, with the account, store and
// terminal as fields; also when the log file cannot be written. Information stays in the file.
TEST(LogJournal, ErrorsReachTheJournalMaskedAndWithTheirStore)
{
    test::JournalNamespace journal;
    if (!journal.available())
        GTEST_SKIP() << "journald needs root and the systemd package here";
    test::TempDir dir;
    RegisterLogSecret("Jr9-secret");
    OpenLog(dir.file("pellor.log"), "pellor");
    SetLogIdentity("合肥市长江中路家电卖场", "PLTEST");
    LogInfo("only in the file");
    LogError("login refused: pass=Jr9-secret\nsecond line");
    // A log the account cannot write: the journal still keeps the error.
    OpenLog(dir.file("no-such-folder/pellor.log"), "pellor");
    LogError("database folder gone");
    OpenLog("", "");
    SetLogIdentity("", "");

    const std::vector<std::string> entries = journal.entries(2);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_NE(entries[0].find("\"MESSAGE\":\"login refused: pass=***\\nsecond line\""), std::string::npos)
        << entries[0];
    EXPECT_NE(entries[0].find("\"PRIORITY\":\"3\""), std::string::npos) << entries[0];
    EXPECT_NE(entries[0].find("\"PELLOR_STORE\":\"合肥市长江中路家电卖场\""), std::string::npos)
        << entries[0];
    EXPECT_NE(entries[0].find("\"PELLOR_TERMINAL\":\"PLTEST\""), std::string::npos) << entries[0];
    EXPECT_NE(entries[0].find("\"PELLOR_ACCOUNT\":\""), std::string::npos) << entries[0];
    EXPECT_NE(entries[1].find("\"MESSAGE\":\"database folder gone\""), std::string::npos) << entries[1];
    for (const std::string& entry : entries)
        EXPECT_EQ(entry.find("Jr9-secret"), std::string::npos) << entry;
    EXPECT_EQ(ReadWholeFile(dir.file("pellor.log")).find("only in the file") != std::string::npos, true);
}

// The sentences a failed job shows the clerk (the progress window, pellorctl) mask what the log
// masks, whether they come from the error's own reason or its technical text.
TEST(Log, TheClerksFailureSentencesMaskTheSecretsToo)
{
    RegisterLogSecret("Reason-Pw-3");
    const UserFacingError withReason("fetch of http://u:Reason-Pw-3@h/ failed", "代理 u:Reason-Pw-3@h 拒绝");
    const std::runtime_error plain("cannot read http://u:Reason-Pw-3@h/");
    EXPECT_EQ(FailureReasonText(withReason), "代理 u:***@h 拒绝");
    EXPECT_EQ(FailureReasonText(plain), "cannot read http://u:***@h/");
    EXPECT_EQ(FailureReasonAndMessage(withReason), "代理 u:***@h 拒绝 (fetch of http://u:***@h/ failed)");
    EXPECT_EQ(FailureReasonAndMessage(plain), "cannot read http://u:***@h/");
}
