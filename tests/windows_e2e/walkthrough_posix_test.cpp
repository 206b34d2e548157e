// The Windows program end to end: the cross-compiled walkthrough, run under Wine, downloads the
// sample logo over each bus through a Wine COM port into the simulated instrument, whose
// pseudo-terminal that port is mapped to. Its Win32 serial code (DCB, time-outs, overlapped
// I/O for HART) meets a paced slave that checks the rate the line was set to.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/sim_dialog.h"
#include "windows_e2e/wine_run.h"

namespace t6420 {
namespace {

using sim::Bus;
using testing::RunUnderWine;
using testing::WindowsPath;
using testing::WineComPort;
using testing::WineResult;

const std::filesystem::path kBuild = T6420_WINDOWS_BUILD;
const std::filesystem::path kPrefix = kBuild / "wine";
const std::filesystem::path kWalkthrough = kBuild / "src" / "t6420-walkthrough.exe";
// Wine's start and a HART download (about 15 s of line time at 1200 baud) fit many times over.
constexpr std::chrono::seconds kLimit{180};

struct WalkthroughCase {
    const char* name;
    Bus bus;
    const char* busArg;
    int com;                       // beyond the machine's own ports; COM1 is Wine's console
    sim::Knobs knobs;              // the instrument's line
    std::vector<std::string> env;  // for the program
    int lineRate;                  // what the program must set the port to
};

// Test names and CTest's list show the case by its name.
void PrintTo(const WalkthroughCase& c, std::ostream* out) {
    *out << c.name;
}

class WineWalkthrough : public ::testing::Test {
  protected:
    void SetUp() override {
        // Given a Windows build, its walkthrough must be there: a missing one is a failure.
        ASSERT_TRUE(std::filesystem::exists(kWalkthrough)) << kWalkthrough << " is not built";
    }
    // Starts the instrument on a pseudo-terminal, maps COM<com> of the Wine prefix to it and
    // runs the walkthrough on that port with the sample logo.
    WineResult Run(const WalkthroughCase& c, const sim::Knobs& knobs) {
        testing::StartSim(runner, c.bus, c.com, knobs, /*pacing=*/true);
        if (HasFatalFailure()) {
            return {};
        }
        return RunAgain(c);
    }
    // The walkthrough once more on the running instrument.
    WineResult RunAgain(const WalkthroughCase& c) {
        WineComPort port(kPrefix, c.com, runner.slavePath());
        EXPECT_TRUE(port.made()) << "cannot link COM" << c.com << " in " << kPrefix;
        const std::vector<std::string> command = port.Command(
            WindowsPath(kWalkthrough), {"--bus", c.busArg, "--com", std::to_string(c.com), "--logo",
                                        WindowsPath(testing::SampleLogo())});
        const WineResult result =
            RunUnderWine(kPrefix, command, c.env, kLimit, ports.Path() / "walkthrough.txt");
        EXPECT_TRUE(result.started) << result.output;
        EXPECT_FALSE(result.timedOut) << "no end within " << kLimit.count() << " s\n"
                                      << result.output;
        return result;
    }
    bool InstrumentShowsSample() {
        const auto image = runner.instrument().image();
        const DisplayImage expected = testing::SampleImage();
        return std::equal(image.begin(), image.end(), expected.begin());
    }

    testing::ScopedPortDirectory ports;
    sim::SimRunner runner;
};

class WindowsWalkthroughTest : public WineWalkthrough,
                               public ::testing::WithParamInterface<WalkthroughCase> {};

TEST_P(WindowsWalkthroughTest, DownloadsTheSampleAndSwitchesTheDisplay) {
    const WalkthroughCase& c = GetParam();
    const WineResult result = Run(c, c.knobs);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("Logo file is downloaded successful,and display is on."),
              std::string::npos)
        << result.output;
    EXPECT_TRUE(InstrumentShowsSample());
    EXPECT_EQ(runner.instrument().blockLog().size(), 12U);
    // The walkthrough ends with the display switched OFF and ON again.
    EXPECT_TRUE(runner.instrument().displayOn());
    EXPECT_GE(runner.instrument().displayWrites(), 3);
    EXPECT_EQ(runner.bytesGarbled(), 0U);
    EXPECT_EQ(runner.clientRate(), c.lineRate) << "the rate the program set the port to";
}

// A silent instrument: the program says so and ends with a failure, in time.
TEST_P(WindowsWalkthroughTest, ASilentInstrumentFailsTheDownloadInTime) {
    WalkthroughCase c = GetParam();
    c.com += 10;  // a port of its own: runs of the cases may overlap in the one Wine prefix
    sim::Knobs knobs = c.knobs;
    knobs["silent"] = "";
    const WineResult result = Run(c, knobs);
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find("Logo file is downloaded failure!"), std::string::npos)
        << result.output;
    EXPECT_TRUE(runner.instrument().blockLog().empty());
    EXPECT_GT(runner.bytesReceived(), 0U) << "the program never asked";
}

// PROFIBUS runs at 19200 here, a rate of the standard list: Wine sets 45450 on a
// pseudo-terminal as 38400 (see below).
INSTANTIATE_TEST_SUITE_P(
    Buses, WindowsWalkthroughTest,
    ::testing::Values(WalkthroughCase{"Modbus", Bus::Modbus, "modbus", 21, {}, {}, 9600},
                      WalkthroughCase{"Profibus",
                                      Bus::Profibus,
                                      "profibus",
                                      22,
                                      {{"baud", "19200"}},
                                      {"T6420_PROFIBUS_BAUD=19200"},
                                      19200},
                      WalkthroughCase{"Hart", Bus::Hart, "hart", 23, {}, {}, 1200}),
    [](const ::testing::TestParamInfo<WalkthroughCase>& p) { return std::string(p.param.name); });

// The coupler's 45450 is no rate of the standard list. A port either runs at it, or the
// driver, reading the rate back, refuses the port: it never talks at another rate, which no
// coupler would understand. Wine on a pseudo-terminal sets such a rate as 38400.
TEST_F(WineWalkthrough, ProfibusRunsAtTheCouplerRateOrNotAtAll) {
    const WalkthroughCase c{
        "Profibus", Bus::Profibus, "profibus", 24, {}, {"T6420_TRACE=-", "T6420_PROFIBUS_BAUD="},
        0};
    const WineResult result = Run(c, c.knobs);
    if (result.exitCode == 0) {
        EXPECT_EQ(runner.clientRate(), 45450);
        EXPECT_EQ(runner.bytesGarbled(), 0U);
        EXPECT_TRUE(InstrumentShowsSample());
    } else {
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_NE(result.output.find("the port cannot run at 45450 baud"), std::string::npos)
            << result.output;
        EXPECT_EQ(runner.bytesReceived(), 0U) << "sent at a rate the port did not take";
    }
}

// A second program on the same line finds it set as it wants it. Wine on a pseudo-terminal
// then refuses the settings with error 87 (the kernel kept no parity bit, so nothing changed);
// the driver reads back what the port runs at and goes on.
TEST_F(WineWalkthrough, ProfibusOpensALineThatAlreadyHasItsSettings) {
    const WalkthroughCase c{"Profibus", Bus::Profibus,       "profibus",
                            25,         {{"baud", "19200"}}, {"T6420_PROFIBUS_BAUD=19200"},
                            19200};
    const WineResult first = Run(c, c.knobs);
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const WineResult second = RunAgain(c);
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_EQ(runner.instrument().blockLog().size(), 24U);
    EXPECT_TRUE(InstrumentShowsSample());
    EXPECT_EQ(runner.bytesGarbled(), 0U);
}

}  // namespace
}  // namespace t6420
