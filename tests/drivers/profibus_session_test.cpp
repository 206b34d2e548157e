// The PROFIBUS read and write operations over a scripted slave in virtual time: the whole
// Initiate / Read / Write / Abort exchange byte for byte, connection handling, refusals and
// argument checks.

#include <gtest/gtest.h>

#include "drivers/profibus/session.h"
#include "drivers/profibus/telegram.h"
#include "profibus_fake_phy.h"

namespace t6420::profibus {
namespace {

using std::chrono::milliseconds;
using test::Answer;
using test::FakePhy;
using test::Hex;
using test::ToHex;

// Both the fake line and the session are built with this rate, so the two agree on it.
constexpr int kBaud = 45450;
// Every request in the script addresses this station as FE, which is 126 with bit 7 set to show
// that SAPs follow; master 0 likewise appears as 80.
constexpr std::uint8_t kSlave = 126;

// One request the session must send, as hex text, and the reply the fake line gives it.
struct Step {
    const char* request;
    const char* reply;
};

// Master 0, slave 126, connection SAP 48: probe, display on, close.
const std::vector<Step> kWholeSequence{
    // Initiate to the resource manager (SAP 49) from SAP 50, first frame: FCV 0, FCB 1.
    {"68 19 19 68 FE 80 6C 31 32 57 00 00 00 00 64 01 00 00 00 00 00 00 02 00 02 00 00 00 00 "
     "0D 16",
     "E5"},
    // Poll SAP 49: the resource manager names connection SAP 48, min Send_Timeout 1 s.
    {"68 05 05 68 FE 80 5C 31 32 3D 16", "68 09 09 68 80 FE 08 32 31 56 30 00 64 D3 16"},
    // Poll SAP 48: not yet; again: the Initiate response, 240 bytes per PDU.
    {"68 05 05 68 FE 80 7C 30 32 5C 16", "E5"},
    {"68 05 05 68 FE 80 5C 30 32 3C 16",
     "68 15 15 68 80 FE 08 32 30 57 F0 01 00 00 00 00 00 00 02 00 02 00 00 00 00 34 16"},
    // Read slot 0 index 91, 2 bytes; the poll fetches 03 CA (device type 970).
    {"68 09 09 68 FE 80 7C 30 32 5E 00 5B 02 17 16", "E5"},
    {"68 05 05 68 FE 80 5C 30 32 3C 16", "68 0B 0B 68 80 FE 08 32 30 5E 00 5B 02 03 CA 70 16"},
    // Write 00 01 to slot 1 index 213.
    {"68 0B 0B 68 FE 80 7C 30 32 5F 01 D5 02 00 01 94 16", "E5"},
    {"68 05 05 68 FE 80 5C 30 32 3C 16", "68 09 09 68 80 FE 08 32 30 5F 01 D5 02 1F 16"},
    // Close: Abort, subnet local, instance user.
    {"68 08 08 68 FE 80 7C 30 32 58 01 20 D5 16", "E5"},
};

// Answers each request with the next step's reply, noting requests that differ from the script.
class Script {
  public:
    explicit Script(std::vector<Step> steps) : m_steps(std::move(steps)) {}
    // Each call uses up one step, even when the request differs, so a single wrong telegram does
    // not shift every later step. A call past the end is noted as unexpected and gets silence
    // (nullopt).
    std::optional<Answer> operator()(const std::vector<std::uint8_t>& request) {
        if (m_next >= m_steps.size()) {
            m_mismatches.push_back("unexpected " + ToHex(request));
            return std::nullopt;
        }
        const Step& step = m_steps[m_next++];
        // Passing the expected text through Hex and back through ToHex puts both sides in the form
        // ToHex writes, so only the bytes are compared.
        if (ToHex(request) != ToHex(Hex(step.request))) {
            m_mismatches.push_back("step " + std::to_string(m_next - 1) + ": sent " +
                                   ToHex(request) + ", expected " + step.request);
        }
        // The scripted reply goes out even after a mismatch, so the exchange runs on and every
        // difference is reported together.
        return Answer{Hex(step.reply)};
    }
    // Number of steps used; it equals the script size only when the session sent exactly as many
    // telegrams as scripted.
    std::size_t Done() const { return m_next; }
    const std::vector<std::string>& Mismatches() const { return m_mismatches; }

  private:
    std::vector<Step> m_steps;
    std::size_t m_next = 0;
    std::vector<std::string> m_mismatches;
};

// Ties a Session to a FakePhy at kBaud. The session gets 1500 ms, the bound the time-out tests
// compare elapsed virtual time with.
class SessionTest : public ::testing::Test {
  protected:
    // The script is shared so the responder held by the phy and the test read the same progress
    // and mismatch list.
    void Use(std::shared_ptr<Script> script) {
        phy.SetResponder([script](const std::vector<std::uint8_t>& request, Clock::time_point) {
            return (*script)(request);
        });
    }

    FakePhy phy{kBaud};
    Session session{phy, kBaud, milliseconds{1500}};
    std::array<std::uint8_t, 256> reply{};
    // Starts at 0xEE so that a status the session never wrote shows up in the checks.
    std::uint8_t status = 0xEE;
};

// Runs the whole script of kWholeSequence. An initiates count of 1 shows that the Write reused the
// connection the Read opened, and Close sent only the Abort.
TEST_F(SessionTest, ProbeSwitchAndCloseGoOutByteForByte) {
    auto script = std::make_shared<Script>(kWholeSequence);
    Use(script);
    ASSERT_EQ(session.Read(kSlave, 0, 91, 2, reply.data(), &status), kPbOk);
    EXPECT_EQ(status, kPbOk);
    EXPECT_EQ(reply[0], 0x03);
    EXPECT_EQ(reply[1], 0xCA);
    const std::array<std::uint8_t, 2> on{0x00, 0x01};
    ASSERT_EQ(session.Write(kSlave, 1, 213, on.data(), 2, reply.data(), &status), kPbOk);
    session.Close();
    EXPECT_EQ(script->Done(), kWholeSequence.size());
    EXPECT_TRUE(script->Mismatches().empty()) << ::testing::PrintToString(script->Mismatches());
    EXPECT_EQ(session.Client().Counters().initiates, 1);
}

TEST_F(SessionTest, ResourceManagerMayAnswerTheInitiateItself) {
    // The RM PDU comes in the reply to the Initiate telegram; no poll of SAP 49 follows.
    std::vector<Step> steps{kWholeSequence[0], kWholeSequence[3], kWholeSequence[4],
                            kWholeSequence[5]};
    // The Initiate telegram's own reply now carries the resource manager's PDU, so the next
    // telegram is the SAP 48 poll with FCB 0 (FC 5C), then the read with FCB 1 (7C).
    steps[0].reply = "68 09 09 68 80 FE 08 32 31 56 30 00 64 D3 16";
    steps[1].request = "68 05 05 68 FE 80 5C 30 32 3C 16";
    steps[2].request = "68 09 09 68 FE 80 7C 30 32 5E 00 5B 02 17 16";
    steps[3].request = "68 05 05 68 FE 80 5C 30 32 3C 16";
    auto script = std::make_shared<Script>(steps);
    Use(script);
    EXPECT_EQ(session.Read(kSlave, 0, 91, 2, reply.data(), &status), kPbOk);
    EXPECT_TRUE(script->Mismatches().empty()) << ::testing::PrintToString(script->Mismatches());
}

// A slave scripted by rule rather than by list: the resource manager at SAP 49, connection
// SAP 48, and a hook that decides the answer to each request on the connection.
class RuleSlave {
  public:
    using OnRequest = std::function<std::vector<std::uint8_t>(const Telegram& request)>;
    explicit RuleSlave(OnRequest onRequest) : m_onRequest(std::move(onRequest)) {}

    // A telegram that does not parse whole gets silence. To SAP 49, a telegram with data is an
    // Initiate and gets a short acknowledgement, while an empty poll gets the resource manager's
    // PDU. On the connection, an empty poll first returns the Initiate response once, then any
    // held response once, else SC (not ready). A request with data goes to the hook.
    std::optional<Answer> operator()(const std::vector<std::uint8_t>& bytes) {
        const ParseResult parsed = ParseTelegram(bytes);
        if (parsed.status != ParseStatus::Complete) {
            return std::nullopt;
        }
        const Telegram& t = parsed.telegram;
        if (t.dsap == 49) {
            if (!t.du.empty()) {
                ++initiates;
                m_initiated = true;
                return Answer{{kSc}};
            }
            return Answer{Data(49, Hex("56 30 00 64"))};
        }
        if (t.du.empty()) {
            if (m_initiated) {
                m_initiated = false;
                return Answer{Data(48, Hex("57 F0 01 00 00 00 00 00 00 02 00 02 00 00 00 00"))};
            }
            if (!m_pending.empty()) {
                return Answer{std::exchange(m_pending, {})};
            }
            return Answer{{kSc}};
        }
        std::vector<std::uint8_t> answer = m_onRequest(t);
        // A reply starting with SD1 is a short FDL frame, such as NotActivated, and goes back at
        // once; anything else is held as the data response for the next poll.
        if (answer.size() > 1 && answer[0] == kSd1) {
            return Answer{answer};  // an FDL status such as RS, at once
        }
        m_pending = Data(48, answer);
        return Answer{{kSc}};
    }
    // Builds an SD2 reply from station 126 to master 0, from `sap` to SAP 50, with the response
    // function code 08 seen in the scripted replies. Encode supplies the length and FCS.
    static std::vector<std::uint8_t> Data(std::uint8_t sap, std::vector<std::uint8_t> pdu) {
        Telegram r;
        r.format = Format::Sd2;
        r.da = 0;
        r.sa = kSlave;
        r.fc = 0x08;
        r.dsap = 50;
        r.ssap = sap;
        r.du = std::move(pdu);
        return Encode(r);
    }
    // A short frame from 126 to master 0 with FC 03. The tests use it as a refusal and lost
    // connection, and the simulator test calls it RS.
    static std::vector<std::uint8_t> NotActivated() { return Hex("10 00 7E 03 81 16"); }

    // Counts Initiate telegrams. Tests read it to tell how often the session reconnected.
    int initiates = 0;

  private:
    OnRequest m_onRequest;
    bool m_initiated = false;
    std::vector<std::uint8_t> m_pending;
};

class RuleSessionTest : public SessionTest {
  protected:
    // Returns the slave so a test can read its initiates counter after the session has run.
    std::shared_ptr<RuleSlave> Install(RuleSlave::OnRequest onRequest) {
        auto slave = std::make_shared<RuleSlave>(std::move(onRequest));
        phy.SetResponder([slave](const std::vector<std::uint8_t>& request, Clock::time_point) {
            return (*slave)(request);
        });
        return slave;
    }
};

// Trace: the first read sends request 1 and gets the record. The second read's request 2 is
// refused with RS, so the session initiates again (initiates 2) and repeats the request as request
// 3, which succeeds.
TEST_F(RuleSessionTest, ConnectionLostOnceIsInitiatedAgainAndTheRequestRepeated) {
    int requests = 0;
    auto slave = Install([&](const Telegram&) {
        ++requests;
        return requests == 2 ? RuleSlave::NotActivated() : Hex("5E 00 5B 02 03 CA");
    });
    ASSERT_EQ(session.Read(kSlave, 0, 91, 2, reply.data(), &status), kPbOk);
    ASSERT_EQ(session.Read(kSlave, 0, 91, 2, reply.data(), &status), kPbOk);
    EXPECT_EQ(requests, 3);
    EXPECT_EQ(slave->initiates, 2);
}

// Request 1 succeeds. The second read's request 2 is refused, the session reconnects once, and the
// repeated request 3 is refused again, which ends in a protocol error rather than a third
// Initiate.
TEST_F(RuleSessionTest, ConnectionLostAgainAfterTheNewInitiateFails) {
    int requests = 0;
    auto slave = Install([&](const Telegram&) {
        ++requests;
        return requests == 1 ? Hex("5E 00 5B 02 03 CA") : RuleSlave::NotActivated();
    });
    ASSERT_EQ(session.Read(kSlave, 0, 91, 2, reply.data(), &status), kPbOk);
    EXPECT_EQ(session.Read(kSlave, 0, 91, 2, reply.data(), &status), kPbProtocolError);
    EXPECT_EQ(status, kPbProtocolError);
    EXPECT_EQ(slave->initiates, 2) << "initiated once more, not again and again";
    EXPECT_EQ(requests, 3);
}

// The Abort PDU 58 01 13 arrives as the held response to request 2, and the session reconnects
// just as it does after RS.
TEST_F(RuleSessionTest, AbortFromTheSlaveCountsAsALostConnection) {
    int requests = 0;
    auto slave = Install([&](const Telegram&) {
        ++requests;
        return requests == 2 ? Hex("58 01 13") : Hex("5E 00 5B 02 03 CA");
    });
    ASSERT_EQ(session.Read(kSlave, 0, 91, 2, reply.data(), &status), kPbOk);
    ASSERT_EQ(session.Read(kSlave, 0, 91, 2, reply.data(), &status), kPbOk);
    EXPECT_EQ(slave->initiates, 2);
}

// The code is expected both as the return value and in status.
struct BadResponse {
    const char* name;
    const char* pdu;  // the answer to "read slot 0 index 91, 2 bytes"
    std::uint8_t code;
};

class BadResponseTest : public RuleSessionTest,
                        public ::testing::WithParamInterface<BadResponse> {};

TEST_P(BadResponseTest, GivesItsCode) {
    Install([](const Telegram&) { return Hex(GetParam().pdu); });
    reply.fill(0xEE);
    EXPECT_EQ(session.Read(kSlave, 0, 91, 2, reply.data(), &status), GetParam().code);
    EXPECT_EQ(status, GetParam().code);
}

// A read response has the form 5E, slot, index, length, data. A negative response to a service is
// that service's byte plus 0x80, so DE answers the read (5E) and gives kPbNegative, while DF
// answers a write (5F) and counts as a protocol error.
INSTANTIATE_TEST_SUITE_P(
    Responses, BadResponseTest,
    ::testing::Values(BadResponse{"Good", "5E 00 5B 02 03 CA", kPbOk},
                      // A shorter record than asked for would leave stale bytes as data.
                      BadResponse{"ShortRecord", "5E 00 5B 01 03", kPbProtocolError},
                      BadResponse{"LongerThanAsked", "5E 00 5B 03 03 CA 00", kPbProtocolError},
                      BadResponse{"OtherIndex", "5E 00 5C 02 03 CA", kPbProtocolError},
                      BadResponse{"LengthByteDisagrees", "5E 00 5B 02 03", kPbProtocolError},
                      BadResponse{"WriteResponseToARead", "5F 00 5B 02", kPbProtocolError},
                      BadResponse{"Negative", "DE 80 B0 00", kPbNegative},
                      BadResponse{"NegativeOfAnotherService", "DF 80 B0 00", kPbProtocolError}),
    [](const auto& p) { return std::string(p.param.name); });

// The bytes after the negative service byte DF are copied to the start of reply.
TEST_F(RuleSessionTest, NegativeResponseKeepsItsErrorBytesInTheReply) {
    Install([](const Telegram&) { return Hex("DF 80 A1 07"); });
    const std::array<std::uint8_t, 2> word{0, 1};
    EXPECT_EQ(session.Write(kSlave, 1, 213, word.data(), 2, reply.data(), &status), kPbNegative);
    EXPECT_EQ(status, kPbNegative);
    EXPECT_EQ(reply[0], 0x80);  // Error_Decode: DP-V1
    EXPECT_EQ(reply[1], 0xA1);  // Error_Code_1: application, write error
    EXPECT_EQ(reply[2], 0x07);  // Error_Code_2
}

// Every telegram, the first Initiate included, is refused. A log of one telegram shows the session
// gives up at once, with no retry or poll.
TEST_F(RuleSessionTest, ResourceManagerWithoutAFreeConnectionRefuses) {
    phy.SetResponder([](const std::vector<std::uint8_t>&, Clock::time_point) {
        return std::optional<Answer>(Answer{RuleSlave::NotActivated()});
    });
    EXPECT_EQ(session.Read(kSlave, 0, 91, 2, reply.data(), &status), kPbProtocolError);
    EXPECT_EQ(phy.Log().size(), 1U);
}

// The first empty SAP 48 poll passes through to the RuleSlave, which returns the Initiate
// response. After the read request, poll 2 gets NR (FC 09) and poll 3 gets an SD2 with no data
// unit. Once polls reaches 3, the next poll falls through to the slave's held record.
TEST_F(RuleSessionTest, NotReadyMayComeAsNoDataOrAsAnEmptyDataReply) {
    // After the request: an FDL "no data" (NR), then a DL reply without data, then the record.
    int polls = 0;
    phy.SetResponder([&, slave = std::make_shared<RuleSlave>([](const Telegram&) {
                             return Hex("5E 00 5B 02 03 CA");
                         })](const std::vector<std::uint8_t>& bytes, Clock::time_point) {
        const ParseResult p = ParseTelegram(bytes);
        if (p.telegram.dsap == 48 && p.telegram.du.empty() && polls < 3) {
            ++polls;
            if (polls == 2) {
                return std::optional<Answer>(Answer{Hex("10 00 7E 09 87 16")});
            }
            if (polls == 3) {
                return std::optional<Answer>(Answer{Hex("68 05 05 68 80 FE 08 32 30 E0 16")});
            }
        }
        return (*slave)(bytes);
    });
    EXPECT_EQ(session.Read(kSlave, 0, 91, 2, reply.data(), &status), kPbOk);
    EXPECT_EQ(reply[1], 0xCA);
}

// Every telegram with data to SAP 48 is acknowledged here before the slave sees it, so no response
// is ever held and each poll gets SC. The Abort also goes to SAP 48, so it is counted here too.
TEST_F(RuleSessionTest, SlowSlaveIsGivenUpWithinTheTimeOutAndAborted) {
    // The request is taken but its response never comes: polls until the time-out, then Abort.
    int aborts = 0;
    phy.SetResponder([&, slave = std::make_shared<RuleSlave>([](const Telegram&) {
                             return std::vector<std::uint8_t>{};
                         })](const std::vector<std::uint8_t>& bytes, Clock::time_point) {
        const ParseResult p = ParseTelegram(bytes);
        if (!p.telegram.du.empty() && p.telegram.du[0] == 0x58) {
            ++aborts;
            EXPECT_EQ(ToHex(p.telegram.du), "58 01 13");  // MSAC_C2 time-out
        }
        if (p.telegram.dsap == 48 && !p.telegram.du.empty()) {
            return std::optional<Answer>(Answer{{kSc}});
        }
        return (*slave)(bytes);
    });
    const Clock::time_point start = phy.Now();
    EXPECT_EQ(session.Read(kSlave, 0, 91, 2, reply.data(), &status), kPbTimeout);
    // The session must stop within its 1500 ms and not long before it, having spent the time
    // polling.
    EXPECT_LE(phy.Now() - start, milliseconds{1500});
    EXPECT_GT(phy.Now() - start, milliseconds{1400});
    EXPECT_EQ(aborts, 1);
    EXPECT_GT(phy.Log().size(), 100U) << "it kept polling";
}

struct Bound {
    const char* name;
    std::function<std::optional<Answer>(const std::vector<std::uint8_t>&)> responder;
    std::uint8_t code;
};

class TimeBoundTest : public SessionTest, public ::testing::WithParamInterface<Bound> {};

TEST_P(TimeBoundTest, ReadEndsWithinTheOpenTimeOut) {
    auto responder = GetParam().responder;
    phy.SetResponder([responder](const std::vector<std::uint8_t>& bytes, Clock::time_point) {
        return responder(bytes);
    });
    const Clock::time_point start = phy.Now();
    EXPECT_EQ(session.Read(kSlave, 0, 91, 2, reply.data(), &status), GetParam().code);
    EXPECT_LE(phy.Now() - start, milliseconds{1500});
}

// DamagedReplies has a bad FCS: 00 + 7E + 00 gives 7E, but the frame carries 00, so it ends as a
// link error rather than a time-out. The last case answers after 39.9 ms, which the name places
// just inside the slot time, so the reply counts and the read runs out its time as not ready.
INSTANTIATE_TEST_SUITE_P(
    Slaves, TimeBoundTest,
    ::testing::Values(
        Bound{"Silent", [](const auto&) { return std::optional<Answer>(); }, kPbTimeout},
        Bound{"AlwaysNotReady", [](const auto&) { return std::optional<Answer>(Answer{{kSc}}); },
              kPbTimeout},
        Bound{"AlwaysBusy",  // RR: no resources, the request goes again and again
              [](const auto&) { return std::optional<Answer>(Answer{Hex("10 00 7E 02 80 16")}); },
              kPbTimeout},
        Bound{"DamagedReplies",
              [](const auto&) { return std::optional<Answer>(Answer{Hex("10 00 7E 00 00 16")}); },
              kPbLinkError},
        Bound{"RepliesJustInsideTheSlotTime",
              [](const auto&) {
                  return std::optional<Answer>(Answer{{kSc}, std::chrono::microseconds{39'900}});
              },
              kPbTimeout}),
    [](const auto& p) { return std::string(p.param.name); });

struct BadArguments {
    const char* name;
    std::uint8_t address;
    std::uint8_t slot;
    std::uint8_t index;
    std::uint16_t length;
    bool nullBuffer;
};

class BadArgumentTest : public SessionTest, public ::testing::WithParamInterface<BadArguments> {};

// Read and Write get the same bad arguments; Write also gets a null status pointer. An empty phy
// log shows the checks come before any telegram, the Initiate included.
TEST_P(BadArgumentTest, IsRefusedWithoutSending) {
    const BadArguments& a = GetParam();
    std::array<std::uint8_t, 300> data{};
    std::uint8_t* buffer = a.nullBuffer ? nullptr : data.data();
    EXPECT_EQ(session.Read(a.address, a.slot, a.index, a.length, buffer, &status), kPbBadArgument);
    EXPECT_EQ(status, kPbBadArgument);
    EXPECT_EQ(session.Write(a.address, a.slot, a.index, buffer, a.length, reply.data(), nullptr),
              kPbBadArgument);
    EXPECT_TRUE(phy.Log().empty());
}

// The cases are 241, one above the 240-byte PDU; a zero length; the master's own address 0; 127;
// an address above 127; slot or index 255; and no buffer.
INSTANTIATE_TEST_SUITE_P(Arguments, BadArgumentTest,
                         ::testing::Values(BadArguments{"LengthAbove240", kSlave, 3, 70, 241,
                                                        false},
                                           BadArguments{"LengthZero", kSlave, 3, 70, 0, false},
                                           BadArguments{"OwnAddress", 0, 3, 70, 66, false},
                                           BadArguments{"Broadcast", 127, 3, 70, 66, false},
                                           BadArguments{"AddressAbove127", 200, 3, 70, 66, false},
                                           BadArguments{"Slot255", kSlave, 255, 70, 66, false},
                                           BadArguments{"Index255", kSlave, 3, 255, 66, false},
                                           BadArguments{"NoBuffer", kSlave, 3, 70, 66, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// Byte 9 of an encoded SD2 frame is the first data-unit byte, so 0x57 marks the Initiate response.
// Its next byte, 240, becomes 48, and the FCS, the second-to-last byte, drops by the same 192
// modulo 256. Each telegram that went out must stay below 60 bytes; the 66-byte write would need
// 81.
TEST_F(RuleSessionTest, RecordLongerThanTheSlaveTakesIsRefusedBeforeSending) {
    // The Initiate response allows 48 data bytes per PDU; a 66-byte block cannot go.
    phy.SetResponder([slave = std::make_shared<RuleSlave>([](const Telegram&) {
                          return Hex("5F 03 46 42");
                      })](const std::vector<std::uint8_t>& bytes, Clock::time_point) {
        std::optional<Answer> a = (*slave)(bytes);
        if (a && a->bytes.size() > 10 && a->bytes[9] == 0x57) {
            a->bytes[10] = 48;
            a->bytes[a->bytes.size() - 2] =
                static_cast<std::uint8_t>(a->bytes[a->bytes.size() - 2] - 240 + 48);
        }
        return a;
    });
    std::array<std::uint8_t, 66> block{};
    EXPECT_EQ(session.Write(kSlave, 3, 70, block.data(), 66, reply.data(), &status),
              kPbProtocolError);
    for (const auto& sent : phy.Telegrams()) {
        EXPECT_LT(sent.size(), 60U) << "the block never went out";
    }
}

}  // namespace
}  // namespace t6420::profibus
