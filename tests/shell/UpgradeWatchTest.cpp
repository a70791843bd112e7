#include "shell/UpgradeWatch.h"

#include <filesystem>

#include <QWidget>
#include <gtest/gtest.h>

#include "browser/LockState.h"
#include "core/io/AtomicFile.h"
#include "tests/support/TempDir.h"

using namespace pellor;

namespace {

// The package manager puts a new program in place by renaming a new file over the old one; a client
// still running the old one tells the clerk once, and not while the lock is up.
TEST(UpgradeWatch, AReplacedProgramIsToldOnceAndNotOverTheLock)
{
    test::TempDir dir;
    const std::string program = dir.file("pellor");
    WriteFileAtomically(program, "old program");
    int told = 0;
    UpgradeWatch watch(
        program, [&] { ++told; }, 3600000);

    // Written again in place (the same file): no upgrade.
    EXPECT_FALSE(watch.check());
    // Gone for a moment during the swap: judged later.
    std::filesystem::rename(program, dir.file("pellor.dpkg-tmp"));
    EXPECT_FALSE(watch.check());
    WriteFileAtomically(program, "new program");
    {
        QWidget lockWindow;
        LockHold lock(&lockWindow);
        EXPECT_FALSE(watch.check()) << "told over the lock";
    }
    EXPECT_TRUE(watch.check());
    EXPECT_EQ(told, 1);
    WriteFileAtomically(program, "newer still");
    EXPECT_FALSE(watch.check());
    EXPECT_EQ(told, 1);
}

} // namespace
