// The tool's main job over MODBUS on the network, end to end through the window's commands: a
// COM number that was given a network address (a port-directory entry whose target is the
// address) is listed, opens and downloads through it. To the simulator's MODBUS TCP gateway,
// through ser2net's raw and RFC 2217 accepters to the simulator's line, and to pymodbus' TCP
// server, each image compared with the sample's.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/modbus_tcp_server.h"
#include "support/ser2net.h"
#include "support/sim_dialog.h"

namespace t6420 {
namespace {

namespace fs = std::filesystem;
using testing::BlockOffsets;

constexpr int kSimCom = 5;
constexpr int kNetworkCom = 30;

class ModbusNetworkDownloadTest : public testing::SimDialogTest {
  protected:
    // COM<kNetworkCom> given `address` in the port directory, then opened in the window.
    void OpenNetworkCom(const std::string& address) {
        fs::create_symlink(address, ports.Path() / ("COM" + std::to_string(kNetworkCom)));
        rig = std::make_unique<testing::DialogRig>();
        rig->ChooseProtocol(0);
        ASSERT_TRUE(rig->ChoosePort("COM" + std::to_string(kNetworkCom)));
        rig->dlg.OnOpenCom();
        ASSERT_EQ(rig->MessageTexts(), std::vector<std::string>{"Open Serial port successful."});
        rig->view.messages.clear();
        rig->SetLogoPath(testing::SampleLogo());
    }

    void ExpectDownloadAndSwitch() {
        rig->dlg.OnDownload();
        EXPECT_EQ(
            rig->MessageTexts(),
            std::vector<std::string>{"Logo file is downloaded successful,and display is on."});
        EXPECT_TRUE(InstrumentShowsSample());
        EXPECT_EQ(runner.instrument().blockLog(), BlockOffsets(12));
        ExpectDisplayOffThenOn();
    }
};

TEST_F(ModbusNetworkDownloadTest, AComGivenAGatewayAddressDownloadsThroughIt) {
    testing::StartSim(runner, sim::Bus::Modbus, kSimCom, {}, /*pacing=*/false);
    sim::ModbusTcpServer gateway;
    sim::ModbusTcpSettings settings;
    settings.pacing = false;
    std::string error;
    ASSERT_TRUE(gateway.Start(settings, {}, &runner.instrument(), &error)) << error;
    OpenNetworkCom("modbus-tcp://127.0.0.1:" + std::to_string(gateway.port()));
    ExpectDownloadAndSwitch();
    // All of it through the gateway, nothing on the simulator's serial line.
    EXPECT_GT(gateway.gateway().requests(), 12);
    EXPECT_EQ(runner.bytesReceived(), 0u);
}

TEST_F(ModbusNetworkDownloadTest, AComGivenASer2netAddressDownloadsThroughIt) {
    if (testing::Ser2net::Program().empty()) {
        GTEST_SKIP() << "ser2net is not installed (scripts/install-deps installs it)";
    }
    testing::StartSim(runner, sim::Bus::Modbus, kSimCom, {}, /*pacing=*/false);
    const testing::Ser2net server(runner.slavePath(), 9600);
    ASSERT_NE(server.port(), 0) << "ser2net did not listen";
    OpenNetworkCom("socket://127.0.0.1:" + std::to_string(server.port()));
    ExpectDownloadAndSwitch();
    EXPECT_GT(runner.bytesReceived(), 0u);  // through the simulator's line
}

// RFC 2217 through ser2net, whose own setting of the line is another rate and no parity: the
// window's 9600 baud reaches the instrument's line only by the tool's set-up.
TEST_F(ModbusNetworkDownloadTest, AComGivenAnRfc2217AddressSetsTheLineAndDownloadsThroughIt) {
    if (testing::Ser2net::Program().empty()) {
        GTEST_SKIP() << "ser2net is not installed (scripts/install-deps installs it)";
    }
    testing::StartSim(runner, sim::Bus::Modbus, kSimCom, {}, /*pacing=*/false);
    const testing::Ser2net server(runner.slavePath(), "19200n81",
                                  testing::Ser2net::Accepter::Rfc2217);
    ASSERT_NE(server.port(), 0) << "ser2net did not listen";
    OpenNetworkCom("rfc2217://127.0.0.1:" + std::to_string(server.port()));
    ExpectDownloadAndSwitch();
    EXPECT_EQ(runner.clientRate(), 9600) << "the rate the instrument's line was set to";
    EXPECT_EQ(runner.bytesGarbled(), 0u);
}

// pymodbus' TCP server holding the instrument's register map, an independent peer: it assembles
// the image from the blocks it is written and tells it when its input closes.
TEST_F(ModbusNetworkDownloadTest, AComGivenAPymodbusServerDownloadsThroughIt) {
    const char* python = "/usr/bin/python3";
    if (std::system("/usr/bin/python3 -c 'import pymodbus.server.async_io' 2>/dev/null") != 0) {
        GTEST_SKIP() << "pymodbus is not installed (scripts/install-deps installs it)";
    }
    const std::string script = T6420_SOURCE_DIR "/tests/e2e/pymodbus_logo_server.py";
    int toServer[2];
    int fromServer[2];
    ASSERT_EQ(::pipe2(toServer, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(fromServer, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toServer[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromServer[1], 1);
    std::string program = python;
    std::string scriptArg = script;
    char* argv[] = {program.data(), scriptArg.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, python, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toServer[0]);
    ::close(fromServer[1]);
    FILE* out = ::fdopen(fromServer[0], "r");
    unsigned port = 0;
    const bool listening = std::fscanf(out, "%u", &port) == 1 && port != 0;
    if (listening) {
        OpenNetworkCom("modbus-tcp://127.0.0.1:" + std::to_string(port));
        rig->dlg.OnDownload();
        EXPECT_EQ(
            rig->MessageTexts(),
            std::vector<std::string>{"Logo file is downloaded successful,and display is on."});
        rig->dlg.OnCloseCom();
    }
    ::close(toServer[1]);  // the server tells what it holds and ends
    char hex[2 * 768 + 1] = {};
    int displayWord = -1;
    const bool told = std::fscanf(out, "%1536s %d", hex, &displayWord) == 2;
    std::fclose(out);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(listening) << "the pymodbus server did not start";
    ASSERT_TRUE(told);
    const DisplayImage expected = testing::SampleImage();
    std::string expectedHex;
    for (std::uint8_t b : expected) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        expectedHex += two;
    }
    EXPECT_EQ(std::string(hex), expectedHex);
    EXPECT_EQ(displayWord, 1);
}

}  // namespace
}  // namespace t6420
