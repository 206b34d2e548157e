#pragma once
// A small PNG writer of our own: 8-bit greyscale, no filter, the image data in zlib "stored"
// (uncompressed) deflate blocks. Enough for the simulator's pictures of a 128 x 48 display, and
// readable by every viewer.

#include <cstdint>
#include <span>
#include <vector>

namespace t6420::sim {

// CRC-32 of PNG chunks (ISO 3309 / ITU-T V.42: reflected 0xEDB88320, init and final XOR ~0).
std::uint32_t Crc32(std::span<const std::uint8_t> bytes);
// Adler-32 of the zlib stream (RFC 1950, 8.2).
std::uint32_t Adler32(std::span<const std::uint8_t> bytes);

struct GreyPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // row by row, top first; 0 black, 255 white
};

// The whole PNG file. An empty picture or one whose pixel count disagrees gives an empty result.
std::vector<std::uint8_t> EncodePng(const GreyPicture& picture);

}  // namespace t6420::sim
