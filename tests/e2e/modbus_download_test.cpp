// The tool's main job over MODBUS, end to end: the dialog's commands, the logo file, libmodbus
// and the simulated instrument on a pseudo-terminal.

#include <gtest/gtest.h>

#include <vector>

#include "logo/bmp.h"
#include "logo/logo_file.h"
#include "support/dialog_rig.h"
#include "support/sim_port.h"

namespace t6420 {
namespace {

using sim::Bus;
using testing::DialogRig;
using testing::ScopedPortDirectory;
using testing::StartSim;

constexpr int kCom = 5;
const std::string kLogo = std::string(T6420_SAMPLES_DIR) + "/t6420-logo.bmp";

DisplayImage ExpectedImage() {
    TransferMembers members;
    MemoryView sink;
    EXPECT_EQ(LoadLogoFile(kLogo, members, sink), 1);
    return members.m_image;
}

std::vector<std::uint16_t> Offsets(int count) {
    std::vector<std::uint16_t> offsets;
    for (int n = 0; n < count; ++n) {
        offsets.push_back(static_cast<std::uint16_t>(64 * n));
    }
    return offsets;
}

class ModbusDownloadTest : public ::testing::Test {
  protected:
    // The simulator must be registered before the dialog lists the ports.
    void Open(const sim::Knobs& knobs = {}) {
        StartSim(runner, Bus::Modbus, kCom, knobs);
        rig = std::make_unique<DialogRig>();
        ASSERT_TRUE(rig->ChoosePort("COM" + std::to_string(kCom)));
        rig->dlg.OnOpenCom();
        ASSERT_EQ(rig->MessageTexts(), std::vector<std::string>{"Open Serial port successful."});
        rig->view.messages.clear();
        rig->SetLogoPath(kLogo);
    }

    ScopedPortDirectory ports;
    sim::SimRunner runner;
    std::unique_ptr<DialogRig> rig;
};

TEST_F(ModbusDownloadTest, TheInstrumentShowsTheLogoOfTheFile) {
    Open();
    rig->dlg.OnDownload();
    EXPECT_EQ(rig->MessageTexts(),
              std::vector<std::string>{"Logo file is downloaded successful,and display is on."});
    const auto image = runner.instrument().image();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), ExpectedImage().begin()));
    EXPECT_EQ(runner.instrument().blockLog(), Offsets(12));
    EXPECT_TRUE(runner.instrument().displayOn());
    EXPECT_EQ(rig->view.Selected(ids::kDisplayList), "ON");
    EXPECT_EQ(rig->view.progressPos, 0);
    EXPECT_EQ(rig->view.waitCursor, 0);
}

TEST_F(ModbusDownloadTest, AnotherDeviceTypeTakesTheLogoAtItsOwnRegisters) {
    // The simulator refuses writes to registers its device type does not have.
    Open({{"device-type", "1234"}});
    rig->dlg.OnDownload();
    EXPECT_EQ(rig->MessageTexts(),
              std::vector<std::string>{"Logo file is downloaded successful,and display is on."});
    EXPECT_EQ(runner.instrument().blockLog(), Offsets(12));
    EXPECT_EQ(rig->dlg.m_target, (LogoTarget{0x105B, 0x401B}));
}

TEST_F(ModbusDownloadTest, TheListSwitchesTheDisplayOffAndOn) {
    Open();
    rig->ChooseDisplay(0);
    EXPECT_FALSE(runner.instrument().displayOn());
    rig->ChooseDisplay(1);
    EXPECT_TRUE(runner.instrument().displayOn());
    EXPECT_EQ(rig->MessageTexts(), (std::vector<std::string>{" Close the Logo display successful!",
                                                             " Open the Logo display successful !"}));
    EXPECT_EQ(runner.instrument().displayWrites(), 2);
}

TEST_F(ModbusDownloadTest, ASilentDeviceFailsTheProbeAndNothingIsSent) {
    Open({{"silent", ""}});
    rig->dlg.OnDownload();
    EXPECT_EQ(rig->MessageTexts(), (std::vector<std::string>{"Error: Device connection failure!",
                                                             "Logo file is downloaded failure!"}));
    EXPECT_TRUE(runner.instrument().blockLog().empty());
    EXPECT_EQ(runner.instrument().displayWrites(), 0);
}

TEST_F(ModbusDownloadTest, AFailingFifthBlockEndsTheDownloadThere) {
    Open({{"block-exception", "4:4"}});
    int progressAtFailure = -1;
    rig->view.onMessage = [&](const Message&) { progressAtFailure = rig->view.progressPos; };
    rig->dlg.OnDownload();
    EXPECT_EQ(rig->MessageTexts(), std::vector<std::string>{"Logo file is downloaded failure!"});
    EXPECT_EQ(progressAtFailure, 6);
    // Blocks 0 to 3 were taken, block 4 was refused, 5 to 11 never came.
    EXPECT_EQ(runner.instrument().blockLog(), Offsets(4));
    EXPECT_EQ(runner.instrument().displayWrites(), 0);
}

TEST_F(ModbusDownloadTest, AfterCloseComTheCommandsSayThePortIsNotOpen) {
    Open();
    rig->dlg.OnCloseCom();
    rig->dlg.OnDownload();
    EXPECT_EQ(rig->MessageTexts(), std::vector<std::string>{"Error: Serial port is not open!"});
    EXPECT_EQ(runner.bytesReceived(), 0u);
}

}  // namespace
}  // namespace t6420
