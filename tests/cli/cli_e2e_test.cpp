// t6420-logo end to end: every command on every bus against simulated instruments sharing one
// port, run in-process with the real drivers and HART master. Output is read back as the user
// or a script would: exit codes, the window's texts, and the --json objects parsed.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "app/console/logo_cli.h"
#include "core/trace.h"
#include "json_lines.h"
#include "logo/logo_file.h"
#include "sim/runner.h"
#include "sim/temp_ports.h"

namespace t6420::cli {
namespace {

using test::JsonLines;
using test::JsonObject;

constexpr int kCom = 21;
const std::string kPort = "COM21";

std::filesystem::path SampleLogo() {
    return std::filesystem::path(T6420_SOURCE_DIR) / "samples/t6420-logo.bmp";
}

DisplayImage SampleImage() {
    struct Quiet : IMessageSink {
        void ShowMessage(const std::string&, const std::string&, MessageIcon) override {}
    } sink;
    TransferMembers members;
    EXPECT_EQ(LoadLogoFile(SampleLogo().string(), members, sink), 1);
    return members.m_image;
}

class CliFixture : public ::testing::Test {
  protected:
    void StartSim(sim::Bus bus, const std::vector<int>& addresses, const sim::Knobs& knobs = {}) {
        sim::RunnerOptions options;
        options.pacing = false;  // the protocol, not the line's rate, is under test here
        std::string error;
        ASSERT_TRUE(runner.StartDevices(bus, kCom, addresses, knobs, options, &error)) << error;
    }

    int Run(const std::vector<std::string>& args, bool progress = false) {
        out.str({});
        err.str({});
        return cli::Run(args, out, err, progress);
    }

    // Runs with --json and returns the objects printed.
    std::vector<JsonObject> RunJson(std::vector<std::string> args, int* code) {
        args.push_back("--json");
        *code = Run(args);
        return JsonLines(out.str());
    }

    sim::test::TempPortDirectory portDirectory;
    sim::SimRunner runner;
    std::ostringstream out;
    std::ostringstream err;
};

struct BusCase {
    const char* name;
    sim::Bus sim;
    std::vector<int> devices;  // simulated addresses
    int from;                  // a scan range with silent addresses around them
    int to;
    int silent;  // an address nobody answers at
    int baud;    // a rate asked for
    int ran;     // and the rate the line runs at then
};

const BusCase kBuses[] = {
    {"modbus", sim::Bus::Modbus, {2, 5}, 1, 8, 3, 9600, 9600},
    {"hart", sim::Bus::Hart, {1, 4}, 0, 6, 2, 9600, 1200},             // HART has the one rate
    {"profibus", sim::Bus::Profibus, {3, 7}, 1, 10, 4, 38400, 45450},  // a coupler's rate
};

class CliBusTest : public CliFixture, public ::testing::WithParamInterface<BusCase> {
  protected:
    void SetUp() override { StartSim(GetParam().sim, GetParam().devices); }

    std::vector<std::string> At(std::vector<std::string> args, int address) const {
        for (const char* word : {"--bus", GetParam().name, "--port", kPort.c_str()}) {
            args.push_back(word);
        }
        args.push_back("--address");
        args.push_back(std::to_string(address));
        return args;
    }
    int Second() const { return GetParam().devices[1]; }
};

TEST_P(CliBusTest, IdentifyTellsWhatTheDeviceIs) {
    int code = -1;
    const auto objects =
        RunJson(At({"identify", "--baud", std::to_string(GetParam().baud)}, Second()), &code);
    ASSERT_EQ(code, kExitOk) << err.str();
    ASSERT_EQ(objects.size(), 1u);
    const JsonObject& o = objects[0];
    EXPECT_EQ(o.at("command"), "identify");
    EXPECT_EQ(o.at("ok"), "true");
    EXPECT_EQ(o.at("address"), std::to_string(Second()));
    EXPECT_EQ(o.at("baud"), std::to_string(GetParam().ran)) << "the rate the line ran at";
    if (GetParam().sim == sim::Bus::Hart) {
        EXPECT_EQ(o.at("manufacturer"), "38");  // 0x26
        EXPECT_EQ(o.at("device_type"), "129");  // 0x81
        EXPECT_EQ(o.at("universal_revision"), "5");
        // The second simulated device: its device ID counts up from the first.
        EXPECT_EQ(o.at("device_id"), std::to_string(0x001235));
        EXPECT_EQ(o.at("long_address"), "26 81 00 12 35");
    } else {
        EXPECT_EQ(o.at("device_type"), "970");
    }
}

TEST_P(CliBusTest, DownloadReachesTheAddressedInstrumentOnly) {
    int code = -1;
    const auto objects = RunJson(At({"download", SampleLogo().string()}, Second()), &code);
    ASSERT_EQ(code, kExitOk) << out.str() << err.str();
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].at("message"), "Logo file is downloaded successful,and display is on.");
    EXPECT_EQ(objects[0].at("ok"), "true");
    EXPECT_EQ(runner.instrument(1).image(), SampleImage());
    EXPECT_TRUE(runner.instrument(1).displayOn());
    EXPECT_TRUE(runner.instrument(0).blockLog().empty());
    EXPECT_FALSE(runner.instrument(0).displayOn());
}

TEST_P(CliBusTest, DisplaySwitchesOnAndOff) {
    ASSERT_EQ(Run(At({"display", "on"}, Second())), kExitOk) << err.str();
    EXPECT_NE(out.str().find("Open the Logo display successful !"), std::string::npos) << out.str();
    EXPECT_TRUE(runner.instrument(1).displayOn());
    ASSERT_EQ(Run(At({"display", "off"}, Second())), kExitOk) << err.str();
    EXPECT_NE(out.str().find("Close the Logo display successful!"), std::string::npos) << out.str();
    EXPECT_FALSE(runner.instrument(1).displayOn());
    EXPECT_FALSE(runner.instrument(0).displayOn());
    EXPECT_EQ(runner.instrument(0).displayWrites(), 0);
}

TEST_P(CliBusTest, ScanFindsExactlyTheSimulatedAddresses) {
    int code = -1;
    auto args = At(
        {"scan", "--from", std::to_string(GetParam().from), "--to", std::to_string(GetParam().to)},
        GetParam().devices[0]);
    const auto objects = RunJson(args, &code);
    ASSERT_EQ(code, kExitOk) << err.str();
    std::vector<int> found;
    for (const JsonObject& o : objects) {
        EXPECT_EQ(o.at("command"), "scan");
        EXPECT_EQ(o.at("ok"), "true");
        // What the device is, not merely that a station answers.
        EXPECT_EQ(o.count("device_type"), 1u) << o.count("message");
        found.push_back(std::stoi(o.at("address")));
    }
    EXPECT_EQ(found, GetParam().devices);
}

// Each device shows when it answers, and on a terminal a progress line tells the address, the
// devices found so far and the time left.
TEST_P(CliBusTest, ScanShowsEachDeviceAsItAnswers) {
    const std::vector<std::string> args = At(
        {"scan", "--from", std::to_string(GetParam().from), "--to", std::to_string(GetParam().to)},
        GetParam().devices[0]);
    std::istringstream in;
    std::ostringstream both;  // standard output and error as one terminal shows them
    ASSERT_EQ(cli::Run(args, in, both, both, /*progress=*/true), kExitOk);
    const std::string screen = both.str();
    for (const int device : GetParam().devices) {
        const std::string address = std::string(" ") + std::to_string(device);
        const auto shown = screen.find(address + ": ");
        ASSERT_NE(shown, std::string::npos) << screen;
        const auto asking = screen.find(address + " (" + std::to_string(GetParam().from));
        const auto after =
            screen.find(std::to_string(device + 1) + " (" + std::to_string(GetParam().from));
        EXPECT_LT(asking, shown) << screen;
        EXPECT_LT(shown, after) << "shown before the next address is asked\n" << screen;
    }
    EXPECT_NE(screen.find(", 1 found, "), std::string::npos) << screen;
    EXPECT_NE(screen.find(" s left"), std::string::npos) << screen;
}

// A scan that finds nothing says so, also to a script.
TEST_P(CliBusTest, AScanThatFindsNothingSaysSo) {
    const std::string silent = std::to_string(GetParam().silent);
    int code = -1;
    const auto objects =
        RunJson(At({"scan", "--from", silent, "--to", silent}, GetParam().devices[0]), &code);
    EXPECT_EQ(code, kExitDevice);
    ASSERT_EQ(objects.size(), 1u) << out.str();
    EXPECT_EQ(objects[0].at("ok"), "false");
    EXPECT_EQ(objects[0].at("found"), "0");
    EXPECT_EQ(objects[0].at("from"), silent);
    EXPECT_EQ(objects[0].at("to"), silent);
}

TEST_P(CliBusTest, ASilentAddressIsADeviceFailure) {
    ASSERT_EQ(Run(At({"identify"}, GetParam().silent)), kExitDevice) << out.str();
    const std::string expected = GetParam().sim == sim::Bus::Hart
                                     ? "Error -- Slave device not responding!(C0)"
                                     : "Error: Device connection failure!";
    EXPECT_NE(err.str().find(expected), std::string::npos) << err.str();
    EXPECT_EQ(out.str(), "");
}

INSTANTIATE_TEST_SUITE_P(Buses, CliBusTest, ::testing::ValuesIn(kBuses),
                         [](const auto& param) { return std::string(param.param.name); });

// What went out on the line and what was taken as the reply, as the trace shows them: the
// address byte of each request frame and of each reply taken.
struct TracedAddresses {
    std::vector<int> sent;
    std::vector<int> taken;
};

TracedAddresses HartAddressesIn(const std::string& trace) {
    TracedAddresses found;
    std::istringstream lines(trace);
    std::string line;
    while (std::getline(lines, line)) {
        const bool sent = line.find("HART   > ") != std::string::npos;
        const bool taken =
            line.find("HART   < ") != std::string::npos && line.ends_with(": taken as the reply");
        if (!sent && !taken) {
            continue;
        }
        std::istringstream hex(line.substr(line.find(sent ? '>' : '<') + 1));
        std::string byte;
        while (hex >> byte && byte == "FF") {
        }
        hex >> byte;  // the delimiter has been read: this is the address
        (sent ? found.sent : found.taken).push_back(std::stoi(byte, nullptr, 16));
    }
    return found;
}

struct SecondaryCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<int> sent;   // polling addresses asked, in order
    std::vector<int> taken;  // the devices' replies
};

class CliHartMaster : public CliFixture, public ::testing::WithParamInterface<SecondaryCase> {};

// Every command 0 speaks as secondary master (address byte 0x80 clear), so that it does not
// collide with the loop's primary master, and the devices answer it as such.
TEST_P(CliHartMaster, SpeaksAsSecondaryMaster) {
    StartSim(sim::Bus::Hart, {1, 4});
    std::vector<std::string> args = GetParam().args;
    for (const char* word : {"--bus", "hart", "--port", kPort.c_str(), "--verbose"}) {
        args.push_back(word);
    }
    ASSERT_EQ(Run(args), kExitOk) << err.str();
    const TracedAddresses addresses = HartAddressesIn(err.str());
    EXPECT_EQ(addresses.sent, GetParam().sent) << err.str();
    EXPECT_EQ(addresses.taken, GetParam().taken) << err.str();
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CliHartMaster,
    ::testing::Values(
        SecondaryCase{"Identify", {"identify", "--address", "4"}, {4}, {4}},
        SecondaryCase{"Scan", {"scan", "--from", "0", "--to", "6"}, {0, 1, 2, 3, 4, 5, 6}, {1, 4}}),
    [](const auto& named) { return std::string(named.param.name); });

struct ShortIdentityCase {
    const char* name;
    std::vector<std::string> args;
    bool download;
};

class CliHartShortIdentity : public CliFixture,
                             public ::testing::WithParamInterface<ShortIdentityCase> {};

// A revision 7 device that sends only the first 12 data bytes of its command 0 reply: identify,
// scan and the download all take it; its manufacturer is not among those bytes.
TEST_P(CliHartShortIdentity, IsTakenWithItsManufacturerUnknown) {
    StartSim(sim::Bus::Hart, {3},
             {{"revision", "7"}, {"device-type", "0xE2A5"}, {"identity-bytes", "12"}});
    std::vector<std::string> args = GetParam().args;
    for (const char* word : {"--bus", "hart", "--port", kPort.c_str()}) {
        args.push_back(word);
    }
    int code = -1;
    const auto objects = RunJson(args, &code);
    ASSERT_EQ(code, kExitOk) << err.str();
    ASSERT_EQ(objects.size(), 1u);
    const JsonObject& o = objects[0];
    EXPECT_EQ(o.at("ok"), "true");
    EXPECT_EQ(o.at("address"), "3");
    if (GetParam().download) {
        EXPECT_EQ(runner.instrument().image(), SampleImage());
        EXPECT_TRUE(runner.instrument().displayOn());
        return;
    }
    EXPECT_EQ(o.at("device_type"), std::to_string(0xE2A5));
    EXPECT_EQ(o.at("universal_revision"), "7");
    EXPECT_EQ(o.at("long_address"), "22 A5 00 12 34");
    EXPECT_EQ(o.count("manufacturer"), 0u);
    // And so says the line for a person.
    args.push_back("--verbose");
    ASSERT_EQ(Run(args), kExitOk) << err.str();
    EXPECT_NE(out.str().find("manufacturer unknown, device type 0xE2A5, universal revision 7"),
              std::string::npos)
        << out.str();
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CliHartShortIdentity,
    ::testing::Values(ShortIdentityCase{"Identify", {"identify", "--address", "3"}, false},
                      ShortIdentityCase{"Scan", {"scan", "--from", "2", "--to", "4"}, false},
                      ShortIdentityCase{
                          "Download", {"download", SampleLogo().string(), "--address", "3"}, true}),
    [](const auto& named) { return std::string(named.param.name); });

class CliModbusTest : public CliFixture {
  protected:
    std::vector<std::string> On(std::vector<std::string> args, int address = 1) {
        for (const char* word : {"--bus", "modbus", "--port", kPort.c_str()}) {
            args.push_back(word);
        }
        args.push_back("--address");
        args.push_back(std::to_string(address));
        return args;
    }
    std::filesystem::path WriteFile(const std::string& name, const std::string& text) {
        const auto path = portDirectory.path() / name;
        std::ofstream(path) << text;
        return path;
    }
};

TEST_F(CliModbusTest, EachKindOfFailureHasItsExitCode) {
    StartSim(sim::Bus::Modbus, {1}, {{"switch-exception", "4"}});
    const auto notABmp = WriteFile("notes.bmp", "not a picture");

    // The display switch refused after all twelve blocks were taken.
    EXPECT_EQ(Run(On({"download", SampleLogo().string()})), kExitDisplay);
    EXPECT_NE(err.str().find("Logo file is downloaded successful,but the logo display is not on."),
              std::string::npos)
        << err.str();
    EXPECT_EQ(runner.instrument().blockLog().size(), 12u);

    // A file that fails a check never reaches the bus.
    const auto received = runner.bytesReceived();
    EXPECT_EQ(Run(On({"download", notABmp.string()})), kExitLogoFile);
    EXPECT_NE(err.str().find("Error: Logo file format error"), std::string::npos) << err.str();
    EXPECT_EQ(Run(On({"download", (portDirectory.path() / "none.bmp").string()})), kExitLogoFile);
    EXPECT_NE(err.str().find("Error: Could not find"), std::string::npos) << err.str();
    EXPECT_EQ(runner.bytesReceived(), received);

    // No such port.
    EXPECT_EQ(Run({"identify", "--bus", "modbus", "--port", "COM99"}), kExitPort);
    EXPECT_NE(err.str().find("Error: Open Serial port failure !"), std::string::npos) << err.str();

    // A bad argument.
    EXPECT_EQ(Run(On({"display", "maybe"})), kExitUsage);
}

TEST_F(CliModbusTest, TheDevicePathServesAsThePort) {
    StartSim(sim::Bus::Modbus, {1});
    EXPECT_EQ(Run({"identify", "--bus", "modbus", "--port", runner.slavePath().string()}), kExitOk)
        << err.str();
    EXPECT_NE(out.str().find("device type 970"), std::string::npos) << out.str();
}

TEST_F(CliModbusTest, ABatchGoesOnPastAFailureAndSumsUp) {
    StartSim(sim::Bus::Modbus, {1, 2});
    // Nobody sits at 9; the logo path is relative to the batch file.
    std::filesystem::copy_file(SampleLogo(), portDirectory.path() / "logo.bmp");
    const auto batch =
        WriteFile("jobs.csv",
                  "port,bus,address,baud,logo,display\n"
                  "# the line at the bench\n" +
                      kPort + ",modbus,1,,logo.bmp,on\n" + kPort + ",modbus,9,9600,logo.bmp\n" +
                      kPort + ",modbus,2,,logo.bmp,off\n");
    int code = -1;
    const auto objects = RunJson({"batch", batch.string()}, &code);
    EXPECT_EQ(code, kExitDevice);
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects[0].at("ok"), "true");
    EXPECT_EQ(objects[1].at("ok"), "false");
    EXPECT_EQ(objects[1].at("exit"), std::to_string(kExitDevice));
    EXPECT_EQ(objects[1].at("address"), "9");
    EXPECT_EQ(objects[1].at("message"), "Error: Device connection failure!");
    EXPECT_EQ(objects[2].at("ok"), "true");
    EXPECT_EQ(objects[2].at("display"), "off");
    EXPECT_EQ(runner.instrument(0).image(), SampleImage());
    EXPECT_TRUE(runner.instrument(0).displayOn());
    EXPECT_EQ(runner.instrument(1).image(), SampleImage());
    EXPECT_FALSE(runner.instrument(1).displayOn());

    // The table at the end, for a person.
    EXPECT_EQ(Run({"batch", batch.string()}), kExitDevice);
    EXPECT_NE(out.str().find("2 succeeded, 1 failed"), std::string::npos) << out.str();
}

// As a spreadsheet in a European locale saves it, piped in: a byte-order mark, ';', CR LF and a
// quoted logo path with a comma and a quote in it.
TEST_F(CliModbusTest, ASpreadsheetsBatchRunsFromStandardInput) {
    StartSim(sim::Bus::Modbus, {1, 2});
    const auto logo = portDirectory.path() / "logo, \"final\".bmp";
    std::filesystem::copy_file(SampleLogo(), logo);
    const std::string quoted =
        "\"" + std::regex_replace(logo.string(), std::regex("\""), "\"\"") + "\"";
    std::istringstream in("\xEF\xBB\xBFport;bus;address;baud;logo;display\r\n" + kPort +
                          ";modbus;1;;" + quoted + ";on\r\n" + kPort + ";modbus;2;9600;" + quoted +
                          ";off\r\n");
    ASSERT_EQ(cli::Run({"batch", "-", "--json"}, in, out, err, false), kExitOk) << err.str();
    const auto objects = JsonLines(out.str());
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0].at("logo"), logo.string());
    EXPECT_EQ(runner.instrument(0).image(), SampleImage());
    EXPECT_TRUE(runner.instrument(0).displayOn());
    EXPECT_EQ(runner.instrument(1).image(), SampleImage());
    EXPECT_FALSE(runner.instrument(1).displayOn());
}

// A logo that cannot be read at all says why, not that its size is wrong; nothing reaches the
// bus.
TEST_F(CliModbusTest, ALogoThatCannotBeReadSaysWhy) {
    StartSim(sim::Bus::Modbus, {1});
    const auto folder = portDirectory.path() / "folder.bmp";
    std::filesystem::create_directory(folder);
    const auto fifo = portDirectory.path() / "fifo.bmp";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto locked = portDirectory.path() / "locked.bmp";
    std::filesystem::copy_file(SampleLogo(), locked);
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    struct Case {
        std::filesystem::path logo;
        std::string why;
    };
    const Case cases[] = {
        {folder, "is a folder"},
        {fifo, "is a pipe (FIFO), not a file"},
        {"/dev/zero", "is a device, not a file"},
        {locked, "cannot be read: Permission denied"},
    };
    for (const Case& c : cases) {
        if (c.logo == locked && ::geteuid() == 0) {
            continue;  // root reads it anyway
        }
        EXPECT_EQ(Run(On({"download", c.logo.string()})), kExitLogoFile) << c.logo;
        EXPECT_NE(err.str().find("Error: Logo file " + c.logo.string() + " " + c.why),
                  std::string::npos)
            << err.str();
        EXPECT_EQ(err.str().find("128 * 48"), std::string::npos) << err.str();
    }
    EXPECT_EQ(runner.bytesReceived(), 0u);
}

struct HartCodeCase {
    const char* name;
    const char* knob;  // --response-code
    std::vector<std::string> args;
    const char* reason;
};

class CliHartCode : public CliFixture, public ::testing::WithParamInterface<HartCodeCase> {};

// A response code the window shows no box for still gets a reason on the command line.
TEST_P(CliHartCode, HasAReason) {
    StartSim(sim::Bus::Hart, {0}, {{"response-code", GetParam().knob}});
    std::vector<std::string> args = GetParam().args;
    for (const char* word : {"--bus", "hart", "--port", kPort.c_str()}) {
        args.push_back(word);
    }
    int code = -1;
    const auto objects = RunJson(args, &code);
    EXPECT_EQ(code, kExitDevice);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].at("reason"), GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, CliHartCode,
    ::testing::Values(
        HartCodeCase{"WriteWarning",
                     "199:8",
                     {"display", "on"},
                     "response code 8 (warning: set to nearest possible value, so the device may "
                     "not hold exactly what was sent)"},
        HartCodeCase{"IdentityWarning",
                     "0:8",
                     {"identify"},
                     "response code 8 (a warning, such as an update in progress)"}),
    [](const auto& named) { return std::string(named.param.name); });

TEST_F(CliModbusTest, StopOnErrorEndsTheBatchAtTheFirstFailure) {
    StartSim(sim::Bus::Modbus, {1});
    const auto batch =
        WriteFile("jobs.csv", kPort + ",modbus,9,," + SampleLogo().string() + "\n" + kPort +
                                  ",modbus,1,," + SampleLogo().string() + "\n");
    int code = -1;
    const auto objects = RunJson({"batch", batch.string(), "--stop-on-error"}, &code);
    EXPECT_EQ(code, kExitDevice);
    EXPECT_EQ(objects.size(), 1u);
    EXPECT_TRUE(runner.instrument().blockLog().empty());
}

TEST_F(CliModbusTest, TheProgressBarIsDrawnOnlyWhenAsked) {
    StartSim(sim::Bus::Modbus, {1});
    ASSERT_EQ(Run(On({"download", SampleLogo().string()}), /*progress=*/true), kExitOk);
    EXPECT_NE(err.str().find("12/12 blocks, 768/768 bytes"), std::string::npos) << err.str();
    ASSERT_EQ(Run(On({"download", SampleLogo().string()}), /*progress=*/false), kExitOk);
    EXPECT_EQ(err.str(), "");
    EXPECT_NE(out.str().find("Logo file is downloaded successful,and display is on."),
              std::string::npos);
}

TEST_F(CliModbusTest, QuietPrintsNothingAndVerboseTracesTheBus) {
    StartSim(sim::Bus::Modbus, {1});
    ASSERT_EQ(Run(On({"display", "on", "--quiet"})), kExitOk);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "");
    ASSERT_EQ(Run(On({"display", "off", "--verbose"})), kExitOk);
    EXPECT_NE(err.str().find("MODBUS >"), std::string::npos) << err.str();
    EXPECT_FALSE(trace::Enabled()) << "the trace must end with the command";
}

}  // namespace
}  // namespace t6420::cli
