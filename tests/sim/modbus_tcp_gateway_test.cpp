// The simulator's MODBUS TCP gateway without its socket: its messages byte for byte (so that a
// fault the tool's libmodbus client shares cannot hide in the loopback tests), the MBAP lengths
// it takes and refuses before it keeps anything, the time a paced reply takes, and its knobs.

#include "sim/modbus_tcp_gateway.h"

#include <gtest/gtest.h>

#include "hex.h"

namespace t6420::sim {
namespace {

using test::Hex;
using test::ToHex;
using Kind = ModbusTcpGateway::Answer::Kind;

std::unique_ptr<ModbusTcpGateway> MakeGateway(const ModbusTcpSettings& settings,
                                              const Knobs& knobs = {}) {
    std::string error;
    auto gateway = ModbusTcpGateway::Make(settings, knobs, nullptr, &error);
    EXPECT_TRUE(gateway) << error;
    return gateway;
}

struct Exchange {
    const char* what;
    const char* request;
    const char* reply;  // "" for none
};

TEST(ModbusTcpGateway, AnswersByteForByte) {
    ModbusTcpSettings settings;
    settings.pacing = false;
    auto gateway = MakeGateway(settings);
    const Exchange exchanges[] = {
        {"identity of unit 1: product code, device type 970, revisions, address",
         "00 01 00 00 00 06 01 04 80 00 00 08",
         "00 01 00 00 00 13 01 04 10 64 20 03 CA 00 01 01 00 00 01 00 00 00 00 00 00"},
        {"unit 9 has no instrument: the target failed to respond",
         "00 02 00 00 00 06 09 04 80 00 00 08", "00 02 00 00 00 03 09 84 0B"},
        {"display on", "12 34 00 00 00 09 01 10 01 41 00 01 02 00 01",
         "12 34 00 00 00 06 01 10 01 41 00 01"},
        {"function 3 is not the instrument's: its own exception 1",
         "00 04 00 00 00 06 01 03 00 00 00 01", "00 04 00 00 00 03 01 83 01"},
        {"a broadcast display off is passed on and not answered",
         "00 05 00 00 00 09 00 10 01 41 00 01 02 00 00", ""},
    };
    for (const Exchange& e : exchanges) {
        SCOPED_TRACE(e.what);
        const auto answer = gateway->Handle(Hex(e.request), Clock::now());
        EXPECT_EQ(ToHex(answer.bytes), e.reply);
        EXPECT_EQ(answer.kind, e.reply[0] == '\0' ? Kind::None : Kind::Reply);
        EXPECT_FALSE(answer.late);
    }
    EXPECT_FALSE(gateway->instrument().displayOn());  // on, then off by the broadcast
    EXPECT_EQ(gateway->instrument().displayWrites(), 2);
}

TEST(ModbusTcpGateway, TakesOnlyLengthsAMessageCanHave) {
    struct Case {
        const char* what;
        const char* bytes;
        std::optional<std::size_t> length;
    };
    const Case cases[] = {
        {"nothing yet", "", 0},
        {"the length field not all there", "00 01 00 00 00", 0},
        {"the shortest message: unit and function", "00 01 00 00 00 02", 8},
        {"the longest: unit and a 253-byte PDU", "00 01 00 00 00 FE", 260},
        {"one byte longer than any PDU", "00 01 00 00 00 FF", std::nullopt},
        {"a length that would make the server keep 64 KiB", "00 01 00 00 FF FF", std::nullopt},
        {"a unit id alone", "00 01 00 00 00 01", std::nullopt},
        {"another protocol than MODBUS", "00 01 00 01 00 06", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ModbusTcpGateway::ParseLength(Hex(c.bytes)), c.length);
    }
}

TEST(ModbusTcpGateway, APacedReplyTakesTheLinesTime) {
    ModbusTcpSettings settings;  // paced, at the slave's 9600 bit/s
    auto gateway = MakeGateway(settings);
    // Request 8 bytes and reply 21 bytes of 11 bits (33.2 ms), and 3.5 characters between.
    const auto read = gateway->Handle(Hex("00 01 00 00 00 06 01 04 80 00 00 08"), Clock::now());
    EXPECT_EQ(read.delay, std::chrono::milliseconds{38});
    // A silent target: the request's time (9.2 ms) and the gateway's own wait of 100 ms.
    const auto silent = gateway->Handle(Hex("00 02 00 00 00 06 09 04 80 00 00 08"), Clock::now());
    EXPECT_EQ(silent.delay, std::chrono::milliseconds{110});
}

TEST(ModbusTcpGateway, KnobsChooseTheFaults) {
    ModbusTcpSettings settings;
    Knobs knobs = {{"modbus-tcp", "0"},        {"modbus-tcp-late", "1:300"},
                   {"modbus-tcp-close", "2"},  {"modbus-tcp-garbage", "3"},
                   {"modbus-tcp-no-path", ""}, {"device-type", "1234"}};
    std::string error;
    ASSERT_TRUE(TakeModbusTcpKnobs(&knobs, &settings, &error)) << error;
    EXPECT_EQ(knobs, (Knobs{{"device-type", "1234"}}));  // the slave's are left
    settings.pacing = false;
    settings.noPath = false;
    auto gateway = MakeGateway(settings, knobs);
    const auto read = Hex("00 07 00 00 00 06 01 04 80 00 00 08");
    EXPECT_EQ(gateway->Handle(read, Clock::now()).kind, Kind::Reply);
    const auto late = gateway->Handle(read, Clock::now());
    EXPECT_TRUE(late.late);
    EXPECT_EQ(late.delay, std::chrono::milliseconds{300});
    EXPECT_EQ(gateway->Handle(read, Clock::now()).kind, Kind::Close);
    // No MBAP header at all, and then the gateway answers again.
    EXPECT_EQ(ModbusTcpGateway::ParseLength(gateway->Handle(read, Clock::now()).bytes),
              std::nullopt);
    EXPECT_EQ(ToHex(gateway->Handle(read, Clock::now()).bytes),
              "00 07 00 00 00 13 01 04 10 64 20 04 D2 00 01 01 00 00 01 00 00 00 00 00 00");

    settings.noPath = true;
    auto noPath = MakeGateway(settings);
    EXPECT_EQ(ToHex(noPath->Handle(read, Clock::now()).bytes), "00 07 00 00 00 03 01 84 0A");
}

TEST(ModbusTcpGateway, RefusesBadKnobsWithTheirReason) {
    const std::pair<Knobs, const char*> cases[] = {
        {{{"modbus-tcp", "70000"}}, "--modbus-tcp takes a port from 0 to 65535, not '70000'"},
        {{{"modbus-tcp-late", "3"}}, "--modbus-tcp-late takes K:MS"},
        {{{"modbus-tcp-late", "3:0"}}, "--modbus-tcp-late takes K:MS"},
        {{{"modbus-tcp-close", "-1"}}, "--modbus-tcp-close takes a request number"},
        {{{"modbus-tcp-bind", ""}}, "--modbus-tcp-bind needs an IPv4 address"},
        {{{"modbus-tcp-slow", "1"}}, "--modbus-tcp-slow is no MODBUS TCP knob"},
        // A good knob before a bad one stays too.
        {{{"modbus-tcp", "0"}, {"modbus-tcp-late", "x"}}, "--modbus-tcp-late takes K:MS"},
    };
    for (const auto& [given, reason] : cases) {
        Knobs knobs = given;
        ModbusTcpSettings settings;
        std::string error;
        EXPECT_FALSE(TakeModbusTcpKnobs(&knobs, &settings, &error));
        EXPECT_EQ(error.rfind(reason, 0), 0u) << error;
        EXPECT_EQ(knobs, given);  // nothing taken from a refused set
    }
}

}  // namespace
}  // namespace t6420::sim
