/*
 * Writes a greyscale picture as a PNG file without a compression library. EncodePng lays out one
 * scanline per row, each led by filter byte 0. It wraps the scanlines in a zlib stream of stored
 * deflate blocks, closed by the Adler32 of the raw data, and puts that stream into one IDAT chunk
 * between IHDR and IEND. PutChunk adds each chunk's length in front and its Crc32 behind.
 */
#include "sim/png.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace t6420::sim {

namespace {

// Byte-wise table for the reflected CRC-32 that PNG uses: each entry is the CRC of one byte after
// eight shift-and-xor steps.
std::array<std::uint32_t, 256> MakeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
    return table;
}

// Most significant byte first, as PNG and zlib store their numbers.
void PutBig32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

void PutChunk(std::vector<std::uint8_t>& out, std::string_view type,
              std::span<const std::uint8_t> data) {
    PutBig32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    // The chunk CRC covers the type and the data, not the length (PNG spec, 5.3).
    PutBig32(out, Crc32(std::span<const std::uint8_t>(out).subspan(typeAt)));
}

}  // namespace

std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
    static const std::array<std::uint32_t, 256> table = MakeCrcTable();
    // Starts from all ones and inverts the result, as the standard CRC-32 does.
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::uint8_t byte : bytes) {
        c = table[(c ^ byte) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

std::uint32_t Adler32(std::span<const std::uint8_t> bytes) {
    constexpr std::uint32_t kModulus = 65521;  // largest prime below 2^16
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (std::uint8_t byte : bytes) {
        // Reducing at each step keeps a and b below 65521, so neither overflows.
        a = (a + byte) % kModulus;
        b = (b + a) % kModulus;
    }
    return (b << 16) | a;
}

std::vector<std::uint8_t> EncodePng(const GreyPicture& picture) {
    // A pixel count that disagrees with width times height gives an empty result.
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.pixels.size() !=
            static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height)) {
        return {};
    }
    const auto width = static_cast<std::size_t>(picture.width);
    const auto height = static_cast<std::size_t>(picture.height);

    // Scanlines, each led by filter type 0 (none).
    std::vector<std::uint8_t> raw;
    // One filter byte plus one byte per pixel, for each row.
    raw.reserve(height * (width + 1));
    for (std::size_t y = 0; y < height; ++y) {
        raw.push_back(0);
        const auto row = picture.pixels.begin() + static_cast<std::ptrdiff_t>(y * width);
        raw.insert(raw.end(), row, row + static_cast<std::ptrdiff_t>(width));
    }

    // zlib stream: CMF 0x78 (deflate, 32 KiB window), FLG 0x01 (CMF*256+FLG divisible by 31),
    // then stored blocks of at most 65535 bytes, then the Adler-32 of the raw data.
    constexpr std::size_t kMaxStored = 65535;
    std::vector<std::uint8_t> zlib{0x78, 0x01};
    std::size_t at = 0;
    // A do-while, so at least one block, marked final, is always written.
    do {
        // E.g. a 130x50 picture gives 50 x 131 = 6550 raw bytes: one final block with LEN 96 19
        // and NLEN 69 E6; a 520x200 one gives 104200 bytes, split 65535 + 38665.
        const std::size_t len = std::min(kMaxStored, raw.size() - at);
        const bool last = at + len == raw.size();
        zlib.push_back(last ? 1 : 0);  // BFINAL, BTYPE 00 (stored)
        zlib.push_back(static_cast<std::uint8_t>(len & 0xFF));
        zlib.push_back(static_cast<std::uint8_t>(len >> 8));
        // NLEN is the ones' complement of LEN, which a reader checks against it.
        zlib.push_back(static_cast<std::uint8_t>(~len & 0xFF));
        zlib.push_back(static_cast<std::uint8_t>((~len >> 8) & 0xFF));
        zlib.insert(zlib.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                    raw.begin() + static_cast<std::ptrdiff_t>(at + len));
        at += len;
    } while (at < raw.size());
    // zlib stores its Adler-32 big-endian, computed over the raw scanlines.
    PutBig32(zlib, Adler32(raw));

    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    PutBig32(header, static_cast<std::uint32_t>(width));
    PutBig32(header, static_cast<std::uint32_t>(height));
    header.push_back(8);  // bit depth
    header.push_back(0);  // colour type: greyscale
    header.push_back(0);  // compression: deflate
    header.push_back(0);  // filter method 0
    header.push_back(0);  // no interlace
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", zlib);
    // IEND carries no data, only its length 0 and its CRC.
    PutChunk(png, "IEND", {});
    return png;
}

}  // namespace t6420::sim
