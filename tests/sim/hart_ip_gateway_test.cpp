// The HART-IP server's rules without its sockets, in virtual time: its messages byte for byte
// (so that a fault the tool's codec shares cannot hide in the loopback tests), and the
// inactivity timer that every message restarts.

#include "sim/hart_ip_gateway.h"

#include <gtest/gtest.h>

#include "hex.h"

namespace t6420::sim {
namespace {

using namespace std::chrono_literals;
using test::Hex;
using test::ToHex;

// One request given to the gateway and what must come out: the expected response as hex text,
// empty when none, and whether the connection must end.
struct Exchange {
    const char* what;
    const char* request;
    const char* response;  // "" for none
    bool endConnection;
};

// The exchanges run in order against one Session, so each depends on those before it. A keep-alive
// before any session is refused and ends the connection. The later requests go into the session
// opened by the second exchange, and the last one closes it. Afterwards both the instrument and
// the sub-device must have their display on, and the publish message must match byte for byte.
TEST(HartIpGateway, AnswersByteForByte) {
    HartIpSettings settings;
    std::string error;
    auto gateway = HartIpGateway::Make(settings, {}, nullptr, &error);
    ASSERT_TRUE(gateway) << error;
    HartIpGateway::Session session;
    // Every wait the gateway asks for reports done at once, so no exchange takes real time.
    const auto wait = [](std::chrono::milliseconds) { return true; };
    const Exchange exchanges[] = {
        {"keep-alive before a session: NAK, invalid selection", "01 00 02 00 00 09 00 08",
         "01 0F 02 02 00 09 00 08", true},
        {"session initiate, primary host, 30 s", "01 00 00 00 00 01 00 0D 01 00 00 75 30",
         "01 01 00 00 00 01 00 0D 01 00 00 75 30", false},
        {"display switch to the instrument's long address",
         "01 00 03 00 00 02 00 15 82 A6 81 00 12 34 C7 04 01 44 00 01 04",
         "01 01 03 00 00 02 00 17 86 A6 81 00 12 34 C7 06 00 00 01 44 00 01 02", false},
        {"command 77 to card 1, channel 3: the sub-device's reply wrapped",
         "01 00 03 00 00 03 00 20 82 A6 81 00 12 34 4D 0F 01 03 05 82 A6 81 00 12 35 C7 04 01 44 "
         "00 01 C3",
         "01 01 03 00 00 03 00 23 86 A6 81 00 12 34 4D 12 00 00 01 03 86 A6 81 00 12 35 C7 06 00 "
         "00 01 44 00 01 D9",
         false},
        {"command 77 to channel 4: response code 2",
         "01 00 03 00 00 04 00 20 82 A6 81 00 12 34 4D 0F 01 04 05 82 A6 81 00 12 35 C7 04 01 44 "
         "00 01 C4",
         "01 01 03 00 00 04 00 13 86 A6 81 00 12 34 4D 02 02 00 CA", false},
        // The frame's byte count (04) says more than the PDU carries.
        {"a PDU with a cut frame: too few data bytes", "01 00 03 00 00 05 00 0C 02 80 00 04",
         "01 01 03 05 00 05 00 08", false},
        {"a response from the client is not answered", "01 01 02 00 00 06 00 08", "", false},
        {"session close", "01 00 01 00 00 07 00 08", "01 01 01 00 00 07 00 08", true},
    };
    for (const Exchange& e : exchanges) {
        SCOPED_TRACE(e.what);
        // Every exchange is handled at the same virtual instant.
        const auto out = gateway->Handle(session, Hex(e.request), Clock::time_point{}, wait);
        const std::string expected = e.response;
        // Exactly one message when a response is expected, and none otherwise.
        ASSERT_EQ(out.messages.size(), expected.empty() ? 0u : 1u);
        if (!expected.empty()) {
            EXPECT_EQ(ToHex(out.messages[0]), expected);
        }
        EXPECT_EQ(out.endConnection, e.endConnection);
    }
    EXPECT_TRUE(gateway->instrument().displayOn());
    EXPECT_TRUE(gateway->subDevice().displayOn());
    EXPECT_EQ(ToHex(gateway->Publish()),
              "01 02 03 00 00 00 00 13 81 66 81 00 12 34 00 02 00 00 42");
}

// Each expiry is the time of the last message plus the granted 100 ms: 0 + 100 = 100, then 80 +
// 100 = 180, then 150 + 100 = 250.
TEST(HartIpGateway, EveryMessageRestartsTheInactivityTimer) {
    HartIpSettings settings;
    settings.minInactivity = 100ms;
    std::string error;
    auto gateway = HartIpGateway::Make(settings, {}, nullptr, &error);
    ASSERT_TRUE(gateway) << error;
    HartIpGateway::Session session;
    const auto wait = [](std::chrono::milliseconds) { return true; };
    const Clock::time_point start{};
    // 100 ms asked for and granted.
    gateway->Handle(session, Hex("01 00 00 00 00 01 00 0D 01 00 00 00 64"), start, wait);
    EXPECT_EQ(HartIpGateway::Expiry(session), start + 100ms);
    gateway->Handle(session, Hex("01 00 02 00 00 02 00 08"), start + 80ms, wait);
    EXPECT_EQ(HartIpGateway::Expiry(session), start + 180ms);
    // A NAK'd request of another id counts too: the client is there.
    gateway->Handle(session, Hex("01 00 05 00 00 03 00 08"), start + 150ms, wait);
    EXPECT_EQ(HartIpGateway::Expiry(session), start + 250ms);
}

// ParseLength gives 0 for seven bytes, and takes the count of 8 and the count of 0x0113, which is
// 275. It refuses with nullopt 0x0114, one more than that, and 0x0007, under the header, so no
// message of such a size is ever waited for.
TEST(HartIpGateway, ByteCountsAreBoundedBeforeAMessageIsTaken) {
    struct Case {
        const char* bytes;
        std::optional<std::size_t> length;
    };
    for (const Case& c :
         {Case{"01 00 02 00 00 01 00", 0u}, Case{"01 00 02 00 00 01 00 08", 8u},
          Case{"01 00 03 00 00 01 01 13", 275u}, Case{"01 00 03 00 00 01 01 14", std::nullopt},
          Case{"01 00 02 00 00 01 00 07", std::nullopt}}) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(HartIpGateway::ParseLength(Hex(c.bytes)), c.length);
    }
}

}  // namespace
}  // namespace t6420::sim
