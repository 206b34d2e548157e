// HART through a serial device server, end to end and in real time: a COM number given the
// address of the simulator's device server (socket:// raw, rfc2217:// with the line set up), the
// dialog's commands on it, and the HART instrument paced at 1200 baud behind the server. RTS is
// never switched over the network; the instrument's image must equal the sample's.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sim/device_server.h"
#include "support/sim_dialog.h"

namespace t6420 {
namespace {

using testing::BlockOffsets;

constexpr int kLineCom = 7;      // the instrument's own line
constexpr int kNetworkCom = 37;  // the number given the server's address

class HartDeviceServerTest : public testing::SimDialogTest {
  protected:
    // The instrument, its device server, COM<kNetworkCom> -> the server's `scheme` address, and
    // the dialog opened on that COM.
    void OpenThroughServer(const std::string& scheme) {
        testing::StartSim(runner, sim::Bus::Hart, kLineCom, {}, true);
        sim::Knobs knobs{{scheme == "socket" ? "raw-tcp" : "rfc2217", "0"}};
        std::optional<sim::DeviceServerSettings> settings;
        std::string error;
        ASSERT_TRUE(sim::TakeDeviceServerKnobs(&knobs, sim::Bus::Hart, 1200, &settings, &error));
        ASSERT_TRUE(server.Start(
            *settings, [this] { return runner.slavePath(); }, &error))
            << error;
        const int port = scheme == "socket" ? server.rawPort() : server.rfc2217Port();
        std::filesystem::create_symlink(scheme + "://127.0.0.1:" + std::to_string(port),
                                        ports.Path() / ("COM" + std::to_string(kNetworkCom)));
        rig = std::make_unique<testing::DialogRig>();
        rig->ChooseProtocol(1);
        ASSERT_TRUE(rig->ChoosePort("COM" + std::to_string(kNetworkCom)));
        rig->dlg.OnOpenCom();
        ASSERT_EQ(rig->MessageTexts(), std::vector<std::string>{"Open Serial port successful."});
        rig->view.messages.clear();
        rig->SetLogoPath(testing::SampleLogo());
    }
    void TearDown() override {
        rig.reset();
        server.Stop();
    }

    sim::DeviceServer server;
};

TEST_F(HartDeviceServerTest, DownloadThroughTheRawServerThenDisplayOffAndOn) {
    OpenThroughServer("socket");
    rig->dlg.OnDownload();
    EXPECT_EQ(rig->MessageTexts(),
              std::vector<std::string>{"Logo file is downloaded successful,and display is on."});
    EXPECT_TRUE(InstrumentShowsSample());
    EXPECT_EQ(runner.instrument().blockLog(), BlockOffsets(12));
    ExpectDisplayOffThenOn();
    EXPECT_EQ(runner.clientRate(), 1200);
    EXPECT_EQ(runner.bytesGarbled(), 0u);
}

TEST_F(HartDeviceServerTest, DisplaySwitchThroughTheRfc2217Server) {
    OpenThroughServer("rfc2217");
    ExpectDisplayOffThenOn();
    // The server was asked HART's line: 1200 baud, 8 data bits, odd parity, 1 stop bit.
    const sim::DeviceServerLog log = server.log();
    EXPECT_EQ(log.baud, 1200u);
    EXPECT_EQ(log.dataBits, 8);
    EXPECT_EQ(log.parity, 2);
    EXPECT_EQ(log.stopBits, 1);
    EXPECT_EQ(log.refusedSettings, 0);
    EXPECT_EQ(runner.bytesGarbled(), 0u);
}

}  // namespace
}  // namespace t6420
