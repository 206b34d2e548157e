#pragma once
// Builds BMP files in memory for the tests: any header version, size, depth and compression, so
// that each test states only what it changes.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

namespace t6420::testing {

// The palette index of the pixel at column x, row y (row 0 at the top).
using PixelFn = std::function<int(int x, int y)>;

struct BmpSpec {
    std::uint32_t headerSize = 40;  // 12 writes a core header
    std::int32_t width = 128;
    std::int32_t height = 48;  // negative: rows stored top row first
    std::uint16_t bitCount = 1;
    std::uint32_t compression = 0;
    // Colour table entries 0 and 1 as 0xRRGGBB; deeper pictures get a grey ramp.
    std::array<std::uint32_t, 2> palette{0x000000, 0xFFFFFF};
    std::uint32_t gapBeforePixels = 0;  // junk bytes between the colour table and the pixels
    PixelFn pixel = [](int, int) { return 1; };
};

inline void PutU16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

inline void PutU32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    PutU16(b, at, v & 0xFFFF);
    PutU16(b, at + 2, v >> 16);
}

// Offsets of the fields that the tests tamper with.
inline constexpr std::size_t kPixelOffsetField = 10;
inline constexpr std::size_t kHeaderSizeField = 14;
inline constexpr std::size_t kWidthField = 18;
inline constexpr std::size_t kHeightField = 22;
inline constexpr std::size_t kBitCountField = 28;
inline constexpr std::size_t kCompressionField = 30;

inline std::vector<std::uint8_t> BuildBmp(const BmpSpec& s) {
    const bool core = s.headerSize == 12;
    const std::size_t entryBytes = core ? 3 : 4;
    const std::size_t entries = s.bitCount <= 8 ? std::size_t{1} << s.bitCount : 0;
    const std::size_t tableOffset = 14 + s.headerSize;
    const std::size_t pixelOffset = tableOffset + entries * entryBytes + s.gapBeforePixels;
    const std::size_t width = static_cast<std::size_t>(std::abs(s.width));
    const std::size_t rows = static_cast<std::size_t>(std::abs(s.height));
    const std::size_t stride = (width * s.bitCount + 31) / 32 * 4;
    std::vector<std::uint8_t> b(pixelOffset + stride * rows, 0);

    b[0] = 'B';
    b[1] = 'M';
    PutU32(b, 2, static_cast<std::uint32_t>(b.size()));
    PutU32(b, kPixelOffsetField, static_cast<std::uint32_t>(pixelOffset));
    PutU32(b, kHeaderSizeField, s.headerSize);
    if (core) {
        PutU16(b, 18, static_cast<std::uint32_t>(s.width) & 0xFFFF);
        PutU16(b, 20, static_cast<std::uint32_t>(s.height) & 0xFFFF);
        PutU16(b, 22, 1);
        PutU16(b, 24, s.bitCount);
    } else {
        PutU32(b, kWidthField, static_cast<std::uint32_t>(s.width));
        PutU32(b, kHeightField, static_cast<std::uint32_t>(s.height));
        PutU16(b, 26, 1);
        PutU16(b, kBitCountField, s.bitCount);
        PutU32(b, kCompressionField, s.compression);
        PutU32(b, 34, static_cast<std::uint32_t>(stride * rows));
        PutU32(b, 38, 2835);  // 72 dpi
        PutU32(b, 42, 2835);
    }
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint32_t rgb =
            s.bitCount == 1 ? s.palette[i]
                            : static_cast<std::uint32_t>(i * 255 / (entries - 1)) * 0x010101;
        b[tableOffset + i * entryBytes] = static_cast<std::uint8_t>(rgb);  // blue first
        b[tableOffset + i * entryBytes + 1] = static_cast<std::uint8_t>(rgb >> 8);
        b[tableOffset + i * entryBytes + 2] = static_cast<std::uint8_t>(rgb >> 16);
    }
    for (std::size_t g = 0; g < s.gapBeforePixels; ++g) {
        b[pixelOffset - s.gapBeforePixels + g] = 0xA5;
    }
    for (std::size_t stored = 0; stored < rows; ++stored) {
        const std::size_t y = s.height > 0 ? rows - 1 - stored : stored;
        std::uint8_t* row = b.data() + pixelOffset + stored * stride;
        if (s.bitCount != 1) {
            std::fill(row, row + stride, static_cast<std::uint8_t>(0x3C ^ y));
            continue;
        }
        for (std::size_t x = 0; x < width; ++x) {
            if (s.pixel(static_cast<int>(x), static_cast<int>(y)) != 0) {
                row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
        }
    }
    return b;
}

}  // namespace t6420::testing
