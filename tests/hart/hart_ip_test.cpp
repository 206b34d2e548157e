// The HART-IP codec against golden messages, and its parser's properties.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "hart/hart_ip.h"

namespace t6420::hartip {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads two-digit hex pairs and skips spaces, so "01 0D" gives {0x01, 0x0D}. The loop stops when
// fewer than two characters are left, which drops a lone trailing digit, and an empty string gives
// no bytes.
Bytes Hex(const std::string& text) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

TEST(HartIpBuild, RequestsAreTheirGoldenBytes) {
    const std::array<std::uint8_t, 5> longAddress{0xE6, 0x81, 0x00, 0x12, 0x34};
    // This is command 0 with no data. EncodeFrame and BuildTokenPassing return optionals, and
    // these are dereferenced because the inputs are valid.
    const HartFrame command0{FrameKind::Request, ShortAddress(0, MasterType::Primary), 0, {}};
    const HartFrame display{FrameKind::Request, LongAddress(longAddress, MasterType::Secondary),
                            199, Hex("01 44 00 01")};
    struct Case {
        const char* what;
        Bytes built;
        const char* golden;
    };
    const Case cases[] = {
        {"session initiate, primary host, 60 s",
         BuildSessionInitiate(1, {MasterType::Primary, 60000}),
         "01 00 00 00 00 01 00 0D 01 00 00 EA 60"},
        {"session close", BuildSessionClose(0x1234), "01 00 01 00 12 34 00 08"},
        {"keep-alive", BuildKeepAlive(0xFFFF), "01 00 02 00 FF FF 00 08"},
        // Command 0 to polling address 0 as primary master, no preambles.
        {"command 0", *BuildTokenPassing(2, *EncodeFrame(command0)),
         "01 00 03 00 00 02 00 0D 02 80 00 00 82"},
        // Secondary master: the first address byte loses its master and burst bits (E6 -> 26).
        {"command 199 long frame", *BuildTokenPassing(3, *EncodeFrame(display)),
         "01 00 03 00 00 03 00 15 82 26 81 00 12 34 C7 04 01 44 00 01 84"},
    };
    // Each built message must equal its golden bytes exactly. The case's description names a
    // mismatch.
    for (const Case& c : cases) {
        EXPECT_EQ(c.built, Hex(c.golden)) << c.what;
    }
}

// The frame size limit is checked at its edges. An empty frame and kMaxHartFrame + 1 bytes are
// refused, while exactly kMaxHartFrame is accepted.
TEST(HartIpBuild, RefusesWhatCannotBeCarried) {
    EXPECT_FALSE(BuildTokenPassing(1, Bytes{}));
    EXPECT_FALSE(BuildTokenPassing(1, Bytes(kMaxHartFrame + 1, 0)));
    EXPECT_TRUE(BuildTokenPassing(1, Bytes(kMaxHartFrame, 0)));
    EXPECT_FALSE(EncodeMessage({}, Bytes(kMaxBody + 1, 0)));
    EXPECT_FALSE(EncodeFrame({FrameKind::Request, Bytes(2, 0), 0, {}}));  // 2 address bytes
    // The one-byte address is valid here, so this refusal comes from the 256 data bytes alone.
    EXPECT_FALSE(EncodeFrame({FrameKind::Request, Bytes(1, 0), 0, Bytes(256, 0)}));
}

TEST(HartIpParse, GoodMessagesAndMalformedHeaders) {
    struct Case {
        const char* what;
        const char* bytes;
        ParseStatus status;
        std::size_t used;
    };
    // Complete reports how many bytes the message used. Incomplete and Invalid both report 0, so a
    // reader keeps the buffer as it was.
    const Case cases[] = {
        {"keep-alive response", "01 01 02 00 00 07 00 08", ParseStatus::Complete, 8},
        {"a second message behind it stays", "01 01 02 00 00 07 00 08 01", ParseStatus::Complete,
         8},
        {"session response", "01 01 00 08 00 01 00 0D 01 00 01 5F 90", ParseStatus::Complete, 13},
        {"header only so far", "01 01 00 00 00 01 00", ParseStatus::Incomplete, 0},
        {"body not all here", "01 01 00 00 00 01 00 0D 01 00", ParseStatus::Incomplete, 0},
        // Byte 0 changed: version 2.
        {"version 2", "02 01 02 00 00 07 00 08", ParseStatus::Invalid, 0},
        // Byte 1 changed: message type 4 is none.
        {"unknown type", "01 04 02 00 00 07 00 08", ParseStatus::Invalid, 0},
        // Byte 2 changed: message id 6 is none.
        {"unknown id", "01 01 06 00 00 07 00 08", ParseStatus::Invalid, 0},
        // Bytes 6-7 changed: a count under the header's own 8 bytes.
        {"byte count 7", "01 01 02 00 00 07 00 07", ParseStatus::Invalid, 0},
        // Bytes 6-7 changed: 65535 must be refused before waiting for (or allocating) it.
        {"byte count 65535", "01 01 03 00 00 07 FF FF", ParseStatus::Invalid, 0},
    };
    for (const Case& c : cases) {
        const ParseResult result = ParseMessage(Hex(c.bytes));
        EXPECT_EQ(result.status, c.status) << c.what;
        EXPECT_EQ(result.used, c.used) << c.what;
        // A reason is given for Invalid results and only for them.
        EXPECT_EQ(result.reason.empty(), c.status != ParseStatus::Invalid) << c.what;
    }
    // The session response is parsed again so that its body can go to ParseSessionParams. A 4-byte
    // body is refused just below.
    const ParseResult session = ParseMessage(Hex("01 01 00 08 00 01 00 0D 01 00 01 5F 90"));
    EXPECT_EQ(ParseSessionParams(session.message.body),
              (SessionParams{MasterType::Primary, 90000}));
    EXPECT_FALSE(ParseSessionParams(Hex("01 00 01 5F")));
}

// Parsing and re-encoding must give back the same bytes. Every proper prefix, the empty one
// included, must be Incomplete rather than Invalid, so a stream reader can always wait for more
// bytes.
TEST(HartIpParse, RoundTripAndEveryPrefixIsIncomplete) {
    const Bytes message = *BuildTokenPassing(
        0xBEEF, *EncodeFrame({FrameKind::Reply, ShortAddress(5, MasterType::Primary), 0,
                              Hex("00 00 FE 26 81 05 05 01 02 03 00 00 12 34")}));
    const ParseResult whole = ParseMessage(message);
    ASSERT_EQ(whole.status, ParseStatus::Complete);
    EXPECT_EQ(EncodeMessage(whole.message.header, whole.message.body), message);
    for (std::size_t n = 0; n < message.size(); ++n) {
        EXPECT_EQ(ParseMessage(std::span(message).first(n)).status, ParseStatus::Incomplete) << n;
    }
}

TEST(HartIpParse, RandomBitFlipsNeverOverrun) {
    const Bytes good = *BuildTokenPassing(
        7, *EncodeFrame({FrameKind::Reply, Bytes(5, 0x11), 199, Hex("00 00 01 44 00 01")}));
    // The fixed seed makes each run flip the same bits, so a failure can be reproduced.
    std::mt19937 random(20261217);
    for (int round = 0; round < 2000; ++round) {
        Bytes bytes = good;
        // One bit of one byte is flipped per round: random() % bytes.size() picks the byte and
        // random() % 8 the bit.
        bytes[random() % bytes.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        const ParseResult result = ParseMessage(bytes);
        if (result.status == ParseStatus::Complete) {
            ASSERT_LE(result.used, bytes.size());
            // A complete parse must account for its whole span: used is the header plus the body
            // and never more than the buffer.
            ASSERT_EQ(result.message.body.size() + kHeaderSize, result.used);
            // The result is ignored. What matters is that parsing a mangled body stays within it.
            ParseFrame(result.message.body, true);  // must not read past the body
        }
    }
}

TEST(HartIpReply, ClassifiesWhatTheClientReceives) {
    // The client waits for the answer to request 9 of the row's message id.
    struct Case {
        const char* what;
        MessageType type;
        MessageId id;
        std::uint8_t status;
        std::uint16_t sequence;
        ReplyKind kind;
        const char* reason;
    };
    using enum MessageType;
    using enum MessageId;
    // Sequence 8 is stale against 9, but a publish is a Publish whatever its sequence. Status 6 on
    // a PDU response fails, while status 8 on a session initiate is still an Answer with a reason.
    // An unnamed code is reported by its number.
    const Case cases[] = {
        {"answer", Response, TokenPassingPdu, 0, 9, ReplyKind::Answer, ""},
        {"publish between replies", Publish, TokenPassingPdu, 0, 0, ReplyKind::Publish, ""},
        {"an older request's answer", Response, TokenPassingPdu, 0, 8, ReplyKind::Stale, ""},
        {"NAK", Nak, TokenPassingPdu, 32, 9, ReplyKind::Failed,
         "the server refused the request (NAK): busy"},
        {"error", Error, TokenPassingPdu, 5, 9, ReplyKind::Failed,
         "the server reported an error: too few data bytes"},
        {"error status", Response, TokenPassingPdu, 6, 9, ReplyKind::Failed,
         "the server answered with device-specific command error"},
        {"session refused, no session free", Response, SessionInitiate, 15, 9, ReplyKind::Failed,
         "the server refused the session: the server has no session free"},
        {"another timer is still a session", Response, SessionInitiate, 8, 9, ReplyKind::Answer,
         "the server set the inactivity timer to another value"},
        {"unnamed code", Nak, KeepAlive, 200, 9, ReplyKind::Failed,
         "the server refused the request (NAK): status 200"},
    };
    for (const Case& c : cases) {
        // The byte count is kHeaderSize because these messages carry no body.
        const Header header{kVersion, c.type, c.id, c.status, c.sequence, kHeaderSize};
        const ReplyCheck check = CheckReply({header, {}}, c.id, 9);
        EXPECT_EQ(check.kind, c.kind) << c.what;
        EXPECT_EQ(check.reason, c.reason) << c.what;
    }
}

// A malformed input and the reason it must be refused with.
struct Refusal {
    const char* what;
    const char* bytes;
    const char* reason;
};

template <typename Parse>
void ExpectRefusals(std::span<const Refusal> cases, Parse parse) {
    for (const Refusal& c : cases) {
        const FrameParse result = parse(Hex(c.bytes));
        EXPECT_FALSE(result.frame) << c.what;
        EXPECT_EQ(result.reason, c.reason) << c.what;
    }
}

TEST(HartIpFrame, ParsesRepliesAndRefusesMalformedFrames) {
    const FrameParse good = ParseFrame(Hex("06 80 00 0E 00 00 FE 26 81 05 05 01 02 03 00 00 12 34 "
                                           "F7 00"),
                                       true);
    ASSERT_TRUE(good.frame) << good.reason;
    // Of the 20 bytes the frame takes 19, and the last one is left to the caller.
    EXPECT_EQ(good.used, 19u);  // the trailing byte is not the frame's
    EXPECT_EQ(good.frame->kind, FrameKind::Reply);
    EXPECT_EQ(good.frame->address, Hex("80"));
    EXPECT_EQ(good.frame->data.size(), 14u);
    const Refusal cases[] = {
        // Check byte changed.
        {"check byte", "02 80 00 00 83", "the HART frame's check byte is wrong"},
        // Delimiter 07: no frame kind.
        {"delimiter 07", "07 80 00 00 87", "delimiter 7 is no HART frame's"},
        // Delimiter 22: one expansion byte, which nothing here sends.
        {"expansion byte", "22 80 00 00 A2", "delimiter 34 is no HART frame's"},
        {"long frame cut in its address", "82 26 81", "the HART frame ends inside its header"},
        // Byte count 3 but only 2 data bytes and the check byte.
        {"byte count beyond the data", "06 80 00 03 00 00 85",
         "the HART frame is shorter than its byte count says"},
        {"nothing", "", "no HART frame"},
    };
    ExpectRefusals(cases, [](const Bytes& bytes) { return ParseFrame(bytes, true); });
}

TEST(HartIpCommand77, WrapsTheSubDeviceFrameAndUnwrapsItsReply) {
    const std::array<std::uint8_t, 5> address{0x26, 0x81, 0x00, 0x12, 0x35};
    const HartFrame inner{FrameKind::Request, LongAddress(address, MasterType::Primary), 199,
                          Hex("01 44 00 01")};
    // Card 1, channel 3, 5 preambles, then the frame without its check byte.
    EXPECT_EQ(*BuildCommand77({1, 3}, 5, inner),
              Hex("01 03 05 82 A6 81 00 12 35 C7 04 01 44 00 01"));
    // The same wrapping is refused when the inner frame carries 250 data bytes.
    EXPECT_FALSE(BuildCommand77({1, 3}, 5, {FrameKind::Request, Bytes(5, 0), 1, Bytes(250, 0)}));

    const SubDevice where{1, 3};
    // The reply must come from the requested card and channel and hold one whole frame and nothing
    // after it. An inner frame's own refusal comes back with "command 77's reply: " in front.
    const FrameParse reply =
        ParseCommand77Reply(Hex("01 03 86 A6 81 00 12 35 C7 06 00 00 01 44 00 01"), where);
    ASSERT_TRUE(reply.frame) << reply.reason;
    EXPECT_EQ(reply.frame->kind, FrameKind::Reply);
    EXPECT_EQ(reply.frame->command, 199);
    EXPECT_EQ(reply.frame->data, Hex("00 00 01 44 00 01"));

    const Refusal cases[] = {
        {"another channel", "01 04 86 A6 81 00 12 35 C7 02 00 00",
         "command 77's reply is from card 1, channel 4, not card 1, channel 3"},
        {"no card", "01", "command 77's reply carries no card and channel"},
        {"wrapped frame cut", "01 03 86 A6 81 00 12 35 C7 06 00 00",
         "command 77's reply: the HART frame is shorter than its byte count says"},
        {"bytes after the frame", "01 03 86 A6 81 00 12 35 C7 02 00 00 99",
         "bytes follow the sub-device's frame in command 77's reply"},
    };
    ExpectRefusals(cases, [&](const Bytes& data) { return ParseCommand77Reply(data, where); });
}

}  // namespace
}  // namespace t6420::hartip
