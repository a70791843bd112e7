#include <filesystem>

#include <gtest/gtest.h>

#include <QImageReader>

#include "core/io/AtomicFile.h"
#include "widgets/TImage.h"
#include "tests/support/TempDir.h"

namespace pellor {
namespace {

// Qt lays the windows out in device-independent pixels; at 200 % a picture only stays sharp when
// its @2x twin has exactly twice its pixels, else it lands blurred or out of place.
TEST(ArtworkScale, EveryPictureHasATwinOfTwiceItsSize)
{
    int pictures = 0;
    for (const auto& entry : std::filesystem::directory_iterator(PELLOR_IMAGES_DIR)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".jpg" || name.find("@2x") != std::string::npos)
            continue;
        ++pictures;
        const std::string twin = entry.path().stem().string() + "@2x.jpg";
        const QSize plain = QImageReader(QString::fromStdString(entry.path().string())).size();
        const QSize doubled =
            QImageReader(QString::fromStdString((entry.path().parent_path() / twin).string())).size();
        EXPECT_EQ(doubled, plain * 2) << name;
    }
    EXPECT_GT(pictures, 0);
}

TEST(ArtworkScale, TheTwinIsTakenOnlyAt200PercentAndOnlyWhereItExists)
{
    test::TempDir dir;
    WriteFileAtomically(dir.file("a.jpg"), "");
    WriteFileAtomically(dir.file("a@2x.jpg"), "");
    WriteFileAtomically(dir.file("b.jpg"), "");
    struct Case
    {
        const char* file;
        int scale;
        const char* chosen;
    } cases[] = {
        {"a.jpg", 1, "a.jpg"},
        {"a.jpg", 2, "a@2x.jpg"},
        {"b.jpg", 2, "b.jpg"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScaledArtworkPath(QString::fromStdString(dir.file(c.file)), c.scale).toStdString(),
                  dir.file(c.chosen))
            << c.file << " at " << c.scale;
}

} // namespace
} // namespace pellor
