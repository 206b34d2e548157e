// Builds the Windows icon t6420.ico from the icon's PNG pictures: each of the small sizes at 16
// colours, 256 colours and 32-bit colour, and the large one as a PNG image. The .ico is kept in
// the repository beside the pictures, so that the Windows build needs no image tools; run this
// again when a picture changes:
//   g++ -std=c++20 -O2 src/res/make_ico.cpp -lz -o /tmp/make_ico
//   cd src/res
//   /tmp/make_ico t6420.ico t6420-16.png t6420-24.png t6420-32.png t6420-48.png t6420.png
// The last picture goes in as a PNG image; the others as bitmaps. Only 8- and 16-bit RGBA PNGs
// without interlace are read (what the pictures are).

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Rgba {
    std::uint8_t r, g, b, a;
};

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<Rgba> pixels;  // rows top-down
};

// Reads four bytes as one big-endian number, the byte order PNG uses for chunk lengths and image
// sizes.
std::uint32_t Be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error(path + ": cannot be read");
    }
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The PNG Paeth predictor: of left (a), above (b) and upper-left (c), picks the one nearest to a +
// b - c, preferring a, then b, on ties. For a=10, b=20, c=15: p=15, distances 5, 5 and 0, so c.
int Paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
}

// Keeps only IHDR's size and depth and the joined IDAT data; other chunks are stepped over. The
// inflated rows are unfiltered one by one, then each pixel is cut down to 8-bit RGBA.
Picture DecodePng(const std::string& path) {
    const Bytes file = ReadFile(path);
    static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    if (file.size() < 8 ||
        !std::equal(std::begin(kSignature), std::end(kSignature), file.begin())) {
        throw std::runtime_error(path + ": not a PNG file");
    }
    Picture pic;
    int depth = 0;
    Bytes compressed;
    // A chunk is a 4-byte length, a 4-byte type, its data and a 4-byte CRC, hence the 12 bytes
    // beyond the data. Any chunk other than IHDR and IDAT is skipped, and the CRC is not read.
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::uint32_t length = Be32(&file[at]);
        const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
        const std::uint8_t* data = &file[at + 8];
        if (at + 12 + length > file.size()) {
            throw std::runtime_error(path + ": chunk " + type + " runs past the end");
        }
        if (type == "IHDR") {
            pic.width = static_cast<int>(Be32(data));
            pic.height = static_cast<int>(Be32(data + 4));
            depth = data[8];
            // IHDR byte 9 is the colour type, where 6 is RGBA, and byte 12 is the interlace
            // method.
            if (data[9] != 6 || (depth != 8 && depth != 16) || data[12] != 0) {
                throw std::runtime_error(path + ": only non-interlaced 8/16-bit RGBA is read");
            }
        } else if (type == "IDAT") {
            // The image data may be split over several IDAT chunks. It is one zlib stream only
            // once they are joined in order.
            compressed.insert(compressed.end(), data, data + length);
        }
        at += 12 + length;
    }
    // 8-bit RGBA gives 4 bytes a pixel and 16-bit gives 8.
    const int bpp = depth / 2;  // bytes per pixel: four channels
    const std::size_t stride = static_cast<std::size_t>(pic.width) * bpp;
    // Each row starts with one filter-type byte, so a 24-pixel 8-bit picture inflates to 97 bytes
    // a row.
    Bytes raw((stride + 1) * pic.height);
    uLongf rawSize = raw.size();
    // uncompress needs the output size up front. An inflated size other than the one IHDR implies
    // is an error.
    if (uncompress(raw.data(), &rawSize, compressed.data(), compressed.size()) != Z_OK ||
        rawSize != raw.size()) {
        throw std::runtime_error(path + ": image data does not inflate to its size");
    }
    Bytes rows(stride * pic.height);
    for (int y = 0; y < pic.height; ++y) {
        const std::uint8_t filter = raw[y * (stride + 1)];
        const std::uint8_t* in = &raw[y * (stride + 1) + 1];
        std::uint8_t* out = &rows[y * stride];
        // Filters predict from bytes already unfiltered, so the row above and the left neighbour
        // are read from `rows`, not `raw`. The first row and the first pixel's bytes see zeros
        // instead.
        const std::uint8_t* up = y > 0 ? out - stride : nullptr;
        for (std::size_t i = 0; i < stride; ++i) {
            // `a` is the same channel byte of the pixel to the left, `bpp` bytes back.
            const int a = i >= static_cast<std::size_t>(bpp) ? out[i - bpp] : 0;
            const int b = up ? up[i] : 0;
            const int c = up && i >= static_cast<std::size_t>(bpp) ? up[i - bpp] : 0;
            int predicted = 0;
            switch (filter) {
                case 0:
                    predicted = 0;
                    break;
                case 1:
                    predicted = a;
                    break;
                case 2:
                    predicted = b;
                    break;
                case 3:
                    predicted = (a + b) / 2;
                    break;
                case 4:
                    predicted = Paeth(a, b, c);
                    break;
                default:
                    throw std::runtime_error(path + ": unknown row filter");
            }
            // The sum wraps modulo 256, which is how PNG undoes a filter.
            out[i] = static_cast<std::uint8_t>(in[i] + predicted);
        }
    }
    pic.pixels.resize(static_cast<std::size_t>(pic.width) * pic.height);
    for (std::size_t p = 0; p < pic.pixels.size(); ++p) {
        const std::uint8_t* s = &rows[p * bpp];
        // The high byte of a 16-bit sample is its nearest 8-bit value but for rounding.
        const int step = depth / 8;
        pic.pixels[p] = {s[0], s[step], s[2 * step], s[3 * step]};
    }
    return pic;
}

void PutBe32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}
void PutLe16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutLe32(Bytes& out, std::uint32_t v) {
    PutLe16(out, v & 0xffff);
    PutLe16(out, v >> 16);
}

// Writes a PNG chunk: the length, then type and data, then the CRC-32 of type and data together,
// without the length.
void PutChunk(Bytes& out, const char* type, const Bytes& data) {
    PutBe32(out, static_cast<std::uint32_t>(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    PutBe32(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// 8-bit RGBA: what every icon reader takes.
Bytes EncodePng(const Picture& pic) {
    Bytes raw;
    for (int y = 0; y < pic.height; ++y) {
        // Filter type 0 on every row: the bytes go in unpredicted.
        raw.push_back(0);
        for (int x = 0; x < pic.width; ++x) {
            const Rgba& c = pic.pixels[y * pic.width + x];
            raw.insert(raw.end(), {c.r, c.g, c.b, c.a});
        }
    }
    // compressBound is the largest size deflate can produce. The buffer is cut to the real size
    // after compress2.
    uLongf size = compressBound(raw.size());
    Bytes packed(size);
    if (compress2(packed.data(), &size, raw.data(), raw.size(), 9) != Z_OK) {
        throw std::runtime_error("PNG: deflate failed");
    }
    packed.resize(size);
    Bytes out = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    Bytes header;
    PutBe32(header, static_cast<std::uint32_t>(pic.width));
    PutBe32(header, static_cast<std::uint32_t>(pic.height));
    // Bit depth 8 and colour type 6 (RGBA), then zero for the compression, filter and interlace
    // methods.
    header.insert(header.end(), {8, 6, 0, 0, 0});
    PutChunk(out, "IHDR", header);
    PutChunk(out, "IDAT", packed);
    PutChunk(out, "IEND", {});
    return out;
}

// The bitmaps' mask has one bit per pixel, so alpha is split at half: 128 and above shows, below
// is transparent.
bool Opaque(const Rgba& c) {
    return c.a >= 128;
}

// A weighted sum of squared channel differences. Alpha is ignored.
int Distance(const Rgba& a, const Rgba& b) {
    const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return 3 * dr * dr + 4 * dg * dg + 2 * db * db;
}

// Index 0 is the first guess, so `palette` must not be empty. The strict comparison keeps the
// lowest index on a tie.
int Nearest(const std::vector<Rgba>& palette, const Rgba& c) {
    int best = 0;
    for (int i = 1; i < static_cast<int>(palette.size()); ++i) {
        if (Distance(palette[i], c) < Distance(palette[best], c)) {
            best = i;
        }
    }
    return best;
}

// The 16 colours every display has.
std::vector<Rgba> StandardPalette() {
    static constexpr std::uint32_t kColours[16] = {
        0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xc0c0c0,
        0x808080, 0xff0000, 0x00ff00, 0xffff00, 0x0000ff, 0xff00ff, 0x00ffff, 0xffffff};
    std::vector<Rgba> palette;
    for (std::uint32_t c : kColours) {
        palette.push_back({static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                           static_cast<std::uint8_t>(c), 255});
    }
    return palette;
}

// The picture's own colours when they fit; else the averages of its 256 most used colour cells.
std::vector<Rgba> PicturePalette(const Picture& pic) {
    // Sums of each channel and a pixel count, so that a cell's average colour can be taken.
    struct Cell {
        long r = 0, g = 0, b = 0, count = 0;
    };
    std::map<std::uint32_t, Cell> exact, cells;
    for (const Rgba& c : pic.pixels) {
        if (!Opaque(c)) {
            continue;
        }
        exact[std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b].count++;
        // The top 4 bits of each channel pick the cell, giving at most 4096 cells. For example,
        // colour (0xAB, 0xCD, 0xEF) lands in cell 0xACE.
        Cell& cell = cells[(c.r >> 4) << 8 | (c.g >> 4) << 4 | (c.b >> 4)];
        cell.r += c.r, cell.g += c.g, cell.b += c.b, cell.count++;
    }
    std::vector<Rgba> palette;
    // Only opaque pixels were counted. The map is ordered by key, so the exact palette comes out
    // in ascending RGB order.
    if (exact.size() <= 256) {
        for (const auto& [key, cell] : exact) {
            palette.push_back({static_cast<std::uint8_t>(key >> 16),
                               static_cast<std::uint8_t>(key >> 8), static_cast<std::uint8_t>(key),
                               255});
        }
    } else {
        std::vector<Cell> used;
        for (const auto& [key, cell] : cells) {
            used.push_back(cell);
        }
        std::sort(used.begin(), used.end(),
                  [](const Cell& a, const Cell& b) { return a.count > b.count; });
        // Cells are ranked by pixel count, and only the 256 busiest are kept.
        used.resize(std::min<std::size_t>(used.size(), 256));
        for (const Cell& cell : used) {
            palette.push_back({static_cast<std::uint8_t>(cell.r / cell.count),
                               static_cast<std::uint8_t>(cell.g / cell.count),
                               static_cast<std::uint8_t>(cell.b / cell.count), 255});
        }
    }
    // Always 256 entries, also when the picture has fewer colours, padded with opaque black.
    palette.resize(256, Rgba{0, 0, 0, 255});
    return palette;
}

// A device-independent bitmap of the icon: colour rows, then the transparency mask, both
// bottom-up with rows of whole 32-bit words.
Bytes EncodeDib(const Picture& pic, int bitCount) {
    std::vector<Rgba> palette;
    if (bitCount == 4) {
        palette = StandardPalette();
    } else if (bitCount == 8) {
        palette = PicturePalette(pic);
    }
    const int w = pic.width, h = pic.height;
    // Rows are padded to whole 32-bit words. A 24-pixel row is (96 + 31) / 32 * 4 = 12 bytes at 4
    // bits and (24 + 31) / 32 * 4 = 4 bytes of mask.
    const int colourStride = (w * bitCount + 31) / 32 * 4;
    const int maskStride = (w + 31) / 32 * 4;
    Bytes out;
    PutLe32(out, 40);
    PutLe32(out, static_cast<std::uint32_t>(w));
    PutLe32(out, static_cast<std::uint32_t>(2 * h));  // colour and mask
    PutLe16(out, 1);
    PutLe16(out, static_cast<std::uint32_t>(bitCount));
    PutLe32(out, 0);
    // Size of the colour and mask data together. The fields around it are compression 0 and
    // resolutions 0.
    PutLe32(out, static_cast<std::uint32_t>((colourStride + maskStride) * h));
    PutLe32(out, 0);
    PutLe32(out, 0);
    // The number of colour-table entries: 16, 256, or 0 for 32-bit, whose palette stays empty.
    PutLe32(out, static_cast<std::uint32_t>(palette.size()));
    PutLe32(out, 0);
    for (const Rgba& c : palette) {
        // Colour-table entries are stored as blue, green, red, then a zero byte.
        out.insert(out.end(), {c.b, c.g, c.r, 0});
    }
    // Bottom-up: the picture's last row is written first.
    for (int y = h - 1; y >= 0; --y) {
        Bytes row(colourStride, 0);
        for (int x = 0; x < w; ++x) {
            const Rgba& c = pic.pixels[y * w + x];
            if (bitCount == 32) {
                // 32-bit pixels keep their own alpha as BGRA. The mask below is still written for
                // them.
                row[4 * x] = c.b, row[4 * x + 1] = c.g, row[4 * x + 2] = c.r, row[4 * x + 3] = c.a;
            } else if (Opaque(c)) {
                const int index = Nearest(palette, c);
                if (bitCount == 8) {
                    row[x] = static_cast<std::uint8_t>(index);
                } else {
                    // Two pixels a byte, even x in the high nibble. Pixel 3 goes in the low nibble
                    // of byte 1.
                    row[x / 2] |= static_cast<std::uint8_t>(x % 2 == 0 ? index << 4 : index);
                }
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    for (int y = h - 1; y >= 0; --y) {
        Bytes row(maskStride, 0);
        for (int x = 0; x < w; ++x) {
            if (!Opaque(pic.pixels[y * w + x])) {
                // Bit 7 of a byte is its leftmost pixel. A set bit marks the pixel transparent.
                row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// One image of the icon: its side in pixels, the bit count its directory entry gives, and its
// encoded bytes.
struct Entry {
    int size;
    int bitCount;
    Bytes image;
};

}  // namespace

int main(int argc, char** argv) {
    // At least the output and one picture are needed. A lone picture is also the last one, so it
    // goes in as a PNG only.
    if (argc < 3) {
        std::cerr << "usage: make_ico <out.ico> <small.png>... <large.png>\n";
        return 2;
    }
    try {
        std::vector<Entry> entries;
        // The images are listed in argument order: for each small picture its 4-, 8- and 32-bit
        // bitmaps, then the large PNG.
        for (int i = 2; i < argc; ++i) {
            const Picture pic = DecodePng(argv[i]);
            // A directory entry holds the side in one byte, with 0 for 256, so larger pictures
            // cannot be listed.
            if (pic.width != pic.height || pic.width > 256) {
                throw std::runtime_error(std::string(argv[i]) + ": not a square of at most 256");
            }
            if (i == argc - 1) {
                entries.push_back({pic.width, 32, EncodePng(pic)});
                continue;
            }
            for (int bits : {4, 8, 32}) {
                entries.push_back({pic.width, bits, EncodeDib(pic, bits)});
            }
        }
        Bytes out;
        // The 6-byte header: a reserved zero, the file type, then the image count.
        PutLe16(out, 0);
        PutLe16(out, 1);  // an icon, not a cursor
        PutLe16(out, static_cast<std::uint32_t>(entries.size()));
        // The images follow the header and one 16-byte entry per image. With four small pictures
        // and one large, 13 entries put the first image at 6 + 208 = 214.
        std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(entries.size());
        for (const Entry& e : entries) {
            out.push_back(static_cast<std::uint8_t>(e.size == 256 ? 0 : e.size));
            out.push_back(static_cast<std::uint8_t>(e.size == 256 ? 0 : e.size));
            // The colour-count byte is 16 for the 4-bit bitmaps and 0 otherwise. It is followed by
            // a reserved byte, 1 colour plane and the bit count.
            out.push_back(static_cast<std::uint8_t>(e.bitCount == 4 ? 16 : 0));
            out.push_back(0);
            PutLe16(out, 1);
            PutLe16(out, static_cast<std::uint32_t>(e.bitCount));
            PutLe32(out, static_cast<std::uint32_t>(e.image.size()));
            PutLe32(out, offset);
            offset += static_cast<std::uint32_t>(e.image.size());
        }
        for (const Entry& e : entries) {
            out.insert(out.end(), e.image.begin(), e.image.end());
        }
        std::ofstream file(argv[1], std::ios::binary);
        file.write(reinterpret_cast<const char*>(out.data()),
                   static_cast<std::streamsize>(out.size()));
        // Checked after the write, so a file that could not be opened and a failed write are both
        // reported.
        if (!file) {
            throw std::runtime_error(std::string(argv[1]) + ": cannot be written");
        }
    } catch (const std::exception& e) {
        std::cerr << "make_ico: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
