/*
 * Runs LoadLogoFile on a good 128 x 48 one-bit file, an empty path, a missing file and a table of
 * existing files that must be refused. Each file is built in the fixture's temporary folder.
 * Refusals go through ExpectRefused, which wants exactly one error message and both members
 * unchanged. The good file's members are checked against DecodeLogoBmp and ConvertToDisplayImage
 * run on the same bytes.
 */
#include "logo/logo_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "logo/bmp.h"
#include "logo/logo_file_fixture.h"

namespace t6420 {
namespace {

using testing::BmpSpec;
using testing::BuildBmp;
using testing::kDepth;
using testing::kSize;
using testing::LogoFileTest;
using testing::Spec;

TEST_F(LogoFileTest, GoodFileFillsImageAndRawRows) {
    const std::string path = dir.Write("logo.bmp", BuildBmp(Spec(128, 48, 1)));
    ASSERT_EQ(LoadLogoFile(path, members, sink), 1);
    EXPECT_TRUE(sink.shown.empty());
    // Raw rows, top row first: row 0 starts with four index-0 pixels, then four of index 1.
    EXPECT_EQ(members.m_ioBuffer[0], 0x0F);
    // Rows are 16 bytes (128 one-bit pixels); at y = 3 the checker's y / 3 band turns to 1, so the
    // first four pixels become index 1 and the byte flips from 0x0F to 0xF0.
    EXPECT_EQ(members.m_ioBuffer[16 * 3], 0xF0);  // row 3 starts the next band
    RawRows rows{};
    ASSERT_EQ(DecodeLogoBmp(BuildBmp(Spec(128, 48, 1)), rows).fault, BmpFault::None);
    // The raw rows must match the decoder's output byte for byte, not just the two sampled bytes.
    EXPECT_TRUE(std::equal(rows.begin(), rows.end(), members.m_ioBuffer.begin()));
    EXPECT_EQ(members.m_image, ConvertToDisplayImage(rows));
}

TEST_F(LogoFileTest, EmptyPath) {
    ExpectRefused("", "Error: Select Logo file path!");
}

TEST_F(LogoFileTest, MissingFileNamesThePathExactlyAsGiven) {
    const std::string path = dir.Path("none.bmp");
    ExpectRefused(path, "Error: Could not find" + path + "Logo file!");
}

// Files that exist: each gets the size or the depth message.
struct FileCase {
    const char* name;
    std::function<std::string(const testing::TempDir&)> make;  // returns the path
    const char* message;
};

std::string WriteBmp(const testing::TempDir& d, BmpSpec spec) {
    return d.Write("case.bmp", BuildBmp(spec));
}

std::string WriteEdited(const testing::TempDir& d, BmpSpec spec,
                        const std::function<void(std::vector<std::uint8_t>&)>& edit) {
    std::vector<std::uint8_t> b = BuildBmp(spec);
    edit(b);
    return d.Write("case.bmp", b);
}

// A right size with the wrong depth gets the depth message, even stored top-down (negative
// height). Wrong dimensions or a structure that cannot be read get the size message.
const FileCase kFileCases[] = {
    {"64 x 32 at 24 bpp", [](auto& d) { return WriteBmp(d, Spec(64, 32, 24)); }, kSize},
    {"128 x 49 at 1 bpp", [](auto& d) { return WriteBmp(d, Spec(128, 49, 1)); }, kSize},
    {"48 x 128 at 1 bpp", [](auto& d) { return WriteBmp(d, Spec(48, 128, 1)); }, kSize},
    {"128 x 48 at 4 bpp", [](auto& d) { return WriteBmp(d, Spec(128, 48, 4)); }, kDepth},
    {"128 x 48 at 8 bpp", [](auto& d) { return WriteBmp(d, Spec(128, 48, 8)); }, kDepth},
    {"128 x 48 at 24 bpp", [](auto& d) { return WriteBmp(d, Spec(128, 48, 24)); }, kDepth},
    {"128 x -48 at 24 bpp", [](auto& d) { return WriteBmp(d, Spec(128, -48, 24)); }, kDepth},
    {"truncated pixels",
     [](auto& d) { return WriteEdited(d, Spec(128, 48, 1), [](auto& b) { b.resize(500); }); },
     kSize},
    {"pixel offset beyond the file",
     [](auto& d) {
         // An offset of 5000 points past the file's end, so the pixels cannot be read.
         return WriteEdited(d, Spec(128, 48, 1),
                            [](auto& b) { testing::PutU32(b, testing::kPixelOffsetField, 5000); });
     },
     kSize},
    {"header size lies",
     [](auto& d) {
         // A header size of 4000 runs past the file's end.
         return WriteEdited(d, Spec(128, 48, 1),
                            [](auto& b) { testing::PutU32(b, testing::kHeaderSizeField, 4000); });
     },
     kSize},
    {"empty file", [](auto& d) { return d.Write("empty.bmp", {}); }, kSize},
    {"text file",
     [](auto& d) {
         // Five bytes are too short to hold a BMP header.
         return d.Write("notes.bmp", {'l', 'o', 'g', 'o', '\n'});
     },
     kSize},
    {"a folder",
     [](auto& d) {
         std::filesystem::create_directory(d.Path("folder.bmp"));
         return d.Path("folder.bmp");
     },
     kSize},
    // Pixels beyond the first MiB are not read.
    {"pixels beyond the read limit",
     [](auto& d) {
         BmpSpec s = Spec(128, 48, 1);
         // The header stays valid, but the gap pushes every pixel past the read limit.
         s.gapBeforePixels = kMaxLogoFileBytes;
         return WriteBmp(d, s);
     },
     kSize},
};

TEST_F(LogoFileTest, ExistingFilesThatAreNotALogo) {
    for (const FileCase& c : kFileCases) {
        SCOPED_TRACE(c.name);
        // ExpectRefused asserts a single message, so the previous case's message must go first.
        sink.shown.clear();
        ExpectRefused(c.make(dir), c.message);
    }
}

TEST_F(LogoFileTest, LongFileWithTheLogoAtItsStartIsTaken) {
    std::vector<std::uint8_t> b = BuildBmp(Spec(128, 48, 1));
    // The padding lies beyond the read limit, yet the logo sits wholly inside it, so the file is
    // taken.
    b.resize(kMaxLogoFileBytes + 4096, 0xEE);
    ASSERT_EQ(LoadLogoFile(dir.Write("long.bmp", b), members, sink), 1);
    EXPECT_TRUE(sink.shown.empty());
}

}  // namespace
}  // namespace t6420
