// The simulated instrument's MODBUS side: golden frames, exceptions, framing by silence,
// addressing, and every fault knob. Time is virtual: each test says when bytes arrive.

#include "sim/modbus_slave.h"

#include <gtest/gtest.h>

#include <random>

#include "hex.h"
#include "sim/modbus_rtu.h"

namespace t6420::sim {
namespace {

using test::Hex;
using test::ToHex;
using namespace std::chrono_literals;

std::vector<std::uint8_t> WithCrc(std::vector<std::uint8_t> frame) {
    AppendModbusCrc(frame);
    return frame;
}

// Function 16 to `start` with the logo block at `offset`; image byte i of the block is
// `fill + i`, so that every block's content differs.
std::vector<std::uint8_t> BlockRequest(std::uint8_t address, std::uint16_t start,
                                       std::uint16_t offset, std::uint8_t fill = 0x10) {
    std::vector<std::uint8_t> f{address,
                                0x10,
                                static_cast<std::uint8_t>(start >> 8),
                                static_cast<std::uint8_t>(start & 0xFF),
                                0x00,
                                0x21,
                                0x42,
                                static_cast<std::uint8_t>(offset >> 8),
                                static_cast<std::uint8_t>(offset & 0xFF)};
    for (int i = 0; i < 64; ++i) {
        f.push_back(static_cast<std::uint8_t>(fill + i));
    }
    return WithCrc(f);
}

class ModbusSlaveTest : public ::testing::Test {
  protected:
    void Make(const ModbusSettings& settings) {
        slave = std::make_unique<ModbusSlave>(instrument, settings);
    }
    void SetUp() override { Make(ModbusSettings{}); }

    // The frame arrives in one piece; the reply, if any, is taken once the line has been
    // quiet for the frame gap.
    std::optional<std::vector<std::uint8_t>> Exchange(const std::vector<std::uint8_t>& frame) {
        now += 100ms;
        slave->Receive(frame, now);
        EXPECT_FALSE(slave->Poll(now + slave->IdleTick() - 1us)) << "reply before the gap";
        now += slave->IdleTick();
        auto reply = slave->Poll(now);
        if (!reply) {
            return std::nullopt;
        }
        EXPECT_EQ(reply->delay, 0ms);
        return reply->bytes;
    }

    Instrument instrument;
    std::unique_ptr<ModbusSlave> slave;
    Clock::time_point now = Clock::time_point{} + 1h;
};

TEST_F(ModbusSlaveTest, IdentityReadGivesTheDeviceType) {
    // 0x8000 product code 6420, 0x8001 device type 970 (0x03CA), hardware 1, software 0x0100,
    // the address, three zero registers.
    EXPECT_EQ(Exchange(Hex("01 04 80 00 00 08 D8 0C")),
              Hex("01 04 10 64 20 03 CA 00 01 01 00 00 01 00 00 00 00 00 00 00 2E"));
}

TEST_F(ModbusSlaveTest, PartialIdentityRead) {
    EXPECT_EQ(Exchange(Hex("01 04 80 01 00 01 49 CA")), Hex("01 04 02 03 CA 39 97"));
}

TEST_F(ModbusSlaveTest, LogoBlockIsTakenAndEchoed) {
    EXPECT_EQ(Exchange(BlockRequest(1, 0x0416, 0x0040)), Hex("01 10 04 16 00 21 E0 E5"));
    const Image image = instrument.image();
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(image[64 + i], 0x10 + i);
    }
    EXPECT_EQ(image[0], 0);
    EXPECT_EQ(image[128], 0);
    EXPECT_EQ(instrument.blockLog(), std::vector<std::uint16_t>{0x40});
}

TEST_F(ModbusSlaveTest, DisplaySwitchOnAndOff) {
    EXPECT_EQ(Exchange(Hex("01 10 01 41 00 01 02 00 01 78 41")), Hex("01 10 01 41 00 01 50 21"));
    EXPECT_TRUE(instrument.displayOn());
    EXPECT_TRUE(Exchange(WithCrc(Hex("01 10 01 41 00 01 02 00 00"))));
    EXPECT_FALSE(instrument.displayOn());
    EXPECT_EQ(instrument.displayWrites(), 2);
}

TEST_F(ModbusSlaveTest, OtherDeviceTypesUseTheOtherRegisters) {
    ModbusSettings settings;
    settings.deviceType = 1234;
    Make(settings);
    EXPECT_EQ(Exchange(WithCrc(Hex("01 04 80 01 00 01"))), WithCrc(Hex("01 04 02 04 D2")));
    EXPECT_EQ(Exchange(BlockRequest(1, 0x401B, 0x02C0)), WithCrc(Hex("01 10 40 1B 00 21")));
    EXPECT_EQ(Exchange(WithCrc(Hex("01 10 10 5B 00 01 02 00 01"))),
              WithCrc(Hex("01 10 10 5B 00 01")));
    EXPECT_TRUE(instrument.displayOn());
    // The type-970 registers do not exist on this device.
    EXPECT_EQ(Exchange(BlockRequest(1, 0x0416, 0)), WithCrc(Hex("01 90 02")));
    EXPECT_EQ(Exchange(WithCrc(Hex("01 10 01 41 00 01 02 00 00"))), WithCrc(Hex("01 90 02")));
    EXPECT_EQ(instrument.blockLog(), std::vector<std::uint16_t>{0x02C0});
    EXPECT_TRUE(instrument.displayOn());
}

struct ExceptionCase {
    const char* what;
    std::vector<std::uint8_t> request;
    std::vector<std::uint8_t> reply;
};

void PrintTo(const ExceptionCase& c, std::ostream* os) {
    *os << c.what;
}

class ModbusExceptionTest : public ModbusSlaveTest,
                            public ::testing::WithParamInterface<ExceptionCase> {};

TEST_P(ModbusExceptionTest, AnswersWithTheExceptionAndTakesNothing) {
    EXPECT_EQ(Exchange(GetParam().request), GetParam().reply);
    EXPECT_TRUE(instrument.blockLog().empty());
    EXPECT_EQ(instrument.displayWrites(), 0);
    EXPECT_EQ(instrument.image(), Image{});
}

std::vector<std::uint8_t> BlockWithQuantity(std::uint16_t quantity) {
    std::vector<std::uint8_t> f{0x01,
                                0x10,
                                0x04,
                                0x16,
                                0x00,
                                static_cast<std::uint8_t>(quantity),
                                static_cast<std::uint8_t>(2 * quantity)};
    f.resize(f.size() + 2u * quantity, 0);
    return WithCrc(f);
}

std::vector<std::uint8_t> Corrupt(std::vector<std::uint8_t> frame, std::size_t at,
                                  std::uint8_t value) {
    frame[at] = value;
    frame.resize(frame.size() - 2);
    return WithCrc(frame);
}

INSTANTIATE_TEST_SUITE_P(
    Exceptions, ModbusExceptionTest,
    ::testing::Values(
        // Read holding registers is not a function of this device.
        ExceptionCase{"function 3", WithCrc(Hex("01 03 00 00 00 01")), Hex("01 83 01 80 F0")},
        ExceptionCase{"function 6", WithCrc(Hex("01 06 01 41 00 01")), WithCrc(Hex("01 86 01"))},
        // One past the identity, as libmodbus' own server answers it.
        ExceptionCase{"read 0x8008", WithCrc(Hex("01 04 80 08 00 01")), Hex("01 84 02 C2 C1")},
        ExceptionCase{"read ends past 0x8007", WithCrc(Hex("01 04 80 00 00 09")),
                      Hex("01 84 02 C2 C1")},
        ExceptionCase{"read starts below", WithCrc(Hex("01 04 7F FF 00 02")),
                      Hex("01 84 02 C2 C1")},
        ExceptionCase{"read quantity 0", WithCrc(Hex("01 04 80 00 00 00")),
                      WithCrc(Hex("01 84 03"))},
        ExceptionCase{"read quantity 126", WithCrc(Hex("01 04 80 00 00 7E")),
                      WithCrc(Hex("01 84 03"))},
        ExceptionCase{"read with a stray byte", WithCrc(Hex("01 04 80 00 00 08 00")),
                      WithCrc(Hex("01 84 03"))},
        // Input registers cannot be written, as libmodbus' server answers it.
        ExceptionCase{"write 0x8000", BlockRequest(1, 0x8000, 0), Hex("01 90 02 CD C1")},
        ExceptionCase{"write the other type's logo register", BlockRequest(1, 0x401B, 0),
                      Hex("01 90 02 CD C1")},
        ExceptionCase{"write inside the logo block", BlockRequest(1, 0x0417, 0),
                      Hex("01 90 02 CD C1")},
        ExceptionCase{"logo block of 32 registers", BlockWithQuantity(32),
                      WithCrc(Hex("01 90 03"))},
        ExceptionCase{"logo block of 34 registers", BlockWithQuantity(34),
                      WithCrc(Hex("01 90 03"))},
        ExceptionCase{"offset not a multiple of 64", BlockRequest(1, 0x0416, 0x0041),
                      WithCrc(Hex("01 90 03"))},
        ExceptionCase{"offset 768", BlockRequest(1, 0x0416, 0x0300), WithCrc(Hex("01 90 03"))},
        // The byte count says 0x40 but 33 registers follow.
        ExceptionCase{"byte count disagrees", Corrupt(BlockRequest(1, 0x0416, 0), 6, 0x40),
                      WithCrc(Hex("01 90 03"))},
        ExceptionCase{"write quantity 0", WithCrc(Hex("01 10 01 41 00 00 00")),
                      WithCrc(Hex("01 90 03"))},
        ExceptionCase{"write too short", WithCrc(Hex("01 10 01 41 00")), WithCrc(Hex("01 90 03"))},
        ExceptionCase{"display word 2", WithCrc(Hex("01 10 01 41 00 01 02 00 02")),
                      WithCrc(Hex("01 90 03"))},
        ExceptionCase{"display word 0x0100", WithCrc(Hex("01 10 01 41 00 01 02 01 00")),
                      WithCrc(Hex("01 90 03"))},
        ExceptionCase{"display with two registers",
                      WithCrc(Hex("01 10 01 41 00 02 04 00 01 00 00")), WithCrc(Hex("01 90 03"))}),
    [](const ::testing::TestParamInfo<ExceptionCase>& param) {
        std::string name;
        for (const char* c = param.param.what; *c != '\0'; ++c) {
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        }
        return name;
    });

TEST_F(ModbusSlaveTest, FrameSplitWithinTheGapIsOneFrame) {
    const auto request = Hex("01 04 80 00 00 08 D8 0C");
    const auto gap = slave->IdleTick();
    slave->Receive(std::span(request).first(3), now);
    EXPECT_FALSE(slave->Poll(now + gap - 1us));
    slave->Receive(std::span(request).subspan(3), now + gap - 1us);
    EXPECT_FALSE(slave->Poll(now + 2 * gap - 2us));
    const auto reply = slave->Poll(now + 2 * gap);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->bytes.size(), 21u);
}

TEST_F(ModbusSlaveTest, GapInsideAFrameSplitsIt) {
    const auto request = Hex("01 04 80 00 00 08 D8 0C");
    const auto gap = slave->IdleTick();
    slave->Receive(std::span(request).first(3), now);
    slave->Receive(std::span(request).subspan(3), now + gap);
    EXPECT_FALSE(slave->Poll(now + 3 * gap));
    EXPECT_EQ(slave->framesSeen(), 2);
    EXPECT_EQ(slave->framesIgnored(), 2);
    // The line recovers with the next whole frame.
    EXPECT_TRUE(Exchange(request));
}

TEST_F(ModbusSlaveTest, GapEndsTheFrameEvenWithoutAPoll) {
    // The next frame's first bytes close the one before.
    const auto request = Hex("01 04 80 00 00 08 D8 0C");
    slave->Receive(request, now);
    slave->Receive(request, now + slave->IdleTick());
    auto first = slave->Poll(now + slave->IdleTick());
    ASSERT_TRUE(first);
    auto second = slave->Poll(now + 2 * slave->IdleTick());
    ASSERT_TRUE(second);
    EXPECT_EQ(first->bytes, second->bytes);
}

TEST_F(ModbusSlaveTest, TwoFramesWithoutSilenceAreGarbage) {
    auto twice = Hex("01 04 80 00 00 08 D8 0C");
    const auto once = twice;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_FALSE(Exchange(twice));
    EXPECT_EQ(slave->framesIgnored(), 1);
}

TEST_F(ModbusSlaveTest, OverlongRunIsDroppedAndTheLineRecovers) {
    std::vector<std::uint8_t> noise(1000, 0x01);
    EXPECT_FALSE(Exchange(noise));
    EXPECT_TRUE(Exchange(Hex("01 04 80 00 00 08 D8 0C")));
}

TEST_F(ModbusSlaveTest, GapFollowsTheBaud) {
    ModbusSettings settings;
    settings.baud = 1200;
    Make(settings);
    EXPECT_EQ(slave->IdleTick(), RtuFrameGap(1200));
    EXPECT_EQ(slave->Baud(), 1200);
    EXPECT_TRUE(Exchange(Hex("01 04 80 00 00 08 D8 0C")));
}

TEST_F(ModbusSlaveTest, IgnoresOtherAddressesBadCrcAndRunts) {
    const auto forOther = WithCrc(Hex("02 04 80 00 00 08"));
    auto badCrc = Hex("01 04 80 00 00 08 D8 0C");
    badCrc[3] ^= 0x01;  // start register 0x8001: the CRC no longer fits
    for (const auto& frame :
         {forOther, badCrc, BlockRequest(7, 0x0416, 0), Hex("01 04 C2"), Hex("01")}) {
        EXPECT_FALSE(Exchange(frame)) << ToHex(frame);
    }
    EXPECT_TRUE(instrument.blockLog().empty());
    EXPECT_EQ(slave->framesIgnored(), 5);
}

TEST_F(ModbusSlaveTest, AnswersAtItsOwnAddress) {
    ModbusSettings settings;
    settings.address = 7;
    Make(settings);
    EXPECT_FALSE(Exchange(Hex("01 04 80 00 00 08 D8 0C")));
    const auto reply = Exchange(WithCrc(Hex("07 04 80 04 00 01")));
    EXPECT_EQ(reply, WithCrc(Hex("07 04 02 00 07")));
}

TEST_F(ModbusSlaveTest, BroadcastWritesAreTakenWithoutReply) {
    EXPECT_FALSE(Exchange(BlockRequest(0, 0x0416, 0x0080)));
    EXPECT_FALSE(Exchange(WithCrc(Hex("00 10 01 41 00 01 02 00 01"))));
    EXPECT_EQ(instrument.blockLog(), std::vector<std::uint16_t>{0x80});
    EXPECT_TRUE(instrument.displayOn());
    // Neither a broadcast read nor a broadcast exception is answered.
    EXPECT_FALSE(Exchange(WithCrc(Hex("00 04 80 00 00 08"))));
    EXPECT_FALSE(Exchange(WithCrc(Hex("00 03 00 00 00 01"))));
}

// The tool's whole download in order: probe, twelve blocks, switch on.
enum class Expect { Normal, Exception, Silence, BadCrc };
struct Step {
    std::vector<std::uint8_t> request;
    std::vector<std::uint8_t> normalReply;
};

std::vector<Step> Download() {
    std::vector<Step> steps;
    steps.push_back({Hex("01 04 80 00 00 08 D8 0C"),
                     Hex("01 04 10 64 20 03 CA 00 01 01 00 00 01 00 00 00 00 00 00 00 2E")});
    for (std::uint16_t n = 0; n < 12; ++n) {
        steps.push_back({BlockRequest(1, 0x0416, static_cast<std::uint16_t>(64 * n),
                                      static_cast<std::uint8_t>(n)),
                         Hex("01 10 04 16 00 21 E0 E5")});
    }
    steps.push_back({Hex("01 10 01 41 00 01 02 00 01 78 41"), Hex("01 10 01 41 00 01 50 21")});
    return steps;
}

struct FaultCase {
    const char* name;
    Knobs knobs;
    // For each step of the download: what comes back (the exception code for Exception).
    std::function<std::pair<Expect, int>(int step)> expect;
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
int BlockOf(int step) {
    return step - 1;
}

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class ModbusFaultTest : public ModbusSlaveTest, public ::testing::WithParamInterface<FaultCase> {};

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
                return s != kProbe && BlockOf(s) == 4 ? std::pair{Expect::Exception, 6} : Normal(s);
            },
            AllBlocksBut(4),
            true},
        FaultCase{"switch_exception",
                  {{"switch-exception", "0x0B"}},
                  [](int s) {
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
                return s == kProbe || BlockOf(s) <= 5 ? Normal(s) : std::pair{Expect::Silence, 0};
            },
            Blocks(0, 5),
            false},
        FaultCase{"drop_after_last_block",
                  {{"drop-after-block", "11"}},
                  [](int s) {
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
    EXPECT_EQ(Exchange(WithCrc(Hex("01 04 80 08 00 01"))), Hex("01 84 02 C2 C1"));
}

TEST_F(ModbusSlaveTest, LostLinkStaysLost) {
    ModbusSettings settings;
    settings.dropAfterBlock = 0;
    Make(settings);
    EXPECT_TRUE(Exchange(BlockRequest(1, 0x0416, 0)));
    EXPECT_FALSE(Exchange(Hex("01 04 80 00 00 08 D8 0C")));
    EXPECT_FALSE(Exchange(BlockRequest(1, 0x0416, 0)));
    EXPECT_FALSE(Exchange(BlockRequest(0, 0x0416, 64)));  // broadcast is not taken either
    EXPECT_EQ(instrument.blockLog(), std::vector<std::uint16_t>{0});
}

TEST_F(ModbusSlaveTest, NoProperPrefixOfARequestIsAnswered) {
    const auto request = BlockRequest(1, 0x0416, 0);
    for (std::size_t size = 1; size < request.size(); ++size) {
        EXPECT_FALSE(Exchange({request.begin(), request.begin() + static_cast<long>(size)}))
            << size;
    }
    EXPECT_TRUE(instrument.blockLog().empty());
}

TEST_F(ModbusSlaveTest, RandomFramesGetWellFormedAnswersOrNone) {
    // Random frames with a correct CRC reach every check of the register logic; whatever the
    // content, an answer is a well-formed frame for the same function, plain or exception.
    std::mt19937 random(6420);
    auto byte = [&] { return static_cast<std::uint8_t>(random() & 0xFF); };
    for (int i = 0; i < 20000; ++i) {
        std::vector<std::uint8_t> frame{static_cast<std::uint8_t>(random() % 3 == 0 ? 0 : 1)};
        const std::uint8_t functions[] = {4, 16, byte()};
        frame.push_back(functions[random() % 3]);
        const std::size_t size = random() % 80;
        for (std::size_t n = 0; n < size; ++n) {
            frame.push_back(byte());
        }
        const auto request = WithCrc(frame);
        now += 10ms;
        slave->Receive(request, now);
        now += slave->IdleTick();
        const auto reply = slave->Poll(now);
        if (!reply) {
            continue;
        }
        ASSERT_EQ(frame[0], 1) << "a broadcast was answered: " << ToHex(request);
        ASSERT_TRUE(ModbusCrcMatches(reply->bytes)) << ToHex(request);
        ASSERT_EQ(reply->bytes[0], 1);
        ASSERT_EQ(reply->bytes[1] | 0x80, frame[1] | 0x80) << ToHex(request);
        if ((reply->bytes[1] & 0x80) != 0) {
            ASSERT_EQ(reply->bytes.size(), 5u);
        }
    }
}

TEST(ModbusKnobs, Defaults) {
    ModbusSettings s;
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
        s.address = 42;
        std::string error;
        EXPECT_FALSE(ParseModbusKnobs({{c.name, c.value}}, &s, &error));
        EXPECT_NE(error.find("--" + c.name), std::string::npos) << error;
        EXPECT_EQ(s.address, 42) << "settings changed by a failed parse";

        Instrument instrument;
        std::string factoryError;
        EXPECT_EQ(MakeModbusSlave(instrument, {{c.name, c.value}}, &factoryError), nullptr);
        EXPECT_EQ(factoryError, error);
    }
}

}  // namespace
}  // namespace t6420::sim
