/*
 * Packs named byte strings into a gzip-compressed ustar archive and writes it with
 * WriteFileAtomically, readable by the owner only. TarHeader builds each 512-byte header with the
 * given modification time. WriteSupportBundle adds the contents, pads each file to whole blocks,
 * ends the archive with two zero blocks and compresses all of it with a single deflate call.
 */
#include "tools/pellorctl/SupportBundle.h"

#include <zlib.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "core/io/AtomicFile.h"

namespace pellor {

namespace {

constexpr std::size_t Block = 512;

// Writes `value` as width-1 zero-padded octal digits followed by a NUL. With width 8, mode 0600
// becomes "0000600".
void PutOctal(char* field, std::size_t width, unsigned long long value)
{
    // width - 1 digits and a NUL, as ustar writes them.
    std::snprintf(field, width, "%0*llo", static_cast<int>(width - 1), value);
}

std::string TarHeader(const BundleFile& file, std::time_t when)
{
    // The name field is 100 bytes. Names are limited to 99 bytes, so the NUL left by
    // zero-initialising the header always ends the name.
    if (file.name.size() >= 100)
        throw std::runtime_error("a name in the support bundle is too long: " + file.name);
    std::array<char, Block> header{};
    std::memcpy(header.data(), file.name.data(), file.name.size());
    PutOctal(header.data() + 100, 8, 0600);
    PutOctal(header.data() + 108, 8, 0);
    PutOctal(header.data() + 116, 8, 0);
    // The 12-byte size field holds 11 octal digits.
    PutOctal(header.data() + 124, 12, file.bytes.size());
    PutOctal(header.data() + 136, 12, static_cast<unsigned long long>(when));
    // Type '0' marks an ordinary file.
    header[156] = '0';
    std::memcpy(header.data() + 257, "ustar", 6);
    std::memcpy(header.data() + 263, "00", 2);
    // The checksum is taken with its own field as spaces.
    std::memset(header.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (char c : header)
        sum += static_cast<unsigned char>(c);
    // Six octal digits with a NUL at offset 154, then a space at offset 155 completes the
    // eight-byte field.
    std::snprintf(header.data() + 148, 8, "%06o", sum);
    header[155] = ' ';
    return std::string(header.data(), header.size());
}

} // namespace

void WriteSupportBundle(const std::string& path, const std::vector<BundleFile>& files)
{
    const std::time_t now = std::time(nullptr);
    std::string tar;
    for (const BundleFile& file : files) {
        tar += TarHeader(file, now);
        tar += file.bytes;
        // Pads each file's contents to whole blocks. A 700-byte file gets (512 - 188) % 512 = 324
        // zero bytes, making 1024, and a 512-byte file gets none.
        tar.append((Block - file.bytes.size() % Block) % Block, '\0');
    }
    // Two zero blocks end the archive.
    tar.append(2 * Block, '\0');

    z_stream stream{};
    // 15 + 16: a gzip wrapper around the deflate stream.
    if (deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("cannot compress the support bundle " + path);
    // deflateBound gives enough output space for a single Z_FINISH call to compress the whole
    // archive.
    std::string gz(deflateBound(&stream, tar.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(tar.data());
    stream.avail_in = static_cast<uInt>(tar.size());
    stream.next_out = reinterpret_cast<Bytef*>(gz.data());
    stream.avail_out = static_cast<uInt>(gz.size());
    const int result = deflate(&stream, Z_FINISH);
    gz.resize(stream.total_out);
    deflateEnd(&stream);
    // Anything short of Z_STREAM_END means the compression did not finish, and no file is written.
    if (result != Z_STREAM_END)
        throw std::runtime_error("cannot compress the support bundle " + path);
    WriteFileAtomically(path, gz, NewFileMode::OwnerOnly);
}

} // namespace pellor
