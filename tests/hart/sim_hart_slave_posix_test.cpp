// The simulator's HART slave: its replies byte for byte, command 199's effect on the
// instrument, and each fault knob. Requests are written out here by hand, not by the master.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_line.h"
#include "sim/hart_slave.h"

namespace t6420::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Built from the identity reply below: 0x26 and 0x81 are its data bytes 1 and 2, and 00 12 34 its
// last three. The master (0x80) and burst (0x40) bits of 0x26 are already clear.
const Bytes kLong = {0x26, 0x81, 0x00, 0x12, 0x34};  // the default device's long address

// A five-byte address makes a long frame (delimiter 0x82); any other size makes a short one
// (0x02). The tests below count five 0xFF in front of the delimiter: erasing four leaves one
// preamble.
Bytes Request(const Bytes& address, std::uint8_t command, const Bytes& data = {}) {
    return t6420::test::Frame(address.size() == 5 ? 0x82 : 0x02, address, command, data);
}

// A command 199 logo block is 68 bytes: selectors 04 17, the offset big-endian, then 64 copies of
// fill. For example, Block(0x0140, 0x5A) starts 04 17 01 40, and its bytes land at image offsets
// 320 to 383.
Bytes Block(std::uint16_t offset, std::uint8_t fill) {
    Bytes data = {0x04, 0x17, static_cast<std::uint8_t>(offset >> 8),
                  static_cast<std::uint8_t>(offset)};
    data.insert(data.end(), 64, fill);
    return data;
}

class HartSlaveTest : public ::testing::Test {
  protected:
    // Each call replaces the slave but keeps the same instrument, so a test can remake the slave
    // with other knobs and still inspect one device. The error text is dropped here;
    // HartSlaveBadKnobs checks it.
    bool Make(const Knobs& knobs) {
        std::string error;
        slave = MakeHartSlave(instrument, knobs, &error);
        return slave != nullptr;
    }
    // Sends one request and returns the reply, if any.
    std::optional<Reply> Ask(const Bytes& request) {
        // The 10 ms step gives each request its own time stamp, well short of the 500 ms silence
        // that drops a half-received request. Poll returns only the first queued reply, so further
        // replies (echo, other talkers) stay queued for later Polls.
        now += std::chrono::milliseconds(10);
        slave->Receive(request, now);
        return slave->Poll(now);
    }
    // An empty vector stands for "no reply", so this cannot tell a missing reply from an empty
    // one.
    Bytes AskBytes(const Bytes& request) {
        auto reply = Ask(request);
        return reply ? reply->bytes : Bytes{};
    }
    // Response code of a reply (short or long frame), after `preambles` 0xFF.
    static int Code(const Bytes& reply, std::size_t preambles = 5) {
        // reply[preambles] is the delimiter. A long frame (0x86) has five address bytes, command
        // and byte count before the code, so the code is 8 bytes on; a short frame has one address
        // byte, so it is 4. For example, with 5 preambles and a 0x06 delimiter the code is at
        // index 9. The result is -1 if the reply ends before that byte.
        const std::size_t at = preambles + (reply[preambles] == 0x86 ? 8 : 4);
        return at < reply.size() ? reply[at] : -1;
    }

    // The slave works on this object: display switches and written blocks show up here.
    Instrument instrument;
    std::unique_ptr<ISlave> slave;
    Clock::time_point now{};
};

// The reply reads 06 (ACK short), 80 (the request's address), command 0, byte count 0x0E = 14 (2
// status bytes and 12 data bytes), code 0, status 0, the data FE 26 81 05 05 01 01 08 00 00 12 34,
// and the check byte FF. That is 24 bytes.
TEST_F(HartSlaveTest, IdentityOfRevision5IsTheShortGoldenReply) {
    ASSERT_TRUE(Make({}));
    EXPECT_EQ(slave->Baud(), 1200);
    // Request from a primary master (address 0x80) to polling address 0.
    EXPECT_EQ(AskBytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x80, 0x00, 0x00, 0x82}),
              (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x06, 0x80, 0x00, 0x0E, 0x00, 0x00, 0xFE,
                     0x26, 0x81, 0x05, 0x05, 0x01, 0x01, 0x08, 0x00, 0x00, 0x12, 0x34, 0xFF}));
}

TEST_F(HartSlaveTest, IdentityOfRevision7CarriesTheExpandedTypeAndSixteenBitManufacturer) {
    ASSERT_TRUE(Make({{"revision", "7"},
                      {"manufacturer", "0x6012"},
                      {"device-type", "0xE2A5"},
                      {"device-id", "0xABCDEF"}}));
    const Bytes reply = AskBytes(Request({0x00}, 0));
    // 5 preambles, 4 header bytes (delimiter, address, command, byte count), 24 counted bytes and
    // the check byte.
    ASSERT_EQ(reply.size(), 5u + 4 + 24 + 1);
    EXPECT_EQ(reply[8], 24);  // byte count: 2 status + 22 data bytes
    // The data starts after the preambles, the header and the two status bytes, at index 11; the
    // last byte is the check byte.
    const Bytes data(reply.begin() + 11, reply.end() - 1);
    EXPECT_EQ(data[0], 254);
    EXPECT_EQ(data[1], 0xE2);
    EXPECT_EQ(data[2], 0xA5);
    EXPECT_EQ(data[4], 7);
    EXPECT_EQ(Bytes(data.begin() + 9, data.begin() + 12), (Bytes{0xAB, 0xCD, 0xEF}));
    EXPECT_EQ(data[17], 0x60);
    EXPECT_EQ(data[18], 0x12);
    // Its long address: 0xE2 without the master and burst bits.
    EXPECT_THAT(AskBytes(Request({0x22, 0xA5, 0xAB, 0xCD, 0xEF}, 199, {0x01, 0x44, 0x00, 0x01})),
                ::testing::Not(IsEmpty()));
    EXPECT_TRUE(instrument.displayOn());
}

TEST_F(HartSlaveTest, IdentityOfRevision6AddsFiveBytesAndKeepsTheEightBitIds) {
    ASSERT_TRUE(Make({{"revision", "6"},
                      {"manufacturer", "0x1E"},
                      {"device-type", "0x42"},
                      {"device-id", "0x005678"}}));
    const Bytes reply = AskBytes(Request({0x00}, 0));
    // 29 bytes: the same header, 19 counted bytes and the check byte.
    ASSERT_EQ(reply.size(), 5u + 4 + 19 + 1);
    EXPECT_EQ(reply[8], 19);  // byte count: 2 status + 17 data bytes
    const Bytes data(reply.begin() + 11, reply.end() - 1);
    EXPECT_EQ(data[1], 0x1E);
    EXPECT_EQ(data[2], 0x42);
    EXPECT_EQ(data[4], 6);
    EXPECT_EQ(Bytes(data.begin() + 9, data.begin() + 12), (Bytes{0x00, 0x56, 0x78}));
    EXPECT_EQ(data[12], 5);  // preambles it sends
    // It answers at the long address built as in revision 5.
    EXPECT_FALSE(AskBytes(Request({0x1E, 0x42, 0x00, 0x56, 0x78}, 199, {1, 0x44, 0, 1})).empty());
    EXPECT_TRUE(instrument.displayOn());
    std::string error;
    HartSettings settings;
    // Revision 6 keeps the manufacturer to 8 bits, so 0x100 is refused at parse time.
    EXPECT_FALSE(ParseHartKnobs({{"revision", "6"}, {"manufacturer", "0x100"}}, &settings, &error));
}

// Each Receive is echoed as its own zero-delay reply as soon as it comes in. The first four bytes
// are preambles only, so no real reply can follow yet.
TEST_F(HartSlaveTest, EchoHandsBackEveryByteAtOnceBeforeTheReply) {
    ASSERT_TRUE(Make({{"echo", ""}}));
    const Bytes request = Request({0x00}, 0);
    // Half a request: its bytes come back, no reply yet.
    const Bytes head(request.begin(), request.begin() + 4);
    now += std::chrono::milliseconds(10);
    slave->Receive(head, now);
    auto echo = slave->Poll(now);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->bytes, head);
    EXPECT_EQ(echo->delay, std::chrono::milliseconds(0));
    EXPECT_FALSE(slave->Poll(now));
    // The rest: echoed, then the reply.
    const Bytes tail(request.begin() + 4, request.end());
    slave->Receive(tail, now);
    echo = slave->Poll(now);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->bytes, tail);
    auto reply = slave->Poll(now);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->bytes[5], 0x06);
    EXPECT_FALSE(slave->Poll(now));
}

// The replies come out in a fixed order: another master's request, this device's burst frame, then
// the reply. Only the reply carries the 40 ms delay.
TEST_F(HartSlaveTest, OtherTalkersComeBeforeTheReplyAndOnlyTheReplyWaitsItsDelay) {
    ASSERT_TRUE(Make({{"other-master", ""}, {"burst", ""}, {"reply-delay", "40"}}));
    auto first = Ask(Request(kLong, 199, {1, 0x44, 0, 1}));
    auto second = slave->Poll(now);
    auto third = slave->Poll(now);
    ASSERT_TRUE(first && second && third);
    EXPECT_FALSE(slave->Poll(now));
    // A primary master's request to another device, with a right check byte.
    EXPECT_EQ(Bytes(first->bytes.begin() + 5, first->bytes.end()),
              t6420::test::Frame(0x82, {0x91, 0x22, 0x33, 0x44, 0x55}, 1, {}, 0));
    EXPECT_EQ(first->delay, std::chrono::milliseconds(0));
    // This device's burst frame: its own address with the burst bit, the command just asked.
    ASSERT_GT(second->bytes.size(), 12u);
    // The burst address is 0x26 with the burst bit 0x40 set, giving 0x66; the other four address
    // bytes are unchanged.
    EXPECT_EQ(Bytes(second->bytes.begin() + 5, second->bytes.begin() + 12),
              (Bytes{0x81, 0x66, 0x81, 0x00, 0x12, 0x34, 199}));
    EXPECT_EQ(second->delay, std::chrono::milliseconds(0));
    std::uint8_t check = 0;
    // XOR from the delimiter (index 5) up to the byte before the check byte.
    for (std::size_t i = 5; i + 1 < second->bytes.size(); ++i) {
        check ^= second->bytes[i];
    }
    EXPECT_EQ(second->bytes.back(), check);
    EXPECT_EQ(third->bytes[5], 0x86);
    EXPECT_EQ(third->delay, std::chrono::milliseconds(40));
}

TEST_F(HartSlaveTest, LogoBlockGoesIntoTheImageAndTheReplyEchoesItsHead) {
    ASSERT_TRUE(Make({}));
    const Bytes reply = AskBytes(Request(kLong, 199, Block(0x0140, 0x5A)));
    // 86, the request's address, 199, byte count 6, code 0, status 0, 04 17 01 40, check.
    ASSERT_EQ(reply.size(), 5u + 15);
    EXPECT_EQ(Bytes(reply.begin() + 5, reply.end() - 1),
              (Bytes{0x86, 0x26, 0x81, 0x00, 0x12, 0x34, 199, 6, 0, 0, 0x04, 0x17, 0x01, 0x40}));
    EXPECT_EQ(instrument.image()[320], 0x5A);
    EXPECT_EQ(instrument.image()[383], 0x5A);
    // Offset 0x0140 = 320 plus 64 bytes ends at 383, so 384 must stay zero.
    EXPECT_EQ(instrument.image()[384], 0x00);
    EXPECT_THAT(instrument.blockLog(), ElementsAre(0x0140));
}

TEST_F(HartSlaveTest, MasterBitInTheLongAddressIsIgnoredAndEchoed) {
    ASSERT_TRUE(Make({}));
    // 0xA6 is kLong's first byte with the master bit 0x80 set.
    const Bytes reply = AskBytes(Request({0xA6, 0x81, 0x00, 0x12, 0x34}, 199, {1, 0x44, 0, 1}));
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(reply[6], 0xA6);
    EXPECT_TRUE(instrument.displayOn());
    AskBytes(Request(kLong, 199, {1, 0x44, 0, 0}));
    EXPECT_FALSE(instrument.displayOn());
    // Both switch writes count, even though the second only turns the display off.
    EXPECT_EQ(instrument.displayWrites(), 2);
}

// A secondary master's request (master bit 0x80 clear) is answered as a primary master's is,
// and each reply carries the address byte of the request it answers: the master bit as asked,
// the burst bit clear.
TEST_F(HartSlaveTest, RepliesEchoTheRequestsMasterBit) {
    ASSERT_TRUE(Make({}));
    const Bytes addresses[] = {
        {0x00},
        {0x80},
        {0x26, 0x81, 0x00, 0x12, 0x34},
        {0xA6, 0x81, 0x00, 0x12, 0x34},
    };
    for (const Bytes& address : addresses) {
        SCOPED_TRACE(static_cast<int>(address[0]));
        const Bytes reply = AskBytes(Request(address, 0));
        // The reply must reach past the echoed address before that range is sliced.
        ASSERT_GT(reply.size(), 5u + 1 + address.size());
        EXPECT_EQ(reply[5], address.size() == 5 ? 0x86 : 0x06);
        EXPECT_EQ(Bytes(reply.begin() + 6, reply.begin() + 6 + static_cast<long>(address.size())),
                  address);
        EXPECT_EQ(Code(reply), 0);
    }
}

TEST_F(HartSlaveTest, IdentityCutToItsFirstBytes) {
    // Revision 7 has 22 identity data bytes; this keeps the first 12, and the check byte is
    // recomputed over the shorter frame.
    ASSERT_TRUE(Make({{"revision", "7"}, {"identity-bytes", "12"}}));
    const Bytes reply = AskBytes(Request({0x00}, 0));
    ASSERT_EQ(reply.size(), 5u + 4 + 14 + 1);
    EXPECT_EQ(reply[8], 14);  // byte count: 2 status + 12 data bytes
    // Index 11 is data byte 0 (254) and index 15 is data byte 4, the revision.
    EXPECT_EQ(reply[11], 254);
    EXPECT_EQ(reply[15], 7);
    std::uint8_t check = 0;
    for (std::size_t i = 5; i + 1 < reply.size(); ++i) {
        check ^= reply[i];
    }
    EXPECT_EQ(reply.back(), check);
    // More than the revision has: all of it.
    ASSERT_TRUE(Make({{"revision", "5"}, {"identity-bytes", "22"}}));
    EXPECT_EQ(AskBytes(Request({0x00}, 0))[8], 14);
}

// name becomes the test's suffix, data is the command 199 payload, and code is the expected
// response code.
struct PayloadCase {
    std::string name;
    Bytes data;
    int code;
};

class HartSlavePayloads : public HartSlaveTest,
                          public ::testing::WithParamInterface<PayloadCase> {};

TEST_P(HartSlavePayloads, RefusedWithACodeAndNothingChanges) {
    ASSERT_TRUE(Make({}));
    EXPECT_EQ(Code(AskBytes(Request(kLong, 199, GetParam().data))), GetParam().code);
    EXPECT_THAT(instrument.blockLog(), IsEmpty());
    EXPECT_EQ(instrument.displayWrites(), 0);
}

// Pads with zeros or truncates. Block is 68 bytes, so 67 loses the last fill byte and 69 adds one
// zero.
Bytes Resized(Bytes data, std::size_t size) {
    data.resize(size, 0);
    return data;
}

// The codes in this table follow a pattern: 5 where there are too few data bytes, 3 where there
// are too many, and 2 where a value is refused (offset, switch value, selector order). Offset
// 0x0300 is refused while 0x0140 is taken.
INSTANTIATE_TEST_SUITE_P(
    Table, HartSlavePayloads,
    ::testing::Values(PayloadCase{"Empty", {}, 5}, PayloadCase{"OneByte", {0x04}, 5},
                      PayloadCase{"BlockTooShort", Resized(Block(0, 1), 67), 5},
                      PayloadCase{"BlockTooLong", Resized(Block(0, 1), 69), 3},
                      PayloadCase{"BlockOffsetNotAMultipleOf64", Block(0x0010, 1), 2},
                      PayloadCase{"BlockOffsetPastTheImage", Block(0x0300, 1), 2},
                      PayloadCase{"SwitchTooShort", {0x01, 0x44, 0x00}, 5},
                      PayloadCase{"SwitchTooLong", {0x01, 0x44, 0x00, 0x01, 0x00}, 3},
                      PayloadCase{"SwitchValueTwo", {0x01, 0x44, 0x00, 0x02}, 2},
                      PayloadCase{"SwitchHighByteSet", {0x01, 0x44, 0x01, 0x01}, 2},
                      PayloadCase{"SelectorsSwapped", {0x17, 0x04, 0x00, 0x00}, 2}),
    [](const auto& named) { return named.param.name; });

TEST_F(HartSlaveTest, FramesNotForThisDeviceOrDamagedAreIgnored) {
    ASSERT_TRUE(Make({}));
    // Only the last byte of the device id differs from kLong.
    EXPECT_FALSE(Ask(Request({0x26, 0x81, 0x00, 0x12, 0x35}, 199, {1, 0x44, 0, 1})));
    EXPECT_FALSE(Ask(Request({0x01}, 0)));  // polling address 1
    Bytes damaged = Request({0x00}, 0);
    damaged.back() ^= 0x01;
    EXPECT_FALSE(Ask(damaged));
    Bytes onePreamble = Request({0x00}, 0);
    onePreamble.erase(onePreamble.begin(), onePreamble.begin() + 4);
    EXPECT_FALSE(Ask(onePreamble));
    auto* hart = dynamic_cast<HartSlave*>(slave.get());
    ASSERT_NE(hart, nullptr);
    // Four requests go in, but three are counted as seen; all three are ignored and none of the
    // four gets a reply.
    EXPECT_EQ(hart->framesSeen(), 3);
    EXPECT_EQ(hart->framesIgnored(), 3);
    // And it still answers afterwards.
    EXPECT_EQ(Code(AskBytes(Request({0x00}, 0))), 0);
}

TEST_F(HartSlaveTest, IdentityInALongFrameAndUnknownCommands) {
    ASSERT_TRUE(Make({}));
    const Bytes identity = AskBytes(Request(kLong, 0));
    ASSERT_FALSE(identity.empty());
    EXPECT_EQ(identity[5], 0x86);
    EXPECT_EQ(Code(identity), 0);
    EXPECT_EQ(Code(AskBytes(Request(kLong, 48))), 64);
    // Command 199 is answered only in a long frame; a short frame gets the same code 64 as an
    // unknown command, and nothing is applied.
    EXPECT_EQ(Code(AskBytes(Request({0x00}, 199, {1, 0x44, 0, 1}))), 64);  // 199 only long
    EXPECT_EQ(instrument.displayWrites(), 0);
}

TEST_F(HartSlaveTest, RequestSplitAcrossReadsAndTwoInOneRead) {
    ASSERT_TRUE(Make({}));
    const Bytes request = Request({0x00}, 0);
    // Bytes arrive one at a time, 9 ms apart, and are still joined into one request.
    for (std::uint8_t byte : request) {
        now += std::chrono::milliseconds(9);
        slave->Receive(Bytes{byte}, now);
    }
    EXPECT_TRUE(slave->Poll(now));
    Bytes two = Request(kLong, 199, {1, 0x44, 0, 1});
    const Bytes second = Request(kLong, 199, {1, 0x44, 0, 0});
    two.insert(two.end(), second.begin(), second.end());
    // Two whole requests in one read give two replies in order, and both switch writes are
    // applied.
    slave->Receive(two, now);
    EXPECT_TRUE(slave->Poll(now));
    EXPECT_TRUE(slave->Poll(now));
    EXPECT_FALSE(slave->Poll(now));
    EXPECT_EQ(instrument.displayWrites(), 2);
}

TEST_F(HartSlaveTest, ALongSilenceDropsAHalfReceivedRequest) {
    ASSERT_TRUE(Make({}));
    const Bytes request = Request({0x00}, 0);
    // 8 bytes are the five preambles and 02 00 00; the byte count and the check byte are still
    // missing.
    slave->Receive(Bytes(request.begin(), request.begin() + 8), now);
    now += std::chrono::milliseconds(500);
    // The rest alone is no frame; a whole request after it is answered.
    slave->Receive(Bytes(request.begin() + 8, request.end()), now);
    EXPECT_FALSE(slave->Poll(now));
    EXPECT_TRUE(Ask(request));
}

TEST_F(HartSlaveTest, PreambleCountAndSinglePreamble) {
    // 2, 5 and 20 preambles are taken; HartSlaveBadKnobs shows that 1 and 21 are refused.
    for (int n : {2, 5, 20}) {
        ASSERT_TRUE(Make({{"preambles", std::to_string(n)}}));
        const Bytes reply = AskBytes(Request({0x00}, 0));
        ASSERT_GT(reply.size(), static_cast<std::size_t>(n));
        EXPECT_EQ(Bytes(reply.begin(), reply.begin() + n),
                  Bytes(static_cast<std::size_t>(n), 0xFF));
        // The delimiter comes right after the n preambles.
        EXPECT_EQ(reply[static_cast<std::size_t>(n)], 0x06) << n;
    }
    ASSERT_TRUE(Make({{"single-preamble", ""}}));
    const Bytes reply = AskBytes(Request({0x00}, 0));
    EXPECT_EQ(reply[0], 0xFF);
    EXPECT_EQ(reply[1], 0x06);
}

TEST_F(HartSlaveTest, SilentAnswersNothingAndAppliesNothing) {
    ASSERT_TRUE(Make({{"silent", ""}}));
    EXPECT_FALSE(Ask(Request({0x00}, 0)));
    EXPECT_FALSE(Ask(Request(kLong, 199, Block(0, 1))));
    EXPECT_THAT(instrument.blockLog(), IsEmpty());
}

TEST_F(HartSlaveTest, BusyAnswersTheNextRequestsWithCode32AndAppliesNothing) {
    // Busy counts down over requests: the first two get code 32 and leave the image untouched, and
    // the third is applied normally.
    ASSERT_TRUE(Make({{"busy", "2"}}));
    EXPECT_EQ(Code(AskBytes(Request(kLong, 199, Block(0, 1)))), 32);
    EXPECT_EQ(Code(AskBytes(Request(kLong, 199, Block(0, 1)))), 32);
    EXPECT_THAT(instrument.blockLog(), IsEmpty());
    EXPECT_EQ(Code(AskBytes(Request(kLong, 199, Block(0, 1)))), 0);
    EXPECT_THAT(instrument.blockLog(), ElementsAre(0));
}

TEST_F(HartSlaveTest, ResponseCodeForOneCommandOnly) {
    // The format is "command:code" pairs separated by commas; commands not listed, such as 0, keep
    // code 0.
    ASSERT_TRUE(Make({{"response-code", "199:7,48:16"}}));
    EXPECT_EQ(Code(AskBytes(Request(kLong, 199, Block(0, 1)))), 7);
    EXPECT_EQ(Code(AskBytes(Request(kLong, 48))), 16);
    EXPECT_EQ(Code(AskBytes(Request({0x00}, 0))), 0);
    // A forced code also stops the block from being written.
    EXPECT_THAT(instrument.blockLog(), IsEmpty());
}

TEST_F(HartSlaveTest, DamagedRepliesOnRequest) {
    ASSERT_TRUE(Make({}));
    // Reference reply from a default slave; each later Make replaces the slave with one faulty
    // knob.
    const Bytes good = AskBytes(Request({0x00}, 0));

    ASSERT_TRUE(Make({{"bad-checksum", ""}}));
    Bytes bad = AskBytes(Request({0x00}, 0));
    ASSERT_EQ(bad.size(), good.size());
    // bad-checksum inverts the check byte and leaves every other byte as it was.
    EXPECT_EQ(bad.back(), static_cast<std::uint8_t>(~good.back()));
    bad.back() = good.back();
    EXPECT_EQ(bad, good);

    ASSERT_TRUE(Make({{"cut-short", ""}}));
    // cut-short drops the last two bytes.
    EXPECT_EQ(AskBytes(Request({0x00}, 0)), Bytes(good.begin(), good.end() - 2));

    ASSERT_TRUE(Make({{"wrong-command", ""}}));
    // Index 7 is the command byte: 1 where 0 was asked.
    EXPECT_EQ(AskBytes(Request({0x00}, 0))[7], 1);

    ASSERT_TRUE(Make({{"wrong-address", ""}}));
    // On a short frame the address byte 0x00 comes back as 0x01; on a long frame the last address
    // byte is XORed with 0xFF, so 0x34 becomes 0xCB.
    EXPECT_EQ(AskBytes(Request({0x00}, 0))[6], 0x01);
    const Bytes longReply = AskBytes(Request(kLong, 0));
    EXPECT_EQ(Bytes(longReply.begin() + 6, longReply.begin() + 11),
              (Bytes{0x26, 0x81, 0x00, 0x12, 0x34 ^ 0xFF}));
}

TEST_F(HartSlaveTest, ReplyDelayIsHandedToTheRunner) {
    ASSERT_TRUE(Make({{"reply-delay", "250"}}));
    auto reply = Ask(Request({0x00}, 0));
    ASSERT_TRUE(reply);
    // The slave does not wait itself; the delay only rides along in the Reply.
    EXPECT_EQ(reply->delay, std::chrono::milliseconds(250));
}

struct BadKnob {
    Knobs knobs;
    // Only a substring of the error text is checked.
    const char* mentions;  // part of the reason
};

class HartSlaveBadKnobs : public ::testing::TestWithParam<BadKnob> {};

TEST_P(HartSlaveBadKnobs, FailWithAReason) {
    Instrument instrument;
    std::string error;
    EXPECT_EQ(MakeHartSlave(instrument, GetParam().knobs, &error), nullptr);
    EXPECT_THAT(error, ::testing::HasSubstr(GetParam().mentions));
}

// Each row breaks one bound seen in the tests above. Revision 8 is out. Preambles must be 2 to 20.
// 256 is too big for the default revision 5. The device id has three bytes. busy needs a number.
// response-code needs a code of at most 255. silent takes no value. identity-bytes tops at 22, the
// revision 7 data size. Baud 9600 is refused, and Baud() reports 1200.
INSTANTIATE_TEST_SUITE_P(Table, HartSlaveBadKnobs,
                         ::testing::Values(BadKnob{{{"revision", "8"}}, "--revision"},
                                           BadKnob{{{"preambles", "1"}}, "--preambles"},
                                           BadKnob{{{"preambles", "21"}}, "--preambles"},
                                           BadKnob{{{"manufacturer", "256"}}, "revision 5"},
                                           BadKnob{{{"device-id", "0x1000000"}}, "--device-id"},
                                           BadKnob{{{"busy", "x"}}, "--busy"},
                                           BadKnob{{{"response-code", "199"}}, "--response-code"},
                                           BadKnob{{{"response-code", "199:256"}},
                                                   "--response-code"},
                                           BadKnob{{{"silent", "yes"}}, "--silent"},
                                           BadKnob{{{"identity-bytes", "23"}}, "--identity-bytes"},
                                           BadKnob{{{"baud", "9600"}}, "--baud"}));

}  // namespace
}  // namespace t6420::sim
