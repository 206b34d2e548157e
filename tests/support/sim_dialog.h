#pragma once
// End-to-end tests' common ground: the simulated instrument on one bus, the dialog opened on
// it as a user would open it, and the sample logo with the image it must produce.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "logo/logo_file.h"
#include "support/dialog_rig.h"
#include "support/sim_port.h"

namespace t6420::testing {

inline std::string SampleLogo() {
    return std::string(T6420_SAMPLES_DIR) + "/t6420-logo.bmp";
}

// The display image the sample logo converts to.
inline DisplayImage SampleImage() {
    TransferMembers members;
    MemoryView sink;
    EXPECT_EQ(LoadLogoFile(SampleLogo(), members, sink), 1);
    return members.m_image;
}

// Offsets of the first `count` blocks, in the order a download sends them.
inline std::vector<std::uint16_t> BlockOffsets(int count) {
    std::vector<std::uint16_t> offsets;
    for (int n = 0; n < count; ++n) {
        offsets.push_back(static_cast<std::uint16_t>(64 * n));
    }
    return offsets;
}

class SimDialogTest : public ::testing::Test {
  protected:
    // Starts the simulator as COM<com> (before the dialog lists the ports), chooses the
    // protocol and the port, opens it and puts the sample logo into the logo field.
    void Open(sim::Bus bus, int com, const sim::Knobs& knobs, bool pacing) {
        StartSim(runner, bus, com, knobs, pacing);
        rig = std::make_unique<DialogRig>();
        rig->ChooseProtocol(bus == sim::Bus::Hart ? 1 : bus == sim::Bus::Profibus ? 2 : 0);
        ASSERT_TRUE(rig->ChoosePort("COM" + std::to_string(com)));
        rig->dlg.OnOpenCom();
        ASSERT_EQ(rig->MessageTexts(), std::vector<std::string>{"Open Serial port successful."});
        rig->view.messages.clear();
        rig->SetLogoPath(SampleLogo());
    }
    // Switches the display OFF and then ON from the list, as the user does, and checks the
    // instrument and the messages after each.
    void ExpectDisplayOffThenOn() {
        rig->view.messages.clear();
        rig->ChooseDisplay(0);
        EXPECT_FALSE(runner.instrument().displayOn());
        rig->ChooseDisplay(1);
        EXPECT_TRUE(runner.instrument().displayOn());
        EXPECT_EQ(rig->MessageTexts(),
                  (std::vector<std::string>{" Close the Logo display successful!",
                                            " Open the Logo display successful !"}));
    }
    bool InstrumentShowsSample() {
        const auto image = runner.instrument().image();
        const DisplayImage expected = SampleImage();
        return std::equal(image.begin(), image.end(), expected.begin());
    }

    ScopedPortDirectory ports;
    sim::SimRunner runner;
    std::unique_ptr<DialogRig> rig;
};

}  // namespace t6420::testing
