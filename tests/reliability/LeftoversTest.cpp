// Temporary files that writes killed before their rename left in the data folder are gone once
// pellorctl has started, and nothing else in the folder is touched.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/reliability/ReliabilitySupport.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempDir.h"

namespace pellor {
namespace {

using reliability::FileBytes;
using reliability::ReportRow;

TEST(Leftovers, PellorctlSweepsWhatKilledWritesLeft)
{
    test::TempDir dir;
    // Each leftover is a known file name followed by a six-character suffix, the form a killed
    // temporary write leaves behind.
    const std::vector<std::string> leftovers = {"config.dll.k1LL3d", "flash1.qzv~.Ab12Cd",
                                                "flash2.qzv.zzzzzz", "backup.xml.X1y2Z3",
                                                "config.ini.000000"};
    // Near misses that must survive: a .bak suffix, a six-character suffix on a file name that
    // isn't one of these, and a plain backup.xml.
    const std::vector<std::string> kept = {"config.dll.bak", "notes.txt.k1LL3d", "backup.xml"};
    for (const auto& name : leftovers)
        std::ofstream(dir.file(name)) << "half a write";
    for (const auto& name : kept)
        std::ofstream(dir.file(name)) << "the store's own";
    // The command's own result is not checked; the sweep is expected as a side effect of pellorctl
    // starting, and its output is shown only on failure.
    const auto run =
        test::RunCommand(PELLOR_CTL, {"--app-dir", dir.path(), "config", "get", "system", "lastuser"});
    std::string observed;
    for (const auto& name : leftovers)
        if (std::filesystem::exists(dir.file(name)))
            observed += " " + name + " left";
    for (const auto& name : kept)
        if (FileBytes(dir.file(name)) != "the store's own")
            observed += " " + name + " touched";
    ReportRow("temporary leftovers at pellorctl start", "our *.XXXXXX files removed, nothing else",
              observed.empty() ? "as expected" : observed, observed.empty());
    EXPECT_TRUE(observed.empty()) << observed << "\n" << run.output;
}

} // namespace
} // namespace pellor
