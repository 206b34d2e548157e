// The simulator's HART-IP server over loopback, with a client made from the tool's codec:
// sessions over TCP and UDP, the instrument's replies, the sub-device behind command 77,
// publish messages, the fault knobs, the inactivity timer and a peer's garbage.

#include "sim/hart_ip_server.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "hart_ip_client.h"
#include "hex.h"

namespace t6420::sim {
namespace {

using namespace std::chrono_literals;
using hartip::FrameKind;
using hartip::HartFrame;
using hartip::MasterType;
using hartip::MessageId;
using hartip::ReplyKind;
using test::HartIpClient;
using test::Hex;

// Long addresses of the instrument and the sub-device, which differ only in their last byte.
constexpr std::array<std::uint8_t, 5> kInstrument{0x26, 0x81, 0x00, 0x12, 0x34};
constexpr std::array<std::uint8_t, 5> kSubDevice{0x26, 0x81, 0x00, 0x12, 0x35};
// Data for command 199 that, as the tests below check, switches the display on and comes back
// echoed in the reply.
const std::vector<std::uint8_t> kDisplayOn = Hex("01 44 00 01");

class HartIpServerTest : public ::testing::Test {
  protected:
    // TakeHartIpKnobs moves the hart-ip knobs into settings and leaves the rest, which go on to
    // Start along with the settings.
    void Start(Knobs knobs) {
        HartIpSettings settings;
        std::string error;
        ASSERT_TRUE(TakeHartIpKnobs(&knobs, &settings, &error)) << error;
        ASSERT_TRUE(server.Start(settings, knobs, nullptr, &error)) << error;
    }
    // The client connects to whatever port the server reports, over TCP or UDP.
    std::unique_ptr<HartIpClient> Connect(bool udp) {
        auto client = std::make_unique<HartIpClient>(udp, server.port());
        EXPECT_TRUE(client->connected());
        return client;
    }
    // A request and its answer; `check` says how the client took it.
    std::optional<hartip::Message> Ask(HartIpClient& client,
                                       const std::vector<std::uint8_t>& request,
                                       hartip::ReplyCheck* check) {
        EXPECT_TRUE(client.Send(request));
        // The request is parsed back only to get the id and sequence that Answer matches replies
        // against.
        const hartip::ParseResult sent = hartip::ParseMessage(request);
        return client.Answer(sent.message.header.id, sent.message.header.sequence, check);
    }
    // The answer's HART frame to `frame` in a token-passing PDU, after an answered session.
    std::optional<HartFrame> Command(HartIpClient& client, std::uint16_t sequence,
                                     const HartFrame& frame) {
        hartip::ReplyCheck check;
        // Command needs an open session: the frame goes in a token-passing PDU with `sequence`,
        // and the reply must be an Answer before its body is parsed as a HART frame.
        const auto answer =
            Ask(client, *hartip::BuildTokenPassing(sequence, *hartip::EncodeFrame(frame)), &check);
        if (!answer || check.kind != ReplyKind::Answer) {
            ADD_FAILURE() << "no answer: " << check.reason;
            return std::nullopt;
        }
        const hartip::FrameParse parse = hartip::ParseFrame(answer->body, true);
        EXPECT_TRUE(parse.frame) << parse.reason;
        return parse.frame;
    }
    // The default asks for an inactivity timer of 30000 ms, long enough that no test's session
    // expires on its own.
    void OpenSession(HartIpClient& client, std::uint32_t ms = 30000) {
        hartip::ReplyCheck check;
        const auto answer =
            Ask(client, hartip::BuildSessionInitiate(1, {MasterType::Primary, ms}), &check);
        ASSERT_TRUE(answer);
        ASSERT_EQ(check.kind, ReplyKind::Answer) << check.reason;
    }

    HartIpServer server;
};

// A request frame to a five-byte long address, sent as primary master.
HartFrame ToInstrument(const std::array<std::uint8_t, 5>& address, std::uint8_t command,
                       std::vector<std::uint8_t> data) {
    return {FrameKind::Request, hartip::LongAddress(address, MasterType::Primary), command,
            std::move(data)};
}

// One server serves a TCP client and then a UDP client, each going through session initiate,
// command 0, command 199, keep-alive and close. Only TCP is checked for closing, since UDP has no
// connection to close.
TEST_F(HartIpServerTest, ServesASessionOverTcpAndUdp) {
    Start({});
    for (const bool udp : {false, true}) {
        SCOPED_TRACE(udp ? "UDP" : "TCP");
        auto client = Connect(udp);
        hartip::ReplyCheck check;
        const auto session =
            Ask(*client, hartip::BuildSessionInitiate(1, {MasterType::Primary, 30000}), &check);
        ASSERT_TRUE(session);
        // The server grants the requested primary master and 30000 ms unchanged.
        EXPECT_EQ(hartip::ParseSessionParams(session->body),
                  (hartip::SessionParams{MasterType::Primary, 30000}));

        // Command 0 to polling address 0: the identity, without preambles.
        const auto identity = Command(
            *client, 2, {FrameKind::Request, hartip::ShortAddress(0, MasterType::Primary), 0, {}});
        ASSERT_TRUE(identity);
        EXPECT_EQ(identity->kind, FrameKind::Reply);
        ASSERT_GE(identity->data.size(), 3u);
        EXPECT_EQ(identity->data[0], 0);    // response code
        EXPECT_EQ(identity->data[2], 254);  // the identity's first byte

        // The display is turned off first, so seeing it on afterwards can only come from command
        // 199.
        server.gateway().instrument().SetDisplay(false);
        const auto display = Command(*client, 3, ToInstrument(kInstrument, 199, kDisplayOn));
        ASSERT_TRUE(display);
        // Two zero bytes come in front of the four echoed data bytes.
        EXPECT_EQ(display->data, Hex("00 00 01 44 00 01"));
        EXPECT_TRUE(server.gateway().instrument().displayOn());

        ASSERT_TRUE(Ask(*client, hartip::BuildKeepAlive(4), &check));
        EXPECT_EQ(check.kind, ReplyKind::Answer);
        ASSERT_TRUE(Ask(*client, hartip::BuildSessionClose(5), &check));
        EXPECT_EQ(check.kind, ReplyKind::Answer);
        if (!udp) {
            EXPECT_TRUE(client->ClosedByServer(3s));
        }
    }
}

// The sub-device sits at card 2, channel 5. Command 77 reaches it only there; another channel gets
// response code 2 and no wrapped reply.
TEST_F(HartIpServerTest, Command77ReachesTheSubDeviceAtItsCardAndChannel) {
    Start({{"hart-ip-sub-device", "2:5"}});
    auto client = Connect(false);
    OpenSession(*client);
    const HartFrame inner = ToInstrument(kSubDevice, 199, kDisplayOn);
    struct Case {
        const char* what;
        hartip::SubDevice where;
        std::uint8_t code;  // the I/O system's response code
    };
    const Case cases[] = {{"its card and channel", {2, 5}, 0}, {"another channel", {2, 4}, 2}};
    // Each command takes the next sequence number, 2 and then 3.
    std::uint16_t sequence = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reply = Command(*client, sequence++,
                                   ToInstrument(kInstrument, hartip::kCommandSubDevice,
                                                *hartip::BuildCommand77(c.where, 5, inner)));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->command, hartip::kCommandSubDevice);
        ASSERT_GE(reply->data.size(), 2u);
        EXPECT_EQ(reply->data[0], c.code);
        if (c.code == 0) {
            // The two bytes in front of the wrapped reply are skipped; the first of them is the
            // response code checked above.
            const std::vector<std::uint8_t> wrapped(reply->data.begin() + 2, reply->data.end());
            const hartip::FrameParse sub = hartip::ParseCommand77Reply(wrapped, c.where);
            ASSERT_TRUE(sub.frame) << sub.reason;
            EXPECT_EQ(sub.frame->address, hartip::LongAddress(kSubDevice, MasterType::Primary));
            EXPECT_EQ(sub.frame->data, Hex("00 00 01 44 00 01"));
        }
    }
    // Only the sub-device switched its display; the instrument's stayed off.
    EXPECT_TRUE(server.gateway().subDevice().displayOn());
    EXPECT_FALSE(server.gateway().instrument().displayOn());
}

// Each knob makes command 199 fail with its own reason and leaves the display off, yet the same
// session still answers a keep-alive.
TEST_F(HartIpServerTest, FaultKnobsGiveTheirReasonsAndTheSessionGoesOn) {
    struct Case {
        const char* knob;
        const char* value;
        const char* reason;
    };
    const Case cases[] = {
        {"hart-ip-nak", "32", "the server refused the request (NAK): busy"},
        {"hart-ip-error", "6", "the server answered with device-specific command error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.knob);
        // Every case starts a server with only its own knob, and Stop ends it before the next case
        // starts one.
        Start({{c.knob, c.value}});
        auto client = Connect(false);
        OpenSession(*client);
        hartip::ReplyCheck check;
        const auto pdu = hartip::BuildTokenPassing(
            2, *hartip::EncodeFrame(ToInstrument(kInstrument, 199, kDisplayOn)));
        ASSERT_TRUE(Ask(*client, *pdu, &check));
        EXPECT_EQ(check.kind, ReplyKind::Failed);
        EXPECT_EQ(check.reason, c.reason);
        EXPECT_FALSE(server.gateway().instrument().displayOn());
        ASSERT_TRUE(Ask(*client, hartip::BuildKeepAlive(3), &check));
        EXPECT_EQ(check.kind, ReplyKind::Answer);
        server.Stop();
    }
}

// With hart-ip-refuse the session initiate comes back Failed with this reason, and the server then
// closes the TCP connection.
TEST_F(HartIpServerTest, RefusedSessionSaysWhyAndEndsTheConnection) {
    Start({{"hart-ip-refuse", ""}});
    auto client = Connect(false);
    hartip::ReplyCheck check;
    ASSERT_TRUE(
        Ask(*client, hartip::BuildSessionInitiate(1, {MasterType::Primary, 30000}), &check));
    EXPECT_EQ(check.kind, ReplyKind::Failed);
    EXPECT_EQ(check.reason, "the server refused the session: the server has no session free");
    EXPECT_TRUE(client->ClosedByServer(3s));
}

// A session asking for 20 ms is raised to the 100 ms minimum, and the reason says so. Since the
// client then sends nothing, the server closes it and counts one timed-out session.
TEST_F(HartIpServerTest, IdleSessionIsClosedAtItsTimerAndAShortTimerIsRaised) {
    Start({{"hart-ip-min-inactivity", "100"}});
    auto client = Connect(false);
    hartip::ReplyCheck check;
    const auto session =
        Ask(*client, hartip::BuildSessionInitiate(1, {MasterType::Primary, 20}), &check);
    ASSERT_TRUE(session);
    EXPECT_EQ(check.kind, ReplyKind::Answer);
    EXPECT_EQ(check.reason, "the server set the inactivity timer to another value");
    EXPECT_EQ(hartip::ParseSessionParams(session->body),
              (hartip::SessionParams{MasterType::Primary, 100}));
    EXPECT_TRUE(client->ClosedByServer(3s));
    EXPECT_EQ(server.sessionsTimedOut(), 1u);
}

TEST_F(HartIpServerTest, PublishMessagesComeBetweenRepliesAndAreSkipped) {
    // The server's own every 10 ms, and the instrument's burst frame in front of each reply.
    Start({{"hart-ip-publish", "10"}, {"burst", ""}});
    for (const bool udp : {false, true}) {
        SCOPED_TRACE(udp ? "UDP" : "TCP");
        auto client = Connect(udp);
        OpenSession(*client);
        // The first message after the session is a publish whose body is a burst frame.
        const auto publish = client->Next();
        ASSERT_TRUE(publish);
        EXPECT_EQ(publish->header.type, hartip::MessageType::Publish);
        const hartip::FrameParse burst = hartip::ParseFrame(publish->body, true);
        ASSERT_TRUE(burst.frame) << burst.reason;
        EXPECT_EQ(burst.frame->kind, FrameKind::Burst);

        const auto display = Command(*client, 2, ToInstrument(kInstrument, 199, kDisplayOn));
        ASSERT_TRUE(display);
        EXPECT_EQ(display->kind, FrameKind::Reply);
        // Command skips publish messages through Answer, which counts them.
        EXPECT_GE(client->publishes, 1);  // the instrument's burst frame at least
    }
}

// Each bad stream closes its own connection, while a session on another connection keeps
// answering.
TEST_F(HartIpServerTest, GarbageEndsOnlyItsOwnConnection) {
    Start({});
    struct Case {
        const char* what;
        const char* bytes;
    };
    const Case cases[] = {
        // Byte count 65535: refused before anything waits for it.
        {"byte count beyond any message", "01 00 03 00 00 01 FF FF"},
        // Byte count 7: shorter than the header.
        {"byte count under the header", "01 00 02 00 00 01 00 07"},
        // A token-passing PDU before any session.
        {"no session", "01 00 03 00 00 01 00 0D 02 80 00 00 82"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bad = Connect(false);
        auto good = Connect(false);
        // The good session is opened before the bad bytes go out, so a server that dropped every
        // connection would fail its keep-alive.
        OpenSession(*good);
        ASSERT_TRUE(bad->Send(Hex(c.bytes)));
        EXPECT_TRUE(bad->ClosedByServer(3s));
        hartip::ReplyCheck check;
        ASSERT_TRUE(Ask(*good, hartip::BuildKeepAlive(2), &check));
        EXPECT_EQ(check.kind, ReplyKind::Answer);
    }
    // A datagram whose byte count is not its length is dropped; the next one is answered.
    auto udp = Connect(true);
    ASSERT_TRUE(udp->Send(Hex("01 00 00 00 00 07 00 0D 01 00")));
    // If the dropped datagram had ended the UDP socket, this session initiate on the same client
    // would go unanswered.
    OpenSession(*udp);
}

// A client that sends and never reads is let go once its answers no longer fit; the others
// are served on.
TEST_F(HartIpServerTest, FloodingClientThatNeverReadsIsLetGo) {
    // Two sessions are opened, and the good one must still answer after the flood.
    Start({});
    auto good = Connect(false);
    OpenSession(*good);
    auto flood = Connect(false);
    OpenSession(*flood);
    std::vector<std::uint8_t> burst;
    // 512 keep-alives in one buffer, each with its own sequence number.
    for (int i = 0; i < 512; ++i) {
        const auto keepAlive = hartip::BuildKeepAlive(static_cast<std::uint16_t>(i));
        burst.insert(burst.end(), keepAlive.begin(), keepAlive.end());
    }
    bool letGo = false;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!letGo && std::chrono::steady_clock::now() < deadline) {
        // SendWithin stays true while the server only stops reading. Just a failed send, after the
        // server has let the client go, ends the loop, and 20 s bounds it.
        letGo = !flood->SendWithin(burst, 1s);
    }
    EXPECT_TRUE(letGo);
    hartip::ReplyCheck check;
    ASSERT_TRUE(Ask(*good, hartip::BuildKeepAlive(2), &check));
    EXPECT_EQ(check.kind, ReplyKind::Answer);
}

// Each bad value must be refused with an error naming its knob: a port over 65535, nak 256, a
// sub-device without the card:channel form, a zero publish period, and an unknown hart-ip- knob.
TEST(HartIpKnobs, RefusesBadValues) {
    const char* const cases[][2] = {
        {"hart-ip", "70000"},     {"hart-ip-nak", "256"},    {"hart-ip-sub-device", "1"},
        {"hart-ip-publish", "0"}, {"hart-ip-whatever", "1"},
    };
    for (const auto& c : cases) {
        // burst is not a hart-ip knob and goes with every case; the last check shows it is left in
        // place.
        Knobs knobs{{c[0], c[1]}, {"burst", ""}};
        HartIpSettings settings;
        std::string error;
        EXPECT_FALSE(TakeHartIpKnobs(&knobs, &settings, &error)) << c[0];
        EXPECT_NE(error.find(c[0]), std::string::npos) << error;
    }
    Knobs knobs{{"hart-ip", "5094"}, {"hart-ip-refuse", ""}, {"burst", ""}};
    HartIpSettings settings;
    std::string error;
    // A valid set: port 5094, refuse with an empty value giving refuse status 15, and the bind
    // address defaulting to 127.0.0.1.
    ASSERT_TRUE(TakeHartIpKnobs(&knobs, &settings, &error)) << error;
    EXPECT_EQ(settings.port, 5094);
    EXPECT_EQ(settings.refuseStatus, 15);
    EXPECT_EQ(settings.bindAddress, "127.0.0.1");
    EXPECT_EQ(knobs, (Knobs{{"burst", ""}}));  // the slave's own stay
}

}  // namespace
}  // namespace t6420::sim
