#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include <jpeglib.h>

#include "core/WindowMessages.h"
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

// A 16×8 tile: red on the left half, blue on the right.
void WriteTile(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = 16;
    info.image_height = 8;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 100, TRUE);
    jpeg_start_compress(&info, TRUE);
    unsigned char row[16 * 3];
    for (int x = 0; x < 16; ++x) {
        row[x * 3] = x < 8 ? 255 : 0;
        row[x * 3 + 1] = 0;
        row[x * 3 + 2] = x < 8 ? 0 : 255;
    }
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[] = {row};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
}

bool IsRed(std::uint32_t pixel)
{
    return ((pixel >> 16) & 0xFF) > 200 && (pixel & 0xFF) < 60;
}

bool IsBlue(std::uint32_t pixel)
{
    return (pixel & 0xFF) > 200 && ((pixel >> 16) & 0xFF) < 60;
}

TEST(TileImageTest, RepeatsTheTileAndClipsAtTheEdges)
{
    TempDir dir;
    WriteTile(dir.file("tile.jpg"));
    const Bitmap bitmap = TileImage(37, 11, dir.file("tile.jpg"));
    ASSERT_EQ(bitmap.width, 37);
    ASSERT_EQ(bitmap.height, 11);
    auto at = [&](int x, int y) { return bitmap.pixels[static_cast<std::size_t>(y) * 37 + x]; };
    for (int y : {1, 6, 9})
        for (int tileX : {0, 16, 32}) {
            EXPECT_TRUE(IsRed(at(tileX + 2, y))) << tileX << "," << y;
            if (tileX + 12 < 37) {
                EXPECT_TRUE(IsBlue(at(tileX + 12, y))) << tileX << "," << y;
            }
        }
}

TEST(TileImageTest, AnUnreadablePictureIsAnError)
{
    TempDir dir;
    WriteFileAtomically(dir.file("junk.jpg"), "this is not a picture");
    EXPECT_THROW(TileImage(10, 10, dir.file("junk.jpg")), ImageError);
    EXPECT_THROW(TileImage(10, 10, dir.file("missing.jpg")), ImageError);
    WriteTile(dir.file("tile.jpg"));
    const std::string whole = ReadWholeFile(dir.file("tile.jpg"));
    WriteFileAtomically(dir.file("cut.jpg"), whole.substr(0, whole.size() / 3));
    // A truncated file decodes with a warning in libjpeg; it must not crash or hang either way.
    try {
        TileImage(10, 10, dir.file("cut.jpg"));
    } catch (const ImageError&) {
    }
}

} // namespace
