// download of a picture that is no logo yet: after the logo file check's message, the command
// that converts it. A file that is no picture at all, or none, gets no such advice. The check
// comes before the port, so no instrument is needed.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/console/logo_cli.h"
#include "json_lines.h"
#include "logo/logo_file.h"
#include "logo/temp_dir.h"
#include "sim/png.h"

namespace t6420::cli {
namespace {

// Writes the low `size` bytes of `value` least significant first, starting at index `at`; 54 with
// size 4 becomes 36 00 00 00. The caller keeps at + size within the vector.
void PutLe(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// A BMP with a BITMAPINFOHEADER, no palette and every pixel white.
std::vector<std::uint8_t> Bmp(int width, int height, int bits) {
    // Each row is padded to a multiple of four bytes: 128 pixels at 24 bits give (3072 + 31) / 32
    // * 4 = 384 bytes, and 64 pixels at 1 bit give 8.
    const auto rowBytes = static_cast<std::uint32_t>((width * bits + 31) / 32 * 4);
    const std::uint32_t pixels = rowBytes * static_cast<std::uint32_t>(height);
    // Every byte starts at 0xFF so the pixels stay white; the 14-byte file header and the 40-byte
    // info header, bytes 0 to 53, are all written below.
    std::vector<std::uint8_t> bytes(54 + pixels, 0xFF);
    bytes[0] = 'B';
    bytes[1] = 'M';
    PutLe(bytes, 2, static_cast<std::uint32_t>(bytes.size()), 4);
    PutLe(bytes, 6, 0, 4);
    PutLe(bytes, 10, 54, 4);
    PutLe(bytes, 14, 40, 4);
    PutLe(bytes, 18, static_cast<std::uint32_t>(width), 4);
    PutLe(bytes, 22, static_cast<std::uint32_t>(height), 4);
    PutLe(bytes, 26, 1, 2);
    PutLe(bytes, 28, static_cast<std::uint32_t>(bits), 2);
    PutLe(bytes, 30, 0, 4);
    PutLe(bytes, 34, pixels, 4);
    PutLe(bytes, 38, 2835, 4);
    PutLe(bytes, 42, 2835, 4);
    PutLe(bytes, 46, 0, 4);  // colours used
    PutLe(bytes, 50, 0, 4);  // colours important
    return bytes;
}

TEST(CliConvertHint, APictureThatIsNoLogoYetSaysHowToConvertIt) {
    const testing::TempDir dir;
    const std::string png =
        dir.Write("photo.png", sim::EncodePng({128, 48, std::vector<std::uint8_t>(128 * 48, 200)}));
    // The space in this name is what makes the expected command quote both paths; the other cases
    // expect them bare.
    const std::string colour = dir.Write("logo 24-bit.bmp", Bmp(128, 48, 24));
    const std::string small = dir.Write("small.bmp", Bmp(64, 48, 1));
    const std::string noPicture = dir.Write("notes.png", {'n', 'o', 't', 'e', 's'});
    struct Case {
        std::string logo;
        std::string message;
        std::string hint;  // empty: none
    };
    const Case cases[] = {
        {png, kMsgLogoSize, "t6420-logo convert " + png + " " + dir.Path("photo-128x48.bmp")},
        {colour, kMsgLogoDepth,
         "t6420-logo convert \"" + colour + "\" \"" + dir.Path("logo 24-bit-128x48.bmp") + "\""},
        {small, kMsgLogoSize, "t6420-logo convert " + small + " " + dir.Path("small-128x48.bmp")},
        {noPicture, kMsgLogoSize, ""},
        {dir.Path("none.png"), "Error: Could not find", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logo);
        const std::vector<std::string> args = {"download", c.logo,   "--bus",
                                               "modbus",   "--port", "COM21"};
        std::ostringstream out;
        std::ostringstream err;
        // Every case, the missing file too, ends with the logo-file exit code.
        EXPECT_EQ(cli::Run(args, out, err, false), kExitLogoFile);
        const std::string said = err.str();
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
        if (c.hint.empty()) {
            // Without a hint, the word convert must not appear anywhere in the error output.
            EXPECT_EQ(said.find("convert"), std::string::npos) << said;
        } else {
            // The hint follows the check's message on the same line, in parentheses, and ends that
            // line.
            EXPECT_NE(said.find(c.message + " (convert it with: " + c.hint + ")\n"),
                      std::string::npos)
                << said;
        }

        std::vector<std::string> withJson = args;
        withJson.push_back("--json");
        // Only the output stream is emptied; the error stream keeps the first run's text and is
        // not read again.
        out.str({});
        EXPECT_EQ(cli::Run(withJson, out, err, false), kExitLogoFile);
        const auto objects = test::JsonLines(out.str());
        ASSERT_EQ(objects.size(), 1u) << out.str();
        // The JSON object carries the hint as "reason" only when there is one, and without the
        // message or the parentheses.
        EXPECT_EQ(objects[0].count("reason"), c.hint.empty() ? 0u : 1u);
        if (!c.hint.empty()) {
            EXPECT_EQ(objects[0].at("reason"), "convert it with: " + c.hint);
        }
    }
}

}  // namespace
}  // namespace t6420::cli
