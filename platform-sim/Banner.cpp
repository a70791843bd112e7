#include "Banner.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace pellor::sim {

namespace {

std::uint32_t Hash(const std::string& text, int slot)
{
    std::uint32_t h = 2166136261u ^ static_cast<std::uint32_t>(slot * 7919);
    for (unsigned char c : text)
        h = (h ^ c) * 16777619u;
    return h;
}

void PutWord(std::string& out, int value)
{
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>((value >> 8) & 0xff);
}

// GIF's variable-width LZW with a 4-bit palette: minimum code size 4, codes up to 12 bits, a
// clear code whenever the table is full.
std::string LzwEncode(const std::vector<std::uint8_t>& pixels)
{
    const int minCodeSize = 4;
    const int clearCode = 1 << minCodeSize;
    const int endCode = clearCode + 1;
    std::string bytes;
    std::uint32_t bitBuffer = 0;
    int bitCount = 0;
    int codeSize = minCodeSize + 1;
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
    int prefix = pixels.empty() ? -1 : pixels[0];
    for (std::size_t i = 1; i < pixels.size(); ++i) {
        std::uint32_t key = (static_cast<std::uint32_t>(prefix) << 8) | pixels[i];
        auto it = table.find(key);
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
    if (bitCount > 0)
        bytes += static_cast<char>(bitBuffer & 0xff);

    std::string blocks;
    blocks += static_cast<char>(minCodeSize);
    for (std::size_t pos = 0; pos < bytes.size(); pos += 255) {
        std::size_t n = std::min<std::size_t>(255, bytes.size() - pos);
        blocks += static_cast<char>(n);
        blocks.append(bytes, pos, n);
    }
    blocks += '\0';
    return blocks;
}

} // namespace

std::string MakeBannerGif(const std::string& version, int slot, int width, int height)
{
    std::uint32_t h = Hash(version, slot);
    std::string out = "GIF89a";
    PutWord(out, width);
    PutWord(out, height);
    out += static_cast<char>(0xf3); // global palette of 16 colours
    out += '\0';
    out += '\0';
    // Palette: a dark background tone, a light band tone and a ramp between them.
    int r0 = 20 + static_cast<int>(h % 60), g0 = 30 + static_cast<int>((h >> 8) % 80),
        b0 = 60 + static_cast<int>((h >> 16) % 120);
    for (int i = 0; i < 16; ++i) {
        out += static_cast<char>(std::min(255, r0 + i * 14));
        out += static_cast<char>(std::min(255, g0 + i * 11));
        out += static_cast<char>(std::min(255, b0 + i * 8));
    }
    // Loop forever.
    out += "\x21\xff\x0bNETSCAPE2.0\x03\x01";
    out += '\0';
    out += '\0';
    out += '\0';

    const int frames = 8;
    const int stripes = 2 + static_cast<int>(h % 5);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
    for (int f = 0; f < frames; ++f) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                int shift = (x + f * width / frames) % width;
                int band = (shift * stripes / width) % 2;
                int shade = band ? 12 + (y * 3 / height) : (y * 8 / height);
                pixels[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(shade);
            }
        }
        out += "\x21\xf9\x04";
        out += '\0';
        PutWord(out, 15); // 0.15 s per frame
        out += '\0';
        out += '\0';
        out += ',';
        PutWord(out, 0);
        PutWord(out, 0);
        PutWord(out, width);
        PutWord(out, height);
        out += '\0';
        out += LzwEncode(pixels);
    }
    out += ';';
    return out;
}

std::string MakeBannerControlFile(const std::string& v1, const std::string& v2, BannerLayout layout)
{
    std::string line1 = "flash1.qzv=" + v1 + "\r\n";
    std::string line2 = "flash2.qzv=" + v2 + "\r\n";
    switch (layout) {
    case BannerLayout::Normal:
        return line1 + line2;
    case BannerLayout::Padded:
        return "flash1.qzv= " + v1 + " \r\n  flash2.qzv=" + v2 + "  \r\n";
    case BannerLayout::Swapped:
        return line2 + line1;
    case BannerLayout::OneLine:
        return line1;
    case BannerLayout::ThreeLines:
        return line1 + line2 + "flash3.qzv=" + v1 + "\r\n";
    }
    return line1 + line2;
}

bool ParseBannerLayout(const std::string& text, BannerLayout& layout)
{
    static const std::pair<const char*, BannerLayout> names[] = {{"normal", BannerLayout::Normal},
                                                                 {"padded", BannerLayout::Padded},
                                                                 {"swapped", BannerLayout::Swapped},
                                                                 {"one-line", BannerLayout::OneLine},
                                                                 {"three-lines", BannerLayout::ThreeLines}};
    for (const auto& [name, value] : names) {
        if (text == name) {
            layout = value;
            return true;
        }
    }
    return false;
}

} // namespace pellor::sim
