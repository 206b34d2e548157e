// The logo access over a HART-IP session against a scripted server: the frames inside the PDUs
// (the session's master bit, command 77 around a sub-device's), a busy device asked again, and
// the serial master's messages for response codes and silence.

#include "hart/hart_ip_session_logo.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/virtual_waiter.h"
#include "hart_ip_fake_link.h"

namespace t6420 {
namespace {

using namespace std::chrono_literals;
using hartip::Message;
using hartip::MessageId;
using hartip::MessageType;
using hartip::test::FakeLink;
using hartip::test::FakeServer;
using hartip::test::MessageOf;
using hartip::test::Received;
using Bytes = std::vector<std::uint8_t>;

// Command 0's data of a revision 5 device with the long address 26 81 00 12 34 (`last`).
Bytes Identity(std::uint8_t last = 0x34) {
    return {254, 0x26, 0x81, 5, 5, 1, 0, 0, 0, 0x00, 0x12, last};
}

// The device's reply frame, with its check byte.
Bytes Reply(const Bytes& request, std::uint8_t code, const Bytes& data = {}) {
    const hartip::FrameParse asked = hartip::ParseFrame(request, true);
    hartip::HartFrame reply{
        hartip::FrameKind::Reply, asked.frame->address, asked.frame->command, {code, 0}};
    reply.data.insert(reply.data.end(), data.begin(), data.end());
    return *hartip::EncodeFrame(reply);
}

class HartIpLogoTest : public ::testing::Test {
  protected:
    // `device` answers each PDU's frame with a reply frame (or nothing at all).
    void Connect(const std::string& query,
                 std::function<std::optional<Bytes>(const Bytes& frame)> device) {
        server->answer = [device](const Message& request) {
            std::vector<Received> answers;
            std::optional<Bytes> body = request.body;
            if (request.header.id == MessageId::TokenPassingPdu) {
                body = device(request.body);
            }
            if (body) {
                answers.push_back(MessageOf(MessageType::Response, request.header.id,
                                            request.header.sequence, 0, *body));
            }
            return answers;
        };
        std::string why;
        const auto address = ports::ParseNetworkAddress("hart-ip://gw" + query, &why);
        ASSERT_TRUE(address) << why;
        HartIpTarget target = HartIpTargetOf(*address);
        target.keepAlive = false;  // virtual time only
        ASSERT_TRUE(logo.Connect(
            [this](std::string*) { return std::make_unique<FakeLink>(server); }, target, &why))
            << why;
    }
    std::vector<Bytes> Frames() {
        std::vector<Bytes> frames;
        for (const Message& m : server->requests) {
            if (m.header.id == MessageId::TokenPassingPdu) {
                frames.push_back(m.body);
            }
        }
        return frames;
    }
    void TearDown() override { logo.Close(); }

    std::shared_ptr<FakeServer> server = std::make_shared<FakeServer>();
    VirtualWaiter waiter;
    HartIpLogo logo{&waiter};
};

TEST_F(HartIpLogoTest, FramesSpeakAsTheSessionsMasterAndABusyDeviceIsAskedAgain) {
    int displayWrites = 0;
    Connect("?master=secondary", [&](const Bytes& frame) -> std::optional<Bytes> {
        if (frame[0] == 0x02) {
            return Reply(frame, 0, Identity());
        }
        return Reply(frame, ++displayWrites == 1 ? 32 : 0);
    });
    ASSERT_TRUE(logo.ReadIdentity().ok);
    const HartStep step = logo.WriteDisplay(1);
    EXPECT_TRUE(step.ok);
    const std::vector<Bytes> frames = Frames();
    ASSERT_EQ(frames.size(), 3u);
    // Command 0 to polling address 0 with the master bit clear, no preambles.
    EXPECT_EQ(frames[0], (Bytes{0x02, 0x00, 0x00, 0x00, 0x02}));
    // Command 199 to the long address taught, master bit clear; the busy device was asked again
    // after the serial master's 500 ms, and nothing else paused.
    const Bytes display = {0x82, 0x26, 0x81, 0x00, 0x12, 0x34, 0xC7,
                           0x04, 0x01, 0x44, 0x00, 0x01, 0x84};
    EXPECT_EQ(frames[1], display);
    EXPECT_EQ(frames[2], display);
    EXPECT_EQ(waiter.Count(VirtualWaiter::Step::Pause), 1);
    EXPECT_EQ(waiter.Elapsed(), 500ms);
}

TEST_F(HartIpLogoTest, FailuresCarryTheSerialMastersMessages) {
    Connect("?timeout=400", [](const Bytes& frame) -> std::optional<Bytes> {
        if (frame[0] == 0x02) {
            return Reply(frame, 0, Identity());
        }
        if (frame[11] == 1) {
            return Reply(frame, 16);  // the display switch on: access denied
        }
        return std::nullopt;  // anything else: silence
    });
    const std::uint8_t block[64] = {};
    ASSERT_TRUE(logo.ReadIdentity().ok);

    const HartStep denied = logo.WriteDisplay(1);
    EXPECT_FALSE(denied.ok);
    EXPECT_TRUE(denied.replied);
    EXPECT_EQ(denied.responseCode, 16);
    EXPECT_EQ(denied.message, "Warning -- Access Denied!(C199)");
    EXPECT_EQ(logo.LastFailure(), hartip::Failure::None);

    const HartStep silent = logo.WriteLogoBlock(0, block);
    EXPECT_FALSE(silent.ok);
    EXPECT_FALSE(silent.replied);
    EXPECT_EQ(silent.message, "Error -- Slave device not responding!(C199)");
    EXPECT_EQ(logo.LastFailure(), hartip::Failure::Silent);
    EXPECT_EQ(logo.LastReason(), "the HART-IP server did not answer within 400 ms");
    // One try: the server has retried on its loop already.
    EXPECT_EQ(Frames().size(), 3u);
}

TEST_F(HartIpLogoTest, ASubDeviceIsReachedByCommand77AtTheIoSystemsLongAddress) {
    Connect("?card=2&channel=5", [](const Bytes& frame) -> std::optional<Bytes> {
        if (frame[0] == 0x02) {
            return Reply(frame, 0, Identity(0x01));  // the I/O system
        }
        // Card, channel, then the sub-device's reply to command 0 without its check byte.
        Bytes data = {2, 5, 0x06, 0x80, 0x00, 14, 0, 0};
        const Bytes identity = Identity(0x35);
        data.insert(data.end(), identity.begin(), identity.end());
        return Reply(frame, 0, data);
    });
    ASSERT_TRUE(logo.ReadIdentity().ok);
    ASSERT_TRUE(logo.Identity());
    EXPECT_EQ(logo.Identity()->deviceId, 0x001235u);
    const std::vector<Bytes> frames = Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], (Bytes{0x02, 0x80, 0x00, 0x00, 0x82}));
    // Command 77 to 26 81 00 12 01: card 2, channel 5, 5 preambles, then command 0 to polling
    // address 0 as primary master, without its check byte.
    EXPECT_EQ(frames[1], (Bytes{0x82, 0xA6, 0x81, 0x00, 0x12, 0x01, 77, 7, 2, 5, 5, 0x02, 0x80,
                                0x00, 0x00, 0x7C}));
}

TEST_F(HartIpLogoTest, AScanProbeWaitsItsSilenceAndTheAllowanceNotTheTimeOut) {
    Connect("", [](const Bytes& frame) -> std::optional<Bytes> {
        if ((frame[1] & 0x3F) == 0) {
            return Reply(frame, 0, Identity());
        }
        return std::nullopt;  // no device at any other polling address
    });
    const auto found = logo.Probe(0, 300ms);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->deviceId, 0x001234u);
    EXPECT_EQ(waiter.Elapsed(), 0ms);
    EXPECT_FALSE(logo.Probe(1, 300ms));
    EXPECT_EQ(waiter.Elapsed(), 300ms + hartip::kGatewayAllowance);
    // The commands after the scan wait the whole time-out again.
    logo.SetPollingAddress(1);
    EXPECT_FALSE(logo.ReadIdentity().ok);
    EXPECT_EQ(waiter.Elapsed(), 300ms + hartip::kGatewayAllowance + hartip::kResponseTimeout);
}

TEST(HartIpLogoOpen, TakesOnlyAHartIpAddressAndSaysWhyNot) {
    HartIpLogo logo;
    EXPECT_EQ(logo.Open("modbus-tcp://gw"), 0);
    EXPECT_EQ(logo.LastReason(), "modbus-tcp://gw is no hart-ip:// address");
    EXPECT_EQ(logo.Open("hart-ip://gw?card=1"), 0);
    EXPECT_FALSE(logo.LastReason().empty());
    // Nothing opened: a step says so instead of sending.
    const HartStep step = logo.WriteDisplay(1);
    EXPECT_FALSE(step.ok);
    EXPECT_EQ(step.message, "Error -- Slave device not responding!(C199)");
}

}  // namespace
}  // namespace t6420
