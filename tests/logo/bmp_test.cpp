/*
 * Tests the logo BMP decoder and the conversion to the display image. Each test builds a file from
 * a BmpSpec and a pixel function, decodes it with DecodeLogoBmp into raw rows, and on success
 * packs those rows with ConvertToDisplayImage. Good files must give the same display image
 * whatever header size or row order they use. Damaged files must give the expected BmpFault and
 * leave the caller's rows untouched. Prefix and random header damage check that nothing but a 128
 * x 48, 1-bit picture is accepted.
 */
#include "logo/bmp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "logo/bmp_builder.h"

namespace t6420 {
namespace {

using testing::BmpSpec;
using testing::BuildBmp;
using testing::PixelFn;

// An irregular picture: no row, column or page repeats another, so a swapped row, column, bit
// or page shows.
int Irregular(int x, int y) {
    // Index 0 where the sum mod 5 is below 2. For example (0,0) gives 0 % 5 = 0, so index 0; (1,0)
    // gives 7 % 5 = 2, so index 1.
    return ((x * 7 + y * 13 + x * y) % 5) < 2 ? 0 : 1;
}

// Holds the decoder's fault and the converted image; the image stays all zero when decoding
// failed.
struct Decoded {
    BmpFault fault;
    DisplayImage image;
};

Decoded Decode(const std::vector<std::uint8_t>& file) {
    RawRows rows{};
    const BmpDecodeResult r = DecodeLogoBmp(file, rows);
    // Conversion runs only when the fault is None, so a failed decode never converts rows the
    // decoder did not fill.
    return {r.fault, r.fault == BmpFault::None ? ConvertToDisplayImage(rows) : DisplayImage{}};
}

// Checks `image` pixel by pixel against the picture: byte 128 p + x, bit k for row 8p + k, set
// for palette index 0.
void ExpectShows(const DisplayImage& image, const PixelFn& pixel) {
    int wrong = 0;
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 128; ++x) {
            // Pixel (5, 9) lands in byte 128 * 1 + 5 = 133, bit 1, matching the single-pixel case
            // with value 0x02.
            const bool bit = (image[static_cast<std::size_t>(128 * (y / 8) + x)] >> (y % 8)) & 1;
            // Only the first five wrong pixels are reported, but the count keeps going so the
            // final check sees them all.
            if (bit != (pixel(x, y) == 0) && ++wrong <= 5) {
                ADD_FAILURE() << "pixel x=" << x << " y=" << y;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

struct SinglePixelCase {
    int x, y;
    std::size_t byte;
    std::uint8_t value;
};

TEST(LogoConversion, SinglePixelOfIndexZeroLandsInOneBit) {
    // Each expected byte is 128 * (y / 8) + x with value 1 << (y % 8). For example (127, 47) gives
    // 128 * 5 + 127 = 767 and bit 7, which is 0x80.
    const SinglePixelCase cases[] = {
        {0, 0, 0, 0x01},       // top left
        {127, 47, 767, 0x80},  // bottom right
        {5, 9, 133, 0x02},     // page 1, bit 1
        {8, 7, 8, 0x80},       // second source byte, last row of page 0
        {63, 40, 703, 0x01},   // page 5, first row
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "pixel " << c.x << "," << c.y);
        BmpSpec spec;
        spec.pixel = [&c](int x, int y) { return x == c.x && y == c.y ? 0 : 1; };
        const Decoded d = Decode(BuildBmp(spec));
        ASSERT_EQ(d.fault, BmpFault::None);
        DisplayImage expected{};
        expected[c.byte] = c.value;
        EXPECT_EQ(d.image, expected);
    }
}

TEST(LogoConversion, UniformPictures) {
    BmpSpec spec;
    // Index 1 everywhere sets no bit; the second half uses index 0 everywhere, which sets every
    // bit and so every byte is 0xFF.
    spec.pixel = [](int, int) { return 1; };
    Decoded d = Decode(BuildBmp(spec));
    ASSERT_EQ(d.fault, BmpFault::None);
    EXPECT_EQ(d.image, DisplayImage{});

    spec.pixel = [](int, int) { return 0; };
    d = Decode(BuildBmp(spec));
    ASSERT_EQ(d.fault, BmpFault::None);
    DisplayImage full;
    full.fill(0xFF);
    EXPECT_EQ(d.image, full);
}

TEST(LogoConversion, PageOrderTopRowsFirst) {
    BmpSpec spec;
    // Rows 0 to 7 form page 0, so only bytes 0 to 127 are full; below, rows 40 to 47 are page 5,
    // bytes 640 to 767.
    spec.pixel = [](int, int y) { return y < 8 ? 0 : 1; };
    Decoded d = Decode(BuildBmp(spec));
    ASSERT_EQ(d.fault, BmpFault::None);
    for (std::size_t i = 0; i < kImageBytes; ++i) {
        ASSERT_EQ(d.image[i], i < 128 ? 0xFF : 0x00) << "byte " << i;
    }
    spec.pixel = [](int, int y) { return y >= 40 ? 0 : 1; };
    d = Decode(BuildBmp(spec));
    ASSERT_EQ(d.fault, BmpFault::None);
    for (std::size_t i = 0; i < kImageBytes; ++i) {
        ASSERT_EQ(d.image[i], i >= 640 ? 0xFF : 0x00) << "byte " << i;
    }
}

// Every header version, both row orders: the same picture.
TEST(LogoConversion, EveryHeaderVersionAndRowOrderGivesTheSamePicture) {
    struct Layout {
        std::uint32_t headerSize;
        std::int32_t height;
    };
    // Header sizes 12 (core), 40, 52, 56, 108 and 124, mixed with positive (bottom-up) and
    // negative (top-down) heights.
    const Layout layouts[] = {{12, 48},  {40, 48},   {40, -48}, {52, 48},  {56, -48},
                              {108, 48}, {108, -48}, {124, 48}, {124, -48}};
    for (const auto& l : layouts) {
        SCOPED_TRACE(::testing::Message() << "header " << l.headerSize << " height " << l.height);
        BmpSpec spec;
        spec.headerSize = l.headerSize;
        spec.height = l.height;
        spec.pixel = Irregular;
        const Decoded d = Decode(BuildBmp(spec));
        ASSERT_EQ(d.fault, BmpFault::None);
        ExpectShows(d.image, Irregular);
    }
}

TEST(LogoConversion, RawRowsAreTopRowFirstWhateverTheFileOrder) {
    for (const std::int32_t height : {48, -48}) {
        BmpSpec spec;
        spec.height = height;
        // Pixel (y, y) is the only index-0 pixel in row y. Raw rows keep the file's bit order,
        // most significant bit first, 16 bytes per row. So byte y / 8 of the row is 0xFF with bit
        // 0x80 >> (y % 8) cleared, and every other byte is 0xFF.
        spec.pixel = [](int x, int y) { return x == y ? 0 : 1; };  // one pixel per row
        RawRows rows{};
        ASSERT_EQ(DecodeLogoBmp(BuildBmp(spec), rows).fault, BmpFault::None);
        for (std::size_t y = 0; y < 48; ++y) {
            for (std::size_t s = 0; s < 16; ++s) {
                const std::uint8_t expected =
                    s == y / 8 ? static_cast<std::uint8_t>(~(0x80 >> (y % 8))) : 0xFF;
                ASSERT_EQ(rows[16 * y + s], expected) << "row " << y << " byte " << s;
            }
        }
    }
}

TEST(LogoConversion, ColourTableIsNotConsulted) {
    BmpSpec spec;
    spec.pixel = Irregular;
    const Decoded normal = Decode(BuildBmp(spec));
    // Swapping the palette colours must not change the image: the decoder goes by palette index
    // alone.
    spec.palette = {0xFFFFFF, 0x000000};
    const Decoded swapped = Decode(BuildBmp(spec));
    ASSERT_EQ(normal.fault, BmpFault::None);
    ASSERT_EQ(swapped.fault, BmpFault::None);
    EXPECT_EQ(normal.image, swapped.image);
}

TEST(LogoConversion, InvertedIndicesInvertEveryBit) {
    BmpSpec spec;
    spec.pixel = Irregular;
    const Decoded normal = Decode(BuildBmp(spec));
    // Flipping every index must flip every bit of the display image, byte for byte.
    spec.pixel = [](int x, int y) { return 1 - Irregular(x, y); };
    const Decoded inverted = Decode(BuildBmp(spec));
    ASSERT_EQ(normal.fault, BmpFault::None);
    ASSERT_EQ(inverted.fault, BmpFault::None);
    for (std::size_t i = 0; i < kImageBytes; ++i) {
        ASSERT_EQ(inverted.image[i], static_cast<std::uint8_t>(~normal.image[i])) << i;
    }
}

TEST(LogoConversion, PixelsAreTakenFromThePixelOffset) {
    BmpSpec spec;
    spec.pixel = Irregular;
    // With a gap before the pixels, reading them straight after the headers would give the wrong
    // picture; they must be found through the pixel offset.
    spec.gapBeforePixels = 100;
    std::vector<std::uint8_t> file = BuildBmp(spec);
    file.insert(file.end(), 50, 0x00);  // trailing bytes do no harm
    const Decoded d = Decode(file);
    ASSERT_EQ(d.fault, BmpFault::None);
    ExpectShows(d.image, Irregular);
}

// ---- files that are not taken --------------------------------------------------------------

using Edit = std::function<void(std::vector<std::uint8_t>&)>;

// A damage case: the file is built from `spec`, changed by `edit`, and must then be refused with
// `fault`.
struct FaultCase {
    const char* name;
    BmpSpec spec;
    Edit edit;
    BmpFault fault;
};

// Builds a spec with only geometry, bit count and header size set; the header size defaults to 40.
BmpSpec Spec(std::int32_t w, std::int32_t h, std::uint16_t bits, std::uint32_t header = 40) {
    BmpSpec s;
    s.width = w;
    s.height = h;
    s.bitCount = bits;
    s.headerSize = header;
    return s;
}

Edit SetU32(std::size_t at, std::uint32_t v) {
    return [at, v](std::vector<std::uint8_t>& b) { testing::PutU32(b, at, v); };
}

Edit SetU16(std::size_t at, std::uint32_t v) {
    return [at, v](std::vector<std::uint8_t>& b) { testing::PutU16(b, at, v); };
}

Edit Truncate(std::size_t size) {
    return [size](std::vector<std::uint8_t>& b) { b.resize(size); };
}

// Expects n to be no larger than the file; a larger n would wrap the unsigned size.
Edit DropLast(std::size_t n) {
    return [n](std::vector<std::uint8_t>& b) { b.resize(b.size() - n); };
}

const Edit kNone = [](std::vector<std::uint8_t>&) {};

std::vector<FaultCase> FaultCases() {
    // The plain logo is 128 x 48 at 1 bpp with a 40-byte header; rle8 is the same size at 8 bpp
    // with compression 1.
    const BmpSpec logo = Spec(128, 48, 1);
    BmpSpec rle8 = Spec(128, 48, 8);
    rle8.compression = 1;
    // The numbers here follow from the plain logo's layout: 62 = 14 + 40 + 8 is the file header,
    // the info header and two 4-byte palette entries. The pixels take 16 bytes per row times 48
    // rows = 768, so 62 + 768 is the end of the file. Truncating to 62 + 16 keeps just the first
    // row, and an offset of 62 + 16 leaves one row too few.
    return {
        {"empty file", logo, Truncate(0), BmpFault::TooShort},
        {"cut in the header size", logo, Truncate(17), BmpFault::TooShort},
        {"text file", logo,
         [](auto& b) {
             // Eighteen bytes, one more than the 17-byte cut that gives TooShort, so the signature
             // check is what refuses it.
             b.assign({'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', ' ', 't', 'e', 'x',
                       't', '!', '\n'});
         },
         BmpFault::NotBmp},
        {"signature BA", logo, [](auto& b) { b[1] = 'A'; }, BmpFault::NotBmp},
        {"OS/2 2.x header", logo, SetU32(testing::kHeaderSizeField, 64), BmpFault::HeaderSize},
        {"header size 0", logo, SetU32(testing::kHeaderSizeField, 0), BmpFault::HeaderSize},
        {"absurd header size", logo, SetU32(testing::kHeaderSizeField, 0xFFFFFFF0),
         BmpFault::HeaderSize},
        {"cut inside the V5 header", Spec(128, 48, 1, 124), Truncate(14 + 100),
         BmpFault::HeaderTruncated},
        {"cut inside the core header", Spec(128, 48, 1, 12), Truncate(24),
         BmpFault::HeaderTruncated},
        {"width 0", logo, SetU32(testing::kWidthField, 0), BmpFault::BadGeometry},
        {"width -128", logo, SetU32(testing::kWidthField, static_cast<std::uint32_t>(-128)),
         BmpFault::BadGeometry},
        {"height 0", logo, SetU32(testing::kHeightField, 0), BmpFault::BadGeometry},
        {"top-down run-length picture", rle8,
         SetU32(testing::kHeightField, static_cast<std::uint32_t>(-48)), BmpFault::BadGeometry},
        {"3 bits per pixel", logo, SetU16(testing::kBitCountField, 3), BmpFault::BadBitCount},
        {"0 bits per pixel", logo, SetU16(testing::kBitCountField, 0), BmpFault::BadBitCount},
        {"16 bits in a core header", Spec(128, 48, 16, 12), kNone, BmpFault::BadBitCount},
        {"bit fields at 1 bpp", logo, SetU32(testing::kCompressionField, 3),
         BmpFault::BadCompression},
        {"RLE8 at 1 bpp", logo, SetU32(testing::kCompressionField, 1), BmpFault::BadCompression},
        {"PNG payload", logo, SetU32(testing::kCompressionField, 5), BmpFault::BadCompression},
        {"unknown compression", logo, SetU32(testing::kCompressionField, 0x7FFF),
         BmpFault::BadCompression},
        {"pixels inside the headers", logo, SetU32(testing::kPixelOffsetField, 30),
         BmpFault::PixelOffset},
        {"pixels at the end of the file", logo, SetU32(testing::kPixelOffsetField, 62 + 768),
         BmpFault::PixelOffset},
        {"pixel offset far beyond the file", logo, SetU32(testing::kPixelOffsetField, 0xFFFFFFFF),
         BmpFault::PixelOffset},
        {"last pixel byte missing", logo, DropLast(1), BmpFault::PixelDataTruncated},
        {"only the first row", logo, Truncate(62 + 16), BmpFault::PixelDataTruncated},
        {"pixel offset one row too far", logo, SetU32(testing::kPixelOffsetField, 62 + 16),
         BmpFault::PixelDataTruncated},
        {"24 bpp pixels truncated", Spec(128, 48, 24), DropLast(100), BmpFault::PixelDataTruncated},
        // Sizes whose product overflows 64 bits: the check must not wrap around.
        {"huge width and height", Spec(128, 48, 32),
         [](auto& b) {
             testing::PutU32(b, testing::kWidthField, 0x7FFFFFFF);
             testing::PutU32(b, testing::kHeightField, 0x80000000);
         },
         BmpFault::PixelDataTruncated},
        {"huge height", logo, SetU32(testing::kHeightField, 0x7FFFFFFF),
         BmpFault::PixelDataTruncated},
        {"128 x 49", Spec(128, 49, 1), kNone, BmpFault::WrongSize},
        {"48 x 128", Spec(48, 128, 1), kNone, BmpFault::WrongSize},
        {"128 x -47", Spec(128, -47, 1), kNone, BmpFault::WrongSize},
        {"64 x 32 at 24 bpp", Spec(64, 32, 24), kNone, BmpFault::WrongSize},
        {"129 x 48 core", Spec(129, 48, 1, 12), kNone, BmpFault::WrongSize},
        {"4 bpp", Spec(128, 48, 4), kNone, BmpFault::NotOneBitPerPixel},
        {"8 bpp", Spec(128, 48, 8), kNone, BmpFault::NotOneBitPerPixel},
        {"8 bpp core", Spec(128, 48, 8, 12), kNone, BmpFault::NotOneBitPerPixel},
        {"24 bpp", Spec(128, 48, 24), kNone, BmpFault::NotOneBitPerPixel},
        {"32 bpp top-down", Spec(128, -48, 32), kNone, BmpFault::NotOneBitPerPixel},
        {"8 bpp run-length", rle8, kNone, BmpFault::NotOneBitPerPixel},
    };
}

// Rows are filled with 0x5A first, so any write by a failing decode shows up as a changed byte.
TEST(LogoBmpFaults, EachDamageIsRecognisedAndLeavesTheRowsAlone) {
    for (const FaultCase& c : FaultCases()) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> file = BuildBmp(c.spec);
        c.edit(file);
        file.shrink_to_fit();  // so that a read past the end is a read past the allocation
        RawRows rows;
        rows.fill(0x5A);
        const BmpDecodeResult r = DecodeLogoBmp(file, rows);
        EXPECT_EQ(r.fault, c.fault);
        EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), [](auto v) { return v == 0x5A; }));
    }
}

TEST(LogoBmpFaults, EveryProperPrefixOfAGoodFileIsRefused) {
    // Every length from 0 up to one byte short of the whole file, for core, 40-byte and 124-byte
    // headers, must give some fault.
    for (const std::uint32_t header : {12U, 40U, 124U}) {
        BmpSpec spec = Spec(128, 48, 1, header);
        spec.pixel = Irregular;
        const std::vector<std::uint8_t> file = BuildBmp(spec);
        for (std::size_t n = 0; n < file.size(); ++n) {
            const std::vector<std::uint8_t> prefix(file.begin(),
                                                   file.begin() + static_cast<std::ptrdiff_t>(n));
            RawRows rows{};
            ASSERT_NE(DecodeLogoBmp(prefix, rows).fault, BmpFault::None)
                << "header " << header << " prefix " << n;
        }
    }
}

// Random damage to the headers never reads outside the file (the sanitizer build watches) and
// never lets through anything but a 128 x 48, 1-bit picture.
TEST(LogoBmpFaults, RandomHeaderDamageIsSafe) {
    // A fixed seed makes every run damage the same bytes, so a failure can be repeated.
    std::mt19937 random(20240611);
    for (const std::uint32_t header : {12U, 40U, 108U}) {
        BmpSpec spec = Spec(128, 48, 1, header);
        const std::vector<std::uint8_t> good = BuildBmp(spec);
        // Damage covers the file header, the info header and the eight bytes after it. With a
        // 40-byte header that is bytes 0 to 61.
        const std::size_t headerEnd = 14 + header + 8;
        for (int round = 0; round < 3000; ++round) {
            std::vector<std::uint8_t> file = good;
            // Each round overwrites one to four bytes, possibly the same byte twice.
            const int flips = 1 + static_cast<int>(random() % 4);
            for (int f = 0; f < flips; ++f) {
                file[random() % headerEnd] = static_cast<std::uint8_t>(random());
            }
            // About one round in three also cuts the file to a random length below its full size,
            // zero included.
            if (random() % 3 == 0) {
                file.resize(random() % file.size());
            }
            file.shrink_to_fit();
            RawRows rows{};
            const BmpDecodeResult r = DecodeLogoBmp(file, rows);
            // An accepted file is checked only for its geometry and bit count, not for its pixels.
            if (r.fault == BmpFault::None) {
                ASSERT_EQ(r.info.width, 128);
                ASSERT_TRUE(r.info.height == 48 || r.info.height == -48);
                ASSERT_EQ(r.info.bitCount, 1U);
            }
        }
    }
}

}  // namespace
}  // namespace t6420
