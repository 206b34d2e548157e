// The tool's main job over HART, end to end and in real time: the dialog's commands, the HART
// master on a pseudo-terminal, and the simulated instrument's HART slave paced at 1200 baud.
// Each download takes about 15 s of line time, so the runs here are few.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "logo/logo_file.h"
#include "support/dialog_rig.h"
#include "support/sim_port.h"

namespace t6420 {
namespace {

using sim::Bus;
using testing::DialogRig;
using testing::ScopedPortDirectory;
using testing::StartSim;

constexpr int kCom = 6;
constexpr int kHart = 1;  // index of "HART" in the protocol list
const std::string kLogo = std::string(T6420_SAMPLES_DIR) + "/t6420-logo.bmp";

DisplayImage ExpectedImage() {
    TransferMembers members;
    MemoryView sink;
    EXPECT_EQ(LoadLogoFile(kLogo, members, sink), 1);
    return members.m_image;
}

class HartDownloadTest : public ::testing::Test {
  protected:
    void Open(const sim::Knobs& knobs = {}) {
        StartSim(runner, Bus::Hart, kCom, knobs, /*pacing=*/true);
        rig = std::make_unique<DialogRig>();
        rig->ChooseProtocol(kHart);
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

TEST_F(HartDownloadTest, DownloadThenDisplayOffAndOn) {
    Open();
    rig->dlg.OnDownload();
    EXPECT_EQ(rig->MessageTexts(),
              std::vector<std::string>{"Logo file is downloaded successful,and display is on."});
    const auto image = runner.instrument().image();
    const DisplayImage expected = ExpectedImage();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), expected.begin()));
    std::vector<std::uint16_t> offsets;
    for (int n = 0; n < 12; ++n) {
        offsets.push_back(static_cast<std::uint16_t>(64 * n));
    }
    EXPECT_EQ(runner.instrument().blockLog(), offsets);
    EXPECT_TRUE(runner.instrument().displayOn());

    rig->view.messages.clear();
    rig->ChooseDisplay(0);
    EXPECT_FALSE(runner.instrument().displayOn());
    rig->ChooseDisplay(1);
    EXPECT_TRUE(runner.instrument().displayOn());
    EXPECT_EQ(rig->MessageTexts(),
              (std::vector<std::string>{" Close the Logo display successful!",
                                        " Open the Logo display successful !"}));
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
