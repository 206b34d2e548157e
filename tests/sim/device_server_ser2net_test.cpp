// The tool's RFC 2217 line against ser2net's telnet(rfc2217) accepter, an independent server, in
// front of the simulator's line: the settings arrive at the instrument's line (read there), a
// MODBUS exchange and HART's 0xFF preambles go through both ways. Skipped without ser2net
// (scripts/install-deps installs it).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "device_server_client.h"
#include "ports/rfc2217_line.h"
#include "spawned_program.h"

namespace t6420::sim {
namespace {

using namespace std::chrono_literals;
using ports::Parity;
using test::ToHex;

std::optional<std::string> FindSer2net() {
    std::string path = "/usr/sbin:/sbin";
    if (const char* env = std::getenv("PATH")) {
        path = std::string(env) + ":" + path;
    }
    std::istringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::filesystem::path candidate = std::filesystem::path(dir) / "ser2net";
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
    }
    return std::nullopt;
}

// The TCP port process `pid` listens on, from /proc: the inodes of its sockets, matched with
// the listening entries (state 0A) of /proc/net/tcp. 0 while there is none.
std::uint16_t ListeningPort(pid_t pid) {
    std::set<std::string> inodes;
    std::error_code ec;
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        if (target.starts_with("socket:[")) {
            inodes.insert(target.substr(8, target.size() - 9));
        }
    }
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        if (state == "0A" && inodes.count(inode) != 0) {
            return static_cast<std::uint16_t>(
                std::stoul(local.substr(local.find(':') + 1), nullptr, 16));
        }
    }
    return 0;
}

// ser2net serving the simulator's line on a telnet(rfc2217) accepter at 127.0.0.1, a port the
// system picks; the connector sets the line to `format` ("9600e81") until a client sets it.
class Ser2net {
  public:
    Ser2net(const std::string& program, const std::filesystem::path& device,
            const std::string& format, const std::filesystem::path& folder) {
        // -Y takes YAML with '#' for the line breaks; -u: no UUCP lock files in /var/lock.
        const std::string config =
            "connection: &sim#  accepter: telnet(rfc2217),tcp,127.0.0.1,0#"
            "  connector: serialdev," +
            device.string() + "," + format + ",local";
        m_program = std::make_unique<test::SpawnedProgram>(
            program, std::vector<std::string>{"-n", "-u", "-P", (folder / "ser2net.pid").string(),
                                              "-Y", config});
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (m_port == 0 && std::chrono::steady_clock::now() < end) {
            m_port = ListeningPort(m_program->Pid());
            if (m_port == 0) {
                std::this_thread::sleep_for(5ms);
            }
        }
    }
    std::uint16_t port() const { return m_port; }
    const test::SpawnedProgram& program() const { return *m_program; }

  private:
    std::unique_ptr<test::SpawnedProgram> m_program;
    std::uint16_t m_port = 0;
};

class Ser2netTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto found = FindSer2net();
        if (!found) {
            GTEST_SKIP() << "ser2net is not installed (scripts/install-deps installs it)";
        }
        program = *found;
    }
    // The instrument of `bus` on COM<n>, and ser2net in front of its line.
    void Start(Bus bus, const std::string& format) {
        RunnerOptions options;
        options.pacing = false;  // the line's rate is still checked; its timing is not
        std::string error;
        ASSERT_TRUE(runner.Start(bus, 62, {}, options, &error)) << error;
        server = std::make_unique<Ser2net>(program, runner.slavePath(), format, ports.path());
        ASSERT_NE(server->port(), 0) << "ser2net did not listen: " << server->program().Text();
    }
    std::unique_ptr<ports::SerialLine> Open(long baud, Parity parity, std::string* error) {
        return ports::OpenRfc2217Line(test::Loopback(ports::NetworkScheme::Rfc2217, server->port()),
                                      baud, 8, parity, 1, 3000ms, waiter, error);
    }

    std::string program;
    test::TempPortDirectory ports;
    SimRunner runner;
    std::unique_ptr<Ser2net> server;  // ends before the runner
    RealTimeWaiter waiter;
};

TEST_F(Ser2netTest, SetsTheInstrumentsLineAndCarriesAModbusExchange) {
    // ser2net's own setting is another rate: the line's 9600 comes from the client.
    Start(Bus::Modbus, "19200n81");
    std::string error;
    auto line = Open(9600, Parity::Even, &error);
    ASSERT_NE(line, nullptr) << error;
    const std::vector<std::uint8_t> reply = test::AskModbus(*line);
    ASSERT_EQ(reply.size(), 21u) << ToHex(reply);
    EXPECT_EQ(ToHex({reply.begin(), reply.begin() + 3}), "01 04 10");
    EXPECT_EQ(runner.clientRate(), 9600);
    EXPECT_EQ(runner.bytesGarbled(), 0u);
}

TEST_F(Ser2netTest, ARateTheInstrumentDoesNotRunAtReachesItsLineGarbled) {
    // ser2net takes any rate: the instrument's line is where a wrong one shows.
    Start(Bus::Modbus, "9600e81");
    std::string error;
    auto line = Open(19200, Parity::Even, &error);
    ASSERT_NE(line, nullptr) << error;
    ASSERT_TRUE(line->Write(test::kModbusIdentity));
    EXPECT_TRUE(test::WaitFor([&] { return runner.bytesGarbled() >= test::kModbusIdentity.size(); },
                              5000ms));
    EXPECT_EQ(runner.clientRate(), 19200);
}

TEST_F(Ser2netTest, HartPreamblesPassBothWaysUnchanged) {
    Start(Bus::Hart, "1200o81");
    std::string error;
    auto line = Open(1200, Parity::Odd, &error);
    ASSERT_NE(line, nullptr) << error;
    const std::vector<std::uint8_t> reply = test::AskHart(*line);
    EXPECT_EQ(test::Preambles(reply), 5u) << ToHex(reply);
    EXPECT_TRUE(test::GoodCommand0Reply(reply)) << ToHex(reply);
    EXPECT_EQ(runner.clientRate(), 1200);
}

}  // namespace
}  // namespace t6420::sim
