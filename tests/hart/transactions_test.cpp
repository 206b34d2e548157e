// HART transactions in virtual time over an in-memory line: tries, waits, pauses, reply
// parsing and the error messages.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/trace.h"

#include "hart/hart_core.h"
#include "transactions_fixture.h"

namespace t6420 {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::IdentityData;
using test::kAddress;
using test::kLong;
using test::kShort;
using test::LongAddress;
using test::ReplyFrame;
using test::Transactions;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Replies are taken one per written frame, so three frames mean three tries. Each busy reply (code
// 32) is followed by a 500 ms wait before the next try, and the 300 ms pause comes once, after the
// successful try.
TEST_F(Transactions, BusyTwiceThenSuccessTakesThreeTriesTwoWaitsAndThePause) {
    replies = {ReplyFrame(kShort, 0, 32), ReplyFrame(kShort, 0, 32),
               ReplyFrame(kShort, 0, 0, 0, IdentityData(5, kAddress))};
    EXPECT_EQ(HartCommand(core, 0), 1);
    EXPECT_EQ(line.written.size(), 3u);
    // Two busy tries give two waits; the successful try adds none.
    EXPECT_THAT(Pauses(), ElementsAre(500ms, 500ms, 300ms));
    EXPECT_THAT(sink.messages, IsEmpty());
    EXPECT_EQ(core.LastOutcome(), ReplyReceived);
}

TEST_F(Transactions, BusyFiveTimesToCommand199FailsWithTheBusyMessage) {
    // LearnAddress must run first because command 199 is only sent to a long address learned from
    // command 0. It also clears the written frames, messages and steps, so the counts below cover
    // command 199 alone.
    LearnAddress();
    for (int i = 0; i < 5; ++i) {
        replies.push_back(ReplyFrame(kLong, 199, 32));
    }
    EXPECT_EQ(HartCommand(core, 199), 0);
    EXPECT_EQ(line.written.size(), 5u);
    // Five waits for five tries: a busy reply is followed by the 500 ms wait even on the last try,
    // and only then comes the 300 ms pause.
    EXPECT_THAT(Pauses(), ElementsAre(500ms, 500ms, 500ms, 500ms, 500ms, 300ms));
    ASSERT_EQ(sink.messages.size(), 1u);
    // The box text is the response code's text with "(C" command ")" appended.
    EXPECT_EQ(sink.messages[0].text, "Warning -- Device Busy!(C199)");
    EXPECT_EQ(sink.messages[0].caption, "T6420L_Config");
    EXPECT_EQ(sink.messages[0].icon, MessageIcon::Error);
}

TEST_F(Transactions, ResponseCodeWithoutTextFailsWithoutABox) {
    // Code 1 is neither success nor busy, and it has no text in the table at the end of this file.
    // So the command fails at once, shows nothing and still ends with the pause.
    replies = {ReplyFrame(kShort, 0, 1)};
    EXPECT_EQ(HartCommand(core, 0), 0);
    EXPECT_EQ(line.written.size(), 1u);  // any code but busy ends the tries
    EXPECT_THAT(Pauses(), ElementsAre(300ms));
    EXPECT_THAT(sink.messages, IsEmpty());
}

TEST_F(Transactions, DeviceStatusPlaysNoPartInTheResult) {
    // The fourth argument is the device status byte. A nonzero status with response code 0 still
    // counts as success, and the byte is kept for DeviceStatus.
    replies = {ReplyFrame(kShort, 0, 0, 0x40, IdentityData(5, kAddress))};
    EXPECT_EQ(HartCommand(core, 0), 1);
    EXPECT_EQ(core.DeviceStatus(), 0x40);
}

// Which universal revisions teach the long address: 5 and 6 (manufacturer, device type) and 7
// (expanded device type), each with the device ID. An older or unknown one teaches nothing, and
// the address learned before it is gone too.
struct RevisionCase {
    // The universal revision written into the identity data.
    std::uint8_t revision;
    // True if the new address must replace the learned one; false if the address must read as five
    // zeros afterwards.
    bool learns;
};

class IdentityRevision : public Transactions, public ::testing::WithParamInterface<RevisionCase> {};

TEST_P(IdentityRevision, TeachesTheLongAddressOrNone) {
    // An address is learned first, so that the false cases show it being dropped and not merely
    // never set.
    LearnAddress();
    const std::uint8_t next[5] = {0x11, 0x22, 0x0A, 0x0B, 0x0C};
    replies = {ReplyFrame(kShort, 0, 0, 0, IdentityData(GetParam().revision, next))};
    EXPECT_EQ(HartCommand(core, 0), 1);
    EXPECT_EQ(LongAddress(core), GetParam().learns ? Bytes(next, next + 5) : Bytes(5, 0));
}

// 4 and 8 lie just outside the accepted range 5 to 7, one on each side; the test names come out as
// Revision4 to Revision8.
INSTANTIATE_TEST_SUITE_P(Table, IdentityRevision,
                         ::testing::Values(RevisionCase{4, false}, RevisionCase{5, true},
                                           RevisionCase{6, true}, RevisionCase{7, true},
                                           RevisionCase{8, false}),
                         [](const auto& named) {
                             return "Revision" + std::to_string(named.param.revision);
                         });

// Frame layout used below: five FF preambles, the delimiter at index 5 and the long address at 6
// to 10.
TEST_F(Transactions, Command199GoesToARevision6DeviceFoundAfterARevision5Device) {
    LearnAddress();  // a revision 5 device answered first
    const std::uint8_t rev6[5] = {0x1E, 0x42, 0x00, 0x56, 0x78};
    replies = {ReplyFrame(kShort, 0, 0, 0, IdentityData(6, rev6))};
    ASSERT_EQ(HartCommand(core, 0), 1);
    replies = {ReplyFrame(Bytes(rev6, rev6 + 5), 199, 0)};
    EXPECT_EQ(HartCommand(core, 199), 1);
    // LearnAddress cleared the written frames, so index 0 is the new command 0 and index 1 is
    // command 199.
    ASSERT_EQ(line.written.size(), 2u);
    EXPECT_EQ(Bytes(line.written[1].begin() + 6, line.written[1].begin() + 11),
              Bytes(rev6, rev6 + 5));
}

TEST_F(Transactions, FailedIdentityReadLeavesNoAddressAndCommand199IsNotSent) {
    LearnAddress();
    // With no reply queued the responder returns nothing, so all five tries fail.
    EXPECT_EQ(HartCommand(core, 0), 0);  // nobody answers any more
    EXPECT_EQ(LongAddress(core), Bytes(5, 0));
    EXPECT_FALSE(core.Identity());
    line.written.clear();
    sink.messages.clear();
    stepsBefore = waiter.Steps().size();
    // This reply would make command 199 succeed if a frame went out; the empty written list proves
    // none did.
    replies = {ReplyFrame(kLong, 199, 0)};  // the old device would still answer
    EXPECT_EQ(HartCommand(core, 199), 0);
    EXPECT_THAT(line.written, IsEmpty());
    // Not even the 300 ms pause: a command that is never sent does not wait.
    EXPECT_THAT(Pauses(), IsEmpty());
    // The outcome is that of a receiver still waiting for preambles, the same as on a silent line.
    EXPECT_EQ(core.LastOutcome(), OutcomeOf(HartRxState::WaitPreamble));
    EXPECT_THAT(sink.Texts(), ElementsAre("Error -- Slave device not responding!(C199)"));
}

TEST_F(Transactions, ReopeningTheLineForgetsTheAddress) {
    LearnAddress();
    core.Close();
    ASSERT_EQ(core.Open("COM1"), 1);
    EXPECT_FALSE(core.HasLongAddress());
    EXPECT_FALSE(core.Identity());
    // Close and Open drop the learned address and identity, so command 199 is refused without
    // writing until command 0 answers again.
    EXPECT_EQ(HartCommand(core, 199), 0);
    EXPECT_THAT(line.written, IsEmpty());
}

// What else may be on the line before the device's reply: our request handed back by a modem
// with local echo, another master's request, a burst frame. None of them is the reply.
struct LineCase {
    // Used as the test name suffix.
    const char* name;
    // Builds the bytes that reach the line before the device's reply, from the request just
    // written.
    std::function<Bytes(const Bytes& request)> before;
};

class BusyLine : public Transactions, public ::testing::WithParamInterface<LineCase> {};

TEST_P(BusyLine, OnlyTheDevicesReplyCounts) {
    LearnAddress();
    // Every try gets the extra bytes followed by a good command 199 reply with response code 0.
    line.responder = [this](const Bytes& request) {
        Bytes all = GetParam().before(request);
        const Bytes reply = ReplyFrame(kLong, 199, 0, 0, {0x01, 0x44, 0x00, 0x01});
        all.insert(all.end(), reply.begin(), reply.end());
        return all;
    };
    // The display switch: its request data would read as response code 1 from an echo.
    const std::uint8_t data[] = {0x01, 0x44, 0x00, 0x01};
    core.SetRequest(data, 4);
    EXPECT_EQ(HartCommand(core, 199), 1);
    // One frame written: the extra bytes must not cost a retry.
    EXPECT_EQ(line.written.size(), 1u);
    // Code 0 came from the device's reply; reading it from an echo would have given 1 and failed
    // the command.
    EXPECT_EQ(core.ResponseCode(), 0);
    EXPECT_THAT(sink.messages, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, BusyLine,
    ::testing::Values(
        LineCase{"Echo", [](const Bytes& request) { return request; }},
        LineCase{"OtherMaster",
                 [](const Bytes&) {
                     // A request with delimiter 0x82, like our own command 199 frame, carrying the
                     // same command and data. Only its address differs, and that address's first
                     // byte has bit 7 set.
                     return test::Frame(0x82, {0x80 | 0x11, 0x22, 0x33, 0x44, 0x55}, 199,
                                        {0x01, 0x44, 0x00, 0x01});
                 }},
        LineCase{"Burst",
                 [](const Bytes&) {
                     // Delimiter 0x81 and the device's own address, except that the first byte
                     // 0x66 is kAddress's 0x26 with bit 6 set. The command is 199 as well, so the
                     // frame kind and that bit are what tell it apart.
                     return test::Frame(0x81, {0x66, 0x81, 0x00, 0x12, 0x34}, 199, {0x07, 0x00});
                 }},
        LineCase{"EchoWithADamagedCheckByte",
                 [](const Bytes& request) {
                     Bytes echo = request;
                     // Flipping bit 5 of the check byte makes the echo fail its check, and that
                     // must not end the try before the real reply arrives.
                     echo.back() ^= 0x20;
                     return echo;
                 }}),
    [](const auto& named) { return std::string(named.param.name); });

TEST_F(Transactions, AnEchoWithoutAReplyIsNoReply) {
    line.responder = [](const Bytes& request) { return request; };
    EXPECT_EQ(HartCommand(core, 0), 0);
    // Five frames: an echo is never a reply, so every try is used. The time works out to 5 ×
    // 2597.78 + 300 = 13288.9 ms, against 5788.9 ms on a silent line, because each try waits out
    // the frame timeout instead of the preamble timeout.
    EXPECT_EQ(line.written.size(), 5u);
    // On every try the echo's preambles end the preamble wait at once, and the frame wait runs
    // its full 2000 ms.
    EXPECT_NEAR(ElapsedMs(), 5 * (97.78 + 2000.0 + 500.0) + 300.0, 5.0);
    // After the echo is dropped, the receiver is back to waiting for preambles, and that is the
    // outcome kept.
    EXPECT_EQ(core.LastOutcome(), OutcomeOf(HartRxState::WaitPreamble));
    EXPECT_THAT(sink.Texts(), ElementsAre("Error -- Slave device not responding!(C0)"));
}

// The identity bytes become the long address as they stand: manufacturer 0x26 and device type 0x81
// first, then the device ID 00 12 34, read as 0x001234.
TEST_F(Transactions, Revision5IdentityTeachesTheLongAddressUsedByCommand199) {
    replies = {ReplyFrame(kShort, 0, 0, 0, IdentityData(5, kAddress))};
    ASSERT_EQ(HartCommand(core, 0), 1);
    EXPECT_EQ(LongAddress(core), kLong);
    ASSERT_TRUE(core.Identity());
    EXPECT_EQ(core.Identity()->manufacturer, 0x26);
    EXPECT_EQ(core.Identity()->deviceType, 0x81);
    EXPECT_EQ(core.Identity()->deviceId, 0x001234u);

    replies = {ReplyFrame(kLong, 199, 0)};
    const std::uint8_t data[4] = {};
    core.SetRequest(data, 4);
    EXPECT_EQ(HartCommand(core, 199), 1);
    ASSERT_EQ(line.written.size(), 2u);
    const Bytes& frame = line.written[1];
    // Delimiter 0x82 at index 5 marks a long-address request.
    EXPECT_EQ(frame[5], 0x82);
    EXPECT_EQ(Bytes(frame.begin() + 6, frame.begin() + 11), kLong);
}

TEST_F(Transactions, Revision7IdentityIsUsedToo) {
    // The expanded device type bytes E2 5A take the place of manufacturer and device type in the
    // address, unchanged.
    const std::uint8_t expanded[5] = {0xE2, 0x5A, 0x0A, 0x0B, 0x0C};
    replies = {ReplyFrame(kShort, 0, 0, 0, IdentityData(7, expanded))};
    ASSERT_EQ(HartCommand(core, 0), 1);
    EXPECT_EQ(LongAddress(core), Bytes(expanded, expanded + 5));
}

TEST_F(Transactions, AllZeroIdentityBecomesAllOnesAndGoesOutAs3F) {
    // An identity of five zero bytes is stored as five FF bytes, not as the five zeros LongAddress
    // reads when no address is learned.
    const std::uint8_t zero[5] = {};
    replies = {ReplyFrame(kShort, 0, 0, 0, IdentityData(5, zero))};
    ASSERT_EQ(HartCommand(core, 0), 1);
    EXPECT_EQ(LongAddress(core), Bytes(5, 0xFF));

    // The reply carries the stored all-ones address.
    replies = {ReplyFrame(Bytes(5, 0xFF), 199, 0)};
    EXPECT_EQ(HartCommand(core, 199), 1);
    // On the way out the first byte keeps only its low six bits, so FF & 3F = 3F; kAddress's first
    // byte 0x26 has those top bits clear and goes out unchanged.
    EXPECT_EQ(Bytes(line.written[1].begin() + 6, line.written[1].begin() + 11),
              (Bytes{0x3F, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(Transactions, LongFrameIdentityReplyIsParsedFromItsOwnPositions) {
    LearnAddress();
    const std::uint8_t next[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
    replies = {ReplyFrame(kLong, 0, 0, 0, IdentityData(5, next))};
    // Transact is called directly with the long-frame and parse flags for command 0. The identity
    // data sits four bytes later in a long reply than in a short one, because the address takes
    // five bytes instead of one.
    EXPECT_EQ(core.Transact(kFrameLong | kActionParse, 0), 1);
    EXPECT_EQ(LongAddress(core), Bytes(next, next + 5));
}

// A reply the transaction cannot read its status from: of the other frame kind, or without
// the two status bytes. Each would otherwise be read at the wrong positions (zeros: success).
Bytes UnreadableReply(bool longFrame, std::uint8_t command, const Bytes& data) {
    // 0x86 is the reply kind the trace prints as "ACK long"; 0x06 is its short counterpart, with
    // the one-byte address.
    return test::Frame(longFrame ? 0x86 : 0x06, longFrame ? kLong : kShort, command, data);
}

TEST_F(Transactions, RepliesWithoutReadableStatusCountAsNoReply) {
    LearnAddress();
    struct Case {
        const char* what;
        Bytes reply;
    } const cases[] = {
        {"no status bytes", UnreadableReply(true, 199, {})},
        {"one status byte", UnreadableReply(true, 199, {0x00})},
        {"short frame to a long request", UnreadableReply(false, 199, {0x00, 0x00})},
    };
    for (const auto& c : cases) {
        line.written.clear();
        sink.messages.clear();
        // Five copies, one per try: such a reply is treated like silence and retried, not taken as
        // a failure on the first try.
        replies.assign(5, c.reply);
        EXPECT_EQ(HartCommand(core, 199), 0) << c.what;
        EXPECT_EQ(line.written.size(), 5u) << c.what;  // every try is used
        ASSERT_EQ(sink.messages.size(), 1u) << c.what;
        EXPECT_EQ(sink.messages[0].text, "Error -- Slave device not responding!(C199)") << c.what;
    }
}

TEST_F(Transactions, IdentityCutBeforeTheDeviceIdStoresNothing) {
    LearnAddress();
    Bytes data = IdentityData(5, kAddress);
    data.resize(9);  // revision present, device ID missing
    replies = {ReplyFrame(kShort, 0, 0, 0, data)};
    // The command itself still succeeds; only the address and the identity are withheld.
    EXPECT_EQ(HartCommand(core, 0), 1);
    // Not even the address learned before: it may belong to another device.
    EXPECT_FALSE(core.HasLongAddress());
    EXPECT_FALSE(core.Identity());
}

TEST_F(Transactions, SilentLineTakesFiveTriesAboutFivePointEightSecondsThenNotResponding) {
    EXPECT_EQ(HartCommand(core, 0), 0);
    // Time check: 5 × (97.78 + 500 + 500) + 300 = 5788.9 ms, where 97.78 ms is the line time of
    // the 10-byte request.
    EXPECT_EQ(line.written.size(), 5u);
    // 5 x (97.78 ms line time + 500 ms preamble wait + 500 ms retry wait) + 300 ms.
    EXPECT_NEAR(ElapsedMs(), 5788.9, 5.0);
    EXPECT_EQ(core.LastOutcome(), OutcomeOf(HartRxState::WaitPreamble));
    EXPECT_THAT(sink.Texts(), ElementsAre("Error -- Slave device not responding!(C0)"));
}

TEST_F(Transactions, ShortFrameFlagsWithCommand199SendNothing) {
    // Flags 0x02 ask for a short frame, and command 199 goes out only in a long frame, so it is
    // refused before anything is written and without the pause.
    EXPECT_EQ(core.Transact(0x02, 199), 0);
    EXPECT_THAT(line.written, IsEmpty());
    EXPECT_THAT(Pauses(), IsEmpty());
}

TEST_F(Transactions, RtsIsKeyedForTheLineTimeOfEveryFrame) {
    line.modemLines.clear();
    replies = {ReplyFrame(kShort, 0, 0, 0, IdentityData(5, kAddress))};
    ASSERT_EQ(HartCommand(core, 0), 1);
    // RTS is raised once and dropped once for the single frame.
    EXPECT_THAT(line.modemLines,
                ElementsAre(std::pair{ModemLine::Rts, true}, std::pair{ModemLine::Rts, false}));
    // Line time of the 10-byte frame, then the pause; the reply was there at once.
    EXPECT_NEAR(ElapsedMs(), 97.78 + 300.0, 1.0);
}

TEST_F(Transactions, RequestDataIsClearedAndTheReceiverResetAfterEveryTransaction) {
    const std::uint8_t data[] = {0x55};
    core.SetRequest(data, 1);
    replies = {ReplyFrame(kShort, 0, 1)};
    // Flags 0x12 for command 0, with a failing reply (code 1): the clearing happens on failure
    // too.
    core.Transact(0x12, 0);
    // The next request carries no data: byte count 0, check byte 02.
    std::uint8_t frame[kHartBufferSize];
    // BuildRequest writes the next frame without sending it. Its check byte is the XOR of
    // delimiter, address, command and byte count: 02 ^ 00 ^ 00 ^ 00 = 02. A leftover 0x55 would
    // have changed both the byte count and the check byte.
    const std::uint8_t length = core.BuildRequest(frame);
    EXPECT_EQ(Bytes(frame, frame + length),
              (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00, 0x02}));
    // The receiver is off, back to waiting for preambles, empty and with no pending frame event,
    // so the next transaction starts from an empty receiver.
    EXPECT_FALSE(test::HartCoreAccess::ReceiverEnabled(core));
    const CHartReceiver rx = test::HartCoreAccess::Receiver(core);
    EXPECT_EQ(rx.State(), HartRxState::WaitPreamble);
    EXPECT_EQ(rx.Length(), 0u);
    EXPECT_FALSE(test::HartCoreAccess::FrameEvent(core));
}

TEST_F(Transactions, ClosedLineFailsAsNotRespondingWithoutWriting) {
    core.Close();
    // A closed line fails like a silent device, but nothing is written.
    EXPECT_EQ(HartCommand(core, 0), 0);
    EXPECT_THAT(line.written, IsEmpty());
    EXPECT_THAT(sink.Texts(), ElementsAre("Error -- Slave device not responding!(C0)"));
}

TEST_F(Transactions, FailedWriteSkipsTheLineTimeAndEndsNotResponding) {
    line.writeFails = true;
    EXPECT_EQ(HartCommand(core, 0), 0);
    // Each try then costs 1000 ms, as on a silent line minus the 97.78 ms line time: 5 × 1000 +
    // 300 = 5300 ms.
    EXPECT_NEAR(ElapsedMs(), 5 * 1000.0 + 300.0, 1.0);
    EXPECT_THAT(sink.Texts(), ElementsAre("Error -- Slave device not responding!(C0)"));
}

// The last try got no complete frame: whatever an earlier reply said, the device did not answer
// this time.
struct IncompleteCase {
    // Test name suffix.
    std::string name;
    // What the fifth try receives.
    Bytes lastReply;
    // The receiver state expected when that try gives up, compared through OutcomeOf.
    HartRxState lastOutcome;
};

Bytes Corrupt(Bytes frame, std::size_t at, std::uint8_t value) {
    // Takes the frame by value, so the shared kGood199 stays intact.
    frame[at] = value;
    return frame;
}

class IncompleteLastTry : public Transactions,
                          public ::testing::WithParamInterface<IncompleteCase> {};

TEST_P(IncompleteLastTry, ShowsNotRespondingNotAStaleResponseCode) {
    LearnAddress();
    // An earlier busy reply leaves 32 in m_responseCode ...
    for (int i = 0; i < 4; ++i) {
        replies.push_back(ReplyFrame(kLong, 199, 32));
    }
    // ... and then the last try gets a frame that never completes.
    replies.push_back(GetParam().lastReply);
    EXPECT_EQ(HartCommand(core, 199), 0);
    // The busy code from try four is still readable, but the message follows the last try, so it
    // is not the busy box.
    EXPECT_EQ(core.ResponseCode(), 32);
    EXPECT_EQ(core.LastOutcome(), OutcomeOf(GetParam().lastOutcome));
    EXPECT_THAT(sink.Texts(), ElementsAre("Error -- Slave device not responding!(C199)"));
}

// 16 bytes: five preambles, delimiter 0x86 at 5, address at 6 to 10, command at 11, byte count at
// 12, two status bytes, and the check byte at 15, which is C2 here.
const Bytes kGood199 = ReplyFrame(kLong, 199, 0);

INSTANTIATE_TEST_SUITE_P(
    Garbled, IncompleteLastTry,
    ::testing::Values(
        IncompleteCase{"CutShort", Bytes(kGood199.begin(), kGood199.end() - 2), HartRxState::Data},
        IncompleteCase{"BadCheckByte", Corrupt(kGood199, kGood199.size() - 1, 0x00),
                       HartRxState::Checksum},
        // 0x99: address byte 4 differs, so the receiver starts over and waits for preambles.
        IncompleteCase{"OtherAddress", Corrupt(kGood199, 10, 0x99), HartRxState::WaitPreamble},
        IncompleteCase{"OtherCommand", Corrupt(kGood199, 11, 198), HartRxState::WaitPreamble},
        IncompleteCase{"PreamblesOnly", Bytes(5, 0xFF), HartRxState::WaitPreamble}),
    [](const auto& named) { return named.param.name; });

class TracedTransactions : public Transactions {
  protected:
    void SetUp() override {
        Transactions::SetUp();
        // The trace goes to out only from here on, so nothing traced during the base SetUp reaches
        // it.
        trace::SetStream(&out);
    }
    void TearDown() override {
        trace::Close();
        Transactions::TearDown();
    }
    std::ostringstream out;
};

TEST_F(TracedTransactions, RequestEchoDroppedAndReplyTakenEachOnALine) {
    const Bytes reply = ReplyFrame(kShort, 0, 0, 0, IdentityData(5, kAddress), 2);
    // The request comes back first, then the reply, as from a modem with local echo.
    line.responder = [&](const Bytes& request) {
        Bytes all = request;
        all.insert(all.end(), reply.begin(), reply.end());
        return all;
    };
    ASSERT_EQ(HartCommand(core, 0), 1);
    const std::string text = out.str();
    EXPECT_THAT(text, ::testing::HasSubstr("HART   > FF FF FF FF FF 02 00 00 00 02 | STX short, "
                                           "address 00, command 0, byte count 0\n"));
    EXPECT_THAT(text, ::testing::HasSubstr("HART   < 02 00 00 00 02 | STX short, address 00, "
                                           "command 0, byte count 0: our request echoed, "
                                           "dropped\n"));
    // The expected hex starts two bytes into the reply frame, just as the echo's line starts after
    // the request's five FF bytes.
    const std::string replyHex = trace::Hex(reply.data() + 2, reply.size() - 2);
    EXPECT_THAT(text, ::testing::HasSubstr("HART   < " + replyHex +
                                           " | ACK short, address 80, command 0, byte count 14, "
                                           "response 0, status 00: taken as the reply\n"));
    // The summary line counts tries from 1 and names the device status of the reply it took.
    EXPECT_THAT(text, ::testing::HasSubstr("HART   ! command 0, try 1 of 5: done, device status "
                                           "00\n"));
}

TEST_F(TracedTransactions, EveryTryThatFailsSaysWhyAndThatItIsRetried) {
    LearnAddress();
    // Drops the lines LearnAddress produced.
    out.str("");
    Bytes cut = ReplyFrame(kLong, 199, 0);
    cut.resize(cut.size() - 2);
    // One failure of each kind, in try order: busy, silence, a cut frame, another command's reply,
    // and a non-busy code that ends the tries without a retry.
    replies = {ReplyFrame(kLong, 199, 32), Bytes{}, cut, ReplyFrame(kLong, 198, 0),
               ReplyFrame(kLong, 199, 7)};
    EXPECT_EQ(HartCommand(core, 199), 0);
    const std::string text = out.str();
    for (const char* expected : {
             "HART   ! command 199, try 1 of 5: device busy (32); next try in 500 ms\n",
             "HART   ! command 199, try 2 of 5: silence for 500 ms; next try in 500 ms\n",
             "HART   < 86 26 81 00 12 34 C7 02 00 | ACK long, address 26 81 00 12 34, command "
             "199, byte count 2: incomplete\n",
             "HART   ! command 199, try 3 of 5: no complete reply within 2000 ms (14 bytes came), "
             "receiver in the data after 9 bytes; next try in 500 ms\n",
             // Delivered at once, the refused frame clears the preamble event again: the try
             // gives up after the first wait.
             "HART   < 86 26 81 00 12 34 C6 02 00 00 C3 | ACK long, address 26 81 00 12 34, "
             "command 198, byte count 2, response 0, status 00: another command's reply, "
             "ignored\n",
             "HART   ! command 199, try 4 of 5: no complete reply within 500 ms (16 bytes came), "
             "receiver waiting for preambles; next try in 500 ms\n",
             "HART   ! command 199, try 5 of 5: response code 7, device status 00: failed\n",
         }) {
        EXPECT_THAT(text, ::testing::HasSubstr(expected));
    }
}

// The waits a failed try names are the ones in force, not the master's own.
TEST_F(TracedTransactions, TriesNameTheTimingInForce) {
    HartTiming timing;
    timing.preambleTimeout = 250ms;
    timing.frameTimeout = 1200ms;
    timing.tries = 2;
    timing.retryWait = 40ms;
    // With two tries, the second line ends "no tries left" instead of naming a retry wait.
    core.SetTiming(timing);
    Bytes cut = ReplyFrame(kShort, 0, 0);
    cut.resize(cut.size() - 2);
    // Try 1 hears nothing and waits the 250 ms preamble timeout. Try 2 gets a 12-byte short reply
    // cut to 10; the receiver has taken the delimiter, address, command, byte count and first
    // status byte, hence 5 bytes.
    replies = {Bytes{}, cut};
    EXPECT_EQ(HartCommand(core, 0), 0);
    const std::string text = out.str();
    EXPECT_THAT(text, ::testing::HasSubstr("HART   ! command 0, try 1 of 2: silence for 250 ms; "
                                           "next try in 40 ms\n"));
    EXPECT_THAT(text, ::testing::HasSubstr("HART   ! command 0, try 2 of 2: no complete reply "
                                           "within 1200 ms (10 bytes came), receiver in the data "
                                           "after 5 bytes; no tries left\n"));
}

TEST_F(TracedTransactions, Command199WithoutAnAddressSaysWhyNothingWasSent) {
    // No command 0 has run in this test, so no address is known.
    EXPECT_EQ(HartCommand(core, 199), 0);
    EXPECT_THAT(out.str(), ::testing::HasSubstr("HART   ! command 199 not sent: no long address "
                                                "(command 0 has not answered)\n"));
}

struct TextCase {
    // The response code that each of the replies carries.
    std::uint8_t code;
    const char* text;  // nullptr: no box
};

class ResponseTexts : public Transactions, public ::testing::WithParamInterface<TextCase> {};

// The box HartCommand shows is the text HartErrorMessage gives a caller that reports for itself.
TEST_P(ResponseTexts, TextForTheCodeWithTheCommandSuffix) {
    LearnAddress();
    replies.assign(5, ReplyFrame(kLong, 199, GetParam().code));  // busy is tried five times
    EXPECT_EQ(HartCommand(core, 199), 0);
    if (GetParam().text == nullptr) {
        EXPECT_THAT(sink.messages, IsEmpty());
        // A code without text gives no box, and HartErrorMessage returns no text either.
        EXPECT_EQ(HartErrorMessage(core, 199), std::nullopt);
    } else {
        const std::string message = std::string(GetParam().text) + "(C199)";
        EXPECT_THAT(sink.Texts(), ElementsAre(message));
        EXPECT_EQ(HartErrorMessage(core, 199), message);
    }
}

// Texts are compared exactly: codes 2 and 28 differ only in spacing and case. Codes 1, 3 and 136
// have no text and fail silently.
INSTANTIATE_TEST_SUITE_P(Table, ResponseTexts,
                         ::testing::Values(TextCase{2, "Warning -- Invalid selection !"},
                                           TextCase{5, "Warning -- Too Few Data Bytes Received!"},
                                           TextCase{6, "Warning -- Command Not Implemented!"},
                                           TextCase{7, "Warning -- In Write Protect Mode!"},
                                           TextCase{16, "Warning -- Access Denied!"},
                                           TextCase{28, "Warning -- Invalid Selection!"},
                                           TextCase{32, "Warning -- Device Busy!"},
                                           TextCase{64, "Warning -- Invalid Command!"},
                                           TextCase{130, "Warning -- Passed Parameter too Large!"},
                                           TextCase{1, nullptr}, TextCase{3, nullptr},
                                           TextCase{136, nullptr}));

}  // namespace
}  // namespace t6420
