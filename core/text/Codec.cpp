#include "core/text/Codec.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <memory>
#include <type_traits>

#include "core/text/TextHelpers.h"

namespace pellor {

namespace {

struct IconvCloser
{
    void operator()(iconv_t cd) const { iconv_close(cd); }
};

// Decodes the code point at the start of a UTF-8 sequence, for error messages.
std::string DescribeUtf8At(std::string_view text, std::size_t offset)
{
    std::size_t length = 1;
    const auto lead = static_cast<unsigned char>(text[offset]);
    if (lead >= 0xF0)
        length = 4;
    else if (lead >= 0xE0)
        length = 3;
    else if (lead >= 0xC0)
        length = 2;
    length = std::min(length, text.size() - offset);
    unsigned codePoint = length == 1 ? lead : (lead & (0xFF >> (length + 1)));
    for (std::size_t i = 1; i < length; ++i)
        codePoint = (codePoint << 6) | (static_cast<unsigned char>(text[offset + i]) & 0x3F);
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, " (U+%04X)", codePoint);
    return "'" + std::string(text.substr(offset, length)) + "'" + buffer;
}

std::string Convert(std::string_view input, const char* from, const char* to, bool describeAsUtf8)
{
    iconv_t raw = iconv_open(to, from);
    if (raw == reinterpret_cast<iconv_t>(-1))
        throw EncodingError(std::string("unknown text encoding ") + from);
    std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvCloser> cd(raw);

    // The text goes out through a small buffer into room reserved once: reserving touches no memory,
    // where sizing the whole output up front would fill megabytes with zeros first. A double-byte
    // character of CP936 takes three bytes in UTF-8 (and the reverse two for three), so half again
    // the input's size is room enough in either direction.
    std::string output;
    output.reserve(input.size() + input.size() / 2 + 16);
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    char buffer[65536];
    while (inLeft > 0) {
        char* out = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t result = iconv(raw, &in, &inLeft, &out, &outLeft);
        const int error = errno;
        output.append(buffer, static_cast<std::size_t>(out - buffer));
        if (result != static_cast<std::size_t>(-1) || error == E2BIG)
            continue;
        const std::size_t offset = input.size() - inLeft;
        if (describeAsUtf8 && error == EILSEQ)
            throw EncodingError(std::string("the character ") + DescribeUtf8At(input, offset) +
                                " cannot be written in " + to);
        throw EncodingError(std::string("text is not valid ") + from + " at byte " + std::to_string(offset));
    }
    return output;
}

} // namespace

std::string Cp936ToUtf8(std::string_view cp936)
{
    return Convert(cp936, "CP936", "UTF-8", false);
}

std::string Utf8ToCp936(std::string_view utf8)
{
    if (!IsValidUtf8(utf8))
        throw EncodingError("text is not valid UTF-8");
    return Convert(utf8, "UTF-8", "CP936", true);
}

std::string Utf8ToCp936Lossy(std::string_view utf8)
{
    if (IsValidUtf8(utf8)) {
        try {
            return Convert(utf8, "UTF-8", "CP936", true);
        } catch (const EncodingError&) {
            // Character by character below.
        }
    }
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t start = i;
        if (NextCodePoint(utf8, i) < 0) {
            out += '?';
            ++i;
            continue;
        }
        try {
            out += Convert(utf8.substr(start, i - start), "UTF-8", "CP936", true);
        } catch (const EncodingError&) {
            out += '?';
        }
    }
    return out;
}

bool FitsCp936(std::string_view utf8)
{
    try {
        Utf8ToCp936(utf8);
        return true;
    } catch (const EncodingError&) {
        return false;
    }
}

std::string ToUtf8(std::string_view bytes, const std::string& encoding)
{
    const std::string name = ToLowerAscii(Trim(encoding));
    if (name.empty() || name == "utf-8" || name == "utf8") {
        if (!IsValidUtf8(bytes))
            throw EncodingError("text is not valid UTF-8");
        return std::string(bytes);
    }
    // Chinese Windows writes "gb2312" but means its code page 936, which holds all of GBK.
    if (name == "gb2312" || name == "gbk" || name == "cp936" || name == "windows-936" || name == "ms936")
        return Cp936ToUtf8(bytes);
    return Convert(bytes, name.c_str(), "UTF-8", false);
}

long NextCodePoint(std::string_view text, std::size_t& offset)
{
    const auto lead = static_cast<unsigned char>(text[offset]);
    if (lead < 0x80) {
        ++offset;
        return lead;
    }
    std::size_t length;
    long codePoint;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        codePoint = lead & 0x07;
    } else {
        return -1;
    }
    if (offset + length > text.size())
        return -1;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[offset + k]);
        if ((next & 0xC0) != 0x80)
            return -1;
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr long Smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < Smallest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return -1;
    offset += length;
    return codePoint;
}

bool IsValidUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        if (NextCodePoint(text, i) < 0)
            return false;
    }
    return true;
}

} // namespace pellor
