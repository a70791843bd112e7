/*
 * Decodes a JPEG file into a 32-bit bitmap through libjpeg, and builds a larger bitmap by
 * repeating that picture as a tile. libjpeg's fatal errors do not return to the caller:
 * OnJpegError formats the message and long-jumps back into LoadJpeg, which destroys the
 * decompressor and throws ImageError with the file's path. TileImage calls LoadJpeg first, so an
 * unreadable tile fails the whole call.
 */
#include "core/image/TileImage.h"

#include <csetjmp>
#include <cstdio>
#include <algorithm>
#include <memory>
#include <vector>

#include <jpeglib.h>

namespace pellor {

namespace {

// base must stay the first member: libjpeg only holds a pointer to it, and OnJpegError casts that
// pointer back to the whole struct.
struct JpegErrorManager
{
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default exit and never returns: it jumps back to the setjmp in LoadJpeg with
// the formatted message.
void OnJpegError(j_common_ptr info)
{
    auto* manager = reinterpret_cast<JpegErrorManager*>(info->err);
    (*info->err->format_message)(info, manager->message);
    std::longjmp(manager->jump, 1);
}

struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

Bitmap LoadJpeg(const std::string& path)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        throw ImageError("cannot open picture " + path, path);

    jpeg_decompress_struct info{};
    JpegErrorManager errors{};
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = OnJpegError;
    // Nothing with a destructor may live between setjmp and a longjmp back to it.
    Bitmap bitmap;
    // setjmp returns nonzero only after OnJpegError's longjmp.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        throw ImageError("cannot read picture " + path + ": " + errors.message, path);
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file.get());
    jpeg_read_header(&info, TRUE);
    // Set after the header is read, so every decoded row has 3 bytes per pixel, as the loop below
    // assumes.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);

    bitmap.width = static_cast<int>(info.output_width);
    bitmap.height = static_cast<int>(info.output_height);
    bitmap.pixels.resize(static_cast<std::size_t>(bitmap.width) * bitmap.height);
    std::vector<unsigned char> row(static_cast<std::size_t>(info.output_width) * info.output_components);
    while (info.output_scanline < info.output_height) {
        const int y = static_cast<int>(info.output_scanline);
        JSAMPROW rows[] = {row.data()};
        jpeg_read_scanlines(&info, rows, 1);
        std::uint32_t* out = bitmap.pixels.data() + static_cast<std::size_t>(y) * bitmap.width;
        for (int x = 0; x < bitmap.width; ++x) {
            const unsigned char* p = row.data() + x * 3;
            // Example: bytes 0x12, 0x34, 0x56 become 0xFF123456, fully opaque.
            out[x] = 0xFF000000u | (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return bitmap;
}

Bitmap TileImage(int width, int height, const std::string& path)
{
    const Bitmap tile = LoadJpeg(path);
    Bitmap bitmap;
    // A negative size gives an empty bitmap, not a failed allocation.
    bitmap.width = std::max(width, 0);
    bitmap.height = std::max(height, 0);
    bitmap.pixels.assign(static_cast<std::size_t>(bitmap.width) * bitmap.height, 0xFFFFFFFFu);
    // Guards the modulo below against division by zero; the canvas then stays white.
    if (tile.width == 0 || tile.height == 0)
        return bitmap;
    // Every target pixel takes the tile pixel at its position modulo the tile size: the same as
    // drawing the tile at (0,0), (tileWidth,0), … with the right and bottom ones clipped.
    for (int y = 0; y < bitmap.height; ++y) {
        // Example: with a 100-pixel-high tile, target row 250 reads tile row 50.
        const std::uint32_t* source =
            tile.pixels.data() + static_cast<std::size_t>(y % tile.height) * tile.width;
        std::uint32_t* target = bitmap.pixels.data() + static_cast<std::size_t>(y) * bitmap.width;
        for (int x = 0; x < bitmap.width; ++x)
            target[x] = source[x % tile.width];
    }
    return bitmap;
}

} // namespace pellor
