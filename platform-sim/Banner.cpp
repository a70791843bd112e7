/*
 * Generates the simulator's banner images and the control file that names their versions.
 * MakeBannerGif hashes the version and slot to pick a 16-colour ramp and a stripe count. It then
 * draws eight frames of stripes that shift sideways and hands them to EncodeAnimatedGif, so the
 * same inputs give the same bytes. MakeBannerControlFile writes the version lines in one of
 * several shapes, and ParseBannerLayout turns a layout name into that shape.
 */
#include "platform-sim/Banner.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/image/GifWriter.h"

namespace pellor::sim {

namespace {

// An FNV-1a hash with the slot mixed into the starting value, so slots 1 and 2 differ for the same
// version. Unsigned multiplication wraps modulo 2^32, which is well defined.
std::uint32_t Hash(const std::string& text, int slot)
{
    std::uint32_t h = 2166136261u ^ static_cast<std::uint32_t>(slot * 7919);
    for (unsigned char c : text)
        h = (h ^ c) * 16777619u;
    return h;
}

} // namespace

std::string MakeBannerGif(const std::string& version, int slot, int width, int height)
{
    const std::uint32_t h = Hash(version, slot);
    // Palette: a dark background tone, a light band tone and a ramp between them.
    const int r0 = 20 + static_cast<int>(h % 60), g0 = 30 + static_cast<int>((h >> 8) % 80),
              b0 = 60 + static_cast<int>((h >> 16) % 120);
    // Each entry is 0xRRGGBB, and the channels rise by 14, 11 and 8 per step, capped at 255. With
    // r0 = 20, red runs from 20 at index 0 to 230 at index 15.
    std::vector<std::uint32_t> palette;
    for (int i = 0; i < 16; ++i)
        palette.push_back((std::uint32_t(std::min(255, r0 + i * 14)) << 16) |
                          (std::uint32_t(std::min(255, g0 + i * 11)) << 8) |
                          std::uint32_t(std::min(255, b0 + i * 8)));

    const int frameCount = 8;
    // Between 2 and 6 stripes across the width.
    const int stripes = 2 + static_cast<int>(h % 5);
    std::vector<GifFrame> frames(frameCount);
    for (int f = 0; f < frameCount; ++f) {
        frames[f].delayCentiseconds = 15;
        frames[f].indices.resize(static_cast<std::size_t>(width) * height);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Each frame moves the pattern by width/8 pixels. With width 640, frame 3 samples
                // at x + 240, wrapped back into the width.
                const int shift = (x + f * width / frameCount) % width;
                // Bands alternate across the stripes. With 4 stripes and width 640, shift 0–159 is
                // band 0 and 160–319 is band 1.
                const int band = (shift * stripes / width) % 2;
                // Dark bands use indices 0–7 and light bands use 12–14, each darkest at the top
                // and lightest at the bottom. Indices 8–11 are never drawn.
                const int shade = band ? 12 + (y * 3 / height) : (y * 8 / height);
                frames[f].indices[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(shade);
            }
        }
    }
    return EncodeAnimatedGif(width, height, palette, frames);
}

std::string MakeBannerControlFile(const std::string& v1, const std::string& v2, BannerLayout layout)
{
    // Every line ends in CRLF.
    std::string line1 = "flash1.qzv=" + v1 + "\r\n";
    std::string line2 = "flash2.qzv=" + v2 + "\r\n";
    switch (layout) {
    case BannerLayout::Normal:
        return line1 + line2;
    case BannerLayout::Padded:
        // Puts blanks after '=' and before CRLF on the first line, and blanks before the key and
        // after the value on the second.
        return "flash1.qzv= " + v1 + " \r\n  flash2.qzv=" + v2 + "  \r\n";
    case BannerLayout::Swapped:
        return line2 + line1;
    case BannerLayout::OneLine:
        return line1;
    case BannerLayout::ThreeLines:
        return line1 + line2 + "flash3.qzv=" + v1 + "\r\n";
    }
    // Reached only for a value outside the enumerators.
    return line1 + line2;
}

// Names are exact lower-case strings. An unknown name returns false and leaves layout untouched.
bool ParseBannerLayout(const std::string& text, BannerLayout& layout)
{
    static const std::pair<const char*, BannerLayout> Names[] = {{"normal", BannerLayout::Normal},
                                                                 {"padded", BannerLayout::Padded},
                                                                 {"swapped", BannerLayout::Swapped},
                                                                 {"one-line", BannerLayout::OneLine},
                                                                 {"three-lines", BannerLayout::ThreeLines}};
    for (const auto& [name, value] : Names) {
        if (text == name) {
            layout = value;
            return true;
        }
    }
    return false;
}

} // namespace pellor::sim
