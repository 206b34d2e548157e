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
#include "support/ser2net.h"

namespace t6420::sim {
namespace {

using namespace std::chrono_literals;
using ports::Parity;
using test::ToHex;

class Ser2netTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (testing::Ser2net::Program().empty()) {
            GTEST_SKIP() << "ser2net is not installed (scripts/install-deps installs it)";
        }
    }
    // The instrument of `bus` on COM<n>, and ser2net in front of its line.
    void Start(Bus bus, const std::string& format) {
        RunnerOptions options;
        options.pacing = false;  // the line's rate is still checked; its timing is not
        std::string error;
        ASSERT_TRUE(runner.Start(bus, 62, {}, options, &error)) << error;
        server = std::make_unique<testing::Ser2net>(runner.slavePath(), format,
                                                    testing::Ser2net::Accepter::Rfc2217);
        ASSERT_NE(server->port(), 0) << "ser2net did not listen";
    }
    std::unique_ptr<ports::SerialLine> Open(long baud, Parity parity, std::string* error) {
        return ports::OpenRfc2217Line(test::Loopback(ports::NetworkScheme::Rfc2217, server->port()),
                                      baud, 8, parity, 1, 3000ms, waiter, error);
    }

    test::TempPortDirectory ports;
    SimRunner runner;
    std::unique_ptr<testing::Ser2net> server;  // ends before the runner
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
