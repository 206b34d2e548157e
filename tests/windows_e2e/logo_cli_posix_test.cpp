// The Windows command line end to end: the cross-compiled t6420-logo, run under Wine, identifies,
// downloads to and scans for simulated instruments on each bus through a Wine COM port mapped to
// the simulator's pseudo-terminal. Two instruments share the line, so that a command that reached
// the wrong address shows.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "support/sim_dialog.h"
#include "windows_e2e/wine_run.h"

namespace t6420 {
namespace {

using sim::Bus;
using testing::WindowsPath;
using testing::WineResult;

const std::filesystem::path kPrefix = std::filesystem::path(T6420_WINDOWS_BUILD) / "wine";
const std::filesystem::path kProgram =
    std::filesystem::path(T6420_WINDOWS_BUILD) / "src" / "t6420-logo.exe";
// A HART download takes about 15 s of line time at 1200 baud; Wine's start adds a few.
constexpr std::chrono::seconds kLimit{180};

struct CliCase {
    const char* name;
    Bus bus;
    const char* busArg;
    int com;  // beyond the machine's own ports, and apart from the walkthrough's
    sim::Knobs knobs;
    std::vector<std::string> env;  // for the program
    std::vector<int> devices;      // the instruments' addresses
    int from, to;                  // a scan range with silent addresses around them
};

void PrintTo(const CliCase& c, std::ostream* out) {
    *out << c.name;
}

// PROFIBUS at 19200: Wine sets the coupler's 45450 on a pseudo-terminal as 38400.
const CliCase kCases[] = {
    {"Modbus", Bus::Modbus, "modbus", 31, {}, {}, {2, 5}, 1, 8},
    {"Hart", Bus::Hart, "hart", 32, {}, {}, {1, 4}, 0, 6},
    {"Profibus",
     Bus::Profibus,
     "profibus",
     33,
     {{"baud", "19200"}},
     {"T6420_PROFIBUS_BAUD=19200"},
     {3, 7},
     1,
     10},
};

class WindowsLogoCliTest : public ::testing::TestWithParam<CliCase> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(kProgram)) << kProgram << " is not built";
        const CliCase& c = GetParam();
        sim::RunnerOptions options;
        options.pacing = true;
        std::string error;
        ASSERT_TRUE(runner.StartDevices(c.bus, c.com, c.devices, c.knobs, options, &error))
            << error;
    }
    // t6420-logo <args> --bus B --port COM<n> --json under Wine, on the running instruments.
    WineResult Run(std::vector<std::string> args) {
        const CliCase& c = GetParam();
        testing::WineComPort port(kPrefix, c.com, runner.slavePath());
        EXPECT_TRUE(port.made()) << "cannot link COM" << c.com << " in " << kPrefix;
        for (std::string word : {std::string("--bus"), std::string(c.busArg), std::string("--port"),
                                 "COM" + std::to_string(c.com), std::string("--json")}) {
            args.push_back(std::move(word));
        }
        const std::vector<std::string> command = port.Command(WindowsPath(kProgram), args);
        const WineResult result =
            testing::RunUnderWine(kPrefix, command, c.env, kLimit, ports.Path() / "t6420-logo.txt");
        EXPECT_TRUE(result.started) << result.output;
        EXPECT_FALSE(result.timedOut) << "no end within " << kLimit.count() << " s\n"
                                      << result.output;
        return result;
    }
    int Second() const { return GetParam().devices[1]; }

    testing::ScopedPortDirectory ports;
    sim::SimRunner runner;
};

// The addresses of the JSON lines that report `command` done.
std::vector<int> AddressesDone(const std::string& output, const std::string& command) {
    static const std::regex kAddress(R"re("address":(\d+))re");
    std::vector<int> found;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) {
            end = output.size();
        }
        const std::string line = output.substr(start, end - start);
        std::smatch match;
        if (line.find("\"command\":\"" + command + "\"") != std::string::npos &&
            line.find("\"ok\":true") != std::string::npos &&
            std::regex_search(line, match, kAddress)) {
            found.push_back(std::stoi(match[1]));
        }
        start = end + 1;
    }
    return found;
}

TEST_P(WindowsLogoCliTest, IdentifiesTheAddressedInstrument) {
    const WineResult result = Run({"identify", "--address", std::to_string(Second())});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(AddressesDone(result.output, "identify"), std::vector<int>{Second()})
        << result.output;
    EXPECT_EQ(runner.instrument(0).displayWrites(), 0);
    EXPECT_EQ(runner.instrument(1).displayWrites(), 0);
}

TEST_P(WindowsLogoCliTest, DownloadsTheSampleIntoTheAddressedInstrumentOnly) {
    const WineResult result = Run(
        {"download", WindowsPath(testing::SampleLogo()), "--address", std::to_string(Second())});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("Logo file is downloaded successful,and display is on."),
              std::string::npos)
        << result.output;
    const auto image = runner.instrument(1).image();
    const DisplayImage expected = testing::SampleImage();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), expected.begin(), expected.end()));
    EXPECT_EQ(runner.instrument(1).blockLog().size(), 12U);
    EXPECT_TRUE(runner.instrument(1).displayOn());
    EXPECT_TRUE(runner.instrument(0).blockLog().empty());
    EXPECT_EQ(runner.bytesGarbled(), 0U);
}

TEST_P(WindowsLogoCliTest, ScanFindsExactlyTheSimulatedAddresses) {
    const CliCase& c = GetParam();
    const WineResult result =
        Run({"scan", "--from", std::to_string(c.from), "--to", std::to_string(c.to)});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(AddressesDone(result.output, "scan"), c.devices) << result.output;
}

INSTANTIATE_TEST_SUITE_P(Buses, WindowsLogoCliTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CliCase>& p) {
                             return std::string(p.param.name);
                         });

}  // namespace
}  // namespace t6420
