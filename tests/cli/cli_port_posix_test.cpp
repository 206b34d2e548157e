// What t6420-logo says of a port it cannot have: the holder, as the port layer sees it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "app/console/logo_cli.h"
#include "sim/runner.h"
#include "sim/temp_ports.h"
#include "support/child_process.h"

namespace t6420::cli {
namespace {

TEST(CliPort, APortHeldByAnotherProgramNamesTheHolder) {
    sim::test::TempPortDirectory portDirectory;
    sim::SimRunner runner;
    sim::RunnerOptions options;
    options.pacing = false;
    std::string error;
    ASSERT_TRUE(runner.StartDevices(sim::Bus::Modbus, 21, {1}, {}, options, &error)) << error;
    const std::string device = runner.slavePath().string();

    // A terminal program's plain open: no lock, no exclusive flag.
    testing::ChildProcess holder(
        [&device] { return ::open(device.c_str(), O_RDWR | O_NOCTTY) >= 0; });
    ASSERT_TRUE(holder.Ready());
    std::ostringstream out;
    std::ostringstream err;
    const int code = cli::Run(
        {"display", "on", "--bus", "modbus", "--port", "COM21", "--address", "1"}, out, err, false);
    const int status = holder.Finish();

    EXPECT_EQ(code, kExitPort);
    EXPECT_NE(err.str().find("Error: Open Serial port failure ! (COM21 (" + device +
                             "): held by process " + std::to_string(holder.Pid())),
              std::string::npos)
        << err.str();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(runner.instrument().displayOn()) << "nothing reached the instrument";
}

}  // namespace
}  // namespace t6420::cli
