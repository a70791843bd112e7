#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace pellor {

struct ImageError : std::runtime_error
{
    ImageError(const std::string& technical, std::string path)
        : std::runtime_error(technical), m_path(std::make_shared<const std::string>(std::move(path)))
    {
    }
    // The picture's file.
    const std::string& path() const { return *m_path; }

private:
    std::shared_ptr<const std::string> m_path; // shared: copying the exception never throws
};

// A plain 32-bit bitmap, 0xAARRGGBB per pixel, row by row from the top.
struct Bitmap
{
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

// Decodes a JPEG file. Throws ImageError naming the file when it cannot be read or decoded.
Bitmap LoadJpeg(const std::string& path);

// A width × height bitmap covered with the JPEG tile from its top left corner, clipped at the edges.
Bitmap TileImage(int width, int height, const std::string& path);

} // namespace pellor
