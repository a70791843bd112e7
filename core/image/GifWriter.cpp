/*
 * Builds an animated GIF89a file in memory from frames of palette indices that share one global
 * palette. EncodeAnimatedGif writes the header, the padded palette and a looping extension. For
 * each frame it then writes a delay block, an image descriptor covering the whole picture, and the
 * frame's pixels compressed by LzwEncode into length-prefixed sub-blocks. PutWord writes every
 * 16-bit field, and a trailer byte ends the file.
 */
#include "core/image/GifWriter.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace pellor {

namespace {

// Writes a 16-bit field low byte first; a value above 65535 loses its upper bits.
void PutWord(std::string& out, int value)
{
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>((value >> 8) & 0xff);
}

// GIF's variable-width LZW: codes start one bit wider than the palette's index size and grow up
// to 12 bits; a clear code restarts the table whenever it is full.
std::string LzwEncode(const std::vector<std::uint8_t>& pixels, int minCodeSize)
{
    const int clearCode = 1 << minCodeSize;
    const int endCode = clearCode + 1;
    std::string bytes;
    std::uint32_t bitBuffer = 0;
    int bitCount = 0;
    int codeSize = minCodeSize + 1;
    // Packs codes least significant bit first; at most 7 bits wait in the buffer beside a 12-bit
    // code, so the 32-bit buffer cannot overflow.
    auto emit = [&](int code) {
        bitBuffer |= static_cast<std::uint32_t>(code) << bitCount;
        bitCount += codeSize;
        while (bitCount >= 8) {
            bytes += static_cast<char>(bitBuffer & 0xff);
            bitBuffer >>= 8;
            bitCount -= 8;
        }
    };
    std::unordered_map<std::uint32_t, int> table;
    int nextCode = endCode + 1;
    emit(clearCode);
    // With no pixels, prefix stays -1 and only the clear and end codes are written.
    int prefix = pixels.empty() ? -1 : pixels[0];
    for (std::size_t i = 1; i < pixels.size(); ++i) {
        // A string is keyed by its prefix code (at most 4095) and the next index, e.g. prefix 258
        // followed by pixel 3 gives 258*256+3.
        const std::uint32_t key = (static_cast<std::uint32_t>(prefix) << 8) | pixels[i];
        const auto it = table.find(key);
        if (it != table.end()) {
            prefix = it->second;
            continue;
        }
        emit(prefix);
        if (nextCode < 4096) {
            table.emplace(key, nextCode);
            // The decoder widens its codes one step later than the encoder adds the entry.
            if (nextCode == (1 << codeSize) && codeSize < 12)
                ++codeSize;
            ++nextCode;
        } else {
            // With a full table, the string that failed to match is not added, and the clear code
            // goes out at the current width before codeSize falls back.
            emit(clearCode);
            table.clear();
            nextCode = endCode + 1;
            codeSize = minCodeSize + 1;
        }
        prefix = pixels[i];
    }
    if (prefix >= 0)
        emit(prefix);
    emit(endCode);
    // Flushes the last partial byte; its unused high bits are zero.
    if (bitCount > 0)
        bytes += static_cast<char>(bitBuffer & 0xff);

    std::string blocks;
    blocks += static_cast<char>(minCodeSize);
    // Sub-blocks hold at most 255 bytes each, behind a length byte; 600 bytes become 255, 255 and
    // 90, and the zero byte after them ends the image data.
    for (std::size_t pos = 0; pos < bytes.size(); pos += 255) {
        const std::size_t n = std::min<std::size_t>(255, bytes.size() - pos);
        blocks += static_cast<char>(n);
        blocks.append(bytes, pos, n);
    }
    blocks += '\0';
    return blocks;
}

} // namespace

std::string EncodeAnimatedGif(int width, int height, const std::vector<std::uint32_t>& palette,
                              const std::vector<GifFrame>& frames)
{
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535)
        throw std::invalid_argument("a GIF picture must be between 1 and 65535 pixels wide and high");
    if (palette.empty() || palette.size() > 256)
        throw std::invalid_argument("a GIF palette holds 1 to 256 colours");
    // The smallest width of at least 2 whose 2^bits entries hold the palette: 5 colours give 3
    // bits and an 8-entry table whose last three entries are black.
    int bits = 2; // GIF's LZW needs a minimum code size of at least 2
    while ((1u << bits) < palette.size())
        ++bits;

    std::string out = "GIF89a";
    PutWord(out, width);
    PutWord(out, height);
    // Global table flag and the highest colour resolution; the size field stores bits-1. The
    // background index and aspect ratio follow as zero.
    out += static_cast<char>(0xf0 | (bits - 1)); // global palette of 2^bits colours
    out += '\0';
    out += '\0';
    for (std::size_t i = 0; i < (1u << bits); ++i) {
        // Each palette entry is read as 0xRRGGBB.
        const std::uint32_t rgb = i < palette.size() ? palette[i] : 0;
        out += static_cast<char>((rgb >> 16) & 0xff);
        out += static_cast<char>((rgb >> 8) & 0xff);
        out += static_cast<char>(rgb & 0xff);
    }
    out += std::string("\x21\xff\x0bNETSCAPE2.0\x03\x01\0\0\0", 19); // loop forever

    const std::size_t pixelCount = static_cast<std::size_t>(width) * height;
    for (const GifFrame& frame : frames) {
        if (frame.indices.size() != pixelCount)
            throw std::invalid_argument("a GIF frame must hold one index for every pixel");
        // Graphic control block with no disposal or transparency flags, then the frame's delay,
        // transparent index 0 and the block end, then the image descriptor at the origin, full
        // size, with no local palette.
        out += std::string("\x21\xf9\x04\0", 4);
        PutWord(out, frame.delayCentiseconds);
        out += std::string("\0\0,", 3);
        PutWord(out, 0);
        PutWord(out, 0);
        PutWord(out, width);
        PutWord(out, height);
        out += '\0';
        out += LzwEncode(frame.indices, bits);
    }
    out += ';';
    return out;
}

} // namespace pellor
