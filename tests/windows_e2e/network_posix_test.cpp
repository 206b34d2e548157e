// The Windows command line over the network, under Wine: the cross-compiled t6420-logo downloads
// the sample logo and switches the display on through each network form and through a COM number
// the registry gives an address, and fails with the system's reasons where it cannot, against the
// simulator's servers on loopback (in-process). Every path has an instrument of its own, so that
// a download that went elsewhere shows. All downloads run in one Wine start, one after another.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "sim/device_server.h"
#include "sim/hart_ip_server.h"
#include "sim/modbus_tcp_server.h"
#include "support/sim_dialog.h"
#include "windows_e2e/wine_run.h"

namespace t6420 {
namespace {

using testing::WindowsPath;

const std::filesystem::path kPrefix = std::filesystem::path(T6420_WINDOWS_BUILD) / "wine";
const std::filesystem::path kProgram =
    std::filesystem::path(T6420_WINDOWS_BUILD) / "src" / "t6420-logo.exe";
// Nine downloads, three of them on paced lines, and the starts of Wine and its programs.
constexpr std::chrono::seconds kLimit{240};
// The simulated serial lines behind the device servers; apart from the other tests' ports.
constexpr int kRawCom = 41;
constexpr int kRfc2217Com = 42;
// Where the user gives a COM number a network address on Windows.
constexpr char kPortsKey[] = "HKCU\\Software\\T6420\\Ports";
constexpr char kRegisteredCom[] = "COM57";

std::string Loopback(const char* scheme, std::uint16_t port, const char* query = "") {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + query;
}

// `word` as cmd passes it on unchanged: a bare & would end the command there.
std::string CmdWord(const std::string& word) {
    std::string escaped;
    for (const char c : word) {
        if (c == '&') {
            escaped += '^';
        }
        escaped += c;
    }
    return escaped;
}

// The line of `output` that reports the command on `port`; empty when there is none.
std::string JsonLineOf(const std::string& output, const std::string& port) {
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("\"port\":\"" + port + "\"") != std::string::npos) {
            return line;
        }
    }
    return {};
}

class WindowsNetworkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(kProgram)) << kProgram << " is not built";
        std::string error;
        sim::RunnerOptions paced;
        paced.pacing = true;
        ASSERT_TRUE(rawLine.Start(sim::Bus::Modbus, kRawCom, {}, paced, &error)) << error;
        ASSERT_TRUE(rfc2217Line.Start(sim::Bus::Modbus, kRfc2217Com, {}, paced, &error)) << error;
        sim::DeviceServerSettings raw;
        raw.rawPort = 0;
        ASSERT_TRUE(rawServer.Start(
            raw, [this] { return rawLine.slavePath(); }, &error))
            << error;
        sim::DeviceServerSettings telnet;
        telnet.rfc2217Port = 0;  // MODBUS's 9600 8E1 on the line, the settings' default
        ASSERT_TRUE(rfc2217Server.Start(
            telnet, [this] { return rfc2217Line.slavePath(); }, &error))
            << error;
        ASSERT_TRUE(gateway.Start(sim::ModbusTcpSettings{}, {}, nullptr, &error)) << error;
        ASSERT_TRUE(hartTcp.Start(sim::HartIpSettings{}, {}, nullptr, &error)) << error;
        ASSERT_TRUE(hartUdp.Start(sim::HartIpSettings{}, {}, nullptr, &error)) << error;
        sim::ModbusTcpSettings unpaced;
        unpaced.pacing = false;
        ASSERT_TRUE(registered.Start(unpaced, {}, nullptr, &error)) << error;
        sim::ModbusTcpSettings closesAtSecondBlock = unpaced;
        closesAtSecondBlock.closeAt = 2;  // the probe, the first block, then the close
        ASSERT_TRUE(closing.Start(closesAtSecondBlock, {}, nullptr, &error)) << error;
        sim::ModbusTcpServer gone;  // its port is free again once it stopped
        ASSERT_TRUE(gone.Start(unpaced, {}, nullptr, &error)) << error;
        closedPort = gone.port();
    }

    testing::ScopedPortDirectory ports;
    sim::SimRunner rawLine;
    sim::SimRunner rfc2217Line;
    sim::DeviceServer rawServer;  // the servers stop before the lines behind them
    sim::DeviceServer rfc2217Server;
    sim::ModbusTcpServer gateway;
    sim::HartIpServer hartTcp;
    sim::HartIpServer hartUdp;
    sim::ModbusTcpServer registered;  // reached through a COM number given its address
    sim::ModbusTcpServer closing;
    std::uint16_t closedPort = 0;
};

TEST_F(WindowsNetworkTest, DownloadsOverEachNetworkFormOrSaysWhyNot) {
    struct Row {
        const char* name;
        const char* bus;
        std::string port;
        sim::Instrument* instrument;  // null: none is reached
        int exit = 0;
        std::string says = "Logo file is downloaded successful,and display is on.";
    };
    const Row rows[] = {
        {"MODBUS TCP gateway", "modbus", Loopback("modbus-tcp", gateway.port()),
         &gateway.gateway().instrument()},
        {"RTU through a raw device server", "modbus", Loopback("socket", rawServer.rawPort()),
         &rawLine.instrument()},
        {"RTU through RFC 2217", "modbus", Loopback("rfc2217", rfc2217Server.rfc2217Port()),
         &rfc2217Line.instrument()},
        {"HART-IP over TCP", "hart", Loopback("hart-ip", hartTcp.port()),
         &hartTcp.gateway().instrument()},
        {"HART-IP over UDP", "hart", Loopback("hart-ip", hartUdp.port(), "?udp"),
         &hartUdp.gateway().instrument()},
        {"HART-IP to a sub-device by command 77", "hart",
         Loopback("hart-ip", hartUdp.port(), "?udp&card=1&channel=3"),
         &hartUdp.gateway().subDevice()},
        {"a COM number given a network address", "modbus", kRegisteredCom,
         &registered.gateway().instrument()},
        // The system's reasons in the words the Linux build gives, not the C library's
        // "Unknown error" or a stale errno's "Success".
        {"nothing listens", "modbus", Loopback("modbus-tcp", closedPort), nullptr, 3,
         "cannot connect to 127.0.0.1:" + std::to_string(closedPort) + ": Connection refused"},
        {"the gateway closes mid-download", "modbus", Loopback("modbus-tcp", closing.port()),
         &closing.gateway().instrument(), 4,
         "the connection to 127.0.0.1:" + std::to_string(closing.port()) +
             " failed: Connection reset by peer"},
    };

    // cmd /c download & download & ...: each row's command runs whatever the one before did.
    // The COM number's address is the user's, in the registry, for the length of the run.
    const std::string address = Loopback("modbus-tcp", registered.port());
    std::vector<std::string> command{"cmd", "/c"};
    for (const char* word : {"reg", "add", kPortsKey, "/v", kRegisteredCom, "/t", "REG_SZ", "/d",
                             address.c_str(), "/f"}) {
        command.push_back(word);
    }
    for (const Row& row : rows) {
        command.push_back("&");
        for (const std::string& word :
             {WindowsPath(kProgram), std::string("download"), WindowsPath(testing::SampleLogo()),
              std::string("--bus"), std::string(row.bus), std::string("--port"), CmdWord(row.port),
              std::string("--json")}) {
            command.push_back(word);
        }
    }
    for (const char* word : {"&", "reg", "delete", kPortsKey, "/v", kRegisteredCom, "/f"}) {
        command.push_back(word);
    }
    const testing::WineResult result =
        testing::RunUnderWine(kPrefix, command, {}, kLimit, ports.Path() / "t6420-logo.txt");
    ASSERT_TRUE(result.started) << result.output;
    ASSERT_FALSE(result.timedOut) << "no end within " << kLimit.count() << " s\n" << result.output;

    const DisplayImage expected = testing::SampleImage();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string json = JsonLineOf(result.output, row.port);
        EXPECT_NE(json.find("\"exit\":" + std::to_string(row.exit) + ","), std::string::npos)
            << result.output;
        EXPECT_NE(json.find(row.says), std::string::npos) << json;
        if (row.instrument == nullptr) {
            continue;
        }
        const auto image = row.instrument->image();
        // No false success: a download that failed left the display off.
        EXPECT_EQ(std::equal(image.begin(), image.end(), expected.begin(), expected.end()),
                  row.exit == 0);
        EXPECT_EQ(row.instrument->displayOn(), row.exit == 0);
    }
    // The RFC 2217 client set the line as MODBUS has it: 9600 baud, 8 data bits, even parity.
    const sim::DeviceServerLog log = rfc2217Server.log();
    EXPECT_EQ(log.baud, 9600u);
    EXPECT_EQ(log.dataBits, 8);
    EXPECT_EQ(log.parity, 3);
    EXPECT_EQ(log.refusedSettings, 0);
    EXPECT_EQ(rawLine.bytesGarbled(), 0u);
    EXPECT_EQ(rfc2217Line.bytesGarbled(), 0u);
}

}  // namespace
}  // namespace t6420
