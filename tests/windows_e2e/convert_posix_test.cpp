// t6420-logo.exe convert under Wine (WIC reads the picture) against the Linux t6420-logo convert
// (Qt's readers): the same BMP, byte for byte, for the same PNG and choices.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "logo/temp_dir.h"
#include "windows_e2e/wine_run.h"

namespace t6420 {
namespace {

namespace fs = std::filesystem;

const fs::path kPrefix = fs::path(T6420_WINDOWS_BUILD) / "wine";
const fs::path kProgram = fs::path(T6420_WINDOWS_BUILD) / "src" / "t6420-logo.exe";
constexpr std::chrono::seconds kLimit{60};

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct ConvertCase {
    const char* picture;  // under the source tree
    std::vector<std::string> choices;
    const char* name;  // what the picture and the logo are called: the command line's
                       // words come in the ANSI code page, and WIC takes UTF-8
};

TEST(WindowsConvertTest, GivesTheBytesOfTheLinuxProgram) {
    ASSERT_TRUE(fs::exists(kProgram)) << kProgram << " is not built";
    // A colour screenshot, and the icon: colour on transparency.
    const ConvertCase cases[] = {
        {"docs/about-box.png", {}, "about"},
        {"docs/about-box.png", {"--fill", "--dither", "--invert"}, "about"},
        {"src/res/t6420.png", {"--threshold", "90", "--transparent-lit"}, "icon"},
        {"src/res/t6420.png", {"--dither"}, "caf\u00e9"},
    };
    const testing::TempDir dir;
    for (const ConvertCase& c : cases) {
        const fs::path picture = dir.Path(std::string(c.name) + ".png");
        fs::copy_file(fs::path(T6420_SOURCE_DIR) / c.picture, picture,
                      fs::copy_options::overwrite_existing);
        std::string choices;
        for (const std::string& choice : c.choices) {
            choices += " " + choice;
        }
        SCOPED_TRACE(c.picture + choices);
        const std::string linuxOut = dir.Path("linux.bmp");
        const std::string windowsOut = dir.Path(std::string(c.name) + ".bmp");
        fs::remove(linuxOut);
        fs::remove(windowsOut);
        const std::string command = std::string(T6420_LOGO_PROGRAM) + " convert '" +
                                    picture.string() + "' '" + linuxOut + "'" + choices +
                                    " >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;

        std::vector<std::string> args = {testing::WindowsPath(kProgram), "convert",
                                         testing::WindowsPath(picture),
                                         testing::WindowsPath(windowsOut)};
        args.insert(args.end(), c.choices.begin(), c.choices.end());
        const testing::WineResult result =
            testing::RunUnderWine(kPrefix, args, {"LC_ALL=C.UTF-8"}, kLimit, dir.Path("wine.txt"));
        ASSERT_TRUE(result.started) << result.output;
        ASSERT_FALSE(result.timedOut) << result.output;
        EXPECT_EQ(result.exitCode, 0) << result.output;
        const std::string fromLinux = ReadAll(linuxOut);
        EXPECT_FALSE(fromLinux.empty());
        EXPECT_TRUE(ReadAll(windowsOut) == fromLinux) << "the Windows program's BMP differs";
    }
}

}  // namespace
}  // namespace t6420
