// Where a line goes: a port name as a person gives it, and a COM number the user gave a network
// address in the port directory. PROFIBUS refuses the network either way, with its reason.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "bus/port_names.h"
#include "bus/profibus_bus.h"
#include "support/sim_port.h"

namespace t6420::bus {
namespace {

namespace fs = std::filesystem;
using testing::ScopedPortDirectory;

// One row of the name table: the text given to ResolveLine, and either the COM number and network
// address the line should carry, or how its refusal must begin.
struct NameCase {
    const char* name;
    int port;                   // 0: none
    const char* network;        // the address as it reads back, or null
    const char* whyStartsWith;  // for a name that is refused
};

class ResolveLineTest : public ::testing::TestWithParam<NameCase> {
  protected:
    ScopedPortDirectory ports;
};

TEST_P(ResolveLineTest, TellsTheLineOrWhyNot) {
    const NameCase& c = GetParam();
    std::string why;
    const std::optional<LineSpec> line = ResolveLine(c.name, &why);
    if (c.whyStartsWith != nullptr) {
        EXPECT_FALSE(line);
        // rfind with a start of 0 can only match at position 0, so this is a starts-with test:
        // only the head of the reason is fixed, and any text after it may change.
        EXPECT_EQ(why.rfind(c.whyStartsWith, 0), 0U) << why;
        return;
    }
    ASSERT_TRUE(line) << why;
    EXPECT_EQ(line->port, c.port);
    if (c.network == nullptr) {
        EXPECT_FALSE(line->network);
    } else {
        ASSERT_TRUE(line->network);
        EXPECT_EQ(ports::FormatNetworkAddress(*line->network), c.network);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, ResolveLineTest,
    ::testing::Values(
        NameCase{"COM5", 5, nullptr, nullptr},
        NameCase{"modbus-tcp://gw1", 0, "modbus-tcp://gw1:502", nullptr},
        NameCase{"hart-ip://[::1]?udp", 0, "hart-ip://[::1]:5094?udp", nullptr},
        NameCase{"socket://line3.plant.example", 0, nullptr, "socket:// needs a port"},
        NameCase{"telnet://host:23", 0, nullptr, "unknown scheme 'telnet'"},
        NameCase{"/dev/no-such-port", 0, nullptr, "/dev/no-such-port is no serial port"}));

// Each entry is a symbolic link whose name is the COM number and whose target is the address text.
// COM30 holds a good address with a timeout query, COM31 one without a port, and COM32 has no
// entry.
TEST(NetworkOfLine, TakesTheAddressACOMNumberWasGiven) {
    ScopedPortDirectory ports;
    fs::create_symlink("socket://127.0.0.1:4001?timeout=2500", ports.Path() / "COM30");
    fs::create_symlink("socket://no-port", ports.Path() / "COM31");

    std::string why;
    const std::optional<ports::NetworkAddress> given = NetworkOfLine({30}, &why);
    ASSERT_TRUE(given);
    EXPECT_EQ(given->host, "127.0.0.1");
    EXPECT_EQ(given->port, 4001);
    EXPECT_EQ(given->timeoutMs, 2500);
    EXPECT_EQ(why, "");

    EXPECT_FALSE(NetworkOfLine({31}, &why));
    // The parse error of the entry is passed on after the COM number that gave it.
    EXPECT_EQ(why.rfind("COM31 was given a network address that does not read: socket:// needs "
                        "a port",
                        0),
              0U)
        << why;

    // why is cleared first, so the empty check below shows that a missing entry writes no reason,
    // rather than finding text left over from COM31.
    why.clear();
    EXPECT_FALSE(NetworkOfLine({32}, &why)) << "no entry: a serial port, or none";
    EXPECT_EQ(why, "");
}

// Both ways to reach the network are refused alike: a line with an address of its own, and a line
// whose COM number has a network entry. After either refusal LineRate reads 0.
TEST(ProfibusOverTheNetwork, IsRefusedWithItsReason) {
    ScopedPortDirectory ports;
    fs::create_symlink("rfc2217://127.0.0.1:4002", ports.Path() / "COM30");
    LineSpec named;
    named.network = ports::ParseNetworkAddress("socket://127.0.0.1:4001", nullptr);
    LineSpec numbered;
    numbered.port = 30;
    // A fresh ProfibusBus for each line, so the second refusal cannot lean on state left by the
    // first.
    for (const LineSpec& line : {named, numbered}) {
        ProfibusBus bus;
        const Outcome opened = bus.Open(line);
        EXPECT_EQ(opened.result, Result::PortFailed);
        EXPECT_EQ(opened.reason,
                  "PROFIBUS PA is not offered over the network: the master's slot and idle times "
                  "are counted in bit times of the line and cannot survive TCP");
        EXPECT_EQ(bus.LineRate(), 0);
    }
}

}  // namespace
}  // namespace t6420::bus
