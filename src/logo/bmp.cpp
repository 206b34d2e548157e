#include "logo/bmp.h"

#include <algorithm>
#include <cstddef>

namespace t6420 {
namespace {

constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::size_t kCoreHeaderBytes = 12;  // OS/2 1.x BITMAPCOREHEADER

// Compression values of the information header.
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;
constexpr std::uint32_t kBiRle4 = 2;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kBiAlphaBitfields = 6;

std::uint32_t U16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t U32(std::span<const std::uint8_t> b, std::size_t at) {
    return U16(b, at) | (U16(b, at + 2) << 16);
}

std::int32_t I32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::int32_t>(U32(b, at));
}

// BITMAPINFOHEADER (40), its V2 and V3 extensions with colour masks (52, 56), BITMAPV4HEADER
// (108) and BITMAPV5HEADER (124) all begin with the same 40 bytes.
bool IsInfoHeaderSize(std::uint32_t size) {
    return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

bool IsKnownDepth(unsigned bits, bool core) {
    switch (bits) {
        case 1:
        case 4:
        case 8:
        case 24:
            return true;
        case 2:  // Windows CE
        case 16:
        case 32:
            return !core;
        default:
            return false;
    }
}

bool CompressionFits(std::uint32_t compression, unsigned bits) {
    switch (compression) {
        case kBiRgb:
            return true;
        case kBiRle8:
            return bits == 8;
        case kBiRle4:
            return bits == 4;
        case kBiBitfields:
        case kBiAlphaBitfields:
            return bits == 16 || bits == 32;
        default:  // JPEG and PNG payloads are not pictures this tool can read
            return false;
    }
}

BmpDecodeResult Fail(BmpFault fault, const BmpInfo& info) {
    return {fault, info};
}

}  // namespace

BmpDecodeResult DecodeLogoBmp(std::span<const std::uint8_t> file, RawRows& rows) {
    BmpInfo info;
    if (file.size() < kFileHeaderBytes + 4) {
        return Fail(BmpFault::TooShort, info);
    }
    if (file[0] != 'B' || file[1] != 'M') {
        return Fail(BmpFault::NotBmp, info);
    }
    const std::uint32_t pixelOffset = U32(file, 10);
    const std::uint32_t headerSize = U32(file, kFileHeaderBytes);
    const bool core = headerSize == kCoreHeaderBytes;
    if (!core && !IsInfoHeaderSize(headerSize)) {
        return Fail(BmpFault::HeaderSize, info);
    }
    const std::size_t headersEnd = kFileHeaderBytes + headerSize;
    if (file.size() < headersEnd) {
        return Fail(BmpFault::HeaderTruncated, info);
    }
    const std::size_t h = kFileHeaderBytes;
    if (core) {
        // Core headers hold unsigned 16-bit sizes: rows are always stored bottom row first.
        info.width = U16(file, h + 4);
        info.height = U16(file, h + 6);
        info.bitCount = U16(file, h + 10);
        info.compression = kBiRgb;
    } else {
        info.width = I32(file, h + 4);
        info.height = I32(file, h + 8);
        info.bitCount = U16(file, h + 14);
        info.compression = U32(file, h + 16);
    }
    if (info.width <= 0 || info.height == 0) {
        return Fail(BmpFault::BadGeometry, info);
    }
    if (!IsKnownDepth(info.bitCount, core)) {
        return Fail(BmpFault::BadBitCount, info);
    }
    if (!CompressionFits(info.compression, info.bitCount)) {
        return Fail(BmpFault::BadCompression, info);
    }
    const bool runLength = info.compression == kBiRle8 || info.compression == kBiRle4;
    if (runLength && info.height < 0) {  // run-length pictures cannot be stored top-down
        return Fail(BmpFault::BadGeometry, info);
    }
    if (pixelOffset < headersEnd || pixelOffset >= file.size()) {
        return Fail(BmpFault::PixelOffset, info);
    }
    const std::uint64_t available = file.size() - pixelOffset;
    if (!runLength) {
        // Rows are padded to whole 32-bit words. Divide rather than multiply: the header's
        // sizes are up to 2^31 each, and their product would overflow.
        const std::uint64_t stride =
            (static_cast<std::uint64_t>(info.width) * info.bitCount + 31) / 32 * 4;
        const std::uint64_t rowCount =
            static_cast<std::uint64_t>(info.height < 0 ? -info.height : info.height);
        if (stride > available || rowCount > available / stride) {
            return Fail(BmpFault::PixelDataTruncated, info);
        }
    }
    if (info.width != static_cast<std::int64_t>(kLogoWidth) ||
        (info.height != static_cast<std::int64_t>(kLogoHeight) &&
         info.height != -static_cast<std::int64_t>(kLogoHeight))) {
        return Fail(BmpFault::WrongSize, info);
    }
    if (info.bitCount != 1) {
        return Fail(BmpFault::NotOneBitPerPixel, info);
    }
    // 128 pixels at 1 bit are 16 bytes, already a whole number of words: no row padding.
    const bool bottomUp = info.height > 0;
    const auto pixels = file.subspan(pixelOffset, rows.size());
    for (std::size_t r = 0; r < kLogoHeight; ++r) {
        const std::size_t stored = bottomUp ? kLogoHeight - 1 - r : r;
        std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(stored * kRawRowBytes),
                    kRawRowBytes, rows.begin() + static_cast<std::ptrdiff_t>(r * kRawRowBytes));
    }
    return {BmpFault::None, info};
}

DisplayImage ConvertToDisplayImage(std::span<const std::uint8_t, sizeof(RawRows)> rows) {
    DisplayImage image{};
    std::size_t out = 0;
    for (std::size_t page = 0; page < kLogoHeight / 8; ++page) {
        for (std::size_t s = 0; s < kRawRowBytes; ++s) {
            for (unsigned i = 0; i < 8; ++i) {
                unsigned gathered = 0;
                for (unsigned k = 0; k < 8; ++k) {
                    const std::uint8_t raw = rows[kRawRowBytes * (8 * page + k) + s];
                    gathered |= ((raw >> (7 - i)) & 1U) << k;
                }
                // A 1 bit on the display is a pixel of palette index 0.
                image[out++] = static_cast<std::uint8_t>(~gathered);
            }
        }
    }
    return image;
}

}  // namespace t6420
