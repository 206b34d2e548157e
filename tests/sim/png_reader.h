/*
 * Parses a PNG byte vector into a DecodedPng. It walks the chunks, checks each CRC and collects
 * the IDAT bytes, then unpacks a zlib stream made only of stored deflate blocks. It checks that
 * stream's Adler-32 and strips a filter byte of 0 from each scanline. BitwiseCrc32 and Big32 serve
 * DecodeOurPng, which returns at the first failed check with the error text set.
 */
#pragma once
// Reads back the simulator's PNG files with checks of its own: every chunk's CRC (bit by bit,
// not the writer's table), the zlib header, stored deflate blocks and their length complements,
// the Adler-32, and the scanline filters. Any fault gives an error text instead of a picture.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace t6420::sim::test {

struct DecodedPng {
    std::string error;  // empty when the file is sound
    int width = 0;
    int height = 0;
    // One byte per pixel, row after row; width times height bytes when error is empty.
    std::vector<std::uint8_t> pixels;
    std::vector<std::string> chunks;  // chunk types in order
};

inline std::uint32_t BitwiseCrc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) {
            // The mask is all ones only when the low bit is set, so the reflected polynomial is
            // folded in just then.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

inline std::uint32_t Big32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
           (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

inline DecodedPng DecodeOurPng(const std::vector<std::uint8_t>& file) {
    DecodedPng out;
    const std::vector<std::uint8_t> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || !std::equal(signature.begin(), signature.end(), file.begin())) {
        out.error = "no PNG signature";
        return out;
    }
    std::vector<std::uint8_t> zlib;
    std::size_t at = 8;
    // A chunk is length, type, data and CRC, so 12 bytes plus its data; a tail shorter than 12
    // ends the loop and is caught after it.
    while (at + 12 <= file.size()) {
        const std::uint32_t length = Big32(file, at);
        if (at + 12 + length > file.size()) {
            out.error = "chunk runs past the end";
            return out;
        }
        const std::string type(file.begin() + static_cast<long>(at + 4),
                               file.begin() + static_cast<long>(at + 8));
        // The CRC covers the type and the data but not the length field.
        if (BitwiseCrc32(file.data() + at + 4, length + 4) != Big32(file, at + 8 + length)) {
            out.error = "bad CRC in " + type;
            return out;
        }
        out.chunks.push_back(type);
        const std::size_t data = at + 8;
        if (type == "IHDR") {
            // Data bytes 8 to 12 are bit depth, colour type, compression, filter method and
            // interlace.
            if (length != 13 || file[data + 8] != 8 || file[data + 9] != 0 ||
                file[data + 10] != 0 || file[data + 11] != 0 || file[data + 12] != 0) {
                out.error = "IHDR is not 8-bit greyscale, deflate, no interlace";
                return out;
            }
            out.width = static_cast<int>(Big32(file, data));
            out.height = static_cast<int>(Big32(file, data + 4));
        } else if (type == "IDAT") {
            zlib.insert(zlib.end(), file.begin() + static_cast<long>(data),
                        file.begin() + static_cast<long>(data + length));
        }
        at += 12 + length;
    }
    if (at != file.size()) {
        out.error = "bytes after the last chunk";
        return out;
    }
    if (out.chunks.empty() || out.chunks.front() != "IHDR" || out.chunks.back() != "IEND") {
        out.error = "IHDR must come first and IEND last";
        return out;
    }
    // The low nibble of the first byte must be 8 (deflate), and the two header bytes read as one
    // big-endian number must be a multiple of 31.
    if (zlib.size() < 6 || (zlib[0] & 0x0F) != 8 || ((zlib[0] << 8) | zlib[1]) % 31 != 0) {
        out.error = "bad zlib header";
        return out;
    }
    std::vector<std::uint8_t> raw;
    std::size_t z = 2;
    bool last = false;
    while (!last) {
        // Bits 1 and 2 of the block header byte are the block type, and both must be clear for a
        // stored block; the little-endian LEN and NLEN follow.
        if (z + 5 > zlib.size() || (zlib[z] & 0x06) != 0) {
            out.error = "not a stored deflate block";
            return out;
        }
        last = (zlib[z] & 1) != 0;
        // For example, a len of 0x0100 requires an nlen of 0xFEFF.
        const unsigned len = zlib[z + 1] | (zlib[z + 2] << 8);
        const unsigned nlen = zlib[z + 3] | (zlib[z + 4] << 8);
        if ((len ^ 0xFFFFu) != nlen || z + 5 + len > zlib.size()) {
            out.error = "bad stored block length";
            return out;
        }
        raw.insert(raw.end(), zlib.begin() + static_cast<long>(z + 5),
                   zlib.begin() + static_cast<long>(z + 5 + len));
        z += 5 + len;
    }
    // Exactly the four Adler-32 bytes must follow the last block.
    if (z + 4 != zlib.size()) {
        out.error = "zlib stream length is wrong";
        return out;
    }
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (std::uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    if (((b << 16) | a) != Big32(zlib, z)) {
        out.error = "bad Adler-32";
        return out;
    }
    const auto w = static_cast<std::size_t>(out.width);
    // Each row is one filter byte plus width pixel bytes; for example, width 4 and height 2 needs
    // 10 bytes.
    if (raw.size() != static_cast<std::size_t>(out.height) * (w + 1)) {
        out.error = "image data has the wrong size";
        return out;
    }
    for (int y = 0; y < out.height; ++y) {
        const auto row = raw.begin() + static_cast<long>(static_cast<std::size_t>(y) * (w + 1));
        if (*row != 0) {
            out.error = "scanline filter is not 0";
            return out;
        }
        out.pixels.insert(out.pixels.end(), row + 1, row + 1 + static_cast<long>(w));
    }
    return out;
}

}  // namespace t6420::sim::test
