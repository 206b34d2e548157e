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

}  // namespace
}  // namespace t6420
