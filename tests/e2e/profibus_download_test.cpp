// The tool's main job over PROFIBUS PA, end to end: the dialog's commands, the logo file, the
// FDL + MSAC_C2 master and the simulated PA instrument on a pseudo-terminal, paced at the
// line's rate.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/trace.h"
#include "drivers/profibus/codes.h"
#include "drivers/profibus_driver.h"
#include "support/scoped_env.h"
#include "support/sim_dialog.h"

namespace t6420 {
namespace {

using sim::Bus;
using testing::ScopedEnv;
using testing::ScopedPortDirectory;
using testing::StartSim;

constexpr int kCom = 7;

class ProfibusDownloadTest : public testing::SimDialogTest {
  protected:
    // The dialog's PROFIBUS PA defaults: address 126, 38400 baud, which the driver turns into
    // 45450; the simulated coupler runs (and paces) at that unless the knobs say otherwise.
    void Open(sim::Knobs knobs = {}) { SimDialogTest::Open(Bus::Profibus, kCom, knobs, true); }
    ScopedEnv rate{"T6420_PROFIBUS_BAUD", nullptr};
};

// A whole download and the display switch with the coupler at each of its rates.
struct CouplerRate {
    const char* name;
    const char* chosen;  // T6420_PROFIBUS_BAUD, or null
    int line;
};

class ProfibusRateTest : public ProfibusDownloadTest,
                         public ::testing::WithParamInterface<CouplerRate> {};

TEST_P(ProfibusRateTest, DownloadsAndSwitchesTheDisplay) {
    const ScopedEnv chosen("T6420_PROFIBUS_BAUD", GetParam().chosen);
    // The master's trace, shown when the run fails: a failure on a loaded machine is rare and
    // says little by its message alone.
    std::ostringstream traced;
    trace::SetStream(&traced);
    struct Shown {
        std::ostringstream& text;
        ~Shown() {
            trace::SetStream(nullptr);
            if (::testing::Test::HasFailure()) {
                std::cout << "The master's trace:\n" << text.str();
            }
        }
    } shown{traced};
    Open({{"baud", std::to_string(GetParam().line)}});
    rig->dlg.OnDownload();
    EXPECT_EQ(rig->MessageTexts(),
              std::vector<std::string>{"Logo file is downloaded successful,and display is on."});
    EXPECT_TRUE(InstrumentShowsSample());
    EXPECT_EQ(runner.bytesGarbled(), 0U);
    EXPECT_EQ(runner.clientRate(), GetParam().line) << "the line the instrument felt";
    ExpectDisplayOffThenOn();
}

INSTANTIATE_TEST_SUITE_P(Coupler, ProfibusRateTest,
                         ::testing::Values(CouplerRate{"DialogDefaultAt45450", nullptr, 45450},
                                           CouplerRate{"ChosenAt93750", "93750", 93750}),
                         [](const ::testing::TestParamInfo<CouplerRate>& p) {
                             return std::string(p.param.name);
                         });

// A coupler at 93.75 kbit/s while the tool runs at 45.45: nothing the slave sends makes sense,
// and the dialog says so in time.
TEST_F(ProfibusDownloadTest, ACouplerAtAnotherRateFailsTheProbe) {
    Open({{"baud", "93750"}});
    const auto start = std::chrono::steady_clock::now();
    rig->dlg.OnDownload();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(rig->MessageTexts(), (std::vector<std::string>{"Error: Device connection failure!",
                                                             "Logo file is downloaded failure!"}));
    EXPECT_TRUE(runner.instrument().blockLog().empty());
    EXPECT_GT(runner.bytesGarbled(), 0U);
    EXPECT_EQ(runner.clientRate(), 45450);
    // 1500 ms is the bound; the margin is for a loaded machine, not for the protocol.
    EXPECT_LT(took, std::chrono::milliseconds{4000});
}

TEST_F(ProfibusDownloadTest, TheInstrumentShowsTheLogoOfTheFile) {
    Open({{"not-ready", "2"}});
    rig->dlg.OnDownload();
    EXPECT_EQ(rig->MessageTexts(),
              std::vector<std::string>{"Logo file is downloaded successful,and display is on."});
    EXPECT_TRUE(InstrumentShowsSample());
    EXPECT_EQ(runner.instrument().blockLog().size(), 12U);
    EXPECT_TRUE(runner.instrument().displayOn());
    EXPECT_EQ(rig->dlg.m_target, (LogoTarget{213, 70}));
}

TEST_F(ProfibusDownloadTest, ALostConnectionInTheDownloadIsOpenedAgain) {
    Open({{"drop-connection", "6"}});
    rig->dlg.OnDownload();
    EXPECT_EQ(rig->MessageTexts(),
              std::vector<std::string>{"Logo file is downloaded successful,and display is on."});
    EXPECT_EQ(runner.instrument().blockLog().size(), 12U);
}

TEST_F(ProfibusDownloadTest, ASilentDeviceFailsTheProbeWithinTheTimeOut) {
    Open({{"silent", ""}});
    const auto start = std::chrono::steady_clock::now();
    rig->dlg.OnDownload();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(rig->MessageTexts(), (std::vector<std::string>{"Error: Device connection failure!",
                                                             "Logo file is downloaded failure!"}));
    EXPECT_TRUE(runner.instrument().blockLog().empty());
    // 1500 ms is the bound; the margin is for a loaded machine, not for the protocol.
    EXPECT_LT(took, std::chrono::milliseconds{4000});
}

TEST_F(ProfibusDownloadTest, ARefusedBlockEndsTheDownloadThere) {
    Open({{"negative-block", "4"}});
    rig->dlg.OnDownload();
    EXPECT_EQ(rig->MessageTexts(), std::vector<std::string>{"Logo file is downloaded failure!"});
    EXPECT_EQ(runner.instrument().blockLog().size(), 4U);
    EXPECT_EQ(runner.instrument().displayWrites(), 0);
}

// The driver operations by themselves at a coupler's rates; 38400 is no PROFIBUS rate and
// runs the line at 45450.
class ProfibusDriverTest : public ::testing::TestWithParam<int> {
  protected:
    ~ProfibusDriverTest() override { PB_CloseComPort(); }
    ScopedEnv rate{"T6420_PROFIBUS_BAUD", nullptr};
    ScopedPortDirectory ports;
    sim::SimRunner runner;
};

TEST_P(ProfibusDriverTest, OpensAtTheRateAndReadsTheDeviceType) {
    StartSim(runner, Bus::Profibus, kCom,
             {{"baud", std::to_string(PB_LineRate(GetParam()))}, {"device-type", "0x1234"}}, true);
    ASSERT_NE(PB_OpenComPort(kCom, GetParam(), 2, 8, 0, 0, 1500), 0);
    std::array<std::uint8_t, 256> reply{};
    std::uint8_t status = 0xEE;
    ASSERT_EQ(PB_C3Read(126, 0, 91, 2, reply.data(), &status), profibus::kPbOk);
    EXPECT_EQ(reply[0], 0x12);
    EXPECT_EQ(reply[1], 0x34);
    EXPECT_EQ(status, profibus::kPbOk);
    const std::uint64_t before = runner.bytesReceived();
    PB_CloseComPort();
    EXPECT_GT(runner.bytesReceived(), before) << "the close aborted the connection";
    EXPECT_EQ(PB_C3Read(126, 0, 91, 2, reply.data(), &status), profibus::kPbNotOpen);
}

INSTANTIATE_TEST_SUITE_P(Rates, ProfibusDriverTest, ::testing::Values(45450, 93750, 38400));

TEST(ProfibusDriverOpen, RefusesWhatPROFIBUSCannotRun) {
    ScopedPortDirectory ports;
    sim::SimRunner runner;
    StartSim(runner, Bus::Profibus, kCom);
    EXPECT_EQ(PB_OpenComPort(kCom, 45450, 1, 8, 0, 0, 1500), 0) << "odd parity";
    EXPECT_EQ(PB_OpenComPort(kCom, 45450, 2, 7, 0, 0, 1500), 0) << "7 data bits";
    EXPECT_EQ(PB_OpenComPort(kCom, 45450, 2, 8, 2, 0, 1500), 0) << "2 stop bits";
    EXPECT_EQ(PB_OpenComPort(kCom, 0, 2, 8, 0, 0, 1500), 0) << "no rate";
    EXPECT_EQ(PB_OpenComPort(kCom, 45450, 2, 8, 0, 0, 0), 0) << "no time-out";
    EXPECT_EQ(PB_OpenComPort(kCom + 1, 45450, 2, 8, 0, 0, 1500), 0) << "no such port";
    std::array<std::uint8_t, 4> reply{};
    EXPECT_EQ(PB_C3Read(126, 0, 91, 2, reply.data(), nullptr), profibus::kPbNotOpen);
    EXPECT_EQ(runner.bytesReceived(), 0U);
}

}  // namespace
}  // namespace t6420
