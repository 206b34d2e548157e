#include "logo/sample_logo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "logo/bmp_builder.h"
#include "logo/fakes.h"
#include "logo/logo_file.h"

namespace t6420::testing {
namespace {

// 5 x 7 glyphs, one row a line, the leftmost pixel in bit 4.
struct Glyph {
    char c;
    std::uint8_t rows[7];
};

constexpr Glyph kFont[] = {
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
};

bool GlyphInk(char c, int gx, int gy) {
    for (const Glyph& g : kFont) {
        if (g.c == c) {
            return (g.rows[gy] >> (4 - gx)) & 1;
        }
    }
    return false;  // a space
}

// Text at (left, top), each glyph pixel `scale` pixels square, `gap` pixels between glyphs.
bool TextInk(std::string_view text, int left, int top, int scale, int gap, int x, int y) {
    const int pitch = 5 * scale + gap;
    if (x < left || y < top || y >= top + 7 * scale) {
        return false;
    }
    const int i = (x - left) / pitch;
    const int gx = (x - left) % pitch;
    if (i >= static_cast<int>(text.size()) || gx >= 5 * scale) {
        return false;
    }
    return GlyphInk(text[static_cast<std::size_t>(i)], gx / scale, (y - top) / scale);
}

bool RectOutline(int left, int top, int right, int bottom, int x, int y) {
    const bool onX = (x == left || x == right) && y >= top && y <= bottom;
    const bool onY = (y == top || y == bottom) && x >= left && x <= right;
    return onX || onY;
}

}  // namespace

int SampleLogoPixel(int x, int y) {
    // Outer frame with its corner pixels cut, a thin inner frame two pixels inside.
    const bool corner = (x == 0 || x == 127) && (y == 0 || y == 47);
    bool ink = RectOutline(0, 0, 127, 47, x, y) && !corner;
    ink = ink || RectOutline(2, 2, 125, 45, x, y);
    // "T6420": 15 x 21 letters, 6 pixels apart, 99 pixels wide, centred.
    ink = ink || TextInk("T6420", 14, 6, 3, 6, x, y);
    // A rule under the name, then the small caption, centred (65 pixels).
    ink = ink || (y == 30 && x >= 14 && x <= 113);
    ink = ink || TextInk("SAMPLE LOGO", 32, 35, 1, 1, x, y);
    return ink ? 0 : 1;
}

namespace {

std::filesystem::path SamplePath() {
    return std::filesystem::path(T6420_SOURCE_DIR) / "samples" / "t6420-logo.bmp";
}

std::vector<std::uint8_t> DrawSampleFile() {
    BmpSpec spec;
    spec.pixel = SampleLogoPixel;
    return BuildBmp(spec);
}

// The committed sample is this drawing, and the tool takes it. Set T6420_WRITE_SAMPLE=1 to
// write the drawing to samples/ after changing it.
TEST(SampleLogo, CommittedFileIsTheDrawingAndPassesTheChecks) {
    const std::filesystem::path path = SamplePath();
    if (std::getenv("T6420_WRITE_SAMPLE") != nullptr) {
        const std::vector<std::uint8_t> bytes = DrawSampleFile();
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good()) << path;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    const std::vector<std::uint8_t> committed{std::istreambuf_iterator<char>(in),
                                              std::istreambuf_iterator<char>()};
    EXPECT_EQ(committed, DrawSampleFile());

    TransferMembers members;
    RecordingSink sink;
    ASSERT_EQ(LoadLogoFile(path.string(), members, sink), 1);
    EXPECT_TRUE(sink.shown.empty());
    // The frame's top line lights bit 0 of the first page's bytes, its corner excepted.
    EXPECT_EQ(members.m_image[0] & 0x01, 0);
    EXPECT_EQ(members.m_image[1] & 0x01, 1);
}

}  // namespace
}  // namespace t6420::testing
