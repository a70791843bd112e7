// Every committed fuzz input (the seed corpora and each input that once crashed a target) runs
// through its target in the ordinary test suite, so a fixed fault stays fixed.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/reliability/ReliabilitySupport.h"
#include "fuzz/FuzzTargets.h"

namespace pellor {
namespace {

namespace fs = std::filesystem;

// name is both the trace label and the folder name under corpus/ and crashes/.
struct Target
{
    const char* name;
    int (*run)(const std::uint8_t*, std::size_t);
};

const Target Targets[] = {
    {"SplitDelimited", fuzz::SplitDelimitedTarget},
    {"DecodeConfigValue", fuzz::DecodeConfigValueTarget},
    {"IniReader", fuzz::IniReaderTarget},
    {"SyncList", fuzz::SyncListTarget},
    {"DataFile", fuzz::DataFileTarget},
    {"LoginAnswer", fuzz::LoginAnswerTarget},
};

TEST(FuzzRegression, CorporaAndCrashInputsPass)
{
    const fs::path root = fs::path(PELLOR_SOURCE_DIR) / "tests/reliability/fuzz";
    for (const Target& target : Targets) {
        SCOPED_TRACE(target.name);
        int seeds = 0, crashes = 0;
        // A missing folder is skipped, so a target may have no crash inputs at all; a missing seed
        // corpus is caught by the expectation below.
        for (const char* kind : {"corpus", "crashes"}) {
            const fs::path folder = root / kind / target.name;
            if (!fs::is_directory(folder))
                continue;
            for (const auto& entry : fs::directory_iterator(folder)) {
                std::ifstream in(entry.path(), std::ios::binary);
                std::ostringstream bytes;
                bytes << in.rdbuf();
                const std::string input = bytes.str();
                SCOPED_TRACE(entry.path().string());
                // The result of run is ignored; an input passes when the target returns without
                // crashing or aborting the test process.
                target.run(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
                (std::string(kind) == "corpus" ? seeds : crashes)++;
            }
        }
        EXPECT_GT(seeds, 0) << "no seed corpus for " << target.name;
        // The row's pass flag covers only the presence of seeds, since any crash would already
        // have ended the run.
        reliability::ReportRow(
            std::string("fuzz regression ") + target.name, "every committed input passes",
            std::to_string(seeds) + " seeds, " + std::to_string(crashes) + " former crashes pass", seeds > 0);
    }
}

} // namespace
} // namespace pellor
