// The PROFIBUS bus trace: telegrams in words (golden telegrams of the codec tests, refusals,
// aborts, damaged bytes), and what the FDL master writes for a silent, a garbled and an
// answering slave.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/trace.h"
#include "drivers/profibus/fdl_master.h"
#include "drivers/profibus/telegram.h"
#include "drivers/profibus/telegram_text.h"
#include "profibus_fake_phy.h"

namespace t6420::profibus {
namespace {

using std::chrono::milliseconds;
using test::Answer;
using test::FakePhy;
using test::Hex;

// Builds an SD2 telegram from its fields and runs it through Encode, so expected bytes and fake
// replies come from the codec itself rather than a hand-written hex string with its own length and
// check bytes.
std::vector<std::uint8_t> Sd2(std::uint8_t da, std::uint8_t sa, std::uint8_t fc, std::uint8_t dsap,
                              std::uint8_t ssap, const char* du) {
    Telegram t;
    t.format = Format::Sd2;
    t.da = da;
    t.sa = sa;
    t.fc = fc;
    t.dsap = dsap;
    t.ssap = ssap;
    t.du = Hex(du);
    return Encode(t);
}

// One table case: name becomes the test's name through the generator at the end of the suite,
// bytes are handed to DescribeTelegram, and text must equal its output exactly.
struct Described {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* text;
};

class DescribeTelegramTest : public ::testing::TestWithParam<Described> {};

// Compares the whole string, so any change in wording, spacing or the order of fields fails every
// case that shows it.
TEST_P(DescribeTelegramTest, SaysWhatTheBytesAre) {
    EXPECT_EQ(DescribeTelegram(GetParam().bytes), GetParam().text);
}

// Names must stay unique and usable as gtest names, since the lambda at the end uses them
// unchanged. BadFrameCheck differs from FdlStatusRequest only in the byte before the closing 16.
// ShortReadResponse announces length 2 but carries one data byte, which the text reports after a
// comma. TrailingBytes shows that bytes after a complete telegram are counted, not dropped.
INSTANTIATE_TEST_SUITE_P(
    Telegrams, DescribeTelegramTest,
    ::testing::Values(
        Described{"FdlStatusRequest", Hex("10 7E 01 49 C8 16"),
                  "SD1 DA 126 SA 1 FC 49 FDL status FCV 0 FCB 0"},
        Described{"FdlStatusReply", Hex("10 01 7E 00 7F 16"), "SD1 DA 1 SA 126 FC 00 OK slave"},
        Described{"InitiateRequest",
                  Hex("68 19 19 68 FE 81 6C 31 32 57 00 00 00 00 64 01 00 00 00 00 00 00 02 00 "
                      "02 00 00 00 00 0E 16"),
                  "SD2 DA 126 SA 1 FC 6C SRD low FCV 0 FCB 1 DSAP 49 SSAP 50: Initiate.req "
                  "Send_Timeout 1000 ms"},
        Described{"PollResourceManager", Hex("68 05 05 68 FE 81 5C 31 32 3E 16"),
                  "SD2 DA 126 SA 1 FC 5C SRD low FCV 1 FCB 0 DSAP 49 SSAP 50: poll"},
        Described{"ResourceManagerReply", Hex("68 09 09 68 81 FE 08 32 31 56 30 00 64 D4 16"),
                  "SD2 DA 1 SA 126 FC 08 DL slave DSAP 50 SSAP 49: RM server SAP 48, min "
                  "Send_Timeout 1000 ms"},
        Described{"InitiateResponse",
                  Hex("68 15 15 68 81 FE 08 32 30 57 F0 01 00 00 00 00 00 00 02 00 02 00 00 00 "
                      "00 35 16"),
                  "SD2 DA 1 SA 126 FC 08 DL slave DSAP 50 SSAP 48: Initiate.res max data 240"},
        Described{"ReadRequest", Hex("68 09 09 68 FE 81 5C 30 32 5E 00 10 14 BF 16"),
                  "SD2 DA 126 SA 1 FC 5C SRD low FCV 1 FCB 0 DSAP 48 SSAP 50: Read.req slot 0 "
                  "index 16 length 20"},
        Described{"Sd3WriteRequest", Hex("A2 FE 81 5C 30 32 5F 01 D5 02 00 01 75 16"),
                  "SD3 DA 126 SA 1 FC 5C SRD low FCV 1 FCB 0 DSAP 48 SSAP 50: Write.req slot 1 "
                  "index 213 length 2"},
        Described{"ReadResponse", Sd2(0, 126, 0x08, 50, 48, "5E 00 5B 02 12 34"),
                  "SD2 DA 0 SA 126 FC 08 DL slave DSAP 50 SSAP 48: Read.res slot 0 index 91 "
                  "length 2"},
        Described{"ShortReadResponse", Sd2(0, 126, 0x08, 50, 48, "5E 00 5B 02 12"),
                  "SD2 DA 0 SA 126 FC 08 DL slave DSAP 50 SSAP 48: Read.res slot 0 index 91 "
                  "length 2, 1 data bytes"},
        Described{"NegativeRead", Sd2(0, 126, 0x08, 50, 48, "DE 80 B0 00"),
                  "SD2 DA 0 SA 126 FC 08 DL slave DSAP 50 SSAP 48: Read negative: decode 80 "
                  "DP-V1, code 1 B0 (access: invalid index), code 2 00"},
        Described{"NegativeWriteBusy", Sd2(0, 126, 0x08, 50, 48, "DF 80 C2 07"),
                  "SD2 DA 0 SA 126 FC 08 DL slave DSAP 50 SSAP 48: Write negative: decode 80 "
                  "DP-V1, code 1 C2 (resource: busy), code 2 07"},
        Described{"AbortOnTimeOut", Sd2(126, 0, 0x7C, 48, 50, "58 01 13"),
                  "SD2 DA 126 SA 0 FC 7C SRD low FCV 1 FCB 1 DSAP 48 SSAP 50: Abort subnet "
                  "local, MSAC_C2 reason 3 TO connection time-out"},
        Described{"AbortByUser", Sd2(126, 0, 0x5C, 48, 50, "58 01 20"),
                  "SD2 DA 126 SA 0 FC 5C SRD low FCV 1 FCB 0 DSAP 48 SSAP 50: Abort subnet "
                  "local, user reason 0"},
        Described{"NotActivated", Hex("10 00 7E 03 81 16"),
                  "SD1 DA 0 SA 126 FC 03 RS service "
                  "not activated slave"},
        Described{"ShortAck", Hex("E5"), "SC short acknowledgement"},
        Described{"TokenToSelf", Hex("DC 01 01"), "SD4 token DA 1 SA 1"},
        Described{"BadFrameCheck", Hex("10 7E 01 49 C9 16"),
                  "invalid telegram: frame check sequence mismatch"},
        Described{"CutShort", Hex("68 09 09 68 FE"), "incomplete telegram of 5 bytes"},
        Described{"TrailingBytes", Hex("E5 00 00"),
                  "SC short acknowledgement, then 2 stray bytes"}),
    [](const ::testing::TestParamInfo<Described>& p) { return std::string(p.param.name); });

// The master's trace in virtual time, written into a string.
class LinkTraceTest : public ::testing::Test {
  protected:
    // Points the global trace at out for each test; the destructor sets it back to nullptr so no
    // later test writes into a destroyed stream.
    LinkTraceTest() { trace::SetStream(&out); }
    ~LinkTraceTest() override { trace::SetStream(nullptr); }

    // Sends the Read PDU that the trace describes as slot 0 index 91 length 2, to station 126 with
    // DSAP 48 and SSAP 50. The reply is thrown away; only the result and the trace matter here.
    LinkResult ReadFrom126() {
        const std::vector<std::uint8_t> pdu = Hex("5E 00 5B 02");
        FdlRequest r;
        r.station = 126;
        r.dsap = 48;
        r.ssap = 50;
        r.du = pdu;
        Telegram reply;
        // The deadline is taken from the fake phy's virtual clock, so 1500 ms passes without real
        // waiting.
        return link.Exchange(r, &reply, phy.Now() + milliseconds{1500});
    }
    // The lines without their timestamps.
    std::vector<std::string> Lines() const {
        // Drops the timestamp so lines can be compared exactly.
        std::vector<std::string> lines;
        std::istringstream in(out.str());
        for (std::string line; std::getline(in, line);) {
            // Keeps what follows the first space; a line with no space keeps all of it, since npos
            // + 1 wraps to 0.
            lines.push_back(line.substr(line.find(' ') + 1));
        }
        return lines;
    }

    // Declared before phy and link, and the destructor body clears the trace before any member
    // goes, so the master never writes to a dead stream.
    std::ostringstream out;
    FakePhy phy{45450};
    // Takes phy by reference, so phy must be declared above it to be constructed first.
    FdlMaster link{phy, 45450};
};

// No responder is set, so the slave never answers: one send and two retries, each followed by the
// slot-time line, three sends in all.
TEST_F(LinkTraceTest, ASilentSlaveShowsEveryTryAndWhyItFailed) {
    EXPECT_EQ(ReadFrom126(), LinkResult::NoReply);
    const std::string request =
        "PB     > 68 09 09 68 FE 80 6C 30 32 5E 00 5B 02 07 16 | SD2 DA 126 SA 0 FC 6C SRD low "
        "FCV 0 FCB 1 DSAP 48 SSAP 50: Read.req slot 0 index 91 length 2";
    const std::string silence =
        "PB     ! no reply from station 126 within the slot time (40000 us)";
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           request, silence, "PB     ! retry 1 of 2 to station 126", request,
                           silence, "PB     ! retry 2 of 2 to station 126", request, silence}));
}

// Flips one bit in the byte before the closing delimiter, which BadFrameCheck shows is enough for
// a frame check mismatch.
TEST_F(LinkTraceTest, ADamagedReplyIsShownWithItsReason) {
    phy.SetResponder([](const std::vector<std::uint8_t>&, Clock::time_point) {
        std::vector<std::uint8_t> reply = Sd2(0, 126, 0x08, 50, 48, "5E 00 5B 02 12 34");
        reply[reply.size() - 2] ^= 0x01;
        return std::optional<Answer>(Answer{reply});
    });
    EXPECT_EQ(ReadFrom126(), LinkResult::Garbled);
    const std::vector<std::string> lines = Lines();
    // Asserted before indexing lines[1] and lines[2], so a short trace fails instead of reading
    // past the end.
    ASSERT_GE(lines.size(), 3U);
    // lines[0] is the request; lines[1] must be the received bytes marked "<" with the decoder's
    // reason after "|", and lines[2] the master's own report.
    EXPECT_EQ(lines[1].substr(0, 9), "PB     < ");
    EXPECT_NE(lines[1].find("| invalid telegram: frame check sequence mismatch"),
              std::string::npos);
    EXPECT_EQ(lines[2], "PB     ! bad reply from station 126: frame check sequence mismatch");
}

// The reply is addressed to DA 0, the SA that the request trace shows, and is accepted at once.
TEST_F(LinkTraceTest, AnAnswerIsShownDecoded) {
    phy.SetResponder([](const std::vector<std::uint8_t>&, Clock::time_point) {
        return std::optional<Answer>(Answer{Sd2(0, 126, 0x08, 50, 48, "5E 00 5B 02 12 34")});
    });
    EXPECT_EQ(ReadFrom126(), LinkResult::Ok);
    const std::vector<std::string> lines = Lines();
    // Exactly two lines: one request and its decoded reply, with no retry or error line.
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[1],
              "PB     < 68 0B 0B 68 80 FE 08 32 30 5E 00 5B 02 12 34 E9 16 | SD2 DA 0 SA 126 FC 08 "
              "DL slave DSAP 50 SSAP 48: Read.res slot 0 index 91 length 2");
}

// Turns off the trace the fixture set up. The exchange still runs and fails as with a silent
// slave, but out must stay empty.
TEST_F(LinkTraceTest, NothingIsWrittenWhenTheTraceIsOff) {
    trace::SetStream(nullptr);
    EXPECT_EQ(ReadFrom126(), LinkResult::NoReply);
    EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace t6420::profibus
