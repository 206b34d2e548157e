// The simulated instrument's MODBUS side: golden frames, exceptions, framing by silence,
// addressing. Time is virtual: each test says when bytes arrive.

#include "sim/modbus_slave.h"

#include <gtest/gtest.h>

#include <random>

#include "modbus_fixture.h"

namespace t6420::sim {
namespace {

using test::BlockRequest;
using test::Hex;
using test::ModbusSlaveTest;
using test::ToHex;
using test::WithCrc;
using namespace std::chrono_literals;

// The reply's byte count 0x10 is 16 bytes for the eight registers asked, and the final two bytes
// are the CRC, so the whole reply is 3 + 16 + 2 = 21 bytes.
TEST_F(ModbusSlaveTest, IdentityReadGivesTheDeviceType) {
    // 0x8000 product code 6420, 0x8001 device type 970 (0x03CA), hardware 1, software 0x0100,
    // the address, three zero registers.
    EXPECT_EQ(Exchange(Hex("01 04 80 00 00 08 D8 0C")),
              Hex("01 04 10 64 20 03 CA 00 01 01 00 00 01 00 00 00 00 00 00 00 2E"));
}

// A read may start inside the identity: one register from 0x8001 gives byte count 2 and just the
// device type 0x03CA, followed by its CRC.
TEST_F(ModbusSlaveTest, PartialIdentityRead) {
    EXPECT_EQ(Exchange(Hex("01 04 80 01 00 01 49 CA")), Hex("01 04 02 03 CA 39 97"));
}

// The reply echoes start 0x0416 and quantity 0x0021, so a logo block is a write of 33 registers;
// the offset 0x0040 places its 64 data bytes at image bytes 64 to 127.
TEST_F(ModbusSlaveTest, LogoBlockIsTakenAndEchoed) {
    EXPECT_EQ(Exchange(BlockRequest(1, 0x0416, 0x0040)), Hex("01 10 04 16 00 21 E0 E5"));
    const Image image = instrument.image();
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(image[64 + i], 0x10 + i);
    }
    // Bytes 0 and 128 lie just outside the block, so they must stay zero: the write touched no
    // more than its own 64 bytes.
    EXPECT_EQ(image[0], 0);
    EXPECT_EQ(image[128], 0);
    // The log keeps each accepted block's offset in order of arrival.
    EXPECT_EQ(instrument.blockLog(), std::vector<std::uint16_t>{0x40});
}

// Writing 1 to register 0x0141 switches the display on; the reply echoes only the start and the
// quantity, plus a fresh CRC.
TEST_F(ModbusSlaveTest, DisplaySwitchOnAndOff) {
    EXPECT_EQ(Exchange(Hex("01 10 01 41 00 01 02 00 01 78 41")), Hex("01 10 01 41 00 01 50 21"));
    EXPECT_TRUE(instrument.displayOn());
    // Only the presence of a reply is checked here; the value 0 switches the display off, and
    // displayWrites counts both writes.
    EXPECT_TRUE(Exchange(WithCrc(Hex("01 10 01 41 00 01 02 00 00"))));
    EXPECT_FALSE(instrument.displayOn());
    EXPECT_EQ(instrument.displayWrites(), 2);
}

// With device type 1234 (0x04D2), the identity reports 04 D2, the logo block moves to 0x401B and
// the display switch moves to 0x105B.
TEST_F(ModbusSlaveTest, OtherDeviceTypesUseTheOtherRegisters) {
    ModbusSettings settings;
    settings.deviceType = 1234;
    Make(settings);
    EXPECT_EQ(Exchange(WithCrc(Hex("01 04 80 01 00 01"))), WithCrc(Hex("01 04 02 04 D2")));
    // Offset 0x02C0 is 704, the last multiple of 64 that the exception cases further down still
    // accept.
    EXPECT_EQ(Exchange(BlockRequest(1, 0x401B, 0x02C0)), WithCrc(Hex("01 10 40 1B 00 21")));
    EXPECT_EQ(Exchange(WithCrc(Hex("01 10 10 5B 00 01 02 00 01"))),
              WithCrc(Hex("01 10 10 5B 00 01")));
    EXPECT_TRUE(instrument.displayOn());
    // The type-970 registers do not exist on this device.
    EXPECT_EQ(Exchange(BlockRequest(1, 0x0416, 0)), WithCrc(Hex("01 90 02")));
    // The refused writes change nothing: the log holds only the block at 0x401B, and the display
    // is still on from the write to 0x105B.
    EXPECT_EQ(Exchange(WithCrc(Hex("01 10 01 41 00 01 02 00 00"))), WithCrc(Hex("01 90 02")));
    EXPECT_EQ(instrument.blockLog(), std::vector<std::uint16_t>{0x02C0});
    EXPECT_TRUE(instrument.displayOn());
}

// Holds a label for the test name and failure output, the full request with its CRC, and the exact
// reply expected.
struct ExceptionCase {
    const char* what;
    std::vector<std::uint8_t> request;
    std::vector<std::uint8_t> reply;
};

// Lets googletest print a failing parameter as its label rather than as two byte vectors.
void PrintTo(const ExceptionCase& c, std::ostream* os) {
    *os << c.what;
}

class ModbusExceptionTest : public ModbusSlaveTest,
                            public ::testing::WithParamInterface<ExceptionCase> {};

// Each refused request must get the expected exception and leave the instrument untouched: no
// block logged, no display write, and an all-zero image.
TEST_P(ModbusExceptionTest, AnswersWithTheExceptionAndTakesNothing) {
    EXPECT_EQ(Exchange(GetParam().request), GetParam().reply);
    EXPECT_TRUE(instrument.blockLog().empty());
    EXPECT_EQ(instrument.displayWrites(), 0);
    EXPECT_EQ(instrument.image(), Image{});
}

// Builds a logo-block write to 0x0416 whose header is self-consistent, with byte count = 2 ×
// quantity, so only the register count can be wrong; for example, quantity 32 gives 7 header
// bytes, 64 zero bytes and 2 CRC bytes, 73 bytes in all.
std::vector<std::uint8_t> BlockWithQuantity(std::uint16_t quantity) {
    std::vector<std::uint8_t> f{0x01,
                                0x10,
                                0x04,
                                0x16,
                                0x00,
                                static_cast<std::uint8_t>(quantity),
                                static_cast<std::uint8_t>(2 * quantity)};
    // Appends the 2 × quantity zero data bytes that the byte count announces.
    f.resize(f.size() + 2u * quantity, 0);
    return WithCrc(f);
}

// Overwrites one byte, then drops the old CRC and appends a new one, so the frame passes the CRC
// check and only its content is wrong; `at` must lie before the last two bytes.
std::vector<std::uint8_t> Corrupt(std::vector<std::uint8_t> frame, std::size_t at,
                                  std::uint8_t value) {
    frame[at] = value;
    frame.resize(frame.size() - 2);
    return WithCrc(frame);
}

// Exception code 01 is an illegal function, 02 an illegal data address and 03 an illegal data
// value; replies written as plain hex carry a CRC seen on the line, and the rest get theirs from
// WithCrc.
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
        // Test names may hold only letters, digits and underscores, so every other character of
        // the label becomes '_'; for example, "read 0x8008" becomes "read_0x8008", and distinct
        // labels must stay distinct after this mapping.
        std::string name;
        for (const char* c = param.param.what; *c != '\0'; ++c) {
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        }
        return name;
    });

// The second part arrives 1 µs before a full gap of silence, so both parts belong to one frame.
TEST_F(ModbusSlaveTest, FrameSplitWithinTheGapIsOneFrame) {
    const auto request = Hex("01 04 80 00 00 08 D8 0C");
    const auto gap = slave->IdleTick();
    slave->Receive(std::span(request).first(3), now);
    // Only gap − 1 µs has passed since the first three bytes, so the frame has not ended yet.
    EXPECT_FALSE(slave->Poll(now + gap - 1us));
    slave->Receive(std::span(request).subspan(3), now + gap - 1us);
    // The last byte came at now + gap − 1 µs, so this is again gap − 1 µs of silence: still no
    // end.
    EXPECT_FALSE(slave->Poll(now + 2 * gap - 2us));
    // Now the silence is gap + 1 µs, which ends the frame, and the 21-byte identity reply comes
    // out.
    const auto reply = slave->Poll(now + 2 * gap);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->bytes.size(), 21u);
}

// Silence of exactly one gap splits the request into a 3-byte part and a 5-byte part, and neither
// is a valid frame.
TEST_F(ModbusSlaveTest, GapInsideAFrameSplitsIt) {
    const auto request = Hex("01 04 80 00 00 08 D8 0C");
    const auto gap = slave->IdleTick();
    slave->Receive(std::span(request).first(3), now);
    slave->Receive(std::span(request).subspan(3), now + gap);
    EXPECT_FALSE(slave->Poll(now + 3 * gap));
    // Both parts count as frames seen, and both are ignored.
    EXPECT_EQ(slave->framesSeen(), 2);
    EXPECT_EQ(slave->framesIgnored(), 2);
    // The line recovers with the next whole frame.
    EXPECT_TRUE(Exchange(request));
}

// Receiving bytes a full gap after the last ones closes the pending frame right away, so the first
// Poll already finds its reply.
TEST_F(ModbusSlaveTest, GapEndsTheFrameEvenWithoutAPoll) {
    // The next frame's first bytes close the one before.
    const auto request = Hex("01 04 80 00 00 08 D8 0C");
    slave->Receive(request, now);
    slave->Receive(request, now + slave->IdleTick());
    auto first = slave->Poll(now + slave->IdleTick());
    ASSERT_TRUE(first);
    // The second copy ends after its own gap of silence and gets the same reply.
    auto second = slave->Poll(now + 2 * slave->IdleTick());
    ASSERT_TRUE(second);
    EXPECT_EQ(first->bytes, second->bytes);
}

// Sixteen bytes with no silence between them form a single frame, and that frame is ignored as a
// whole.
TEST_F(ModbusSlaveTest, TwoFramesWithoutSilenceAreGarbage) {
    auto twice = Hex("01 04 80 00 00 08 D8 0C");
    const auto once = twice;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_FALSE(Exchange(twice));
    EXPECT_EQ(slave->framesIgnored(), 1);
}

// A thousand bytes with no pause draw no reply, and they must not block the frame that follows the
// next silence.
TEST_F(ModbusSlaveTest, OverlongRunIsDroppedAndTheLineRecovers) {
    std::vector<std::uint8_t> noise(1000, 0x01);
    EXPECT_FALSE(Exchange(noise));
    EXPECT_TRUE(Exchange(Hex("01 04 80 00 00 08 D8 0C")));
}

// At 1200 baud the gap is RtuFrameGap(1200), which is 32084 µs in the timing test; the exchange
// still works at that pace.
TEST_F(ModbusSlaveTest, GapFollowsTheBaud) {
    ModbusSettings settings;
    settings.baud = 1200;
    Make(settings);
    EXPECT_EQ(slave->IdleTick(), RtuFrameGap(1200));
    EXPECT_EQ(slave->Baud(), 1200);
    EXPECT_TRUE(Exchange(Hex("01 04 80 00 00 08 D8 0C")));
}

// Each of the five frames is ignored and counted once: a request to address 2, a CRC that no
// longer fits, a block for address 7, and two runts.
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

// At address 7, frames to address 1 go unanswered; register 0x8004 of the identity holds the
// device's own address, here 0x0007.
TEST_F(ModbusSlaveTest, AnswersAtItsOwnAddress) {
    ModbusSettings settings;
    settings.address = 7;
    Make(settings);
    EXPECT_FALSE(Exchange(Hex("01 04 80 00 00 08 D8 0C")));
    const auto reply = Exchange(WithCrc(Hex("07 04 80 04 00 01")));
    EXPECT_EQ(reply, WithCrc(Hex("07 04 02 00 07")));
}

// A broadcast to address 0 carries out writes without any reply: block offset 0x80 is logged and
// the display goes on.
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
TEST_F(ModbusSlaveTest, NoProperPrefixOfARequestIsAnswered) {
    // Every proper prefix, from 1 byte to size − 1 bytes, is sent as a frame of its own; none may
    // draw a reply or log a block.
    const auto request = BlockRequest(1, 0x0416, 0);
    for (std::size_t size = 1; size < request.size(); ++size) {
        EXPECT_FALSE(Exchange({request.begin(), request.begin() + static_cast<long>(size)}))
            << size;
    }
    EXPECT_TRUE(instrument.blockLog().empty());
}

// The fixed seed makes every run feed the same 20000 frames.
TEST_F(ModbusSlaveTest, RandomFramesGetWellFormedAnswersOrNone) {
    // Random frames with a correct CRC reach every check of the register logic; whatever the
    // content, an answer is a well-formed frame for the same function, plain or exception.
    std::mt19937 random(6420);
    // Takes the low 8 bits of each draw from the generator as one byte.
    auto byte = [&] { return static_cast<std::uint8_t>(random() & 0xFF); };
    for (int i = 0; i < 20000; ++i) {
        // One frame in three is a broadcast to address 0; the rest go to address 1.
        std::vector<std::uint8_t> frame{static_cast<std::uint8_t>(random() % 3 == 0 ? 0 : 1)};
        // The function is 4, 16 or a random byte, chosen with equal chance.
        const std::uint8_t functions[] = {4, 16, byte()};
        frame.push_back(functions[random() % 3]);
        // The payload is 0 to 79 random bytes long; WithCrc then makes the CRC always fit.
        const std::size_t size = random() % 80;
        for (std::size_t n = 0; n < size; ++n) {
            frame.push_back(byte());
        }
        const auto request = WithCrc(frame);
        // 10 ms of silence ends anything left from the previous round, and the advance of one gap
        // after Receive lets Poll close this frame.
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
        // Setting bit 0x80 on both sides compares the function while ignoring the exception flag.
        ASSERT_EQ(reply->bytes[1] | 0x80, frame[1] | 0x80) << ToHex(request);
        if ((reply->bytes[1] & 0x80) != 0) {
            // An exception reply is always address, function | 0x80, code and a two-byte CRC: 5
            // bytes.
            ASSERT_EQ(reply->bytes.size(), 5u);
        }
    }
}
}  // namespace
}  // namespace t6420::sim
