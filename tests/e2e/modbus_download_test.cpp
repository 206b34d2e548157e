// The tool's main job over MODBUS, end to end: the dialog's commands, the logo file, libmodbus
// and the simulated instrument on a pseudo-terminal.

#include <gtest/gtest.h>

#include <vector>

#include "support/sim_dialog.h"

namespace t6420 {
namespace {

using testing::BlockOffsets;

// Passed to SimDialogTest::Open by every test in this file.
constexpr int kCom = 5;

class ModbusDownloadTest : public testing::SimDialogTest {
  protected:
    // With no knobs the simulator keeps its defaults; tests pass knobs to make it silent, another
    // device type or failing.
    void Open(const sim::Knobs& knobs = {}) {
        SimDialogTest::Open(sim::Bus::Modbus, kCom, knobs, false);
    }
};

TEST_F(ModbusDownloadTest, TheInstrumentShowsTheLogoOfTheFile) {
    Open();
    rig->dlg.OnDownload();
    EXPECT_EQ(rig->MessageTexts(),
              std::vector<std::string>{"Logo file is downloaded successful,and display is on."});
    EXPECT_TRUE(InstrumentShowsSample());
    EXPECT_EQ(runner.instrument().blockLog(), BlockOffsets(12));
    EXPECT_TRUE(runner.instrument().displayOn());
    // After success the display list shows ON, and the progress bar and wait cursor are back at
    // rest.
    EXPECT_EQ(rig->view.Selected(ids::kDisplayList), "ON");
    EXPECT_EQ(rig->view.progressPos, 0);
    EXPECT_EQ(rig->view.waitCursor, 0);
}

// Success here means the tool picked registers that this device type accepts.
TEST_F(ModbusDownloadTest, AnotherDeviceTypeTakesTheLogoAtItsOwnRegisters) {
    // The simulator refuses writes to registers its device type does not have.
    Open({{"device-type", "1234"}});
    rig->dlg.OnDownload();
    EXPECT_EQ(rig->MessageTexts(),
              std::vector<std::string>{"Logo file is downloaded successful,and display is on."});
    EXPECT_EQ(runner.instrument().blockLog(), BlockOffsets(12));
    // m_target is the register pair the dialog chose for device type 1234.
    EXPECT_EQ(rig->dlg.m_target, (LogoTarget{0x105B, 0x401B}));
}

TEST_F(ModbusDownloadTest, TheListSwitchesTheDisplayOffAndOn) {
    Open();
    ExpectDisplayOffThenOn();
    EXPECT_EQ(runner.instrument().displayWrites(), 2);
}

// The probe fails before any block, giving two messages and no writes at all.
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
    // Records the progress position at the moment the failure message is shown, before the dialog
    // resets it.
    rig->view.onMessage = [&](const Message&) { progressAtFailure = rig->view.progressPos; };
    rig->dlg.OnDownload();
    EXPECT_EQ(rig->MessageTexts(), std::vector<std::string>{"Logo file is downloaded failure!"});
    // The bar stood at 6 when the refusal was reported.
    EXPECT_EQ(progressAtFailure, 6);
    // Blocks 0 to 3 were taken, block 4 was refused, 5 to 11 never came.
    EXPECT_EQ(runner.instrument().blockLog(), BlockOffsets(4));
    // No display switch follows a failed download.
    EXPECT_EQ(runner.instrument().displayWrites(), 0);
}

// Once the port is closed, Download is refused before anything reaches the line, so the simulator
// receives no bytes.
TEST_F(ModbusDownloadTest, AfterCloseComTheCommandsSayThePortIsNotOpen) {
    Open();
    rig->dlg.OnCloseCom();
    rig->dlg.OnDownload();
    EXPECT_EQ(rig->MessageTexts(), std::vector<std::string>{"Error: Serial port is not open!"});
    EXPECT_EQ(runner.bytesReceived(), 0u);
}

}  // namespace
}  // namespace t6420
