#pragma once
// Reading a logo BMP from its bytes, and turning its rows into the display's page format. Pure
// functions over memory, so tests and the fuzzer reach them without files.

#include <array>
#include <cstdint>
#include <span>

#include "bus/types.h"

namespace t6420 {

// The picture's pixels as the conversion takes them: 48 rows of 16 bytes, the top row first
// whatever the row order in the file, each byte's most significant bit the leftmost pixel and a
// bit's value the pixel's palette index.
inline constexpr std::size_t kRawRowBytes = kLogoWidth / 8;  // 16
using RawRows = std::array<std::uint8_t, kLogoHeight * kRawRowBytes>;

// Why a file is not taken. Every fault but NotOneBitPerPixel means "not a 128 x 48 BMP" to the
// user; the finer reason is for tests and diagnostics.
enum class BmpFault {
    None,
    TooShort,            // shorter than the file header and the header size field
    NotBmp,              // no "BM" signature
    HeaderSize,          // an information header of a size no BMP version uses
    HeaderTruncated,     // the file ends inside the information header
    BadGeometry,         // zero or negative width, zero height, a top-down core header
    BadBitCount,         // a pixel depth no BMP has
    BadCompression,      // a compression the depth does not allow (BI_BITFIELDS at 1 bpp ...)
    PixelOffset,         // the pixel array would start inside the headers or beyond the file
    PixelDataTruncated,  // the pixel array runs past the end of the file
    WrongSize,           // a well-formed BMP, but not 128 x 48 (either sign of the height)
    NotOneBitPerPixel,   // a well-formed 128 x 48 BMP with more than 1 bit per pixel
};

// What the headers say, as far as they could be read.
struct BmpInfo {
    std::int64_t width = 0;
    std::int64_t height = 0;  // negative: rows stored top row first
    unsigned bitCount = 0;
    std::uint32_t compression = 0;
};

struct BmpDecodeResult {
    BmpFault fault = BmpFault::None;
    BmpInfo info;
};

// Checks `file` as a logo BMP. Only on BmpFault::None does it write `rows`; it never reads
// outside `file`.
BmpDecodeResult DecodeLogoBmp(std::span<const std::uint8_t> file, RawRows& rows);

// Column x of rows 8p..8p+7 becomes byte 128 p + x, bit k for row 8p + k, set for index 0.
DisplayImage ConvertToDisplayImage(std::span<const std::uint8_t, sizeof(RawRows)> rows);

}  // namespace t6420
