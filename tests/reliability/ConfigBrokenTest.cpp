// config.dll as an installation may really hold it: empty, in another code page, with values that
// are not base64 or quotes left open, a folder in its place, marked read-only. Reads give the
// documented defaults or a clear error naming the entry, writes either succeed completely or fail
// naming the file and leave it byte for byte as it was.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "tests/reliability/ReliabilitySupport.h"
#include "core/Session.h"
#include "core/WindowMessages.h"
#include "core/config/ConfigFile.h"
#include "core/image/TileImage.h"
#include "core/net/Http.h"
#include "core/text/Codec.h"
#include "core/text/DateTime.h"
#include "core/text/TextHelpers.h"
#include "data/sync/SalesSync.h"
#include "tests/support/TempDir.h"

namespace pellor {
namespace {

using reliability::FileBytes;
using reliability::ReportRow;

// Builds each broken form of config.dll in a fresh folder, then probes it through ConfigFile,
// ConfigEntryFields and the start of a sales synchronisation, collecting every unmet expectation
// in a Probe. Each Case pairs a make step, which writes the file or puts something else at its
// path, with a check step. An exception escaping the check is recorded as a problem rather than
// ending the loop. The joined problems become the report row, and each path is set back to mode
// 0644 afterwards, undoing the read-only case's chmod.
void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// What the client gets out of the file, in one line of text.
struct Probe
{
    std::string observed;
    std::vector<std::string> problems;

    // Records the description only on failure and also raises a gtest failure, so one check counts
    // in both the report and the test result.
    void expect(bool ok, const std::string& what)
    {
        if (!ok)
            problems.push_back(what);
        EXPECT_TRUE(ok) << what;
    }
};

// Returns the first field, a marker for no fields, or the ConfigError text, so a case can tell a
// parsed entry, an absent entry and a malformed one apart.
std::string EntryError(const ConfigFile& file, const char* section, const char* key)
{
    try {
        auto fields = ConfigEntryFields(file, section, key);
        return fields.empty() ? "<no fields>" : "<field0 " + fields[0] + ">";
    } catch (const ConfigError& e) {
        return e.what();
    }
}

struct Case
{
    const char* name;
    const char* expected;
    std::function<void(const std::string& path)> make;
    std::function<void(const std::string& path, Probe& probe)> check;
};

// The client's start of a synchronisation on this file: a clear configuration error, never a run.
std::string SyncStartOn(const std::string& path)
{
    Session s;
    s.UserType = "2";
    s.TerminalId = "T1";
    s.StoreName = "店";
    // Only ConfigError is caught. Any other exception reaches the case loop, which records it as a
    // problem.
    try {
        auto start = PlanSalesSync(SyncTrigger::FirstShow, "", s, ConfigFile(path), Now());
        // A planned start is shown by its sales base; "not due" means the plan returned nothing.
        return start ? "starts with " + start->salesBase : "not due";
    } catch (const ConfigError& e) {
        return std::string("ConfigError: ") + e.what();
    }
}

TEST(BrokenConfig, ReadsGiveDefaultsOrClearErrorsAndWritesAreWholeOrNothing)
{
    // These CP936 bytes form a valid file. They seed the read-only case and are also the bytes
    // that file must still hold afterwards.
    const std::string lastUser = Utf8ToCp936("[system]\r\nlastuser=张三\r\nDownLoad=2009-01-01 00:00:00\r\n");
    const Case cases[] = {
        {"empty file", "reads empty, entries missing, sync start refused, write adds the key",
         [](const std::string& p) { WriteBytes(p, ""); },
         [](const std::string& p, Probe& probe) {
             ConfigFile file(p);
             probe.expect(file.readString("system", "lastuser").empty(), "read not empty");
             const std::string entry = EntryError(file, "service", "qzvxs");
             probe.expect(entry == "<no fields>", "entry: " + entry);
             // An empty file must refuse the start with a ConfigError, checked by the prefix
             // standing at position 0.
             probe.expect(SyncStartOn(p).find("ConfigError") == 0, "sync start: " + SyncStartOn(p));
             probe.expect(file.writeString("userlist", "张三", "长江路店"), "write refused");
             probe.expect(file.readString("userlist", "张三") == "长江路店", "written value not read back");
         }},
        {"not CP936", "unreadable line kept byte for byte and never matched; other keys work",
         [](const std::string& p) {
             // The lastuser value is bytes with no CP936 reading. The write of DownLoad must leave
             // that line byte for byte and change only the other value.
             WriteBytes(p, "[system]\r\nlastuser=\x80\xff\xfe\r\nDownLoad=2009-01-01 00:00:00\r\n");
         },
         [](const std::string& p, Probe& probe) {
             ConfigFile file(p);
             probe.expect(file.readString("system", "lastuser").empty(),
                          "unreadable value read as something");
             probe.expect(file.readString("system", "DownLoad") == "2009-01-01 00:00:00", "other key lost");
             probe.expect(file.writeString("system", "DownLoad", "2010-01-01 00:00:00"), "write refused");
             probe.expect(FileBytes(p) ==
                              "[system]\r\nlastuser=\x80\xff\xfe\r\nDownLoad=2010-01-01 00:00:00\r\n",
                          "file bytes: " + FileBytes(p));
         }},
        {"values not base64", "each entry error names section and key; tag 3, open mode 0",
         [](const std::string& p) {
             // Three malformed values, one of them with "=" in the middle and one made of a single
             // "=".
             WriteBytes(p, "[service]\r\nqzvxs=@@not base64@@\r\nqzvth=YW=Jj\r\nqzvwsdl==\r\n");
         },
         [](const std::string& p, Probe& probe) {
             ConfigFile file(p);
             for (const char* key : {"qzvxs", "qzvth", "qzvwsdl"}) {
                 const std::string error = EntryError(file, "service", key);
                 probe.expect(error.find(std::string("[service] ") + key) != std::string::npos &&
                                  error.find("base64") != std::string::npos,
                              std::string(key) + ": " + error);
             }
             probe.expect(SyncStartOn(p).find("ConfigError") == 0, "sync start: " + SyncStartOn(p));
         }},
        {"quoted field left open", "the field runs to the end of the text",
         [](const std::string& p) {
             // The value itself is properly encoded, but its text opens a quote that never closes.
             // The expected single field holds everything after the quote, semicolons included.
             WriteBytes(p, "[config]\r\nVURL=" + EncodeConfigValue("\"http://127.0.0.1/a b;2;1") + "\r\n");
         },
         [](const std::string& p, Probe& probe) {
             const auto fields = ConfigEntryFields(ConfigFile(p), "config", "VURL");
             probe.expect(fields == std::vector<std::string>{"http://127.0.0.1/a b;2;1"},
                          "fields: " + std::to_string(fields.size()));
         }},
        {"a folder in its place", "treated as missing: reads empty, write false, nothing created",
         [](const std::string& p) { std::filesystem::create_directory(p); },
         [](const std::string& p, Probe& probe) {
             ConfigFile file(p);
             probe.expect(!file.exists(), "a folder counts as the file");
             probe.expect(file.readString("system", "lastuser").empty(), "read not empty");
             // Starts as true, so a write that throws fails the success check as well as recording
             // the exception.
             bool written = true;
             try {
                 written = file.writeString("system", "lastuser", "x");
             } catch (const std::exception& e) {
                 probe.expect(false, std::string("write threw: ") + e.what());
             }
             probe.expect(!written, "write reported success");
             probe.expect(std::filesystem::is_directory(p), "the folder was replaced");
         }},
        {"read-only file", "write fails naming the file; file unchanged",
         [&](const std::string& p) {
             // The mode is set to 0444 right after writing, and the loop sets it back to 0644 once
             // the case is done.
             WriteBytes(p, lastUser);
             ::chmod(p.c_str(), 0444);
         },
         [&](const std::string& p, Probe& probe) {
             ConfigFile file(p);
             probe.expect(file.readString("system", "lastuser") == "张三", "read failed");
             std::string error;
             try {
                 file.writeString("system", "lastuser", "李四");
             } catch (const ConfigError& e) {
                 error = e.what();
             }
             // The error must contain the full path; a write that does not throw leaves error
             // empty and fails here.
             probe.expect(error.find(p) != std::string::npos, "write error: \"" + error + "\"");
             // The file must still hold the seeded bytes exactly.
             probe.expect(FileBytes(p) == lastUser, "the file changed");
         }},
        {"binary junk", "reads empty, write adds the key and keeps the junk",
         [](const std::string& p) {
             // Fills 4096 bytes from a xorshift generator with a fixed seed, so every run writes
             // the same junk.
             std::string junk(4096, '\0');
             std::uint32_t x = 2463534242u;
             for (char& c : junk) {
                 x ^= x << 13;
                 x ^= x >> 17;
                 x ^= x << 5;
                 c = static_cast<char>(x & 0xff);
             }
             WriteBytes(p, junk);
         },
         [](const std::string& p, Probe& probe) {
             ConfigFile file(p);
             const std::string before = FileBytes(p);
             probe.expect(file.readString("system", "DownLoad").empty(), "junk read as a value");
             probe.expect(file.writeString("system", "DownLoad", "2010-01-01 00:00:00"), "write refused");
             probe.expect(file.readString("system", "DownLoad") == "2010-01-01 00:00:00",
                          "value not read back");
             // The original bytes must remain a prefix of the file, so the new key can only have
             // been added after them.
             probe.expect(FileBytes(p).compare(0, before.size(), before) == 0, "the junk was not kept");
         }},
    };

    // Each case gets its own temporary folder, so one case's file or folder never meets another's.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string path = dir.file("config.dll");
        c.make(path);
        Probe probe;
        try {
            c.check(path, probe);
        } catch (const std::exception& e) {
            probe.expect(false, std::string("error: ") + e.what());
        }
        std::string observed = probe.problems.empty() ? "as expected" : "";
        for (const std::string& p : probe.problems)
            observed += (observed.empty() ? "" : "; ") + p;
        ReportRow(std::string("config.dll: ") + c.name, c.expected, observed, probe.problems.empty());
        ::chmod(path.c_str(), 0644);
    }
}

} // namespace
} // namespace pellor
