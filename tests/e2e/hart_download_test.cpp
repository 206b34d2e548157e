// The tool's main job over HART, end to end and in real time: the dialog's commands, the HART
// master on a pseudo-terminal, and the simulated instrument's HART slave paced at 1200 baud.
// Each download takes about 15 s of line time, so the runs here are few.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/sim_dialog.h"

namespace t6420 {
namespace {

using testing::BlockOffsets;

constexpr int kCom = 6;

class HartDownloadTest : public testing::SimDialogTest {
  protected:
    void Open(const sim::Knobs& knobs = {}) {
        SimDialogTest::Open(sim::Bus::Hart, kCom, knobs, true);
    }
};

TEST_F(HartDownloadTest, DownloadThenDisplayOffAndOn) {
    Open();
    rig->dlg.OnDownload();
    EXPECT_EQ(rig->MessageTexts(),
              std::vector<std::string>{"Logo file is downloaded successful,and display is on."});
    EXPECT_TRUE(InstrumentShowsSample());
    EXPECT_EQ(runner.instrument().blockLog(), BlockOffsets(12));
    EXPECT_TRUE(runner.instrument().displayOn());

    ExpectDisplayOffThenOn();
}

TEST_F(HartDownloadTest, SilentDeviceFailsTheIdentityReadAndNoBlockIsSent) {
    Open({{"silent", ""}});
    rig->dlg.OnDownload();
    EXPECT_EQ(rig->MessageTexts(),
              (std::vector<std::string>{"Error -- Slave device not responding!(C0)",
                                        "Logo file is downloaded failure!"}));
    ASSERT_FALSE(rig->view.messages.empty());
    EXPECT_EQ(rig->view.messages[0].caption, "T6420L_Config");
    EXPECT_TRUE(runner.instrument().blockLog().empty());
    EXPECT_EQ(runner.instrument().displayWrites(), 0);
    // Five identity requests of 10 bytes each, and nothing else.
    EXPECT_EQ(runner.bytesReceived(), 50u);
}

// A HART modem with local echo hands every request back before the device answers; another
// master and a bursting device talk on the loop too. Only the device's reply may count.
TEST_F(HartDownloadTest, DownloadOverALineThatEchoesEveryRequest) {
    Open({{"echo", ""}});
    rig->dlg.OnDownload();
    EXPECT_EQ(rig->MessageTexts(),
              std::vector<std::string>{"Logo file is downloaded successful,and display is on."});
    EXPECT_TRUE(InstrumentShowsSample());
    EXPECT_EQ(runner.instrument().blockLog(), BlockOffsets(12));
}

TEST_F(HartDownloadTest, DisplaySwitchWithAnotherMasterAndABurstOnTheLoop) {
    Open({{"echo", ""}, {"other-master", ""}, {"burst", ""}});
    ExpectDisplayOffThenOn();
    EXPECT_EQ(runner.instrument().displayWrites(), 2);
}

// The master learns each device's address anew: after a revision 5 instrument, a revision 6
// one on the same port gets the logo (not the address of the one before).
TEST_F(HartDownloadTest, Revision6InstrumentAfterARevision5InstrumentGetsTheLogo) {
    SimDialogTest::Open(sim::Bus::Hart, kCom, {{"device-id", "0x000111"}}, false);
    rig->ChooseDisplay(0);
    ASSERT_EQ(rig->MessageTexts(), std::vector<std::string>{" Close the Logo display successful!"});
    ASSERT_EQ(runner.instrument().displayWrites(), 1);

    rig->dlg.OnCloseCom();
    runner.Stop();
    sim::SimRunner second;
    testing::StartSim(second, sim::Bus::Hart, kCom,
                      {{"revision", "6"},
                       {"manufacturer", "0x1E"},
                       {"device-type", "0x42"},
                       {"device-id", "0x005678"}});
    rig->view.messages.clear();
    rig->dlg.OnOpenCom();
    ASSERT_EQ(rig->MessageTexts(), std::vector<std::string>{"Open Serial port successful."});
    rig->view.messages.clear();
    rig->dlg.OnDownload();
    EXPECT_EQ(rig->MessageTexts(),
              std::vector<std::string>{"Logo file is downloaded successful,and display is on."});
    EXPECT_EQ(second.instrument().blockLog(), BlockOffsets(12));
    const auto image = second.instrument().image();
    const DisplayImage expected = testing::SampleImage();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), expected.begin()));
    rig.reset();  // closes the port before the second instrument goes
}

}  // namespace
}  // namespace t6420
