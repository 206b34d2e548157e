// The RTU frame check and timing, pinned by frames captured from libmodbus on a line.

#include "sim/modbus_rtu.h"

#include <gtest/gtest.h>

#include "hex.h"

namespace t6420::sim {
namespace {

using test::Hex;

TEST(ModbusCrc, CheckValueOfTheCatalogue) {
    // CRC-16/MODBUS of "123456789" is 0x4B37 (the CRC catalogue's check value).
    const std::string text = "123456789";
    EXPECT_EQ(ModbusCrc({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}), 0x4B37);
}

TEST(ModbusCrc, CapturedFramesMatch) {
    // Requests and replies seen on a line between libmodbus client and server.
    for (const char* frame : {"01 04 80 00 00 08 D8 0C", "01 84 02 C2 C1", "01 90 02 CD C1",
                              "01 10 80 00 00 21 29 D1"}) {
        SCOPED_TRACE(frame);
        EXPECT_TRUE(ModbusCrcMatches(Hex(frame)));
    }
}

TEST(ModbusCrc, AppendPutsTheLowByteFirst) {
    std::vector<std::uint8_t> frame = Hex("01 04 80 00 00 08");
    AppendModbusCrc(frame);
    EXPECT_EQ(frame, Hex("01 04 80 00 00 08 D8 0C"));
}

TEST(ModbusCrc, EverySingleBitFlipIsCaught) {
    const std::vector<std::uint8_t> good = Hex("01 10 80 00 00 21 29 D1");
    for (std::size_t byte = 0; byte < good.size(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            auto bad = good;
            bad[byte] ^= static_cast<std::uint8_t>(1u << bit);
            EXPECT_FALSE(ModbusCrcMatches(bad)) << "byte " << byte << " bit " << bit;
        }
    }
}

TEST(ModbusCrc, SwappedCrcBytesAreRejected) {
    // The high byte first is the classic mistake.
    EXPECT_FALSE(ModbusCrcMatches(Hex("01 04 80 00 00 08 0C D8")));
}

TEST(ModbusCrc, TooShortToCarryACrc) {
    EXPECT_FALSE(ModbusCrcMatches(Hex("")));
    EXPECT_FALSE(ModbusCrcMatches(Hex("FF FF")));
}

TEST(RtuTiming, FrameGapIsThreeAndAHalfCharactersUpTo19200) {
    struct Case {
        int baud;
        long long micros;
    };
    for (const Case& c : {Case{1200, 32084}, Case{9600, 4011}, Case{19200, 2006}, Case{38400, 1750},
                          Case{115200, 1750}}) {
        EXPECT_EQ(RtuFrameGap(c.baud).count(), c.micros) << c.baud;
    }
}

TEST(RtuTiming, CharacterIsElevenBits) {
    EXPECT_EQ(CharacterTime(9600).count(), 1'145'833);  // ns
    EXPECT_EQ(CharacterTime(1200).count(), 9'166'666);
    // 75 bytes at 9600: the 86 ms of a logo block request on the line.
    EXPECT_EQ(
        std::chrono::duration_cast<std::chrono::microseconds>(CharacterTime(9600) * 75).count(),
        85'937);
}

}  // namespace
}  // namespace t6420::sim
