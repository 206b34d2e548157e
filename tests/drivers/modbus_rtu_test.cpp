// MODBUS RTU frames and line timing, without a port: golden frames, the reply scanner and judge,
// and the silence arithmetic in virtual time.

#include "drivers/modbus_rtu.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "core/trace.h"
#include "drivers/mb_api.h"
#include "drivers/modbus_timing.h"

namespace t6420::modbus {
namespace {

using namespace std::chrono_literals;

// Copies only the first `adu.size` bytes of the frame's buffer, so comparisons ignore whatever
// lies past the frame's end; a frame that was not built (size 0) gives an empty vector.
std::vector<std::uint8_t> Bytes(const Adu& adu) {
    return {adu.bytes.begin(), adu.bytes.begin() + static_cast<long>(adu.size)};
}

// Formats bytes the way the bus trace prints them, two hex digits each, separated by single
// spaces, so the expected strings read like trace lines.
std::string HexOf(const std::vector<std::uint8_t>& bytes) {
    return trace::Hex(bytes.data(), bytes.size());
}

// A read frame is address, function 04, start high and low, quantity high and low, then the CRC
// low byte first (D8 0C). A write adds a byte count (02) and the data before its CRC.
TEST(ModbusFrames, RequestsAreTheGoldenFrames) {
    EXPECT_EQ(HexOf(Bytes(ReadInputRegistersRequest(1, 0x8000, 8))), "01 04 80 00 00 08 D8 0C");
    const std::array<std::uint8_t, 2> on{0x00, 0x01};
    EXPECT_EQ(HexOf(Bytes(WriteMultipleRegistersRequest(1, 0x0141, on.data(), 2))),
              "01 10 01 41 00 01 02 00 01 78 41");
}

// A frame the protocol forbids comes back with size 0 and is never sent. Quantity 0 and 126 are
// refused while 125 still gives the 8-byte frame. The written byte count must be even and at most
// 246.
TEST(ModbusFrames, RequestsBeyondTheProtocolsLimitsAreNotBuilt) {
    std::array<std::uint8_t, 248> data{};
    EXPECT_EQ(ReadInputRegistersRequest(1, 0, 0).size, 0U);
    EXPECT_EQ(ReadInputRegistersRequest(1, 0, 126).size, 0U);
    EXPECT_EQ(ReadInputRegistersRequest(1, 0, 125).size, 8U);
    EXPECT_EQ(WriteMultipleRegistersRequest(1, 0, data.data(), 3).size, 0U);    // odd
    EXPECT_EQ(WriteMultipleRegistersRequest(1, 0, data.data(), 248).size, 0U);  // 124 registers
    // 246 bytes are 123 registers: 7 header bytes plus 246 data bytes plus 2 CRC bytes make 255.
    EXPECT_EQ(WriteMultipleRegistersRequest(1, 0, data.data(), 246).size, 255U);
    EXPECT_EQ(WriteMultipleRegistersRequest(1, 0, nullptr, 2).size, 0U);
}

// A read reply: 01 04 04 12 34 56 78 + CRC.
std::vector<std::uint8_t> ReadReply() {
    // Two registers, 0x1234 and 0x5678, so the byte count is 4; the CRC is appended low byte
    // first, making 9 bytes in all.
    std::vector<std::uint8_t> reply = {0x01, 0x04, 0x04, 0x12, 0x34, 0x56, 0x78};
    const std::uint16_t crc = Crc16(reply.data(), reply.size());
    reply.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    reply.push_back(static_cast<std::uint8_t>(crc >> 8));
    return reply;
}

// Lengths 0 through 8 must all be Incomplete, the empty buffer included; only all 9 bytes count as
// Complete, and the reported length is 9.
TEST(ModbusReplyScan, EveryProperPrefixIsIncompleteAndTheWholeIsComplete) {
    const auto reply = ReadReply();
    for (std::size_t n = 0; n < reply.size(); ++n) {
        EXPECT_EQ(ScanReply(reply.data(), n, kReadInputRegisters).scan, ReplyScan::Incomplete) << n;
    }
    const ReplyProgress whole = ScanReply(reply.data(), reply.size(), kReadInputRegisters);
    EXPECT_EQ(whole.scan, ReplyScan::Complete);
    EXPECT_EQ(whole.length, reply.size());
}

// The length comes from the head alone. An exception is address, function with 0x80, code and CRC,
// 5 bytes. A write reply echoes address, function, start and quantity plus CRC, 8 bytes.
TEST(ModbusReplyScan, KnowsEachReplysLengthFromItsHead) {
    const std::uint8_t exception[] = {0x01, 0x84, 0x02};
    EXPECT_EQ(ScanReply(exception, 3, kReadInputRegisters).length, 5U);
    const std::uint8_t written[] = {0x01, 0x10};
    EXPECT_EQ(ScanReply(written, 2, kWriteMultipleRegisters).length, 8U);
    // a function the request did not ask for: no length can be known, wait for nothing
    const std::uint8_t other[] = {0x01, 0x03};
    EXPECT_EQ(ScanReply(other, 2, kReadInputRegisters).scan, ReplyScan::Invalid);
    // a byte count that would run past the longest frame
    const std::uint8_t huge[] = {0x01, 0x04, 0xFF};
    // A byte count of 0xFF would mean 3 + 255 + 2 = 260 bytes.
    EXPECT_EQ(ScanReply(huge, 3, kReadInputRegisters).scan, ReplyScan::Invalid);
}

struct JudgeCase {
    const char* name;
    // With `fromEnd`, `at` 0 names the last byte of the reply, the CRC's high byte.
    std::size_t at;  // the byte changed, counted from the end when `fromEnd`
    bool fromEnd;
    std::uint8_t flip;  // bits flipped in that byte
    bool fixCrc;        // recompute the CRC after the change
    std::uint8_t code;
    const char* why;
};

class ModbusReplyJudge : public ::testing::TestWithParam<JudgeCase> {};

// The request asks for 2 registers, so ReadReply's byte count of 4 is right and only the changed
// byte can cause a fault. `rfind(c.why, 0)` checks that the reason begins with `c.why`. The empty
// prefix of the Good case matches any reason, so there only the code is checked.
TEST_P(ModbusReplyJudge, TellsTheFaultApart) {
    const JudgeCase& c = GetParam();
    const Adu request = ReadInputRegistersRequest(1, 0x8000, 2);
    auto reply = ReadReply();
    // For OtherSlave, byte 0 turns from 0x01 into 0x01 ^ 0x08 = 0x09, which is slave 9.
    reply[c.fromEnd ? reply.size() - 1 - c.at : c.at] ^= c.flip;
    if (c.fixCrc) {
        // The CRC covers every byte but the last two, so a recomputed CRC isolates the fault to
        // the changed byte.
        const std::uint16_t crc = Crc16(reply.data(), reply.size() - 2);
        reply[reply.size() - 2] = static_cast<std::uint8_t>(crc & 0xFF);
        reply[reply.size() - 1] = static_cast<std::uint8_t>(crc >> 8);
    }
    std::string why;
    EXPECT_EQ(CheckReply(request, reply.data(), reply.size(), &why), c.code);
    EXPECT_EQ(why.rfind(c.why, 0), 0U) << why;
}

INSTANTIATE_TEST_SUITE_P(Replies, ModbusReplyJudge,
                         ::testing::Values(
                             // a register byte rewritten with its CRC: a good reply
                             JudgeCase{"Good", 3, false, 0x01, true, kMbOk, ""},
                             // the CRC's high byte (last on the line) flipped
                             JudgeCase{"BadCrc", 0, true, 0xFF, false, kMbCrcError,
                                       "CRC error: received "},
                             // slave 9's reply, CRC made right
                             JudgeCase{"OtherSlave", 0, false, 0x08, true, kMbBadReply,
                                       "wrong slave: reply from slave 9, request to slave 1"}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(ModbusReplyJudge, ChecksTheByteCountAndTheWriteEcho) {
    std::string why;
    // 2 registers asked, 4 bytes answered: asking for 3 makes the count wrong
    const auto reply = ReadReply();
    // 3 registers need 6 bytes, while the reply's byte count says 4, and the reason gives both
    // numbers.
    EXPECT_EQ(CheckReply(ReadInputRegistersRequest(1, 0x8000, 3), reply.data(), reply.size(), &why),
              kMbBadReply);
    EXPECT_EQ(why, "byte count 4, expected 6");

    const std::array<std::uint8_t, 2> on{0x00, 0x01};
    const Adu write = WriteMultipleRegistersRequest(1, 0x0141, on.data(), 2);
    // The write asked for 0x0141 x 1. An echo naming 0x0142 carries a valid CRC, so only the echo
    // comparison can reject it.
    std::vector<std::uint8_t> echo = {0x01, 0x10, 0x01, 0x42, 0x00, 0x01};  // start moved by one
    const std::uint16_t crc = Crc16(echo.data(), echo.size());
    echo.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    echo.push_back(static_cast<std::uint8_t>(crc >> 8));
    EXPECT_EQ(CheckReply(write, echo.data(), echo.size(), &why), kMbBadReply);
    EXPECT_EQ(why, "echo 0x0142 x 1, expected 0x0141 x 1");
}

// A known exception code (6) is returned as the exchange's own code, the way the device gave it.
// 0x30 is no code of the protocol and becomes kMbBadReply instead.
TEST(ModbusReplyJudge, AnExceptionIsTheDevicesCodeAndAnUnknownOneABadReply) {
    const Adu request = ReadInputRegistersRequest(1, 0x8000, 8);
    std::uint8_t busy[] = {0x01, 0x84, 0x06, 0, 0};
    const std::uint16_t crc = Crc16(busy, 3);
    busy[3] = static_cast<std::uint8_t>(crc & 0xFF);
    busy[4] = static_cast<std::uint8_t>(crc >> 8);
    EXPECT_EQ(CheckReply(request, busy, 5), 6);
    std::uint8_t unknown[] = {0x01, 0x84, 0x30, 0, 0};
    const std::uint16_t crc2 = Crc16(unknown, 3);
    unknown[3] = static_cast<std::uint8_t>(crc2 & 0xFF);
    unknown[4] = static_cast<std::uint8_t>(crc2 >> 8);
    EXPECT_EQ(CheckReply(request, unknown, 5), kMbBadReply);
}

TEST(ModbusSummary, NamesFunctionSlaveRegistersAndException) {
    const std::array<std::uint8_t, 66> block{};
    // Address 0 is shown as "broadcast". 66 data bytes are 33 registers.
    const Adu broadcast = WriteMultipleRegistersRequest(0, 0x0416, block.data(), 66);
    EXPECT_EQ(SummarizeRequest(broadcast.data(), broadcast.size),
              "write multiple registers, broadcast, 0x0416 x 33, 66 bytes");
    // 0x90 is function 0x10 with the exception bit 0x80 set, so the summary names write multiple
    // registers.
    const std::uint8_t exception[] = {0x01, 0x90, 0x03, 0x0C, 0x01};
    EXPECT_EQ(SummarizeReply(exception, 5),
              "exception 3 (illegal data value) to write multiple registers, slave 1");
    const std::uint8_t other[] = {0x07, 0x03, 0x02, 0x00, 0x00};
    EXPECT_EQ(SummarizeReply(other, 5), "function 0x03 reply, slave 7");
}

struct RateCase {
    int baud;
    std::chrono::nanoseconds silence;
};

class ModbusSilence : public ::testing::TestWithParam<RateCase> {};

// Up to 19200 bit/s the silence is 3.5 characters of 11 bits, 38.5 bits, rounded up to whole
// nanoseconds. At 9600 that is 38.5 / 9600 s = 4 010 416.7 ns, giving 4 010 417. At 1200 it is 32
// 083 333.3 ns, giving 32 083 334. Faster rates keep a fixed 1.75 ms.
TEST_P(ModbusSilence, IsThreeAndAHalfCharactersUpTo19200AndThen1750Microseconds) {
    EXPECT_EQ(SilentInterval(GetParam().baud), GetParam().silence);
}

INSTANTIATE_TEST_SUITE_P(Rates, ModbusSilence,
                         ::testing::Values(RateCase{1200, 32'083'334ns},
                                           RateCase{9600, 4'010'417ns},
                                           RateCase{19200, 2'005'209ns},
                                           RateCase{38400, 1'750'000ns},
                                           RateCase{115200, 1'750'000ns}),
                         [](const auto& param) { return std::to_string(param.param.baud); });

TEST(ModbusLineTime, IsElevenBitsACharacter) {
    // the 75-byte logo block request at 9600 bit/s: 85.9 ms
    EXPECT_EQ(LineTime(9600, 75), 85'937'500ns);
    EXPECT_EQ(LineTime(38400, 1), 286'459ns);  // 286 458.3 rounded up, never short
}

// Time points are built from a zero epoch, so nothing sleeps. The quiet point is the latest
// reported frame end plus the 4 ms silence, and an earlier end reported later never moves it back.
TEST(ModbusLineQuiet, WaitsFromTheLatestEndReportedInVirtualTime) {
    const Clock::time_point t0{};
    LineQuiet quiet(4ms);
    quiet.FrameEnded(t0 + 100ms);  // a broadcast leaving the line
    quiet.FrameEnded(t0 + 50ms);   // an earlier end reported late changes nothing
    EXPECT_EQ(quiet.QuietFrom(), t0 + 104ms);
    quiet.FrameEnded(t0 + 150ms);
    EXPECT_EQ(quiet.QuietFrom(), t0 + 154ms);
}

// Runs on the real clock: it checks only that SleepUntil never returns before its deadline, not
// how late it may wake.
TEST(ModbusLineQuiet, SleepingNeverEndsBeforeTheDeadline) {
    const auto deadline = Clock::now() + 2ms;
    SleepUntil(deadline);
    EXPECT_GE(Clock::now(), deadline);
}

}  // namespace
}  // namespace t6420::modbus
