// The telnet / RFC 2217 codec against golden bytes: what the client sends, and how the server's
// stream splits into line data and commands, in whole and in pieces.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ports/rfc2217_codec.h"
#include "sim/hex.h"

namespace t6420::ports::rfc2217 {
namespace {

using sim::test::Hex;
using sim::test::ToHex;

// Each case pairs bytes built by the codec with the bytes expected on the wire. Rates go out as
// four bytes, most significant first: 9600 is 0x2580, so 00 00 25 80, and 1200 is 0x04B0, so 00 00
// 04 B0. Even parity goes out as 03, odd as 02, mark as 04 and space as 05.
TEST(Rfc2217Codec, CommandsMatchGoldenBytes) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> built;
        const char* bytes;
    };
    // These are named bytes because ComPortCommand takes a pointer and a length, and {&eight, 1}
    // needs an object whose address can be taken.
    const std::uint8_t eight = 8;
    const std::uint8_t both = kPurgeBoth;
    const Case cases[] = {
        {"no data", EscapeData({}), ""},
        {"0xFF doubled", EscapeData(Hex("01 FF 02")), "01 FF FF 02"},
        {"0xFF 0xFF doubled each", EscapeData(Hex("FF FF")), "FF FF FF FF"},
        {"WILL BINARY", Negotiation(kWill, kBinary), "FF FB 00"},
        {"DO BINARY", Negotiation(kDo, kBinary), "FF FD 00"},
        {"WILL COM-PORT-OPTION", Negotiation(kWill, kComPort), "FF FB 2C"},
        {"SET-BAUDRATE 9600", ComPortCommand(Code::SetBaudrate, RateValue(9600)),
         "FF FA 2C 01 00 00 25 80 FF F0"},
        // 65280 = 00 00 FF 00: the 0xFF of a value is doubled too.
        {"SET-BAUDRATE with an 0xFF byte", ComPortCommand(Code::SetBaudrate, RateValue(65280)),
         "FF FA 2C 01 00 00 FF FF 00 FF F0"},
        {"SET-DATASIZE 8", ComPortCommand(Code::SetDatasize, {&eight, 1}), "FF FA 2C 02 08 FF F0"},
        {"PURGE-DATA both", ComPortCommand(Code::PurgeData, {&both, 1}), "FF FA 2C 0C 03 FF F0"},
        {"9600 8E1", FormatCommands({9600, 8, Parity::Even, 1}),
         "FF FA 2C 01 00 00 25 80 FF F0  FF FA 2C 02 08 FF F0"
         "  FF FA 2C 03 03 FF F0  FF FA 2C 04 01 FF F0"},
        {"1200 7O2", FormatCommands({1200, 7, Parity::Odd, 2}),
         "FF FA 2C 01 00 00 04 B0 FF F0  FF FA 2C 02 07 FF F0"
         "  FF FA 2C 03 02 FF F0  FF FA 2C 04 02 FF F0"},
        {"mark and space parity", {ParityValue(Parity::Mark), ParityValue(Parity::Space)}, "04 05"},
    };
    // Both sides are compared as hex text, so a failure prints readable bytes, and `what` names
    // the failing case.
    for (const Case& c : cases) {
        EXPECT_EQ(ToHex(c.built), ToHex(Hex(c.bytes))) << c.what;
    }
}

// Builds the Command expected for a three-byte IAC verb option sequence, which has no payload.
Command Negotiated(std::uint8_t verb, std::uint8_t option) {
    Command c;
    c.kind = Command::Kind::Negotiation;
    c.verb = verb;
    c.option = option;
    return c;
}

// The payload is what lies between the option byte and IAC SE, with any doubled 0xFF already
// turned back into one byte. It is taken by value and moved in.
Command Sub(std::uint8_t option, std::vector<std::uint8_t> payload) {
    Command c;
    c.kind = Command::Kind::Subnegotiation;
    c.verb = kSb;
    c.option = option;
    c.payload = std::move(payload);
    return c;
}

// `data` is what the Receiver must hand out as line data, and `commands` is what it must report,
// in order.
struct StreamCase {
    const char* what;
    const char* stream;
    const char* data;
    std::vector<Command> commands;
};

// The NOP case sets only the verb, so the Receiver's command for IAC NOP must leave the kind and
// option at Command's defaults. In the unterminated case, IAC DO inside the SB ends the
// subnegotiation without being reported as a command. The 0x11 after it comes out as data.
std::vector<StreamCase> StreamCases() {
    Command nop;
    nop.verb = 0xF1;
    return {
        {"plain data", "01 02 03", "01 02 03", {}},
        {"doubled 0xFF is one data byte", "01 FF FF 02", "01 FF 02", {}},
        {"negotiation between data", "01 FF FD 00 02", "01 02", {Negotiated(kDo, kBinary)}},
        {"the server's answers to the client's offer",
         "FF FD 00 FF FB 00 FF FD 2C",
         "",
         {Negotiated(kDo, kBinary), Negotiated(kWill, kBinary), Negotiated(kDo, kComPort)}},
        {"SET-BAUDRATE answer",
         "FF FA 2C 65 00 00 25 80 FF F0",
         "",
         {Sub(kComPort, Hex("65 00 00 25 80"))}},
        // 65280 baud: the doubled 0xFF inside the subnegotiation is one byte of the value.
        {"answer with a doubled 0xFF",
         "FF FA 2C 65 00 00 FF FF 00 FF F0",
         "",
         {Sub(kComPort, Hex("65 00 00 FF 00"))}},
        {"NOP is a command, not data", "AA FF F1 BB", "AA BB", {nop}},
        // A peer's fault: another command inside SB ends the subnegotiation; data go on after.
        {"unterminated subnegotiation",
         "FF FA 2C 66 08 FF FD 11",
         "11",
         {Sub(kComPort, Hex("66 08"))}},
    };
}

// The piece size stream.size() + 1 feeds the whole stream in one call, because min caps n at what
// is left. The size 1 feeds it byte by byte. For "01 FF FF 02", one pass makes one Feed of 4 bytes
// and the other makes four Feeds, so the doubled pair is split between calls.
TEST(Rfc2217Codec, ReceiverSplitsDataAndCommandsInAnyPieces) {
    for (const StreamCase& c : StreamCases()) {
        const std::vector<std::uint8_t> stream = Hex(c.stream);
        // Whole, and byte by byte: a command cut by a read comes out whole.
        for (const std::size_t piece : {stream.size() + 1, std::size_t{1}}) {
            // A fresh Receiver for each pass keeps state left over from the whole-stream pass from
            // helping the byte-by-byte one.
            Receiver receiver;
            std::vector<std::uint8_t> data;
            std::vector<Command> commands;
            for (std::size_t at = 0; at < stream.size(); at += piece) {
                const std::size_t n = std::min(piece, stream.size() - at);
                receiver.Feed({stream.data() + at, n}, &data, &commands);
            }
            EXPECT_EQ(ToHex(data), ToHex(Hex(c.data))) << c.what << ", pieces of " << piece;
            EXPECT_EQ(commands, c.commands) << c.what << ", pieces of " << piece;
            // Once the whole stream has gone in, no command may be left half read.
            EXPECT_FALSE(receiver.InsideCommand()) << c.what;
        }
    }
}

// For n from 1 to 10, each proper prefix of this 11-byte answer must be held back rather than
// passed out as data. At n = 7 the prefix ends inside the doubled 0xFF pair.
TEST(Rfc2217Codec, EveryPrefixOfACommandIsUnfinished) {
    const std::vector<std::uint8_t> answer = Hex("FF FA 2C 65 00 00 FF FF 00 FF F0");
    for (std::size_t n = 1; n < answer.size(); ++n) {
        Receiver receiver;
        std::vector<std::uint8_t> data;
        std::vector<Command> commands;
        receiver.Feed({answer.data(), n}, &data, &commands);
        EXPECT_TRUE(receiver.InsideCommand()) << n;
        EXPECT_TRUE(data.empty() && commands.empty()) << n;
    }
}

// The 5000 bytes are far beyond kMaxSubnegotiation. The Receiver still yields a single command,
// marked cut, with its payload held at exactly kMaxSubnegotiation. It keeps looking for IAC SE, so
// the 0x42 after it comes out as data.
TEST(Rfc2217Codec, LongSubnegotiationIsCutAndTheStreamStaysInStep) {
    std::vector<std::uint8_t> stream = Hex("FF FA 2C 64");  // a signature text
    stream.insert(stream.end(), 5000, 'x');
    const std::vector<std::uint8_t> tail = Hex("FF F0 42");
    stream.insert(stream.end(), tail.begin(), tail.end());
    Receiver receiver;
    std::vector<std::uint8_t> data;
    std::vector<Command> commands;
    receiver.Feed(stream, &data, &commands);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_TRUE(commands[0].cut);
    EXPECT_EQ(commands[0].payload.size(), kMaxSubnegotiation);
    EXPECT_EQ(ToHex(data), "42");
}

TEST(Rfc2217Codec, EscapedDataComeBackUnchanged) {
    // A fixed seed makes every run use the same bytes.
    std::mt19937 random(2217);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<std::uint8_t> original(4096);
    for (auto& b : original) {
        // Many 0xFF, so that doubled pairs meet piece borders.
        b = static_cast<std::uint8_t>(byte(random) < 64 ? 0xFF : byte(random));
    }
    const std::vector<std::uint8_t> escaped = EscapeData(original);
    Receiver receiver;
    std::vector<std::uint8_t> data;
    std::vector<Command> commands;
    // Seven-byte pieces put doubled pairs across borders at many offsets. The last piece is
    // shorter, by way of min.
    for (std::size_t at = 0; at < escaped.size(); at += 7) {
        receiver.Feed({escaped.data() + at, std::min<std::size_t>(7, escaped.size() - at)}, &data,
                      &commands);
    }
    EXPECT_EQ(data, original);
    EXPECT_TRUE(commands.empty());
}

// An answer carries the client's command code plus 100, followed by the value, most significant
// byte first. For example, 0x65 (101) answers SetBaudrate (1) with 00 00 25 80, which is 9600, and
// 0x70 (112) answers PurgeData (12). A payload with the wrong length for its code is refused with
// a reason.
TEST(Rfc2217Codec, AnswersAreReadWithTheirLengthChecked) {
    struct Case {
        const char* what;
        Command command;
        bool answer;
        Code code;
        std::uint32_t value;
        const char* why;  // when no answer: the reason, empty when it is simply not one
    };
    // This payload parses as a 9600 answer. It is refused only because it is marked cut.
    Command cut = Sub(kComPort, Hex("65 00 00 25 80"));
    cut.cut = true;
    const Case cases[] = {
        {"rate", Sub(kComPort, Hex("65 00 00 25 80")), true, Code::SetBaudrate, 9600, ""},
        {"data size", Sub(kComPort, Hex("66 07")), true, Code::SetDatasize, 7, ""},
        {"parity", Sub(kComPort, Hex("67 03")), true, Code::SetParity, 3, ""},
        {"stop size", Sub(kComPort, Hex("68 02")), true, Code::SetStopsize, 2, ""},
        {"purge", Sub(kComPort, Hex("70 03")), true, Code::PurgeData, 3, ""},
        // Byte 1: a rate of 3 bytes.
        {"short rate", Sub(kComPort, Hex("65 00 25 80")), false, Code::SetBaudrate, 0,
         "the server's answer to COM-PORT command 1 carries 3 value bytes, not 4"},
        {"parity without value", Sub(kComPort, Hex("67")), false, Code::SetBaudrate, 0,
         "the server's answer to COM-PORT command 3 carries 0 value bytes, not 1"},
        {"cut", cut, false, Code::SetBaudrate, 0,
         "the server's answer to COM-PORT command 1 carries more than 63 value bytes, not 4"},
        // NOTIFY-MODEMSTATE (7 + 100) is news, not an answer.
        {"modem state", Sub(kComPort, Hex("6B 30")), false, Code::SetBaudrate, 0, ""},
        {"a client's command", Sub(kComPort, Hex("01 00 00 25 80")), false, Code::SetBaudrate, 0,
         ""},
        {"another option", Sub(24, Hex("65 00 00 25 80")), false, Code::SetBaudrate, 0, ""},
        {"empty", Sub(kComPort, {}), false, Code::SetBaudrate, 0, ""},
        {"negotiation", Negotiated(kWill, kComPort), false, Code::SetBaudrate, 0, ""},
    };
    // `why` must stay empty both when the answer parses and when the command is simply not an
    // answer. Code and value are checked only when an answer came back.
    for (const Case& c : cases) {
        std::string why;
        const auto answer = ParseAnswer(c.command, &why);
        ASSERT_EQ(answer.has_value(), c.answer) << c.what;
        EXPECT_EQ(why, c.why) << c.what;
        if (answer) {
            EXPECT_EQ(answer->code, c.code) << c.what;
            EXPECT_EQ(answer->value, c.value) << c.what;
        }
    }
}

// Known codes are put into words. Parity and stop-size codes that are not known fall back to "...
// code N". Parity code 3 reads as even, matching the 03 sent for Parity::Even.
TEST(Rfc2217Codec, ValuesInWords) {
    EXPECT_EQ(DescribeValue(Code::SetBaudrate, 19200), "19200 baud");
    EXPECT_EQ(DescribeValue(Code::SetDatasize, 7), "7 data bits");
    EXPECT_EQ(DescribeValue(Code::SetParity, 3), "even parity");
    EXPECT_EQ(DescribeValue(Code::SetParity, 9), "parity code 9");
    EXPECT_EQ(DescribeValue(Code::SetStopsize, 2), "2 stop bits");
    EXPECT_EQ(DescribeValue(Code::SetStopsize, 0), "stop size code 0");
}

}  // namespace
}  // namespace t6420::ports::rfc2217
