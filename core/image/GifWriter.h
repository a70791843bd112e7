#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pellor {

// One picture of an animation: palette indices row by row, shown for `delayCentiseconds`.
struct GifFrame
{
    std::vector<std::uint8_t> indices;
    int delayCentiseconds = 10;
};

// A looping animated GIF with one global palette (0xRRGGBB, at most 256 colours). The banner
// movies are written this way, because every banner player can show a GIF.
std::string EncodeAnimatedGif(int width, int height, const std::vector<std::uint32_t>& palette,
                              const std::vector<GifFrame>& frames);

} // namespace pellor
