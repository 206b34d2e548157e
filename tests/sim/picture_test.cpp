// Pictures of the display: the page layout decoded to the right pixel, and PNG/PBM files that a
// viewer accepts.

#include "sim/picture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "png_reader.h"
#include "sim/display_output.h"
#include "sim/png.h"

namespace t6420::sim {
namespace {

// Pairs an image byte and bit with the one display pixel that this bit must light.
struct Bit {
    int byte;
    int bit;
    int x;
    int y;
};

// Byte 128 p + x, bit k is pixel (x, 8 p + k).
const Bit kBits[] = {{0, 0, 0, 0},     {0, 7, 0, 7},     {127, 0, 127, 0}, {128, 0, 0, 8},
                     {129, 3, 1, 11},  {300, 5, 44, 21}, {640, 0, 0, 40},  {767, 7, 127, 47},
                     {703, 1, 63, 41}, {704, 6, 64, 46}};

// Sets a single bit, scans every pixel of the display, and demands exactly one lit pixel at the
// expected place; for example, byte 300 = 128 × 2 + 44 with bit 5 gives x = 44 and y = 8 × 2 + 5 =
// 21.
TEST(Picture, EachBitIsExactlyOnePixel) {
    for (const Bit& b : kBits) {
        SCOPED_TRACE("byte " + std::to_string(b.byte) + " bit " + std::to_string(b.bit));
        Image image{};
        image[static_cast<std::size_t>(b.byte)] = static_cast<std::uint8_t>(1u << b.bit);
        int count = 0;
        for (int y = 0; y < kDisplayHeight; ++y) {
            for (int x = 0; x < kDisplayWidth; ++x) {
                if (PixelOn(image, x, y)) {
                    ++count;
                    EXPECT_EQ(x, b.x);
                    EXPECT_EQ(y, b.y);
                }
            }
        }
        EXPECT_EQ(count, 1);
    }
}

TEST(Picture, OutsideTheDisplayIsOff) {
    Image image;
    image.fill(0xFF);
    EXPECT_TRUE(PixelOn(image, 127, 47));
    EXPECT_FALSE(PixelOn(image, -1, 0));
    EXPECT_FALSE(PixelOn(image, 128, 0));
    EXPECT_FALSE(PixelOn(image, 0, 48));
}

int Scale() {
    return kPictureScale;
}

// Pictures are one grey byte per pixel in row-major order, so pixel (px, py) is at index py ×
// width + px.
std::uint8_t At(const GreyPicture& p, int px, int py) {
    return p.pixels[static_cast<std::size_t>(py * p.width + px)];
}

// The picture is 130 × 50 display pixels (128 × 48 plus a one-pixel frame on each side) times the
// scale, so display pixel (x, y) starts at ((x + 1) × scale, (y + 1) × scale); for pixel (1, 11)
// that is (2 × scale, 12 × scale).
TEST(Picture, RenderedPixelCoversItsSquare) {
    Image image{};
    image[129] = 1u << 3;  // pixel (1, 11)
    const GreyPicture lit = RenderDisplay(image, true, Scale());
    ASSERT_EQ(lit.width, 130 * Scale());
    ASSERT_EQ(lit.height, 50 * Scale());
    const int left = (1 + 1) * Scale();
    const int top = (11 + 1) * Scale();
    for (int dy = 0; dy < Scale(); ++dy) {
        for (int dx = 0; dx < Scale(); ++dx) {
            EXPECT_EQ(At(lit, left + dx, top + dy), kPixelLit);
        }
    }
    // One step outside the square on each side is panel colour, and the corners and column scale −
    // 1 are frame colour.
    EXPECT_EQ(At(lit, left - 1, top), kPanelLit);
    EXPECT_EQ(At(lit, left + Scale(), top), kPanelLit);
    EXPECT_EQ(At(lit, left, top - 1), kPanelLit);
    EXPECT_EQ(At(lit, left, top + Scale()), kPanelLit);
    EXPECT_EQ(At(lit, 0, 0), kFrame);
    EXPECT_EQ(At(lit, lit.width - 1, lit.height - 1), kFrame);
    EXPECT_EQ(At(lit, Scale() - 1, top), kFrame);

    // Switched off, the same pixel and panel take their unlit shades.
    const GreyPicture unlit = RenderDisplay(image, false, Scale());
    EXPECT_EQ(At(unlit, left, top), kPixelUnlit);
    EXPECT_EQ(At(unlit, left - 1, top), kPanelUnlit);
    // The unlit logo stays visible, if faintly, and darker than the unlit panel.
    EXPECT_NE(kPixelUnlit, kPanelUnlit);
}

// Scale 0 yields an empty picture and an empty PBM rather than a header with no pixels.
TEST(Picture, NoScaleNoPicture) {
    EXPECT_TRUE(RenderDisplay(Image{}, true, 0).pixels.empty());
    EXPECT_TRUE(EncodePbm(Image{}, true, 0).empty());
}

// These are the standard check values: CRC-32 of "123456789" and Adler-32 of "Wikipedia"; Adler-32
// of no bytes is 1, since its low sum starts at 1 and its high sum at 0.
TEST(Png, KnownCheckValues) {
    const std::string text = "123456789";
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
    EXPECT_EQ(Crc32(bytes), 0xCBF43926u);
    const std::string wiki = "Wikipedia";
    EXPECT_EQ(Adler32({reinterpret_cast<const std::uint8_t*>(wiki.data()), wiki.size()}),
              0x11E60398u);
    EXPECT_EQ(Adler32({}), 1u);
}

TEST(Png, DisplayPictureReadsBack) {
    Image image{};
    image[0] = 0x01;    // (0, 0)
    image[767] = 0x80;  // (127, 47)
    const GreyPicture picture = RenderDisplay(image, true, Scale());
    // 520 x 200 at one byte a pixel needs two stored blocks.
    ASSERT_GT(picture.pixels.size(), 65535u);
    // Decodes the PNG with the test's own reader, which must report no error, exactly the chunks
    // IHDR, IDAT and IEND, and the same pixels.
    const test::DecodedPng png = test::DecodeOurPng(EncodePng(picture));
    ASSERT_EQ(png.error, "");
    EXPECT_EQ(png.chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    EXPECT_EQ(png.width, picture.width);
    EXPECT_EQ(png.height, picture.height);
    EXPECT_EQ(png.pixels, picture.pixels);
}

TEST(Png, SmallAndOddSizes) {
    // A single row of 65535 pixels, with its filter byte, no longer fits one stored block; pixel
    // values i × 7 wrap at 256, so neighbouring bytes differ.
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{3, 7}, std::pair{65535, 1}}) {
        GreyPicture p{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w * h))};
        for (std::size_t i = 0; i < p.pixels.size(); ++i) {
            p.pixels[i] = static_cast<std::uint8_t>(i * 7);
        }
        const test::DecodedPng png = test::DecodeOurPng(EncodePng(p));
        EXPECT_EQ(png.error, "") << w << "x" << h;
        EXPECT_EQ(png.pixels, p.pixels) << w << "x" << h;
    }
}

TEST(Png, ReaderCatchesADamagedFile) {
    // The reader must be able to fail, or the tests above prove nothing.
    auto file = EncodePng(RenderDisplay(Image{}, true, 1));
    file[50] ^= 0x01;  // a byte inside IDAT (it starts at 33: signature 8, IHDR 25)
    EXPECT_EQ(test::DecodeOurPng(file).error, "bad CRC in IDAT");
}

// Three pixels for a 2 × 2 picture, or a picture of zero size, give an empty file.
TEST(Png, InconsistentPictureGivesNothing) {
    EXPECT_TRUE(EncodePng(GreyPicture{2, 2, {1, 2, 3}}).empty());
    EXPECT_TRUE(EncodePng(GreyPicture{0, 0, {}}).empty());
}

// P4 packs eight pixels a byte, most significant bit first, and pads each row to a whole byte: 130
// pixels need 17 bytes a row, over 50 rows.
TEST(Pbm, HeaderAndBits) {
    Image image{};
    image[0] = 0x01;  // (0, 0)
    const auto pbm = EncodePbm(image, true, 1);
    const std::string header = "P4\n130 50\n";
    ASSERT_EQ(std::string(pbm.begin(), pbm.begin() + static_cast<long>(header.size())), header);
    const int rowBytes = 17;  // 130 bits
    ASSERT_EQ(pbm.size(), header.size() + 17u * 50u);
    auto bit = [&](int px, int py) {
        const auto byte = pbm[header.size() + static_cast<std::size_t>(py * rowBytes + px / 8)];
        return (byte >> (7 - px % 8)) & 1;
    };
    // At scale 1 the frame is row and column 0 and 129 / 49, and display pixel (0, 0) lands at (1,
    // 1).
    EXPECT_EQ(bit(0, 0), 1);  // frame
    EXPECT_EQ(bit(1, 1), 1);  // pixel (0, 0)
    EXPECT_EQ(bit(2, 1), 0);
    EXPECT_EQ(bit(1, 2), 0);
    EXPECT_EQ(bit(129, 49), 1);

    const auto unlit = EncodePbm(image, false, 1);
    // Byte 0 of row 1, bit 0x40, is picture pixel (1, 1), the lit display pixel, which must be
    // blank when the panel is unlit.
    EXPECT_EQ(unlit[header.size() + static_cast<std::size_t>(rowBytes)] & 0x40, 0)
        << "an unlit panel is blank";
}

// The cell at (column, line) of the drawing, as UTF-8.
std::string Cell(const std::string& text, int line, int column) {
    // Skips whole lines by jumping past each '\n' in turn.
    std::size_t at = 0;
    for (int l = 0; l < line; ++l) {
        at = text.find('\n', at) + 1;
    }
    // Every character of the drawing is 1 or 3 bytes of UTF-8.
    for (int c = 0; c < column; ++c) {
        // A lead byte below 0x80 is a 1-byte ASCII character, and any other lead byte starts a
        // 3-byte character.
        at += static_cast<unsigned char>(text[at]) < 0x80 ? 1 : 3;
    }
    return text.substr(at, static_cast<unsigned char>(text[at]) < 0x80 ? 1 : 3);
}

// Each text line covers two display rows, so 48 rows make 24 lines plus a top and a bottom border
// line, 26 newlines in all; column 0 is the border, so display column x is cell column 1 + x.
TEST(HalfBlocks, TwoRowsToACell) {
    Image image{};
    image[5] = 0x01;              // (5, 0): upper half of cell (5, 0)
    image[6] = 0x02;              // (6, 1): lower half
    image[7] = 0x03;              // (7, 0) and (7, 1): full
    image[128 * 5 + 127] = 0x80;  // (127, 47): lower half of the last cell
    const std::string text = HalfBlockText(image, true);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 26);
    EXPECT_EQ(Cell(text, 0, 0), "\u250C");
    EXPECT_EQ(Cell(text, 1, 0), "\u2502");
    EXPECT_EQ(Cell(text, 1, 1 + 5), "\u2580");
    EXPECT_EQ(Cell(text, 1, 1 + 6), "\u2584");
    EXPECT_EQ(Cell(text, 1, 1 + 7), "\u2588");
    EXPECT_EQ(Cell(text, 1, 1 + 8), " ");
    EXPECT_EQ(Cell(text, 24, 1 + 127), "\u2584");
    EXPECT_EQ(Cell(text, 24, 1 + 128), "\u2502");
    EXPECT_EQ(Cell(text, 25, 0), "\u2514");

    // With the panel unlit, no half or full block may appear anywhere.
    const std::string unlit = HalfBlockText(image, false);
    EXPECT_EQ(unlit.find("\u2580"), std::string::npos);
    EXPECT_EQ(unlit.find("\u2584"), std::string::npos);
    EXPECT_EQ(unlit.find("\u2588"), std::string::npos);
}

// Each test works in a fresh folder under /tmp, removed with everything in it afterwards.
class PictureFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in this buffer in place, so `dir` takes the folder's real
        // name.
        char pattern[] = "/tmp/t6420-picture-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Reads a whole file as raw bytes.
    static std::vector<std::uint8_t> Read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::filesystem::path dir;
};

// The extension is matched without regard to case; other extensions, or a bare name with no dot,
// give no format.
TEST_F(PictureFileTest, FormatByExtension) {
    EXPECT_EQ(PictureFormatFor("a.png"), PictureFormat::Png);
    EXPECT_EQ(PictureFormatFor("dir/A.PNG"), PictureFormat::Png);
    EXPECT_EQ(PictureFormatFor("a.pbm"), PictureFormat::Pbm);
    EXPECT_FALSE(PictureFormatFor("a.jpg"));
    EXPECT_FALSE(PictureFormatFor("png"));
}

// Pixel (44, 21) starts at ((44 + 1) × scale, (21 + 1) × scale), so its first picture byte is at
// row 22 × scale, column 45 × scale.
TEST_F(PictureFileTest, WritesPngAndPbmWhole) {
    Image image{};
    image[300] = 0x20;  // (44, 21)
    std::string error;
    ASSERT_TRUE(WritePictureFile(dir / "d.png", image, true, &error)) << error;
    const test::DecodedPng png = test::DecodeOurPng(Read(dir / "d.png"));
    ASSERT_EQ(png.error, "");
    EXPECT_EQ(png.pixels[static_cast<std::size_t>((22 * Scale()) * png.width + 45 * Scale())],
              kPixelLit);
    ASSERT_TRUE(WritePictureFile(dir / "d.pbm", image, true, &error)) << error;
    EXPECT_EQ(Read(dir / "d.pbm"), EncodePbm(image, true, Scale()));
    // Nothing but the two pictures: the temporary files are gone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                            std::filesystem::directory_iterator()),
              2);
}

TEST_F(PictureFileTest, FailureLeavesTheOldFileAndNoLitter) {
    std::string error;
    // A folder that does not exist is an error whose text names the path.
    EXPECT_FALSE(WritePictureFile(dir / "missing" / "d.png", Image{}, true, &error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    EXPECT_FALSE(WritePictureFile(dir / "d.gif", Image{}, true, &error));
    EXPECT_NE(error.find(".png or .pbm"), std::string::npos) << error;

    // A folder where the picture should go cannot be replaced by it.
    std::filesystem::create_directory(dir / "busy.png");
    // Writing over a directory fails and leaves it in place, with nothing beside it in the folder.
    EXPECT_FALSE(WritePictureFile(dir / "busy.png", Image{}, true, &error));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "busy.png"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                            std::filesystem::directory_iterator()),
              1);
}

// Links sit at the picture's own name and at guessable temporary names, all pointing at a file
// outside the shared folder.
TEST_F(PictureFileTest, PlantedLinksAreNeitherFollowedNorKept) {
    // Whoever may write to the picture's folder may plant links there, under the picture's own
    // name and under any temporary name that can be guessed.
    const std::filesystem::path victim = dir / "victim";
    // The temporary stream writes the content and closes at the end of this statement.
    std::ofstream(victim) << "precious";
    ASSERT_EQ(::mkdir((dir / "shared").c_str(), 0777), 0);
    const std::filesystem::path picture = dir / "shared" / "d.png";
    const std::vector<std::filesystem::path> planted{
        picture.string() + ".tmp" + std::to_string(::getpid()),
        picture.string() + ".tmp",
        dir / "shared" / ".d.png.tmp",
    };
    for (const auto& link : planted) {
        std::filesystem::create_symlink(victim, link);
    }
    std::filesystem::create_symlink(victim, picture);

    Image image{};
    image[300] = 0x20;  // (44, 21)
    std::string error;
    // The first round replaces the planted link, and the second writes over the regular file that
    // the first one left.
    for (int round = 0; round < 2; ++round) {  // over the planted link, then over our own file
        ASSERT_TRUE(WritePictureFile(picture, image, true, &error)) << error;
    }

    // The link's target keeps its content, and the picture is a regular file holding the PNG.
    EXPECT_EQ(Read(victim), std::vector<std::uint8_t>({'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
    EXPECT_FALSE(std::filesystem::is_symlink(picture));
    const test::DecodedPng png = test::DecodeOurPng(Read(picture));
    ASSERT_EQ(png.error, "");
    EXPECT_EQ(png.pixels[static_cast<std::size_t>((22 * Scale()) * png.width + 45 * Scale())],
              kPixelLit);
    // The planted temporary links are left as they were, still pointing at the victim file.
    for (const auto& link : planted) {
        EXPECT_EQ(std::filesystem::read_symlink(link), victim) << link;
    }
    // The planted links and the picture: no temporary file is left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "shared"),
                            std::filesystem::directory_iterator()),
              static_cast<long>(planted.size()) + 1);
}

TEST_F(PictureFileTest, FolderWeMayNotWriteToIsAClearError) {
    const std::filesystem::path folder = dir / "read-only";
    ASSERT_EQ(::mkdir(folder.c_str(), 0555), 0);
    // mkdtemp makes the folder private to its owner; opening it lets an unprivileged child reach
    // the read-only folder, so the write fails on that folder and not on its parent.
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    // Root writes anywhere: the check runs as an ordinary user in a child process.
    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
                // Exit code 3 marks a root process that could not drop to uid and gid 65534; code
                // 1 marks an unexpected success; only a refused write gives 0.
                std::_Exit(3);
            }
            std::string error;
            const bool written = WritePictureFile(folder / "d.png", Image{}, true, &error);
            std::fputs(error.c_str(), stderr);
            std::_Exit(written ? 1 : 0);
        },
        ::testing::ExitedWithCode(0),
        "cannot write picture file .*/read-only/d.png: Permission denied");
    // The failed write leaves no picture and no temporary file behind.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// Publish writes the picture file and draws on the given stream, first a line starting with the
// state and the path, then the half-block drawing, in which pixel (5, 0) shows as an upper half
// block.
TEST_F(PictureFileTest, OutputDrawsOnTheConsole) {
    std::ostringstream console;
    DisplayOutput output(dir / "d.png", &console);
    Image image{};
    image[5] = 0x01;
    std::string error;
    ASSERT_TRUE(output.Publish(image, true, &error));
    EXPECT_EQ(console.str().rfind("display ON, picture in " + (dir / "d.png").string(), 0), 0u)
        << console.str();
    EXPECT_NE(console.str().find("\u2580"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir / "d.png"));
}

}  // namespace
}  // namespace t6420::sim
