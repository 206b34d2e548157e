// Any picture to a logo: scaling to 128 x 48, Otsu's threshold, Floyd–Steinberg dithering,
// inverting, and the BMP that the logo file checks take back unchanged.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fakes.h"
#include "logo/bmp.h"
#include "logo/bmp_writer.h"
#include "logo/logo_file.h"
#include "logo/picture_convert.h"
#include "sample_logo.h"
#include "temp_dir.h"

namespace t6420 {
namespace {

constexpr int kW = static_cast<int>(kLogoWidth);
constexpr int kH = static_cast<int>(kLogoHeight);

GreyImage Picture(int w, int h, const std::function<int(int, int)>& grey) {
    GreyImage p(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            p.at(x, y) = static_cast<std::uint8_t>(grey(x, y));
        }
    }
    return p;
}

std::vector<std::uint8_t> Rows(const IndexImage& image) {
    return image.indices;
}

// --- Thresholds ---------------------------------------------------------------------------------

TEST(OtsuThreshold, SplitsBetweenTheClassesAndInTheMiddleOfATie) {
    struct Case {
        const char* name;
        GreyImage picture;
        int expected;
    };
    const Case cases[] = {
        {"all black", GreyImage(8, 4, 0), 128},
        {"all white", GreyImage(8, 4, 255), 128},
        {"black and white", Picture(8, 4, [](int x, int) { return x < 3 ? 0 : 255; }), 128},
        // Every level from 1 to 255 splits {0} from {255} equally well.
        {"a faint line on white", Picture(8, 4, [](int, int y) { return y == 1 ? 200 : 255; }),
         (201 + 255) / 2},
        {"a dark picture with a darker spot",
         Picture(8, 4, [](int x, int y) { return x == 2 && y == 2 ? 10 : 60; }), (11 + 60) / 2},
        // Each level once: the split into halves leaves the classes furthest apart.
        {"a flat gradient", Picture(256, 1, [](int x, int) { return x; }), 128},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OtsuThreshold(c.picture), c.expected) << c.name;
    }
}

TEST(Threshold, PixelsBelowTheLevelGoBlack) {
    const GreyImage gradient = Picture(256, 1, [](int x, int) { return x; });
    const IndexImage split = Threshold(gradient, 100);
    ASSERT_EQ(split.indices.size(), 256u);
    for (int x = 0; x < 256; ++x) {
        EXPECT_EQ(split.at(x, 0), x < 100 ? 0 : 1) << x;
    }
    EXPECT_EQ(Rows(Threshold(GreyImage(3, 2, 0), 1)), std::vector<std::uint8_t>(6, 0));
    EXPECT_EQ(Rows(Threshold(GreyImage(3, 2, 255), 255)), std::vector<std::uint8_t>(6, 1));
}

// --- Dithering ----------------------------------------------------------------------------------

TEST(Dither, SmallPicturesWithKnownResults) {
    struct Case {
        const char* name;
        GreyImage picture;
        std::vector<std::uint8_t> expected;
    };
    const Case cases[] = {
        {"all black", GreyImage(4, 3, 0), std::vector<std::uint8_t>(12, 0)},
        {"all white", GreyImage(4, 3, 255), std::vector<std::uint8_t>(12, 1)},
        // 128 is white (error -127); 7/16 of it pulls the next below 128, and so on.
        {"a mid-grey row alternates", GreyImage(6, 1, 128), {1, 0, 1, 0, 1, 0}},
        // 64 black (error 64); 64 + 28 black (error 92); 64 + 20 + 17.25 black (error 101.25);
        // 64 + 4 + 28.75 + 44.3 = 141.05 white: the weights below the row all count.
        {"dark grey 2 x 2", GreyImage(2, 2, 64), {0, 0, 0, 1}},
        // Worked out apart from this code; exchanging any two of the four weights changes it.
        {"grey 100, 3 x 3", GreyImage(3, 3, 100), {0, 1, 0, 0, 1, 0, 0, 0, 1}},
        {"a one-pixel black line stays as it is",
         Picture(5, 3, [](int, int y) { return y == 1 ? 0 : 255; }),
         {1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1}},
        {"a one-pixel white column on black stays as it is",
         Picture(3, 3, [](int x, int) { return x == 1 ? 255 : 0; }),
         {0, 1, 0, 0, 1, 0, 0, 1, 0}},
    };
    for (const auto& c : cases) {
        const IndexImage out = Dither(c.picture);
        EXPECT_EQ(out.width, c.picture.width) << c.name;
        EXPECT_EQ(out.height, c.picture.height) << c.name;
        EXPECT_EQ(Rows(out), c.expected) << c.name;
    }
}

TEST(Dither, AGradientKeepsItsBrightnessBandByBand) {
    // Left black to right white; in each band of 16 columns the share of white pixels follows
    // the band's mean grey, since the error is carried on instead of dropped.
    const GreyImage gradient = Picture(kW, kH, [](int x, int) { return x * 255 / (kW - 1); });
    const IndexImage out = Dither(gradient);
    double previous = -1;
    for (int band = 0; band < kW / 16; ++band) {
        double grey = 0;
        double white = 0;
        for (int y = 0; y < kH; ++y) {
            for (int x = band * 16; x < band * 16 + 16; ++x) {
                grey += gradient.at(x, y);
                white += out.at(x, y);
            }
        }
        const double share = white / (16 * kH);
        EXPECT_NEAR(share, grey / (16 * kH) / 255, 0.03) << "band " << band;
        EXPECT_GT(share, previous) << "band " << band;
        previous = share;
    }
}

// --- Scaling ------------------------------------------------------------------------------------

// Where the black of an all-black picture lands: the rectangle [x0, x1) x [y0, y1).
struct Box {
    int x0, y0, x1, y1;
};

TEST(ScaleToLogo, FitLetterboxesAndFillCrops) {
    struct Case {
        const char* name;
        int w, h;
        FitMode mode;
        Box black;
    };
    const Case cases[] = {
        {"the logo's size is kept", kW, kH, FitMode::Fit, {0, 0, kW, kH}},
        {"the logo's size is kept when filling", kW, kH, FitMode::Fill, {0, 0, kW, kH}},
        {"twice as wide: half height, bars above and below",
         2 * kW,
         kH,
         FitMode::Fit,
         {0, 12, kW, 36}},
        {"square: bars left and right", 96, 96, FitMode::Fit, {40, 0, 88, kH}},
        {"square filled: covers all", 96, 96, FitMode::Fill, {0, 0, kW, kH}},
        {"a tiny picture grows", 8, 3, FitMode::Fit, {0, 0, kW, kH}},
        {"tall and thin: a centred column", 4, 96, FitMode::Fit, {63, 0, 65, kH}},
    };
    // Bars are white unless told otherwise (a picture whose transparency counts as lit).
    for (const int bars : {255, 90}) {
        for (const auto& c : cases) {
            const GreyImage picture(c.w, c.h, 0);
            const GreyImage logo =
                bars == 255 ? ScaleToLogo(picture, c.mode) : ScaleToLogo(picture, c.mode, bars);
            ASSERT_EQ(logo.width, kW);
            ASSERT_EQ(logo.height, kH);
            for (int y = 0; y < kH; ++y) {
                for (int x = 0; x < kW; ++x) {
                    const bool inside =
                        x >= c.black.x0 && x < c.black.x1 && y >= c.black.y0 && y < c.black.y1;
                    ASSERT_EQ(logo.at(x, y), inside ? 0 : bars)
                        << c.name << " at " << x << "," << y << ", bars " << bars;
                }
            }
        }
    }
}

TEST(ScaleToLogo, FillCutsTheOverhangEquallyFromBothSides) {
    // 256 x 48, columns 64..191 survive; the picture's left half is black.
    const GreyImage picture = Picture(2 * kW, kH, [](int x, int) { return x < kW ? 0 : 255; });
    const GreyImage logo = ScaleToLogo(picture, FitMode::Fill);
    for (int x = 0; x < kW; ++x) {
        EXPECT_EQ(logo.at(x, 20), x < 64 ? 0 : 255) << x;
    }
}

TEST(ScaleToLogo, ShrinkingAveragesTheCoveredArea) {
    // A one-pixel checkerboard at twice the size: every logo pixel covers two black and two
    // white pixels.
    const GreyImage board =
        Picture(2 * kW, 2 * kH, [](int x, int y) { return (x + y) % 2 == 0 ? 0 : 255; });
    const GreyImage logo = ScaleToLogo(board, FitMode::Fit);
    EXPECT_EQ(logo.pixels, std::vector<std::uint8_t>(kW * kH, 128));
}

TEST(ScaleToLogo, AnEmptyPictureGivesAWhiteLogo) {
    const GreyImage logo = ScaleToLogo(GreyImage{}, FitMode::Fill);
    EXPECT_EQ(logo.pixels, std::vector<std::uint8_t>(kW * kH, 255));
}

// --- The whole chain ----------------------------------------------------------------------------

TEST(ConvertPicture, OtsuKeepsAThinLineThatShrinkingTurnedGrey) {
    // A one-pixel line in a picture twice the logo's size comes out mid-grey; a fixed level of
    // 128 would lose it, Otsu's level does not.
    const GreyImage picture = Picture(2 * kW, 2 * kH, [](int, int y) { return y == 50 ? 0 : 255; });
    const ConvertResult automatic = ConvertPicture(picture, {});
    EXPECT_GT(automatic.threshold, 128);
    ConvertOptions fixedLevel;
    fixedLevel.threshold = 128;
    const ConvertResult fixed = ConvertPicture(picture, fixedLevel);
    EXPECT_EQ(fixed.threshold, 128);
    for (int x = 0; x < kW; ++x) {
        EXPECT_EQ(automatic.logo.at(x, 25), 0) << x;
        EXPECT_EQ(fixed.logo.at(x, 25), 1) << x;
    }
    EXPECT_EQ(automatic.logo.at(10, 24), 1);
    EXPECT_EQ(automatic.logo.at(10, 26), 1);
}

TEST(ConvertPicture, InvertSwapsEveryPixelAfterTheTone) {
    const GreyImage wide(2 * kW, kH, 0);  // black, with white bars once fitted
    for (const ToneMode tone : {ToneMode::Threshold, ToneMode::Dither}) {
        ConvertOptions options;
        options.tone = tone;
        const ConvertResult plain = ConvertPicture(wide, options);
        options.invert = true;
        const ConvertResult inverted = ConvertPicture(wide, options);
        ASSERT_EQ(plain.logo.indices.size(), inverted.logo.indices.size());
        for (std::size_t i = 0; i < plain.logo.indices.size(); ++i) {
            ASSERT_NE(plain.logo.indices[i], inverted.logo.indices[i]) << i;
        }
        EXPECT_EQ(inverted.logo.at(0, 0), 0);    // a bar, now black
        EXPECT_EQ(inverted.logo.at(64, 24), 1);  // the picture, now white
    }
}

TEST(ConvertPicture, DitheringUsesNoThreshold) {
    ConvertOptions options;
    options.tone = ToneMode::Dither;
    const ConvertResult r = ConvertPicture(GreyImage(kW, kH, 64), options);
    EXPECT_EQ(r.threshold, 0);
    EXPECT_EQ(r.logo.indices, Dither(GreyImage(kW, kH, 64)).indices);
}

// --- Pictures as the windows' import reads them -------------------------------------------------

// Five pixels of `ink`, four of them opaque and one half transparent, then five transparent
// ones (stored black, as most programs store them).
DecodedPicture InkOnTransparency(int ink) {
    DecodedPicture p(Picture(10, 1, [ink](int x, int) { return x < 5 ? ink : 0; }));
    p.alpha = {255, 255, 255, 255, 128, 0, 0, 0, 0, 0};
    return p;
}

TEST(Flatten, TransparencyTakesItsToneAndAnInkThatWouldVanishIsSwapped) {
    struct Case {
        const char* name;
        int ink;
        Transparency transparent;
        bool swapped;
        int opaque, half, clear;  // the flat greys of the three kinds of pixel
    };
    const Case cases[] = {
        {"black on unlit", 0, Transparency::Unlit, false, 0, 127, 255},
        // White on white would be an empty logo: the ink shows dark, that is lit.
        {"white on unlit", 255, Transparency::Unlit, true, 0, 127, 255},
        {"white on lit", 255, Transparency::Lit, false, 255, 128, 0},
        {"black on lit", 0, Transparency::Lit, true, 255, 128, 0},
        {"light grey on unlit", 200, Transparency::Unlit, true, 55, 155, 255},
        {"dark grey on unlit", 100, Transparency::Unlit, false, 100, 177, 255},
    };
    for (const auto& c : cases) {
        const FlatPicture flat = Flatten(InkOnTransparency(c.ink), c.transparent);
        EXPECT_EQ(flat.tonesSwapped, c.swapped) << c.name;
        std::vector<std::uint8_t> expected(4, static_cast<std::uint8_t>(c.opaque));
        expected.push_back(static_cast<std::uint8_t>(c.half));
        expected.resize(10, static_cast<std::uint8_t>(c.clear));
        EXPECT_EQ(flat.grey.pixels, expected) << c.name;
    }
    // An opaque picture stays as it is, whatever its tone; one with nothing opaque is all
    // background, its tones left alone.
    const DecodedPicture white(GreyImage(4, 2, 255));
    for (const auto t : {Transparency::Unlit, Transparency::Lit}) {
        EXPECT_FALSE(Flatten(white, t).tonesSwapped);
        EXPECT_EQ(Flatten(white, t).grey.pixels, white.grey.pixels);
    }
    DecodedPicture empty(GreyImage(4, 2, 255));
    empty.alpha.assign(8, 0);
    EXPECT_FALSE(Flatten(empty, Transparency::Unlit).tonesSwapped);
    EXPECT_EQ(Flatten(empty, Transparency::Unlit).grey.pixels, std::vector<std::uint8_t>(8, 255));
}

TEST(Flatten, AWhiteLogoOnTransparencyGivesAVisibleLogo) {
    // A white bar across the middle of a transparent picture, its edges anti-aliased.
    DecodedPicture p(GreyImage(2 * kW, 2 * kH, 255));
    p.alpha.assign(p.grey.pixels.size(), 0);
    for (int y = 40; y < 56; ++y) {
        for (int x = 20; x < 2 * kW - 20; ++x) {
            const bool edge = y == 40 || y == 55;
            p.alpha[static_cast<std::size_t>(y * 2 * kW + x)] = edge ? 100 : 255;
        }
    }
    struct Case {
        Transparency transparent;
        std::uint8_t bar, around;  // palette index: 0 lit
    };
    for (const Case& c : {Case{Transparency::Unlit, 0, 1}, Case{Transparency::Lit, 1, 0}}) {
        const ConvertResult r = ConvertPicture(Flatten(p, c.transparent).grey, {});
        EXPECT_EQ(r.logo.at(kW / 2, kH / 2), c.bar);
        EXPECT_EQ(r.logo.at(kW / 2, 2), c.around);
        EXPECT_EQ(r.logo.at(2, kH / 2), c.around);
    }
}

TEST(PictureNotices, TellScalingAnAnimationAndTransparency) {
    DecodedPicture large(GreyImage(4096, 3072));
    large.storedWidth = 8000;
    large.storedHeight = 6000;
    DecodedPicture animation(GreyImage(20, 10));
    animation.frames = 5;
    struct Case {
        const char* name;
        DecodedPicture picture;
        Transparency transparent;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"an opaque picture", DecodedPicture(GreyImage(20, 10)), Transparency::Unlit, {}},
        {"read scaled",
         large,
         Transparency::Unlit,
         {"The picture is 8000 x 6000 pixels; it was scaled to 4096 x 3072 to be read."}},
        {"an animation",
         animation,
         Transparency::Unlit,
         {"An animation of 5 frames: only the first frame is used."}},
        {"black on unlit",
         InkOnTransparency(0),
         Transparency::Unlit,
         {"Transparent parts count as background (unlit)."}},
        {"white on unlit",
         InkOnTransparency(255),
         Transparency::Unlit,
         {"Transparent parts count as background (unlit).",
          "The picture is light on transparency: its light parts are lit."}},
        {"black on lit",
         InkOnTransparency(0),
         Transparency::Lit,
         {"Transparent parts count as lit.",
          "The picture is dark on transparency: its dark parts are unlit."}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PictureNotices(c.picture, Flatten(c.picture, c.transparent), c.transparent),
                  c.lines)
            << c.name;
    }
}

std::vector<std::uint8_t> Bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

TEST(IsPictureFile, ByNameOrFirstBytesAndNeverABmp) {
    struct Case {
        const char* name;
        std::string_view head;
        bool picture;
    };
    const Case cases[] = {
        {"/pictures/photo.PNG", "", true},  // an empty file under a picture's name
        {"/pictures/drawing.svgz", "\x1F\x8B", true},
        {"C:\\pictures\\anim.gif", "GIF89a", true},
        {"/pictures/scan", "\x89PNG\r\n\x1A\n", true},
        {"/pictures/photo", "\xFF\xD8\xFF\xE0", true},
        {"/pictures/drawing", "<?xml version", true},
        {"/pictures/logo.bmp", "\x89PNG\r\n\x1A\n", false},  // a BMP by name: the logo checks
        {"/pictures/logo.png", "BM", false},                 // ... or by its signature
        {"/pictures/notes.txt", "not a picture", false},
        {"/pictures.png/notes", "not a picture", false},  // the folder's name does not count
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsPictureFile(c.name, Bytes(c.head)), c.picture) << c.name;
    }
}

TEST(IsTruncatedJpeg, EveryCutBeforeTheEndMarkerIsFound) {
    const std::vector<std::uint8_t> jpeg = {
        0xFF, 0xD8,                                                        // start of image
        0xFF, 0xE1, 0x00, 0x0A, 0xFF, 0xD8, 1,    2,    0xFF, 0xD9, 3, 4,  // a thumbnail's markers
        0xFF, 0xDB, 0x00, 0x04, 0x00, 0x00,                                // tables
        0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00,        // scan header
        0x12, 0x34, 0xFF, 0x00, 0x56, 0xFF, 0xD0, 0x78,                    // stuffed byte, restart
        0xFF, 0xD9,                                                        // end of image
    };
    EXPECT_FALSE(IsTruncatedJpeg(jpeg));
    for (std::size_t cut = 2; cut < jpeg.size(); ++cut) {
        EXPECT_TRUE(IsTruncatedJpeg(std::span(jpeg).first(cut))) << cut;
    }
    auto trailer = jpeg;  // what some cameras append after the end
    trailer.insert(trailer.end(), {0, 1, 2, 3});
    EXPECT_FALSE(IsTruncatedJpeg(trailer));
    EXPECT_FALSE(IsTruncatedJpeg(Bytes("\x89PNG\r\n\x1A\n")));
    EXPECT_FALSE(IsTruncatedJpeg({}));
}

// --- The BMP writer -----------------------------------------------------------------------------

IndexImage LogoOf(const std::function<int(int, int)>& index) {
    IndexImage logo{kW, kH, {}};
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            logo.indices.push_back(static_cast<std::uint8_t>(index(x, y)));
        }
    }
    return logo;
}

// The display image written out from its definition: column x of rows 8p..8p+7 in byte
// 128 p + x, bit k for row 8p + k, set for index 0.
DisplayImage ExpectedImage(const IndexImage& logo) {
    DisplayImage image{};
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            if (logo.at(x, y) == 0) {
                image[static_cast<std::size_t>(128 * (y / 8) + x)] |=
                    static_cast<std::uint8_t>(1u << (y % 8));
            }
        }
    }
    return image;
}

TEST(BmpWriter, WritesAPlainBottomUpOneBitFileWithABlackThenWhitePalette) {
    const auto bytes = EncodeLogoBmp(LogoOf(testing::SampleLogoPixel));
    ASSERT_EQ(bytes.size(), kLogoBmpBytes);
    EXPECT_EQ(kLogoBmpBytes, 830u);
    RawRows rows{};
    const BmpDecodeResult decoded = DecodeLogoBmp(bytes, rows);
    EXPECT_EQ(decoded.fault, BmpFault::None);
    EXPECT_EQ(decoded.info.width, 128);
    EXPECT_EQ(decoded.info.height, 48);  // positive: the bottom row is stored first
    EXPECT_EQ(decoded.info.bitCount, 1u);
    EXPECT_EQ(decoded.info.compression, 0u);
    // Palette: blue, green, red, reserved.
    const std::vector<std::uint8_t> palette(bytes.begin() + 54, bytes.begin() + 62);
    EXPECT_EQ(palette, (std::vector<std::uint8_t>{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0}));
    // The last stored row is the picture's top row.
    const std::vector<std::uint8_t> top(bytes.end() - 16, bytes.end());
    EXPECT_EQ(top, std::vector<std::uint8_t>(rows.begin(), rows.begin() + 16));
}

TEST(BmpWriter, TheLogoFileChecksReadBackTheExpectedDisplayImage) {
    struct Case {
        const char* name;
        std::function<int(int, int)> index;
    };
    const Case cases[] = {
        {"the sample logo", testing::SampleLogoPixel},
        {"all white", [](int, int) { return 1; }},
        {"all black", [](int, int) { return 0; }},
        {"top left only", [](int x, int y) { return x == 0 && y == 0 ? 0 : 1; }},
        {"bottom right only", [](int x, int y) { return x == 127 && y == 47 ? 0 : 1; }},
        {"column 5, row 9 only", [](int x, int y) { return x == 5 && y == 9 ? 0 : 1; }},
    };
    const testing::TempDir dir;
    for (const auto& c : cases) {
        const IndexImage logo = LogoOf(c.index);
        const std::string path = dir.Path("logo.bmp");
        std::string error;
        ASSERT_TRUE(SaveLogoBmp(path, logo, error)) << c.name << ": " << error;
        TransferMembers members;
        testing::RecordingSink sink;
        ASSERT_EQ(LoadLogoFile(path, members, sink), 1) << c.name;
        EXPECT_EQ(members.m_image, ExpectedImage(logo)) << c.name;
    }
    // The worked examples of the conversion, as a check on the expectation itself.
    const auto single = [](int px, int py) {
        return ExpectedImage(LogoOf([=](int x, int y) { return x == px && y == py ? 0 : 1; }));
    };
    EXPECT_EQ(single(0, 0)[0], 0x01);
    EXPECT_EQ(single(127, 47)[767], 0x80);
    EXPECT_EQ(single(5, 9)[133], 0x02);
}

TEST(BmpWriter, RefusesAWrongSizeAndReportsAPlaceItCannotWrite) {
    EXPECT_TRUE(
        EncodeLogoBmp(IndexImage{kW, kH - 1, std::vector<std::uint8_t>(kW * (kH - 1))}).empty());
    EXPECT_TRUE(EncodeLogoBmp(IndexImage{kW, kH, {}}).empty());
    const testing::TempDir dir;
    std::string error;
    const IndexImage logo = LogoOf([](int, int) { return 1; });
    const std::string missing = dir.Path("no-such-folder/logo.bmp");
    EXPECT_FALSE(SaveLogoBmp(missing, logo, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(std::filesystem::exists(missing));
    error.clear();
    EXPECT_FALSE(SaveLogoBmp(dir.Path("small.bmp"), IndexImage{4, 4, {}}, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(std::filesystem::exists(dir.Path("small.bmp")));
}

// --- Orientation tags ---------------------------------------------------------------------------

struct OrientationCase {
    int tag;
    int width;
    std::vector<std::uint8_t> seen;  // row by row
};

class OrientedTest : public ::testing::TestWithParam<OrientationCase> {};

// A 3 x 2 picture, stored as 1 2 3 / 11 12 13, read 40 x 20 from a 60 x 40 file, with its opacity
// going the same way as its tones: each tag's picture as a viewer shows it.
TEST_P(OrientedTest, TurnsAndMirrorsTonesOpacityAndStoredSize) {
    const OrientationCase& c = GetParam();
    DecodedPicture stored(Picture(3, 2, [](int x, int y) { return 10 * y + x + 1; }));
    stored.alpha = stored.grey.pixels;
    stored.storedWidth = 60;
    stored.storedHeight = 40;
    stored.frames = 2;
    const DecodedPicture seen = Oriented(stored, c.tag);
    EXPECT_EQ(seen.grey.width, c.width);
    EXPECT_EQ(seen.grey.height, 6 / c.width);
    EXPECT_EQ(seen.grey.pixels, c.seen);
    EXPECT_EQ(seen.alpha, c.seen);
    EXPECT_EQ(seen.storedWidth, c.width == 3 ? 60 : 40);
    EXPECT_EQ(seen.storedHeight, c.width == 3 ? 40 : 60);
    EXPECT_EQ(seen.frames, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Tags, OrientedTest,
    ::testing::Values(OrientationCase{0, 3, {1, 2, 3, 11, 12, 13}},  // no tag
                      OrientationCase{1, 3, {1, 2, 3, 11, 12, 13}},
                      OrientationCase{2, 3, {3, 2, 1, 13, 12, 11}},   // mirrored
                      OrientationCase{3, 3, {13, 12, 11, 3, 2, 1}},   // upside down
                      OrientationCase{4, 3, {11, 12, 13, 1, 2, 3}},   // mirrored upside down
                      OrientationCase{5, 2, {1, 11, 2, 12, 3, 13}},   // transposed
                      OrientationCase{6, 2, {11, 1, 12, 2, 13, 3}},   // a quarter clockwise
                      OrientationCase{7, 2, {13, 3, 12, 2, 11, 1}},   // transversed
                      OrientationCase{8, 2, {3, 13, 2, 12, 1, 11}},   // a quarter back
                      OrientationCase{9, 3, {1, 2, 3, 11, 12, 13}}),  // no such tag
    [](const ::testing::TestParamInfo<OrientationCase>& param) {
        return "Tag" + std::to_string(param.param.tag);
    });

// A JPEG's start with an EXIF block holding one directory entry (tag, type, value), in the byte
// order given; `cut` bytes are taken off the block's end, its length left as it was.
std::vector<std::uint8_t> ExifJpeg(bool little, unsigned tag, unsigned type, unsigned value,
                                   std::size_t cut = 0, std::size_t directory = 8) {
    const auto u16 = [&](unsigned v) {
        return little ? std::vector<std::uint8_t>{static_cast<std::uint8_t>(v),
                                                  static_cast<std::uint8_t>(v >> 8)}
                      : std::vector<std::uint8_t>{static_cast<std::uint8_t>(v >> 8),
                                                  static_cast<std::uint8_t>(v)};
    };
    std::vector<std::uint8_t> tiff = {little ? std::uint8_t{'I'} : std::uint8_t{'M'},
                                      little ? std::uint8_t{'I'} : std::uint8_t{'M'}};
    const auto put = [&](const std::vector<std::uint8_t>& b) {
        tiff.insert(tiff.end(), b.begin(), b.end());
    };
    put(u16(42));
    put(little ? u16(static_cast<unsigned>(directory)) : u16(0));
    put(little ? u16(0) : u16(static_cast<unsigned>(directory)));
    put(u16(1));
    put(u16(tag));
    put(u16(type));
    put(u16(little ? 1 : 0));
    put(u16(little ? 0 : 1));
    put(u16(value));
    put(u16(0));
    put({0, 0, 0, 0});
    std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 'J', 'F'};  // an APP0
    const std::size_t length = 2 + 6 + tiff.size();
    jpeg.insert(jpeg.end(), {0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8),
                             static_cast<std::uint8_t>(length), 'E', 'x', 'i', 'f', 0, 0});
    jpeg.insert(jpeg.end(), tiff.begin(), tiff.end() - static_cast<std::ptrdiff_t>(cut));
    if (cut == 0) {
        jpeg.insert(jpeg.end(), {0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xD9});
    }
    return jpeg;
}

TEST(JpegOrientation, ReadsTheTagOfTheExifBlockAndNothingElse) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int orientation;
    };
    const Case cases[] = {
        {"little-endian", ExifJpeg(true, 274, 3, 6), 6},
        {"big-endian", ExifJpeg(false, 274, 3, 8), 8},
        {"another tag", ExifJpeg(true, 275, 3, 6), 1},
        {"not a SHORT", ExifJpeg(true, 274, 4, 6), 1},
        {"no such orientation", ExifJpeg(true, 274, 3, 9), 1},
        {"cut inside the entry", ExifJpeg(true, 274, 3, 6, 8), 1},
        {"directory past the block", ExifJpeg(true, 274, 3, 6, 0, 4000), 1},
        {"no EXIF block", {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xD9}, 1},
        {"not a JPEG", {'B', 'M', 0, 0}, 1},
        {"empty", {}, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JpegOrientation(c.bytes), c.orientation) << c.name;
    }
}

}  // namespace
}  // namespace t6420
