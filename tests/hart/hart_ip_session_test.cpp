// The HART-IP session against a scripted server, in virtual time: the initiate and what the
// server grants or refuses, answers matched by sequence number with publish messages and late
// answers skipped, each failure's reason and whether the session survives it, keep-alives while
// idle, and the close on every way out.

#include "hart/hart_ip_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/trace.h"
#include "core/virtual_waiter.h"
#include "hart_ip_fake_link.h"

namespace t6420::hartip {
namespace {

using namespace std::chrono_literals;
using test::FakeLink;
using test::FakeServer;
using test::KindOf;
using test::MessageOf;
using test::Received;
using Kind = Received::Kind;

// Every session made by Make gets this response timeout. The "within 700 ms" reasons and the
// elapsed-time bounds below depend on it, so changing it means changing those strings too.
constexpr auto kTimeout = 700ms;
// The fake server returns these bytes as a PDU answer's body, and the skip test expects the
// session to hand them back unchanged.
const std::vector<std::uint8_t> kReplyFrame = {0x06, 0x80, 0x00, 0x02, 0x00, 0x00, 0x84};
// This is the request body of every Pdu call here, and the trace test expects these five bytes at
// the end of the traced request.
const std::vector<std::uint8_t> kCommand0 = {0x02, 0x80, 0x00, 0x00, 0x82};

// Each test gets a fresh FakeServer shared with its FakeLink, a VirtualWaiter that counts time on
// a virtual clock, and a session that TearDown closes if one is left.
class HartIpSessionTest : public ::testing::Test {
  protected:
    // The FakeLink is built on whatever server holds now, so a test that replaces server must call
    // Make or Open afterwards. Otherwise the session keeps talking to the old server.
    void Make(MasterType master = MasterType::Primary) {
        SessionOptions options;
        options.master = master;
        options.responseTimeout = kTimeout;
        server->clock = &waiter;
        session = std::make_unique<Session>(std::make_unique<FakeLink>(server), options);
    }
    // An ASSERT inside a void helper returns only from the helper, so a failed initiate records a
    // fatal failure but the calling test body goes on.
    void Open() {
        Make();
        ASSERT_TRUE(session->Initiate(waiter).Ok());
        ASSERT_TRUE(session->IsOpen());
    }
    // The answer to the next request, whatever it is.
    void AnswerNext(std::vector<Received> answers) {
        // The lambda keeps its own copy of the list and ignores the request, so it hands the same
        // list to any request it is asked about.
        server->answer = [answers](const Message&) { return answers; };
    }
    // This adds one to the last recorded request's sequence, on the premise that the session
    // numbers requests one after another. After Open the last request is the initiate, sequence 1,
    // so the first PDU gets 2, as in the trace test. It needs at least one recorded request,
    // because back() on an empty vector is undefined.
    std::uint16_t NextSequence() {
        std::lock_guard lock(server->mutex);
        return static_cast<std::uint16_t>(server->requests.back().header.sequence + 1);
    }
    void TearDown() override {
        // Sessions a test already closed get a second Close here.
        if (session) {
            session->Close(waiter);
        }
    }

    std::shared_ptr<FakeServer> server = std::make_shared<FakeServer>();
    VirtualWaiter waiter;
    // session is declared last, so it is destroyed first, while the waiter and server it uses
    // still exist.
    std::unique_ptr<Session> session;
};

TEST_F(HartIpSessionTest, InitiateAsksTheMasterTypeAndTimerAndKeepsWhatTheServerGrants) {
    Make(MasterType::Secondary);
    // The server sets its own timer and says so with status 8.
    server->answer = [](const Message& request) {
        return std::vector<Received>{
            MessageOf(MessageType::Response, request.header.id, request.header.sequence, 8,
                      EncodeSessionParams({MasterType::Secondary, 90000}))};
    };
    const Exchange opened = session->Initiate(waiter);
    ASSERT_TRUE(opened.Ok()) << opened.reason;
    EXPECT_EQ(opened.reason, "the server set the inactivity timer to another value");
    EXPECT_TRUE(session->IsOpen());
    EXPECT_EQ(session->Granted(), (SessionParams{MasterType::Secondary, 90000}));
    // Exactly one request means Initiate sent nothing besides the initiate.
    ASSERT_EQ(server->requests.size(), 1u);
    // Master type 0 (secondary host), then 30000 ms.
    EXPECT_EQ(server->requests[0].body, (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x75, 0x30}));
    EXPECT_EQ(server->requests[0].header.id, MessageId::SessionInitiate);
}

TEST_F(HartIpSessionTest, ARefusedOrUnansweredInitiateOpensNothingAndDropsTheLink) {
    struct Case {
        const char* what;
        std::vector<Received> answers;  // to the initiate, sequence 1
        Failure failure;
        const char* reason;
    };
    const Case cases[] = {
        {"no session free",
         {MessageOf(MessageType::Response, MessageId::SessionInitiate, 1, 15)},
         Failure::Refused,
         "the server refused the session: the server has no session free"},
        {"a NAK",
         {MessageOf(MessageType::Nak, MessageId::SessionInitiate, 1, 9)},
         Failure::Refused,
         "the server refused the request (NAK): the server requires a secure session"},
        {"silence",
         {},
         Failure::Silent,
         "the HART-IP server did not answer the session initiate within 700 ms"},
        // The body's timer is cut short: no session parameters to keep.
        {"a short answer",
         {MessageOf(MessageType::Response, MessageId::SessionInitiate, 1, 0, {1, 0, 0})},
         Failure::Garbled,
         "the HART-IP server's session answer has 3 bytes, not 5"},
        {"a close",
         {KindOf(Kind::Closed)},
         Failure::Closed,
         "the HART-IP server closed the connection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh server keeps the earlier case's requests and linkGone from leaking into this
        // case. Make's reassignment then destroys the previous session.
        server = std::make_shared<FakeServer>();
        Make();
        AnswerNext(c.answers);
        const auto before = waiter.Elapsed();
        const Exchange opened = session->Initiate(waiter);
        // Silence waits out the time-out, and no failure waits longer.
        const auto waited = waiter.Elapsed() - before;
        EXPECT_LE(waited, kTimeout + kWaitSlice);
        EXPECT_EQ(waited >= kTimeout, c.failure == Failure::Silent);
        EXPECT_EQ(opened.failure, c.failure);
        EXPECT_EQ(opened.reason, c.reason);
        EXPECT_FALSE(session->IsOpen());
        EXPECT_TRUE(server->linkGone);
        // Once the initiate has failed, a PDU fails with Closed.
        EXPECT_EQ(session->Pdu(kCommand0, waiter).failure, Failure::Closed);
    }
}

// Of the four messages only the last is the answer. PublishesSkipped counts just the one publish,
// not the stale or wrong-id responses.
TEST_F(HartIpSessionTest, APduSkipsPublishMessagesAndLateAnswersUntilItsOwn) {
    Open();
    // The sequence is read before the Pdu so the stale answer can be built as sequence - 1.
    const std::uint16_t sequence = NextSequence();
    AnswerNext({
        MessageOf(MessageType::Publish, MessageId::TokenPassingPdu, 77, 0, kReplyFrame),
        // The answer to the request before, which came after its time-out.
        MessageOf(MessageType::Response, MessageId::TokenPassingPdu,
                  static_cast<std::uint16_t>(sequence - 1), 0, {0x01}),
        // The right sequence number, but another message id.
        MessageOf(MessageType::Response, MessageId::KeepAlive, sequence, 0),
        MessageOf(MessageType::Response, MessageId::TokenPassingPdu, sequence, 0, kReplyFrame),
    });
    const Exchange answer = session->Pdu(kCommand0, waiter);
    ASSERT_TRUE(answer.Ok()) << answer.reason;
    EXPECT_EQ(answer.body, kReplyFrame);
    EXPECT_EQ(session->PublishesSkipped(), 1);
    EXPECT_EQ(server->requests.back().header.sequence, sequence);
    EXPECT_EQ(server->requests.back().body, kCommand0);
}

TEST_F(HartIpSessionTest, EachPduFailureHasItsReasonAndOnlyALostStreamEndsTheSession) {
    struct Case {
        const char* what;
        bool stream;
        std::vector<Received> answers;  // sequence 0 stands for the request's own
        Failure failure;
        const char* reason;
        bool staysOpen;
    };
    // The request's real sequence is not known until the session is open, so answers are built
    // with 0, and the loop below swaps in the right number.
    const auto own = [](MessageType type, std::uint8_t status) {
        return MessageOf(type, MessageId::TokenPassingPdu, 0, status);
    };
    // The flood lasts longer than the timeout, so the session must stop at its own deadline
    // instead of reading publishes forever.
    const std::vector<Received> flood(
        20, MessageOf(MessageType::Publish, MessageId::TokenPassingPdu, 9, 0, kReplyFrame));
    const Case cases[] = {
        {"a NAK",
         true,
         {own(MessageType::Nak, 32)},
         Failure::Refused,
         "the server refused the request (NAK): busy",
         true},
        {"an error message",
         true,
         {own(MessageType::Error, 6)},
         Failure::Refused,
         "the server reported an error: device-specific command error",
         true},
        {"an error status",
         true,
         {own(MessageType::Response, 16)},
         Failure::Refused,
         "the server answered with access restricted",
         true},
        {"silence",
         true,
         {},
         Failure::Silent,
         "the HART-IP server did not answer within 700 ms",
         true},
        // 50 ms a message: the time-out ends the flood after 14 of them.
        {"a flood of publish messages", true, flood, Failure::Silent,
         "the HART-IP server did not answer within 700 ms", true},
        {"garbage on a stream",
         true,
         {KindOf(Kind::Garbage, "HART-IP version 71 is not supported")},
         Failure::Garbled,
         "the HART-IP server sent garbage: HART-IP version 71 is not supported",
         false},
        // A datagram stands alone: the next one can be a good message.
        {"a garbage datagram",
         false,
         {KindOf(Kind::Garbage, "unknown HART-IP message type 9")},
         Failure::Garbled,
         "the HART-IP server sent garbage: unknown HART-IP message type 9",
         true},
        {"a close",
         true,
         {KindOf(Kind::Closed)},
         Failure::Closed,
         "the HART-IP server closed the connection",
         false},
        {"a failed connection",
         true,
         {KindOf(Kind::Failed, "Connection reset by peer")},
         Failure::Closed,
         "the connection to the HART-IP server failed: Connection reset by peer",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server = std::make_shared<FakeServer>();
        // stream false makes the server a datagram one, which decides whether garbage ends the
        // session.
        server->stream = c.stream;
        // Each answer arrives 50 ms after the one before, which gives the flood its length.
        server->perMessage = 50ms;
        Open();
        const std::uint16_t sequence = NextSequence();
        std::vector<Received> answers = c.answers;
        for (Received& a : answers) {
            // Only message entries are rewritten. Garbage, close and failure entries from KindOf
            // carry no sequence of their own to fix.
            if (a.kind == Kind::Message && a.message.header.sequence == 0) {
                a.message.header.sequence = sequence;
            }
        }
        AnswerNext(answers);
        const auto before = waiter.Elapsed();
        const Exchange answer = session->Pdu(kCommand0, waiter);
        // A flood (2 s of messages) ends at the time-out too.
        EXPECT_LE(waiter.Elapsed() - before, kTimeout + server->perMessage);
        EXPECT_EQ(answer.failure, c.failure);
        EXPECT_EQ(answer.reason, c.reason);
        EXPECT_EQ(session->IsOpen(), c.staysOpen);
        // Whether the session stays open and whether the link was dropped must always agree.
        EXPECT_EQ(server->linkGone, !c.staysOpen);
        session->Close(waiter);
    }
}

// The requested 30 s timer makes a third of it 10000 ms. At 9999 ms nothing is due, and at 10000
// ms the keep-alive goes out.
TEST_F(HartIpSessionTest, AKeepAliveGoesOutOnceAThirdOfTheTimerWasIdle) {
    Open();  // the server grants the 30 s asked for
    waiter.Advance(9999ms);
    EXPECT_FALSE(session->KeepAliveIfDue(waiter));
    waiter.Advance(1ms);
    EXPECT_TRUE(session->KeepAliveIfDue(waiter));
    EXPECT_EQ(server->Count(MessageId::KeepAlive), 1);
    EXPECT_EQ(session->KeepAlivesSent(), 1);

    // Any request restarts the idle time.
    waiter.Advance(5000ms);
    // This PDU comes 5000 ms after the keep-alive and restarts the idle count. So 9999 ms later a
    // keep-alive is still not due, and the count stays at 1.
    ASSERT_TRUE(session->Pdu(kCommand0, waiter).Ok());
    waiter.Advance(9999ms);
    EXPECT_FALSE(session->KeepAliveIfDue(waiter));
    EXPECT_EQ(server->Count(MessageId::KeepAlive), 1);
}

TEST_F(HartIpSessionTest, TheKeepAliveThreadKeepsAnIdleSessionInRealTime) {
    server->answer = [](const Message& request) {
        // A timer of 60 ms: a keep-alive every 20 to 25 ms.
        return std::vector<Received>{MessageOf(MessageType::Response, request.header.id,
                                               request.header.sequence, 0,
                                               request.header.id == MessageId::SessionInitiate
                                                   ? EncodeSessionParams({MasterType::Primary, 60})
                                                   : std::vector<std::uint8_t>{})};
    };
    SessionOptions options;
    // This test uses real time, because the keep-alive thread runs on its own and does not step
    // the fixture's virtual clock.
    session = std::make_unique<Session>(std::make_unique<FakeLink>(server), options);
    RealTimeWaiter real;
    ASSERT_TRUE(session->Initiate(real).Ok());
    session->StartKeepAlive();
    {
        // The count is taken under the server's mutex because the keep-alive thread adds requests
        // while this thread reads them. wait_for re-checks the predicate on each notify and gives
        // up after 5 s.
        std::unique_lock lock(server->mutex);
        const bool kept = server->changed.wait_for(lock, 5s, [this] {
            int n = 0;
            for (const Message& m : server->requests) {
                n += m.header.id == MessageId::KeepAlive ? 1 : 0;
            }
            return n >= 3;
        });
        EXPECT_TRUE(kept);
    }
    // Close must stop the keep-alive thread and still send exactly one session close.
    session->Close(real);
    EXPECT_EQ(server->Count(MessageId::SessionClose), 1);
    EXPECT_TRUE(server->linkGone);
}

TEST_F(HartIpSessionTest, CloseAndDestructionBothSendTheSessionClose) {
    Open();
    session->Close(waiter);
    EXPECT_EQ(server->Count(MessageId::SessionClose), 1);
    EXPECT_TRUE(server->linkGone);
    // A closed session fails a PDU with its own reason, not the reason for a closed connection.
    const Exchange after = session->Pdu(kCommand0, waiter);
    EXPECT_EQ(after.failure, Failure::Closed);
    EXPECT_EQ(after.reason, "the HART-IP session is closed");

    // A fresh server starts the close count at zero. Open's Make then replaces the closed session.
    server = std::make_shared<FakeServer>();
    Open();
    // Destruction alone has to send the close. TearDown then finds no session.
    session.reset();
    EXPECT_EQ(server->Count(MessageId::SessionClose), 1);
    EXPECT_TRUE(server->linkGone);
}

TEST_F(HartIpSessionTest, TheTraceShowsEachMessageWhatWasSkippedAndWhy) {
    Open();
    const std::uint16_t sequence = NextSequence();
    AnswerNext({MessageOf(MessageType::Publish, MessageId::TokenPassingPdu, 77, 0, kReplyFrame),
                MessageOf(MessageType::Nak, MessageId::TokenPassingPdu, sequence, 32)});
    std::ostringstream lines;
    // Trace lines go into the string stream until the stream is set back to null. Resetting it
    // before lines goes out of scope keeps later tests from writing into a destroyed stream.
    trace::SetStream(&lines);
    (void)session->Pdu(kCommand0, waiter);
    trace::SetStream(nullptr);
    const std::string text = lines.str();
    // The request line starts with "> " and the failure line with "! ", and the checks look for
    // these prefixes.
    EXPECT_NE(text.find("> 01 00 03 00 00 02 00 0D 02 80 00 00 82 | token-passing PDU, type 0, "
                        "sequence 2, status 0"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("sequence 77, status 0: skipped (publish)"), std::string::npos) << text;
    EXPECT_NE(text.find("! the server refused the request (NAK): busy"), std::string::npos) << text;
}

}  // namespace
}  // namespace t6420::hartip
