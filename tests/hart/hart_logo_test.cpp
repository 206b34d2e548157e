// The logo access over HART on the program's one master, g_hartCore, over an in-memory line in
// virtual time: the port name handling, command 0, and the two payloads of command 199.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "fake_line.h"
#include "hart/hart_core.h"
#include "hart/hart_logo.h"
#include "recording_sink.h"

namespace t6420 {
namespace {

using test::Bytes;
using test::ReplyFrame;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The long address the fake device reports in its identity. Every long frame sent after command 0
// carries these bytes at frame offsets 6 to 10.
const std::uint8_t kAddress[5] = {0x26, 0x81, 0x00, 0x12, 0x34};

class HartLogo : public ::testing::Test {
  protected:
    // g_hartCore is one shared object, so each test points it at this fixture's line, waiter and
    // virtual counter. Forgetting the long address makes the first command of every test go out in
    // short form, whatever an earlier test learned.
    void SetUp() override {
        g_hartCore.SetBackend(line.Backend());
        g_hartCore.SetWaiter(&waiter);
        g_hartCore.m_timer.SetCounter(&counter);
        g_hartCore.ForgetLongAddress();
        HartSetMessageSink(&sink);
        // A device that answers every command with success; command 0 with its identity.
        line.responder = [](const Bytes& frame) {
            // Byte 5 is the first byte after the five 0xFF preamble bytes. Only the short frame of
            // the identity read has 0x02 there, so only command 0 gets the identity reply.
            if (frame[5] == 0x02) {
                return ReplyFrame({0x80}, 0, 0, 0, test::IdentityData(5, kAddress));
            }
            // In a long frame, bytes 6 to 10 hold the address, so byte 11 is the command number.
            // The reply echoes it with response code 0.
            return ReplyFrame(Bytes(kAddress, kAddress + 5), frame[11], 0);
        };
    }
    // Closes the port before the waiter and counter are detached. It then gives the master the
    // platform backend back, so the global keeps no pointers into this fixture after it is
    // destroyed.
    void TearDown() override {
        HartClosePort();
        HartSetMessageSink(nullptr);
        g_hartCore.SetWaiter(nullptr);
        g_hartCore.m_timer.SetCounter(nullptr);
        g_hartCore.SetBackend(MakePlatformSerialBackend());
    }

    test::FakeLine line;
    // The order of these members matters: the waiter takes the line and the master, and the
    // counter takes the waiter, so each is built after what it refers to.
    test::LineWaiter waiter{line, g_hartCore};
    test::VirtualCounter counter{waiter};
    test::RecordingSink sink;
};

struct OpenCase {
    const char* portName;
    const char* device;  // the device name the line opens
};

class HartOpenNames : public HartLogo, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(HartOpenNames, OpensTheNumberedPort) {
    EXPECT_EQ(HartOpenPort(GetParam().portName), 1);
    EXPECT_THAT(line.opened, ElementsAre(GetParam().device));
}

// Numbers from 9 up get the device-namespace prefix, as COM0009 giving COM9 shows, and leading
// zeros are dropped. A number too large for an int saturates at 2147483647, while a name with no
// digits left becomes COM0.
INSTANTIATE_TEST_SUITE_P(
    Table, HartOpenNames,
    ::testing::Values(OpenCase{"COM3", "COM3"}, OpenCase{"\\\\.\\COM3", "COM3"},
                      OpenCase{"COM12", "\\\\.\\COM12"},
                      // Only capital C, O and M are stripped: the rest has no digits.
                      OpenCase{"com3", "COM0"}, OpenCase{"COM", "COM0"}, OpenCase{"", "COM0"},
                      OpenCase{"MOC.\\7", "COM7"}, OpenCase{"COM3:", "COM3"},
                      OpenCase{"COM0009", "\\\\.\\COM9"}, OpenCase{"COM 3", "COM0"},
                      OpenCase{"COM99999999999", "\\\\.\\COM2147483647"}));

TEST_F(HartLogo, PortThatCannotBeOpenedReturnsZero) {
    line.openFails = true;
    EXPECT_EQ(HartOpenPort("COM4"), 0);
    EXPECT_THAT(sink.messages, IsEmpty());  // the dialog words this failure
}

TEST_F(HartLogo, IdentityReadSendsTheShortCommandZeroFrameAndLearnsTheAddress) {
    ASSERT_EQ(HartOpenPort("COM1"), 1);
    const std::uint8_t leftOver[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    g_hartCore.SetRequest(leftOver, 9);  // the identity read carries no data
    EXPECT_EQ(HartReadIdentity(), 1);
    // Five 0xFF bytes, then 0x02, address 0, command 0 and byte count 0, then the check byte 0x02,
    // which is the XOR of 0x02, 0x00, 0x00 and 0x00; none of the nine leftover bytes appear.
    EXPECT_THAT(line.written,
                ElementsAre(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00, 0x02}));
    const auto address = g_hartCore.LongAddress();
    EXPECT_EQ(Bytes(address.begin(), address.end()), Bytes(kAddress, kAddress + 5));
}

TEST_F(HartLogo, LogoBlockFiveCarriesItsOffsetAndImageBytes320To383) {
    std::uint8_t image[768];
    for (int i = 0; i < 768; ++i) {
        image[i] = static_cast<std::uint8_t>(i * 13 + 1);
    }
    ASSERT_EQ(HartOpenPort("COM1"), 1);
    ASSERT_EQ(HartReadIdentity(), 1);
    // Offset 0x0140 is 320, so with 64-byte blocks this is block five counting from zero. The
    // frame is 5 preamble + 1 start + 5 address + command + count + 68 data + 1 check = 82 bytes.
    // The 68 data bytes are four header bytes ending in the big-endian offset, then the 64 image
    // bytes.
    EXPECT_EQ(HartWriteLogoBlock(0x0140, image + 0x0140), 1);
    ASSERT_EQ(line.written.size(), 2u);
    const Bytes& frame = line.written[1];
    ASSERT_EQ(frame.size(), 82u);
    EXPECT_EQ(Bytes(frame.begin() + 5, frame.begin() + 17),
              (Bytes{0x82, 0x26, 0x81, 0x00, 0x12, 0x34, 199, 68, 0x04, 0x17, 0x01, 0x40}));
    EXPECT_EQ(Bytes(frame.begin() + 17, frame.begin() + 81), Bytes(image + 320, image + 384));
}

TEST_F(HartLogo, DisplaySwitchSendsItsFourBytes) {
    ASSERT_EQ(HartOpenPort("COM1"), 1);
    ASSERT_EQ(HartReadIdentity(), 1);
    EXPECT_EQ(HartWriteDisplay(1), 1);
    EXPECT_EQ(HartWriteDisplay(0), 1);
    ASSERT_EQ(line.written.size(), 3u);
    // The check bytes follow from the XOR of everything after the preamble: 0x82 through 0x00
    // gives 0x85. Switch value 1 turns it into 0x84, while value 0 leaves 0x85.
    EXPECT_EQ(line.written[1], (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x82, 0x26, 0x81, 0x00, 0x12,
                                      0x34, 0xC7, 0x04, 0x01, 0x44, 0x00, 0x01, 0x84}));
    EXPECT_EQ(line.written[2], (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x82, 0x26, 0x81, 0x00, 0x12,
                                      0x34, 0xC7, 0x04, 0x01, 0x44, 0x00, 0x00, 0x85}));
}

TEST_F(HartLogo, RefusedBlockShowsTheResponseCodeTextWithC199) {
    ASSERT_EQ(HartOpenPort("COM1"), 1);
    ASSERT_EQ(HartReadIdentity(), 1);
    // Every reply from now on carries response code 7 for command 199. The block write must return
    // 0, and the message text ends with the command number.
    line.responder = [](const Bytes&) { return ReplyFrame(Bytes(kAddress, kAddress + 5), 199, 7); };
    const std::uint8_t block[64] = {};
    EXPECT_EQ(HartWriteLogoBlock(0, block), 0);
    EXPECT_THAT(sink.Texts(), ElementsAre("Warning -- In Write Protect Mode!(C199)"));
}

// After close, the identity read sends nothing yet reports the device as not responding, tagged
// with command 0.
TEST_F(HartLogo, CommandAfterCloseFailsAsNotResponding) {
    ASSERT_EQ(HartOpenPort("COM1"), 1);
    HartClosePort();
    EXPECT_FALSE(g_hartCore.IsOpen());
    EXPECT_EQ(HartReadIdentity(), 0);
    EXPECT_THAT(line.written, IsEmpty());
    EXPECT_THAT(sink.Texts(), ElementsAre("Error -- Slave device not responding!(C0)"));
}

}  // namespace
}  // namespace t6420
