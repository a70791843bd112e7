#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/Session.h"
#include "core/config/ConfigFile.h"
#include "core/io/AtomicFile.h"
#include "core/io/AtomicOutputFile.h"
#include "platform-sim/PlatformSimProcess.h"
#include "shell/BannerWorker.h"
#include "core/log/Log.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/SquidProxy.h"
#include "tests/support/TempDir.h"
#include "tests/support/SavedSession.h"

namespace pellor {
namespace {

TEST(BannerControlFile, VersionFromLine)
{
    struct Case
    {
        std::string line;
        const char* file;
        bool found;
        std::string version;
    } cases[] = {
        {"flash1.qzv=V2", "flash1.qzv", true, "V2"},
        {"flash1.qzv= 7 ", "flash1.qzv", true, "7"},
        {"\t flash2.qzv=abc \x01", "flash2.qzv", true, "abc"},
        {"flash1.qzv=", "flash1.qzv", true, ""},
        {"FLASH1.qzv=1", "flash1.qzv", false, ""},
        {"flash2.qzv=1", "flash1.qzv", false, ""},
        {"flash1.qzv 1", "flash1.qzv", false, ""},
        {"", "flash1.qzv", false, ""},
        {"flash1.qzv=" + std::string(100, 'a') + "bbb", "flash1.qzv", true, std::string(100, 'a')},
        {"flash1.qzv=" + std::string(99, 'a') + " b", "flash1.qzv", true, std::string(99, 'a')},
        {"flash1.qzv=版本" + std::string(98, 'x') + "zz", "flash1.qzv", true, "版本" + std::string(98, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::optional<std::string> version = BannerVersionFromLine(c.line, c.file);
        ASSERT_EQ(version.has_value(), c.found);
        if (c.found) {
            EXPECT_EQ(*version, c.version);
        }
    }
}

TEST(BannerControlFile, LinesAndRandSuffix)
{
    using Lines = std::vector<std::string>;
    EXPECT_EQ(SplitTextLines(""), Lines{});
    EXPECT_EQ(SplitTextLines("a\r\nb\r\n"), (Lines{"a", "b"}));
    EXPECT_EQ(SplitTextLines("a\nb"), (Lines{"a", "b"}));
    EXPECT_EQ(SplitTextLines("a\rb\r"), (Lines{"a", "b"}));
    EXPECT_EQ(SplitTextLines("a\n\nb\n"), (Lines{"a", "", "b"}));
    EXPECT_EQ(SplitTextLines("\n"), (Lines{""}));
    EXPECT_EQ(BannerRandSuffix("2010-06-05 18:18:18"), "?rand2010-06-05%2018:18:18");
    EXPECT_EQ(BannerRandSuffix("2010-06-05"), "?rand2010-06-05");
}

// A program folder with config.dll written for a running platform-sim, and the worker's options with
// a fixed clock and no pause.
class BannerWorkerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CurrentSession().AppDir = m_dir.path();
        m_sim.writeConfig(m_dir.path().substr(0, m_dir.path().size() - 1));
        m_sim.clearLog();
        m_options.pauseMs = 0;
        m_options.dateTimeText = [] { return std::string("2010-06-05 18:18:18"); };
        m_options.fetch.connectTimeoutSeconds = 5;
        m_options.fetch.lowSpeedSeconds = 5;
    }

    std::string BaseUrl() const { return m_sim.baseUrl() + "/banner/"; }
    void Run(const std::string& v1, const std::string& v2)
    {
        RunBannerUpdate(BaseUrl(), m_dir.path(), v1, v2, m_options);
    }

    void place(const std::string& name, const std::string& bytes)
    {
        WriteFileAtomically(m_dir.file(name), bytes);
    }
    std::string read(const std::string& name) const { return ReadWholeFile(m_dir.file(name)); }
    // The file's text when it is short, else its size: a banner swapped in by mistake must not fill
    // the test's output.
    std::string shortRead(const std::string& name) const
    {
        const std::string bytes = read(name);
        return bytes.size() <= 64 ? bytes : std::to_string(bytes.size()) + " bytes";
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(m_dir.file(name)); }
    std::string recorded(const std::string& name) const { return ReadConfigString("system", name); }
    std::string servedBanner(int slot)
    {
        return m_sim.get("/banner/flash" + std::to_string(slot) + ".qzv").body;
    }

    // What a failed run leaves beside the banners: "~" downloads and temporary files of any write.
    std::vector<std::string> leftovers() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) {
            const std::string name = entry.path().filename().string();
            if (IsTemporaryFileName(name) || name.back() == '~' || name == "config.ini")
                names.push_back(name);
        }
        return names;
    }

    std::vector<std::string> loggedBannerRequests() { return loggedBannerRequests(m_sim); }
    static std::vector<std::string> loggedBannerRequests(PlatformSimProcess& sim)
    {
        std::vector<std::string> lines;
        std::string log = sim.requestLog();
        std::size_t start = 0;
        while (start < log.size()) {
            std::size_t end = log.find('\n', start);
            if (end == std::string::npos)
                end = log.size();
            std::string line = log.substr(start, end - start);
            if (line.find("/banner/") != std::string::npos)
                lines.push_back(line);
            start = end + 1;
        }
        return lines;
    }

    test::TempDir m_dir;
    PlatformSimProcess m_sim;
    test::SavedSession m_savedSession;
    TDownLoadFile_Thread::Options m_options;
};

TEST_F(BannerWorkerTest, SameVersionsFetchOnlyTheControlFile)
{
    m_sim.setBannerVersions("A1", "B1");
    place("flash1.qzv", "old one");
    place("flash2.qzv", "old two");
    Run("A1", "B1");

    const std::vector<std::string> requests = loggedBannerRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], "GET /banner/config.ini?rand2010-06-05%2018:18:18");
    EXPECT_FALSE(exists("config.ini"));
    EXPECT_EQ(read("flash1.qzv"), "old one");
    EXPECT_EQ(read("flash2.qzv"), "old two");
}

TEST_F(BannerWorkerTest, OnlyTheChangedBannerIsReplacedAndRecorded)
{
    m_sim.setBannerVersions("A1", "B2");
    WriteConfigString("system", "flash1.qzv", "A1");
    WriteConfigString("system", "flash2.qzv", "B1");
    place("flash1.qzv", "old one");
    place("flash2.qzv", "old two");
    Run("A1", "B1");
    const std::vector<std::string> requests = loggedBannerRequests();

    EXPECT_EQ(read("flash1.qzv"), "old one");
    EXPECT_EQ(read("flash2.qzv"), servedBanner(2));
    EXPECT_EQ(recorded("flash1.qzv"), "A1");
    EXPECT_EQ(recorded("flash2.qzv"), "B2");
    EXPECT_FALSE(exists("flash2.qzv~"));
    EXPECT_FALSE(exists("config.ini"));
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1], "GET /banner/flash2.qzv?rand2010-06-05%2018:18:18");
}

TEST_F(BannerWorkerTest, FirstStartFetchesBothInOrder)
{
    m_sim.setBannerVersions("A1", "B1");
    Run("", "");
    const std::vector<std::string> requests = loggedBannerRequests();
    EXPECT_EQ(read("flash1.qzv"), servedBanner(1));
    EXPECT_EQ(read("flash2.qzv"), servedBanner(2));
    EXPECT_EQ(read("flash1.qzv").substr(0, 3), "GIF");
    EXPECT_EQ(recorded("flash1.qzv"), "A1");
    EXPECT_EQ(recorded("flash2.qzv"), "B1");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[1].find("/banner/flash1.qzv?rand"), std::string::npos);
    EXPECT_NE(requests[2].find("/banner/flash2.qzv?rand"), std::string::npos);
}

TEST_F(BannerWorkerTest, ControlFileShapesThatChangeNothing)
{
    for (const char* layout : {"one-line", "three-lines", "swapped"}) {
        SCOPED_TRACE(layout);
        m_sim.get(std::string("/control/banner?flash1=A9&flash2=B9&layout=") + layout);
        m_sim.clearLog();
        Run("A1", "B1");
        EXPECT_EQ(loggedBannerRequests().size(), 1u);
        EXPECT_FALSE(exists("flash1.qzv"));
        EXPECT_FALSE(exists("flash2.qzv"));
        EXPECT_FALSE(exists("config.ini"));
        EXPECT_EQ(recorded("flash1.qzv"), "");
        EXPECT_EQ(recorded("flash2.qzv"), "");
    }
}

TEST_F(BannerWorkerTest, PaddedVersionsAreTrimmed)
{
    m_sim.get("/control/banner?flash1=7&flash2=8&layout=padded");
    Run("7", "");
    EXPECT_FALSE(exists("flash1.qzv")) << "\" 7 \" is version 7, already recorded";
    EXPECT_TRUE(exists("flash2.qzv"));
    EXPECT_EQ(recorded("flash2.qzv"), "8");
}

TEST_F(BannerWorkerTest, FailedDownloadKeepsTheBannerAndIsRetriedNextTime)
{
    for (const char* fault : {"http500", "http404", "refuse"}) {
        SCOPED_TRACE(fault);
        m_sim.clearFaults();
        m_sim.setBannerVersions("A2", "B2");
        WriteConfigString("system", "flash1.qzv", "A1");
        WriteConfigString("system", "flash2.qzv", "B1");
        place("flash1.qzv", "old one");
        place("flash2.qzv", "old two");
        // A half download left by an earlier, interrupted run must not be swapped in either.
        place("flash1.qzv~", "stale half download");
        m_sim.setFault("flash1", fault);
        Run("A1", "B1");

        EXPECT_EQ(read("flash1.qzv"), "old one");
        EXPECT_FALSE(exists("flash1.qzv~"));
        EXPECT_EQ(recorded("flash1.qzv"), "A1") << "a failed download is never recorded as done";
        EXPECT_EQ(read("flash2.qzv"), servedBanner(2)) << "banner 2 still gets its chance";
        EXPECT_EQ(recorded("flash2.qzv"), "B2");

        m_sim.clearFaults();
        Run(recorded("flash1.qzv"), recorded("flash2.qzv"));
        EXPECT_EQ(read("flash1.qzv"), servedBanner(1));
        EXPECT_EQ(recorded("flash1.qzv"), "A2");
    }
}

// Support learns from the log why a banner stayed as it was.
TEST_F(BannerWorkerTest, AFailedBannerSaysWhyInTheLog)
{
    OpenLog(m_dir.file("pellor.log"), "pellor");
    m_sim.setBannerVersions("A2", "B2");
    m_sim.setFault("flash1", "http500");
    Run("A1", "B1");
    m_sim.setFault("banner-config", "refuse");
    Run("A1", "B1");
    OpenLog("", "");
    const std::string log = read("pellor.log");
    EXPECT_NE(log.find("ERROR banner flash1.qzv not updated: the server answered"), std::string::npos) << log;
    EXPECT_NE(log.find("INFO banner flash2.qzv updated to version B2"), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR banner update failed: "), std::string::npos) << log;
}

// Behind a company proxy that asks for a password (written into its address the Linux way), the
// banners come through it.
TEST_F(BannerWorkerTest, ThroughAProxyThatAsksForAPasswordTheBannersArrive)
{
    test::SquidProxy proxy("store", "Pr0xy:pw@1");
    m_sim.setBannerVersions("A1", "B1");
    ::setenv("http_proxy", ("http://store:Pr0xy%3Apw%401@127.0.0.1:" + std::to_string(proxy.port())).c_str(),
             1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    RunBannerUpdate(test::SquidProxy::platformUrl(m_sim.port()) + "/banner/", m_dir.path(), "", "",
                    m_options);
    ::unsetenv("http_proxy");
    EXPECT_EQ(read("flash1.qzv"), servedBanner(1));
    EXPECT_EQ(read("flash2.qzv"), servedBanner(2));
    EXPECT_NE(proxy.accessLog().find("/banner/flash2.qzv? store "), std::string::npos) << proxy.accessLog();
}

// A banner is a few hundred kilobytes; a file of many megabytes under its name is refused as it
// arrives, never held in memory, and the banner in use stays. One just within the limit is still
// a banner and is swapped in.
TEST_F(BannerWorkerTest, AnOversizedBannerIsRefusedWhileItArrives)
{
    constexpr std::size_t MiB = 1024 * 1024;
    struct Case
    {
        const char* name;
        std::size_t bytes;
        bool replaced;
    } cases[] = {
        {"64 MiB", 64 * MiB, false},
        {"just past the limit", MaxBannerBytes + 2, false},
        {"just within it", MaxBannerBytes - 1024, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(m_dir.file("pellor.log"));
        m_sim.setBannerVersions("A2", "B2");
        m_sim.get("/control/banner?flash1-size=" + std::to_string(c.bytes));
        WriteConfigString("system", "flash1.qzv", "A1");
        WriteConfigString("system", "flash2.qzv", "B1");
        place("flash1.qzv", "old one");
        place("flash2.qzv", "old two");
        OpenLog(m_dir.file("pellor.log"), "pellor");
        test::PeakMemoryGrowth growth;
        Run("A1", "B1");
        const std::uint64_t grown = growth.bytes();
        OpenLog("", "");
        const std::string log = read("pellor.log");

        EXPECT_EQ(leftovers(), std::vector<std::string>{});
        EXPECT_TRUE(read("flash2.qzv") == servedBanner(2)) << "banner 2 still gets its chance";
        EXPECT_EQ(recorded("flash2.qzv"), "B2");
        if (c.replaced) {
            EXPECT_TRUE(read("flash1.qzv") == servedBanner(1)) << shortRead("flash1.qzv");
            EXPECT_EQ(recorded("flash1.qzv"), "A2");
            continue;
        }
        EXPECT_EQ(shortRead("flash1.qzv"), "old one");
        EXPECT_EQ(recorded("flash1.qzv"), "A1");
        EXPECT_NE(log.find("ERROR banner flash1.qzv not updated: the answer of " + BaseUrl() + "flash1.qzv"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("is larger than " + std::to_string(MaxBannerBytes) + " bytes"), std::string::npos)
            << log;
        EXPECT_LT(grown, c.bytes / 4) << "peak memory rose by " << grown << " bytes";
    }
    m_sim.get("/control/banner?flash1-size=0");
}

// However the platform holds the worker up (an answer that never comes, or one byte at a time,
// which no low-speed limit catches), the run ends at its deadline: the banner in use stays,
// nothing is recorded, nothing is left behind, and the log says why.
TEST_F(BannerWorkerTest, ARunEndsAtItsDeadlineWhateverTheServerDoes)
{
    PlatformSimProcess slow({"--stall-seconds", "20", "--trickle-ms", "2"});
    slow.setBannerVersions("A2", "B2");
    m_options.deadline = std::chrono::seconds(2);
    m_options.fetch.lowSpeedSeconds = 600;
    struct Case
    {
        const char* endpoint;
        const char* fault;
        const char* logged;
    } cases[] = {
        {"banner-config", "stall",
         "ERROR banner update failed: the banner update ran past its deadline of 2 s"},
        {"flash1", "stall",
         "ERROR banner flash1.qzv not updated: the banner update ran past its deadline of 2 s"},
        {"flash1", "trickle",
         "ERROR banner flash1.qzv not updated: the banner update ran past its deadline of 2 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.endpoint) + " " + c.fault);
        std::filesystem::remove(m_dir.file("pellor.log"));
        slow.clearFaults();
        slow.setFault(c.endpoint, c.fault);
        slow.clearLog();
        WriteConfigString("system", "flash1.qzv", "A1");
        WriteConfigString("system", "flash2.qzv", "B1");
        place("flash1.qzv", "old one");
        place("flash2.qzv", "old two");
        OpenLog(m_dir.file("pellor.log"), "pellor");
        RunBannerUpdate(slow.baseUrl() + "/banner/", m_dir.path(), "A1", "B1", m_options);
        OpenLog("", "");
        const std::string log = read("pellor.log");

        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_EQ(shortRead("flash1.qzv"), "old one");
        EXPECT_EQ(shortRead("flash2.qzv"), "old two");
        EXPECT_EQ(recorded("flash1.qzv"), "A1");
        EXPECT_EQ(recorded("flash2.qzv"), "B1");
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
        for (const std::string& request : loggedBannerRequests(slow))
            EXPECT_EQ(request.find("flash2.qzv"), std::string::npos) << "asked for after the deadline";
    }
}

TEST_F(BannerWorkerTest, UnreachableControlFileChangesNothing)
{
    for (const char* fault : {"http404", "http500", "refuse", "empty"}) {
        SCOPED_TRACE(fault);
        m_sim.setBannerVersions("A2", "B2");
        m_sim.setFault("banner-config", fault);
        place("flash1.qzv", "old one");
        Run("A1", "B1");
        EXPECT_EQ(read("flash1.qzv"), "old one");
        EXPECT_FALSE(exists("flash2.qzv"));
        EXPECT_FALSE(exists("config.ini"));
        EXPECT_EQ(recorded("flash1.qzv"), "");
        m_sim.clearFaults();
    }
}

TEST_F(BannerWorkerTest, WithoutConfigurationTheBannersStillSwapButNothingIsRecorded)
{
    std::filesystem::remove(m_dir.file("config.dll"));
    m_sim.setBannerVersions("A1", "B1");
    Run("", "");
    EXPECT_EQ(read("flash1.qzv"), servedBanner(1));
    EXPECT_EQ(read("flash2.qzv"), servedBanner(2));
    EXPECT_FALSE(exists("config.dll"));
}

TEST_F(BannerWorkerTest, StartedWorkerRunsOnItsOwnThreadAndEnds)
{
    m_sim.setBannerVersions("A1", "B1");
    TDownLoadFile_Thread* worker =
        TDownLoadFile_Thread::create(0, BaseUrl(), m_dir.path(), "", "B1", m_options);
    worker->start();
    ASSERT_TRUE(WaitForBannerWorkers(60000));
    EXPECT_EQ(RunningBannerWorkers(), 0);
    EXPECT_EQ(read("flash1.qzv"), servedBanner(1));
    EXPECT_FALSE(exists("flash2.qzv"));
    EXPECT_EQ(recorded("flash1.qzv"), "A1");
}

TEST_F(BannerWorkerTest, AnExitDuringASlowDownloadStopsAndJoinsTheWorker)
{
    m_sim.setBannerVersions("A1", "B1");
    m_sim.setFault("flash1", "stall");
    m_options.pauseMs = 2000;
    m_options.fetch.lowSpeedSeconds = 600; // the stalled answer would hold the worker for minutes
    const std::string config = read("config.dll");
    TDownLoadFile_Thread::create(0, BaseUrl(), m_dir.path(), "", "", m_options)->start();
    // Wait until the worker is inside the stalled download.
    for (int i = 0; i < 600 && loggedBannerRequests().size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(loggedBannerRequests().size(), 2u);
    ASSERT_EQ(RunningBannerWorkers(), 1);

    StopBannerWorkers();
    EXPECT_EQ(RunningBannerWorkers(), 0);
    // It stopped where it was: nothing swapped, nothing recorded, the second banner not asked for.
    EXPECT_FALSE(exists("flash1.qzv"));
    EXPECT_FALSE(exists("flash1.qzv~"));
    EXPECT_EQ(read("config.dll"), config);
    EXPECT_EQ(loggedBannerRequests().size(), 2u);

    // A later start works as before.
    m_sim.clearFaults();
    m_options.pauseMs = 0;
    TDownLoadFile_Thread::create(0, BaseUrl(), m_dir.path(), "", "B1", m_options)->start();
    ASSERT_TRUE(WaitForBannerWorkers(60000));
    EXPECT_EQ(recorded("flash1.qzv"), "A1");
}

} // namespace
} // namespace pellor
