// t6420-logo with HART through the simulator's device server (--port socket://... and
// rfc2217://...), in-process: a download that the instrument shows as the sample, and the ways
// an open fails, each with its exit code and reason, after which the next command works.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/console/logo_cli.h"
#include "logo/logo_file.h"
#include "sim/device_server.h"
#include "sim/runner.h"
#include "sim/temp_ports.h"

namespace t6420::cli {
namespace {

constexpr int kCom = 23;

class CliHartDeviceServerTest : public ::testing::Test {
  protected:
    // The HART instrument and a server in front of its line with the given knobs. Unpaced: the
    // end-to-end tests run the paced line through a server; here the command line is tested.
    void Start(sim::Knobs knobs) {
        std::string error;
        sim::RunnerOptions options;
        options.pacing = false;
        ASSERT_TRUE(runner.Start(sim::Bus::Hart, kCom, {}, options, &error)) << error;
        std::optional<sim::DeviceServerSettings> settings;
        ASSERT_TRUE(sim::TakeDeviceServerKnobs(&knobs, sim::Bus::Hart, 1200, &settings, &error));
        ASSERT_TRUE(server.Start(
            *settings, [this] { return runner.slavePath(); }, &error))
            << error;
    }
    std::string Rfc2217() const {
        return "rfc2217://127.0.0.1:" + std::to_string(server.rfc2217Port());
    }
    int Run(const std::string& port, std::vector<std::string> args) {
        for (const std::string& word :
             {std::string("--bus"), std::string("hart"), std::string("--port"), port}) {
            args.push_back(word);
        }
        out.str({});
        err.str({});
        return cli::Run(args, out, err, false);
    }

    sim::test::TempPortDirectory portDirectory;
    sim::SimRunner runner;
    sim::DeviceServer server;  // stops before the runner
    std::ostringstream out;
    std::ostringstream err;
};

TEST_F(CliHartDeviceServerTest, DownloadThroughRfc2217ShowsTheSample) {
    Start({{"rfc2217", "0"}});
    const std::filesystem::path logo =
        std::filesystem::path(T6420_SOURCE_DIR) / "samples/t6420-logo.bmp";
    ASSERT_EQ(Run(Rfc2217(), {"download", logo.string()}), kExitOk) << err.str();
    struct Quiet : IMessageSink {
        void ShowMessage(const std::string&, const std::string&, MessageIcon) override {}
    } sink;
    TransferMembers members;
    ASSERT_EQ(LoadLogoFile(logo.string(), members, sink), 1);
    const auto image = runner.instrument().image();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), members.m_image.begin()));
    EXPECT_TRUE(runner.instrument().displayOn());
    EXPECT_EQ(server.log().parity, 2);  // HART's odd parity asked of the server
}

TEST_F(CliHartDeviceServerTest, AFailedOpenSaysWhyAndTheNextCommandWorks) {
    Start({{"rfc2217", "0"}, {"raw-tcp", "0"}});
    std::uint16_t closedPort = 0;
    {
        sim::DeviceServer gone;
        std::string error;
        sim::DeviceServerSettings settings;
        settings.rawPort = 0;
        ASSERT_TRUE(gone.Start(
            settings, [] { return std::filesystem::path(); }, &error));
        closedPort = gone.rawPort();
    }
    struct Case {
        const char* what;
        std::string port;
        const char* says;
    };
    const Case cases[] = {
        {"nothing listens", "socket://127.0.0.1:" + std::to_string(closedPort),
         "Connection refused"},
        {"MODBUS TCP is no HART line", "modbus-tcp://127.0.0.1",
         "modbus-tcp:// reaches MODBUS instruments"},
        {"a malformed address", "rfc2217://127.0.0.1", "rfc2217:// needs a port"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.port, {"identify"}), kExitPort) << c.what;
        EXPECT_NE(err.str().find(c.says), std::string::npos) << c.what << ": " << err.str();
        EXPECT_EQ(Run(Rfc2217(), {"identify"}), kExitOk) << c.what << ": " << err.str();
    }
}

TEST_F(CliHartDeviceServerTest, ABusyServerOrAWrongLineIsAPortFailureWithItsReason) {
    struct Case {
        const char* what;
        sim::Knobs knobs;
        const char* says;
    };
    const Case cases[] = {
        {"busy",
         {{"rfc2217", "0"}, {"device-server-busy", ""}},
         "the server said \"Port's device already in use\" and closed the connection"},
        {"a line at even parity",
         {{"rfc2217", "0"}, {"device-server-format", "8E1"}},
         "the server set even parity where odd parity was asked"},
    };
    for (const Case& c : cases) {
        server.Stop();
        runner.Stop();
        Start(c.knobs);
        EXPECT_EQ(Run(Rfc2217(), {"identify"}), kExitPort) << c.what;
        EXPECT_NE(err.str().find(c.says), std::string::npos) << c.what << ": " << err.str();
        EXPECT_TRUE(runner.instrument().blockLog().empty()) << c.what;
    }
}

}  // namespace
}  // namespace t6420::cli
