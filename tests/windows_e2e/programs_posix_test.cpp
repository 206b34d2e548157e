// The Windows programs answer --version and --help under Wine: the console programs on their
// standard output, and the window, a windowed program, on the standard output it was handed (a
// file here) instead of opening its window or a message box.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/version.h"
#include "support/sim_port.h"
#include "windows_e2e/wine_run.h"

namespace t6420 {
namespace {

const std::filesystem::path kBuild = T6420_WINDOWS_BUILD;
// Wine's start, many times over: a program that opened its window would run into it.
constexpr std::chrono::seconds kLimit{60};

// The output with the CR of the console programs' text mode taken out.
std::string WithoutCr(std::string text) {
    std::erase(text, '\r');
    return text;
}

TEST(WindowsPrograms, AnswerVersionAndHelp) {
    struct Program {
        const char* name;
        std::filesystem::path path;
    };
    testing::ScopedPortDirectory scratch;
    for (const Program& p : {Program{"T6420L_Config", kBuild / "src/app/win32/T6420L_Config.exe"},
                             Program{"t6420-logo", kBuild / "src/t6420-logo.exe"},
                             Program{"t6420-walkthrough", kBuild / "src/t6420-walkthrough.exe"}}) {
        SCOPED_TRACE(p.name);
        ASSERT_TRUE(std::filesystem::exists(p.path)) << p.path << " is not built";
        const auto output = scratch.Path() / (std::string(p.name) + ".txt");
        const testing::WineResult version = testing::RunUnderWine(
            kBuild / "wine", {testing::WindowsPath(p.path), "--version"}, {}, kLimit, output);
        EXPECT_FALSE(version.timedOut);
        EXPECT_EQ(version.exitCode, 0) << version.output;
        EXPECT_EQ(WithoutCr(version.output), std::string(p.name) + " " + kVersion + "\n");
        const testing::WineResult help = testing::RunUnderWine(
            kBuild / "wine", {testing::WindowsPath(p.path), "--bogus", "--help"}, {}, kLimit,
            output);
        EXPECT_FALSE(help.timedOut);
        EXPECT_EQ(help.exitCode, 0) << help.output;
        EXPECT_TRUE(WithoutCr(help.output).starts_with(std::string("Usage: ") + p.name))
            << help.output;
    }
}

}  // namespace
}  // namespace t6420
