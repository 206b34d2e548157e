// The MODBUS instrument's fault knobs: each one seen through the tool's whole download, and
// the reading of the knobs themselves.

#include "sim/modbus_slave.h"

#include <gtest/gtest.h>

#include <functional>

#include "modbus_fixture.h"

namespace t6420::sim {
namespace {

using test::BlockRequest;
using test::Hex;
using test::ModbusSlaveTest;
using test::ToHex;
using test::WithCrc;
using namespace std::chrono_literals;

// Normal means the step's fault-free reply byte for byte, Exception a three-byte exception frame,
// Silence no reply, and BadCrc the normal reply with only its check bytes wrong.
enum class Expect { Normal, Exception, Silence, BadCrc };
// One request of the download with the reply a fault-free instrument gives it; expected exception
// frames are also built from that reply's first two bytes.
struct Step {
    std::vector<std::uint8_t> request;
    std::vector<std::uint8_t> normalReply;
};

// Builds the download as 14 steps: the identity probe at step 0, logo blocks 0 to 11 at steps 1 to
// 12, and the display switch at step 13. kProbe, BlockOf and kSwitch index into this order.
std::vector<Step> Download() {
    std::vector<Step> steps;
    steps.push_back({Hex("01 04 80 00 00 08 D8 0C"),
                     Hex("01 04 10 64 20 03 CA 00 01 01 00 00 01 00 00 00 00 00 00 00 2E")});
    // Block n goes to offset 64 * n with fill n, so block 3 lands at offset 192. Every block gets
    // the same acknowledgement, which echoes start 0x0416 and count 0x21.
    for (std::uint16_t n = 0; n < 12; ++n) {
        steps.push_back({BlockRequest(1, 0x0416, static_cast<std::uint16_t>(64 * n),
                                      static_cast<std::uint8_t>(n)),
                         Hex("01 10 04 16 00 21 E0 E5")});
    }
    // Writes 1 to the single register 0x0141; the fault-free case expects the display on
    // afterwards.
    steps.push_back({Hex("01 10 01 41 00 01 02 00 01 78 41"), Hex("01 10 01 41 00 01 50 21")});
    return steps;
}

struct FaultCase {
    const char* name;
    Knobs knobs;
    // For each step of the download: what comes back (the exception code for Exception).
    std::function<std::pair<Expect, int>(int step)> expect;
    // Offsets the instrument must have logged, in arrival order, compared whole with blockLog.
    std::vector<std::uint16_t> blocksTaken;
    bool displayOn;
};

std::vector<std::uint16_t> Blocks(int first, int last) {
    std::vector<std::uint16_t> offsets;
    for (int n = first; n <= last; ++n) {
        offsets.push_back(static_cast<std::uint16_t>(64 * n));
    }
    return offsets;
}

std::vector<std::uint16_t> AllBlocksBut(int skipped) {
    auto offsets = Blocks(0, 11);
    offsets.erase(offsets.begin() + skipped);
    return offsets;
}

constexpr int kProbe = 0;
constexpr int kSwitch = 13;
// Step 1 is block 0 and step 12 is block 11; the probe step gives -1 and the switch step 12.
int BlockOf(int step) {
    return step - 1;
}

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class ModbusFaultTest : public ModbusSlaveTest, public ::testing::WithParamInterface<FaultCase> {};

// All 14 steps run on one slave, so a state a fault leaves behind, such as a dropped link, carries
// into the later steps.
TEST_P(ModbusFaultTest, DownloadSeesTheFault) {
    const FaultCase& fault = GetParam();
    ModbusSettings settings;
    std::string error;
    ASSERT_TRUE(ParseModbusKnobs(fault.knobs, &settings, &error)) << error;
    Make(settings);
    const auto steps = Download();
    for (int i = 0; i < static_cast<int>(steps.size()); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        const auto reply = Exchange(steps[static_cast<std::size_t>(i)].request);
        const auto& normal = steps[static_cast<std::size_t>(i)].normalReply;
        const auto [kind, code] = fault.expect(i);
        switch (kind) {
            case Expect::Normal:
                EXPECT_EQ(reply, normal);
                break;
            case Expect::Silence:
                EXPECT_FALSE(reply);
                break;
            case Expect::Exception:
                // The exception reply keeps the address and sets the function's top bit, so 0x04
                // becomes 0x84 and 0x10 becomes 0x90, then carries the code and a fresh CRC.
                EXPECT_EQ(reply, WithCrc({normal[0], static_cast<std::uint8_t>(normal[1] | 0x80),
                                          static_cast<std::uint8_t>(code)}));
                break;
            case Expect::BadCrc: {
                ASSERT_TRUE(reply);
                EXPECT_FALSE(ModbusCrcMatches(*reply));
                // Only the check bytes are wrong.
                EXPECT_EQ(std::vector<std::uint8_t>(reply->begin(), reply->end() - 2),
                          std::vector<std::uint8_t>(normal.begin(), normal.end() - 2));
                break;
            }
        }
    }
    // What was taken is checked apart from what was answered: bad_crc_all answers every step
    // wrongly yet logs all twelve blocks and turns the display on.
    EXPECT_EQ(instrument.blockLog(), fault.blocksTaken);
    EXPECT_EQ(instrument.displayOn(), fault.displayOn);
}

std::pair<Expect, int> Normal(int) {
    return {Expect::Normal, 0};
}

INSTANTIATE_TEST_SUITE_P(
    Knobs, ModbusFaultTest,
    ::testing::Values(
        FaultCase{"none", {}, Normal, Blocks(0, 11), true},
        FaultCase{"silent",
                  {{"silent", ""}},
                  [](int) {
                      return std::pair{Expect::Silence, 0};
                  },
                  {},
                  false},
        FaultCase{"probe_exception",
                  {{"probe-exception", "4"}},
                  [](int s) {
                      return s == kProbe ? std::pair{Expect::Exception, 4} : Normal(s);
                  },
                  Blocks(0, 11),
                  true},
        FaultCase{
            "block_exception",
            {{"block-exception", "4:6"}},
            [](int s) {
                // Only step 5 carries block 4, so it alone gets exception 6; block 4 is then
                // missing from the log while the switch still succeeds.
                return s != kProbe && BlockOf(s) == 4 ? std::pair{Expect::Exception, 6} : Normal(s);
            },
            AllBlocksBut(4),
            true},
        FaultCase{"switch_exception",
                  {{"switch-exception", "0x0B"}},
                  [](int s) {
                      // The knob value 0x0B is read as code 11, and the failed switch leaves the
                      // display off although every block was taken.
                      return s == kSwitch ? std::pair{Expect::Exception, 11} : Normal(s);
                  },
                  Blocks(0, 11),
                  false},
        FaultCase{"bad_crc_all",
                  {{"bad-crc", ""}},
                  [](int) {
                      return std::pair{Expect::BadCrc, 0};
                  },
                  Blocks(0, 11),
                  true},
        FaultCase{"bad_crc_probe",
                  {{"bad-crc", "probe"}},
                  [](int s) {
                      return s == kProbe ? std::pair{Expect::BadCrc, 0} : Normal(s);
                  },
                  Blocks(0, 11),
                  true},
        FaultCase{"bad_crc_block",
                  {{"bad-crc", "block"}},
                  [](int s) {
                      return s != kProbe && s != kSwitch ? std::pair{Expect::BadCrc, 0} : Normal(s);
                  },
                  Blocks(0, 11),
                  true},
        FaultCase{"bad_crc_switch",
                  {{"bad-crc", "switch"}},
                  [](int s) {
                      return s == kSwitch ? std::pair{Expect::BadCrc, 0} : Normal(s);
                  },
                  Blocks(0, 11),
                  true},
        FaultCase{
            "drop_after_block",
            {{"drop-after-block", "5"}},
            [](int s) {
                // Blocks 0 to 5 (steps 1 to 6) are answered. From step 7 on nothing comes back,
                // the switch included, since BlockOf(13) is 12.
                return s == kProbe || BlockOf(s) <= 5 ? Normal(s) : std::pair{Expect::Silence, 0};
            },
            Blocks(0, 5),
            false},
        FaultCase{"drop_after_last_block",
                  {{"drop-after-block", "11"}},
                  [](int s) {
                      // All twelve blocks are logged, but the switch is silenced, so the display
                      // stays off.
                      return s == kSwitch ? std::pair{Expect::Silence, 0} : Normal(s);
                  },
                  Blocks(0, 11),
                  false}),
    [](const ::testing::TestParamInfo<FaultCase>& param) { return std::string(param.param.name); });

TEST_F(ModbusSlaveTest, ProbeExceptionLeavesOtherReadsAlone) {
    // A read outside the identity still gets its own exception, not the knob's.
    ModbusSettings settings;
    settings.probeException = 4;
    Make(settings);
    // Register 0x8008 lies past the 8-register identity, so the reply carries code 2, illegal data
    // address, rather than the knob's 4.
    EXPECT_EQ(Exchange(WithCrc(Hex("01 04 80 08 00 01"))), Hex("01 84 02 C2 C1"));
}

TEST_F(ModbusSlaveTest, LostLinkStaysLost) {
    ModbusSettings settings;
    settings.dropAfterBlock = 0;
    Make(settings);
    // Block 0 is answered, and every later request is ignored whatever its function.
    EXPECT_TRUE(Exchange(BlockRequest(1, 0x0416, 0)));
    EXPECT_FALSE(Exchange(Hex("01 04 80 00 00 08 D8 0C")));
    EXPECT_FALSE(Exchange(BlockRequest(1, 0x0416, 0)));
    // Address 0 gets no reply anyway, so only the block log below shows that this write was not
    // taken.
    EXPECT_FALSE(Exchange(BlockRequest(0, 0x0416, 64)));  // broadcast is not taken either
    EXPECT_EQ(instrument.blockLog(), std::vector<std::uint16_t>{0});
}

TEST(ModbusKnobs, Defaults) {
    ModbusSettings s;
    // A non-default value, so the test shows that an empty knob list still writes the default
    // address.
    s.address = 99;
    std::string error;
    ASSERT_TRUE(ParseModbusKnobs({}, &s, &error));
    EXPECT_EQ(s.address, 1);
    EXPECT_EQ(s.deviceType, 970);
    EXPECT_EQ(s.baud, 9600);
    EXPECT_FALSE(s.silent);
    EXPECT_EQ(s.badCrc, BadCrcScope::None);
}

TEST(ModbusKnobs, ValuesAreRead) {
    ModbusSettings s;
    std::string error;
    // Edge values are accepted: address 247 and device type 0xFFFF, given in hex, where 248 and
    // 65536 are refused. block-exception is block:code, here block 11 with code 255.
    ASSERT_TRUE(ParseModbusKnobs({{"address", "247"},
                                  {"device-type", "0xFFFF"},
                                  {"baud", "19200"},
                                  {"block-exception", "11:255"},
                                  {"bad-crc", "all"},
                                  {"drop-after-block", "0"}},
                                 &s, &error))
        << error;
    EXPECT_EQ(s.address, 247);
    EXPECT_EQ(s.deviceType, 0xFFFF);
    EXPECT_EQ(s.baud, 19200);
    EXPECT_EQ(s.exceptionBlock, 11);
    EXPECT_EQ(s.blockException, 255);
    EXPECT_EQ(s.badCrc, BadCrcScope::All);
    EXPECT_EQ(s.dropAfterBlock, 0);
}

TEST(ModbusKnobs, BadKnobsAreRefusedByName) {
    struct Case {
        std::string name;
        std::string value;
    };
    // Each case breaks one rule: an unknown name, a number out of range or malformed, a value
    // given to silent, a missing value, or block-exception without both block and nonzero code.
    for (const Case& c : std::vector<Case>{{"frobnicate", ""},
                                           {"address", "0"},
                                           {"address", "248"},
                                           {"address", "one"},
                                           {"address", ""},
                                           {"device-type", "65536"},
                                           {"device-type", "-1"},
                                           {"baud", "9600x"},
                                           {"silent", "yes"},
                                           {"probe-exception", "0"},
                                           {"probe-exception", "256"},
                                           {"switch-exception", ""},
                                           {"block-exception", "4"},
                                           {"block-exception", "12:3"},
                                           {"block-exception", "4:0"},
                                           {"block-exception", ":3"},
                                           {"bad-crc", "sometimes"},
                                           {"drop-after-block", "12"},
                                           {"drop-after-block", ""}}) {
        SCOPED_TRACE(c.name + "=" + c.value);
        ModbusSettings s;
        // With a non-default value in place, a failed parse can be seen to leave the settings
        // untouched.
        s.address = 42;
        std::string error;
        EXPECT_FALSE(ParseModbusKnobs({{c.name, c.value}}, &s, &error));
        // The message names the offending knob as its command-line flag, with two leading dashes.
        EXPECT_NE(error.find("--" + c.name), std::string::npos) << error;
        EXPECT_EQ(s.address, 42) << "settings changed by a failed parse";

        Instrument instrument;
        std::string factoryError;
        // The factory refuses the same knob, returning no slave and exactly the parser's message.
        EXPECT_EQ(MakeModbusSlave(instrument, {{c.name, c.value}}, &factoryError), nullptr);
        EXPECT_EQ(factoryError, error);
    }
}

}  // namespace
}  // namespace t6420::sim
