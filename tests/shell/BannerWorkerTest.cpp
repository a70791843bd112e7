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
#include "platform-sim/PlatformSimProcess.h"
#include "shell/BannerWorker.h"
#include "core/log/Log.h"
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
        CurrentSession().AppDir = dir.path();
        sim.writeConfig(dir.path().substr(0, dir.path().size() - 1));
        sim.clearLog();
        options.PauseMs = 0;
        options.DateTimeText = [] { return std::string("2010-06-05 18:18:18"); };
        options.Fetch.connectTimeoutSeconds = 5;
        options.Fetch.lowSpeedSeconds = 5;
    }

    std::string BaseUrl() const { return sim.baseUrl() + "/banner/"; }
    void Run(const std::string& v1, const std::string& v2)
    {
        RunBannerUpdate(BaseUrl(), dir.path(), v1, v2, options);
    }

    void Place(const std::string& name, const std::string& bytes)
    {
        WriteFileAtomically(dir.file(name), bytes);
    }
    std::string Read(const std::string& name) const { return ReadWholeFile(dir.file(name)); }
    bool Exists(const std::string& name) const { return std::filesystem::exists(dir.file(name)); }
    std::string Recorded(const std::string& name) const { return ReadConfigString("system", name); }
    std::string ServedBanner(int slot)
    {
        return sim.get("/banner/flash" + std::to_string(slot) + ".qzv").body;
    }

    std::vector<std::string> LoggedBannerRequests()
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

    test::TempDir dir;
    PlatformSimProcess sim;
    test::SavedSession m_savedSession;
    TDownLoadFile_Thread::Options options;
};

TEST_F(BannerWorkerTest, SameVersionsFetchOnlyTheControlFile)
{
    sim.setBannerVersions("A1", "B1");
    Place("flash1.qzv", "old one");
    Place("flash2.qzv", "old two");
    Run("A1", "B1");

    const std::vector<std::string> requests = LoggedBannerRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], "GET /banner/config.ini?rand2010-06-05%2018:18:18");
    EXPECT_FALSE(Exists("config.ini"));
    EXPECT_EQ(Read("flash1.qzv"), "old one");
    EXPECT_EQ(Read("flash2.qzv"), "old two");
}

TEST_F(BannerWorkerTest, OnlyTheChangedBannerIsReplacedAndRecorded)
{
    sim.setBannerVersions("A1", "B2");
    WriteConfigString("system", "flash1.qzv", "A1");
    WriteConfigString("system", "flash2.qzv", "B1");
    Place("flash1.qzv", "old one");
    Place("flash2.qzv", "old two");
    Run("A1", "B1");
    const std::vector<std::string> requests = LoggedBannerRequests();

    EXPECT_EQ(Read("flash1.qzv"), "old one");
    EXPECT_EQ(Read("flash2.qzv"), ServedBanner(2));
    EXPECT_EQ(Recorded("flash1.qzv"), "A1");
    EXPECT_EQ(Recorded("flash2.qzv"), "B2");
    EXPECT_FALSE(Exists("flash2.qzv~"));
    EXPECT_FALSE(Exists("config.ini"));
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1], "GET /banner/flash2.qzv?rand2010-06-05%2018:18:18");
}

TEST_F(BannerWorkerTest, FirstStartFetchesBothInOrder)
{
    sim.setBannerVersions("A1", "B1");
    Run("", "");
    const std::vector<std::string> requests = LoggedBannerRequests();
    EXPECT_EQ(Read("flash1.qzv"), ServedBanner(1));
    EXPECT_EQ(Read("flash2.qzv"), ServedBanner(2));
    EXPECT_EQ(Read("flash1.qzv").substr(0, 3), "GIF");
    EXPECT_EQ(Recorded("flash1.qzv"), "A1");
    EXPECT_EQ(Recorded("flash2.qzv"), "B1");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[1].find("/banner/flash1.qzv?rand"), std::string::npos);
    EXPECT_NE(requests[2].find("/banner/flash2.qzv?rand"), std::string::npos);
}

TEST_F(BannerWorkerTest, ControlFileShapesThatChangeNothing)
{
    for (const char* layout : {"one-line", "three-lines", "swapped"}) {
        SCOPED_TRACE(layout);
        sim.get(std::string("/control/banner?flash1=A9&flash2=B9&layout=") + layout);
        sim.clearLog();
        Run("A1", "B1");
        EXPECT_EQ(LoggedBannerRequests().size(), 1u);
        EXPECT_FALSE(Exists("flash1.qzv"));
        EXPECT_FALSE(Exists("flash2.qzv"));
        EXPECT_FALSE(Exists("config.ini"));
        EXPECT_EQ(Recorded("flash1.qzv"), "");
        EXPECT_EQ(Recorded("flash2.qzv"), "");
    }
}

TEST_F(BannerWorkerTest, PaddedVersionsAreTrimmed)
{
    sim.get("/control/banner?flash1=7&flash2=8&layout=padded");
    Run("7", "");
    EXPECT_FALSE(Exists("flash1.qzv")) << "\" 7 \" is version 7, already recorded";
    EXPECT_TRUE(Exists("flash2.qzv"));
    EXPECT_EQ(Recorded("flash2.qzv"), "8");
}

TEST_F(BannerWorkerTest, FailedDownloadKeepsTheBannerAndIsRetriedNextTime)
{
    for (const char* fault : {"http500", "http404", "refuse"}) {
        SCOPED_TRACE(fault);
        sim.clearFaults();
        sim.setBannerVersions("A2", "B2");
        WriteConfigString("system", "flash1.qzv", "A1");
        WriteConfigString("system", "flash2.qzv", "B1");
        Place("flash1.qzv", "old one");
        Place("flash2.qzv", "old two");
        // A half download left by an earlier, interrupted run must not be swapped in either.
        Place("flash1.qzv~", "stale half download");
        sim.setFault("flash1", fault);
        Run("A1", "B1");

        EXPECT_EQ(Read("flash1.qzv"), "old one");
        EXPECT_FALSE(Exists("flash1.qzv~"));
        EXPECT_EQ(Recorded("flash1.qzv"), "A1") << "a failed download is never recorded as done";
        EXPECT_EQ(Read("flash2.qzv"), ServedBanner(2)) << "banner 2 still gets its chance";
        EXPECT_EQ(Recorded("flash2.qzv"), "B2");

        sim.clearFaults();
        Run(Recorded("flash1.qzv"), Recorded("flash2.qzv"));
        EXPECT_EQ(Read("flash1.qzv"), ServedBanner(1));
        EXPECT_EQ(Recorded("flash1.qzv"), "A2");
    }
}

// Support learns from the log why a banner stayed as it was.
TEST_F(BannerWorkerTest, AFailedBannerSaysWhyInTheLog)
{
    OpenLog(dir.file("pellor.log"), "pellor");
    sim.setBannerVersions("A2", "B2");
    sim.setFault("flash1", "http500");
    Run("A1", "B1");
    sim.setFault("banner-config", "refuse");
    Run("A1", "B1");
    OpenLog("", "");
    const std::string log = Read("pellor.log");
    EXPECT_NE(log.find("ERROR banner flash1.qzv not updated: the server answered"), std::string::npos) << log;
    EXPECT_NE(log.find("INFO banner flash2.qzv updated to version B2"), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR banner update failed: "), std::string::npos) << log;
}

// Behind a company proxy that asks for a password (written into its address the Linux way), the
// banners come through it.
TEST_F(BannerWorkerTest, ThroughAProxyThatAsksForAPasswordTheBannersArrive)
{
    test::SquidProxy proxy("store", "Pr0xy:pw@1");
    sim.setBannerVersions("A1", "B1");
    ::setenv("http_proxy", ("http://store:Pr0xy%3Apw%401@127.0.0.1:" + std::to_string(proxy.port())).c_str(),
             1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    RunBannerUpdate(test::SquidProxy::platformUrl(sim.port()) + "/banner/", dir.path(), "", "", options);
    ::unsetenv("http_proxy");
    EXPECT_EQ(Read("flash1.qzv"), ServedBanner(1));
    EXPECT_EQ(Read("flash2.qzv"), ServedBanner(2));
    EXPECT_NE(proxy.accessLog().find("/banner/flash2.qzv? store "), std::string::npos) << proxy.accessLog();
}

TEST_F(BannerWorkerTest, UnreachableControlFileChangesNothing)
{
    for (const char* fault : {"http404", "http500", "refuse", "empty"}) {
        SCOPED_TRACE(fault);
        sim.setBannerVersions("A2", "B2");
        sim.setFault("banner-config", fault);
        Place("flash1.qzv", "old one");
        Run("A1", "B1");
        EXPECT_EQ(Read("flash1.qzv"), "old one");
        EXPECT_FALSE(Exists("flash2.qzv"));
        EXPECT_FALSE(Exists("config.ini"));
        EXPECT_EQ(Recorded("flash1.qzv"), "");
        sim.clearFaults();
    }
}

TEST_F(BannerWorkerTest, WithoutConfigurationTheBannersStillSwapButNothingIsRecorded)
{
    std::filesystem::remove(dir.file("config.dll"));
    sim.setBannerVersions("A1", "B1");
    Run("", "");
    EXPECT_EQ(Read("flash1.qzv"), ServedBanner(1));
    EXPECT_EQ(Read("flash2.qzv"), ServedBanner(2));
    EXPECT_FALSE(Exists("config.dll"));
}

TEST_F(BannerWorkerTest, StartedWorkerRunsOnItsOwnThreadAndEnds)
{
    sim.setBannerVersions("A1", "B1");
    TDownLoadFile_Thread* worker = TDownLoadFile_Thread::Create(0, BaseUrl(), dir.path(), "", "B1", options);
    worker->Start();
    ASSERT_TRUE(WaitForBannerWorkers(60000));
    EXPECT_EQ(RunningBannerWorkers(), 0);
    EXPECT_EQ(Read("flash1.qzv"), ServedBanner(1));
    EXPECT_FALSE(Exists("flash2.qzv"));
    EXPECT_EQ(Recorded("flash1.qzv"), "A1");
}

TEST_F(BannerWorkerTest, AnExitDuringASlowDownloadStopsAndJoinsTheWorker)
{
    sim.setBannerVersions("A1", "B1");
    sim.setFault("flash1", "stall");
    options.PauseMs = 2000;
    options.Fetch.lowSpeedSeconds = 600; // the stalled answer would hold the worker for minutes
    const std::string config = Read("config.dll");
    TDownLoadFile_Thread::Create(0, BaseUrl(), dir.path(), "", "", options)->Start();
    // Wait until the worker is inside the stalled download.
    for (int i = 0; i < 600 && LoggedBannerRequests().size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(LoggedBannerRequests().size(), 2u);
    ASSERT_EQ(RunningBannerWorkers(), 1);

    StopBannerWorkers();
    EXPECT_EQ(RunningBannerWorkers(), 0);
    // It stopped where it was: nothing swapped, nothing recorded, the second banner not asked for.
    EXPECT_FALSE(Exists("flash1.qzv"));
    EXPECT_FALSE(Exists("flash1.qzv~"));
    EXPECT_EQ(Read("config.dll"), config);
    EXPECT_EQ(LoggedBannerRequests().size(), 2u);

    // A later start works as before.
    sim.clearFaults();
    options.PauseMs = 0;
    TDownLoadFile_Thread::Create(0, BaseUrl(), dir.path(), "", "B1", options)->Start();
    ASSERT_TRUE(WaitForBannerWorkers(60000));
    EXPECT_EQ(Recorded("flash1.qzv"), "A1");
}

} // namespace
} // namespace pellor
