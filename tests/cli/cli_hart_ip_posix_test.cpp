// t6420-logo, the program as a user starts it, over HART-IP: a download to the simulator's
// HART-IP server, and a refused session's reason and exit code.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/console/logo_cli.h"
#include "logo/logo_file.h"
#include "shell_command.h"
#include "sim/hart_ip_server.h"

namespace t6420::cli {
namespace {

const std::filesystem::path kSample =
    std::filesystem::path(T6420_SOURCE_DIR) / "samples/t6420-logo.bmp";

class CliHartIpTest : public ::testing::Test {
  protected:
    // TakeHartIpKnobs moves the HART-IP knobs into settings; the knobs left over go to the
    // server's Start.
    void Start(sim::Knobs knobs = {}) {
        sim::HartIpSettings settings;
        std::string error;
        ASSERT_TRUE(sim::TakeHartIpKnobs(&knobs, &settings, &error)) << error;
        ASSERT_TRUE(server.Start(settings, knobs, nullptr, &error)) << error;
    }
    test::ShellResult Download(const std::string& query) {
        return test::RunShell(std::string(T6420_LOGO_PROGRAM) + " download '" + kSample.string() +
                              "' --bus hart --port 'hart-ip://127.0.0.1:" +
                              std::to_string(server.port()) + query + "' 2>&1");
    }

    sim::HartIpServer server;
};

TEST_F(CliHartIpTest, DownloadsOverUdpAndTheDisplayIsOn) {
    Start();
    const test::ShellResult run = Download("?udp");
    ASSERT_EQ(run.code, kExitOk) << run.out;
    EXPECT_NE(run.out.find("Logo file is downloaded successful,and display is on."),
              std::string::npos)
        << run.out;
    // LoadLogoFile reports through a sink; this one drops every message so that only the loaded
    // image matters.
    struct Quiet : IMessageSink {
        void ShowMessage(const std::string&, const std::string&, MessageIcon) override {}
    } sink;
    TransferMembers members;
    ASSERT_EQ(LoadLogoFile(kSample.string(), members, sink), 1);
    // The instrument's image must equal the file's decoded image, not merely hold some image.
    EXPECT_EQ(server.gateway().instrument().image(), members.m_image);
    EXPECT_TRUE(server.gateway().instrument().displayOn());
}

TEST_F(CliHartIpTest, ARefusedSessionIsAPortFailureWithTheServersReason) {
    // The refusal knob makes the server turn the session down; an empty query keeps the default
    // transport.
    Start({{"hart-ip-refuse", "15"}});
    const test::ShellResult run = Download("");
    EXPECT_EQ(run.code, kExitPort) << run.out;
    EXPECT_NE(run.out.find("the server refused the session: the server has no session free"),
              std::string::npos)
        << run.out;
    // An empty block log shows that no block reached the instrument after the refusal.
    EXPECT_TRUE(server.gateway().instrument().blockLog().empty());
}

}  // namespace
}  // namespace t6420::cli
