// A picture imported in the Windows window, end to end: the Win32 window tests' own case, run
// under Wine with a display of its own, writes a PNG, converts it in the conversion dialog,
// saves it with "Save as" and downloads it through a Wine COM port into the simulated
// instrument; the image the instrument then holds must be the dialog's preview.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/sim_dialog.h"
#include "windows_e2e/wine_run.h"

namespace t6420 {
namespace {

namespace fs = std::filesystem;

const fs::path kBuild = T6420_WINDOWS_BUILD;
const fs::path kPrefix = kBuild / "wine";
const fs::path kWindowTests = kBuild / "tests" / "win32" / "t6420_win32_tests.exe";
// Wine's start with a display, and a MODBUS download at 9600, many times over.
constexpr std::chrono::seconds kLimit{180};
constexpr int kCom = 24;

TEST(WindowsPictureImport, InstrumentShowsTheConversionDialogsPreview) {
    ASSERT_TRUE(fs::exists(kWindowTests)) << kWindowTests << " is not built";
    testing::ScopedPortDirectory ports;
    sim::SimRunner runner;
    testing::StartSim(runner, sim::Bus::Modbus, kCom, {}, /*pacing=*/true);
    ASSERT_FALSE(HasFatalFailure());
    // The window runs in a prefix of its own (hard links to the build's): a Wine program of
    // another suite that starts meanwhile would otherwise take the session, whose desktop then
    // has no display, or the COM port.
    const fs::path prefix = ports.Path() / "wine";
    const std::string copy = "cp -al '" + kPrefix.string() + "' '" + prefix.string() + "'";
    ASSERT_EQ(std::system(copy.c_str()), 0) << copy;
    const std::string wait = "WINEPREFIX='" + prefix.string() + "' wineserver -w";
    struct SessionEnd {
        const std::string& wait;
        ~SessionEnd() {
            if (std::system(wait.c_str()) != 0) {
                ADD_FAILURE() << wait;
            }
        }
    } sessionEnd{wait};
    testing::WineComPort port(prefix, kCom, runner.slavePath());
    ASSERT_TRUE(port.made()) << "cannot link COM" << kCom << " in " << prefix;
    const fs::path preview = ports.Path() / "preview.bin";
    const testing::WineResult result = testing::RunUnderWine(
        prefix,
        {testing::WindowsPath(kWindowTests),
         "--gtest_filter=PictureToInstrumentTest.DownloadsTheConvertedPictureAsItsPreviewShows"},
        {"T6420_TEST_COM=COM" + std::to_string(kCom),
         "T6420_TEST_PREVIEW=" + testing::WindowsPath(preview)},
        kLimit, ports.Path() / "window.txt", {"xvfb-run", "-a", "-s", "-screen 0 1024x768x24"});
    ASSERT_TRUE(result.started) << result.output;
    ASSERT_FALSE(result.timedOut) << result.output;
    ASSERT_EQ(result.exitCode, 0) << result.output;
    ASSERT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos)
        << "the window's case did not run:\n"
        << result.output;

    std::ifstream in(preview, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(bytes.size(), sizeof(DisplayImage));
    DisplayImage previewed{};
    std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(previewed.data()));
    // The picture's black block is lit: no blank image passes for an equal one.
    EXPECT_NE(std::count(previewed.begin(), previewed.end(), 0),
              static_cast<std::ptrdiff_t>(previewed.size()));
    EXPECT_EQ(runner.instrument().image(), previewed);
    EXPECT_TRUE(runner.instrument().displayOn());
}

}  // namespace
}  // namespace t6420
