// t6420-sim --modbus-tcp as a user starts it: it says where its gateway listens, and the tool
// downloads through the gateway to the line's instrument, whose picture then shows the logo.

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "cli/shell_command.h"
#include "logo/temp_dir.h"
#include "sim/spawned_program.h"
#include "sim/temp_ports.h"

namespace t6420::sim {
namespace {

TEST(ModbusTcpProgram, TheToolDownloadsThroughTheGateway) {
    test::TempPortDirectory ports;
    testing::TempDir pictures;
    test::SpawnedProgram sim(T6420_SIM_PROGRAM,
                             {"--quiet", "--no-pacing", "--com", "54", "--bus", "modbus",
                              "--modbus-tcp", "0", "--out", pictures.Path("gw.png")});
    ASSERT_GT(sim.Pid(), 0);
    ASSERT_TRUE(sim.ReadUntil("Ctrl+C ends.\n")) << sim.Text();
    std::smatch where;
    const std::string said = sim.Text();
    ASSERT_TRUE(std::regex_search(said, where, std::regex(R"(MODBUS TCP on 127\.0\.0\.1:(\d+)\.)")))
        << said;
    std::filesystem::remove(pictures.Path("gw.png"));  // the one written at start

    const t6420::test::ShellResult download = t6420::test::RunShell(
        std::string("'") + T6420_LOGO_PROGRAM + "' download '" + T6420_SOURCE_DIR +
        "/samples/t6420-logo.bmp' --bus modbus --port modbus-tcp://127.0.0.1:" + where[1].str() +
        " 2>&1");
    EXPECT_EQ(download.code, 0) << download.out;
    EXPECT_NE(download.out.find("Logo file is downloaded successful,and display is on."),
              std::string::npos)
        << download.out;
    // The line's thread writes the picture on its next turn, which may come after the tool ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{5};
    while (!std::filesystem::exists(pictures.Path("gw.png")) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    EXPECT_TRUE(std::filesystem::exists(pictures.Path("gw.png")));

    ASSERT_EQ(::kill(sim.Pid(), SIGTERM), 0);
    const int status = sim.Finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace t6420::sim
