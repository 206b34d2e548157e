/*
 * Builds the exact bytes of a 128 x 48 one-bit BMP from an index image and saves them to a file.
 * EncodeLogoBmp writes the file header, a BITMAPINFOHEADER, a two-colour palette and the pixel
 * rows. SaveLogoBmp encodes first and writes only a non-empty result.
 */
#include "logo/bmp_writer.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace t6420 {
namespace {

void Put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

}  // namespace

std::vector<std::uint8_t> EncodeLogoBmp(const IndexImage& logo) {
    if (logo.width != static_cast<int>(kLogoWidth) ||
        logo.height != static_cast<int>(kLogoHeight) ||
        logo.indices.size() != kLogoWidth * kLogoHeight) {
        // An empty vector is the only failure signal; SaveLogoBmp takes it to mean the picture is
        // not 128 x 48.
        return {};
    }
    // 14-byte file header, 40-byte information header and two 4-byte palette entries: pixels start
    // at byte 62.
    constexpr std::uint32_t kPixelOffset = 14 + 40 + 8;
    constexpr std::uint32_t kRowBytes = kLogoWidth / 8;  // 16: already a multiple of 4
    std::vector<std::uint8_t> b;
    b.reserve(kLogoBmpBytes);
    // File header.
    b.push_back('B');
    b.push_back('M');
    Put32(b, static_cast<std::uint32_t>(kLogoBmpBytes));
    Put32(b, 0);  // reserved
    Put32(b, kPixelOffset);
    // BITMAPINFOHEADER.
    Put32(b, 40);
    Put32(b, kLogoWidth);
    Put32(b, kLogoHeight);  // positive: bottom row first
    Put16(b, 1);            // planes
    Put16(b, 1);            // bits per pixel
    Put32(b, 0);            // BI_RGB
    Put32(b, kRowBytes * kLogoHeight);
    Put32(b, 2835);  // 72 dpi, in pixels per metre
    Put32(b, 2835);
    Put32(b, 2);  // colours used
    Put32(b, 2);  // colours important
    // Palette, blue green red reserved: index 0 black, index 1 white.
    Put32(b, 0x00000000);
    Put32(b, 0x00FFFFFF);
    // Rows go bottom row first, as the positive height declares. Pixel x lands in byte x / 8 under
    // mask 0x80 >> (x % 8), so x = 9 sets 0x40 of the row's second byte.
    for (int y = static_cast<int>(kLogoHeight) - 1; y >= 0; --y) {
        for (std::size_t byte = 0; byte < kRowBytes; ++byte) {
            std::uint8_t bits = 0;
            for (int i = 0; i < 8; ++i) {
                const int x = static_cast<int>(byte * 8) + i;
                // Any non-zero index is stored as bit 1, palette white.
                if (logo.at(x, y) != 0) {
                    bits |= static_cast<std::uint8_t>(0x80u >> i);
                }
            }
            b.push_back(bits);
        }
    }
    return b;
}

bool SaveLogoBmp(const std::string& path, const IndexImage& logo, std::string& error) {
    const auto bytes = EncodeLogoBmp(logo);
    if (bytes.empty()) {
        error = "the picture is not 128 x 48";
        return false;
    }
    // Cleared so that an errno left over from earlier calls is not reported as this failure.
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        error = errno != 0 ? std::strerror(errno) : "the file could not be opened";
        return false;
    }
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Tested after close, since close flushes the buffer and a failed flush shows only here.
    if (!out) {
        error = errno != 0 ? std::strerror(errno) : "the file could not be written";
        std::error_code ec;
        std::filesystem::remove(path, ec);  // half a logo would pass for a damaged one
        return false;
    }
    return true;
}

}  // namespace t6420
