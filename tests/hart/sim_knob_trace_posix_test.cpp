// Each fault knob of the simulator's HART slave against the master, in virtual time: the trace
// line its reply gets (its bytes and fields as they came, and why they were not the reply) and
// what the try says of the wait. One row per rejection reason of the receiver.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/trace.h"
#include "sim/hart_slave.h"
#include "sim/instrument.h"
#include "transactions_fixture.h"

namespace t6420 {
namespace {

using test::Bytes;

struct KnobCase {
    std::string name;
    sim::Knobs knobs;
    int command;                     // 0: short frame to polling address 0; 199: long frame
    std::vector<std::string> lines;  // the trace's received and note lines, without the time
};

class KnobTrace : public test::Transactions, public ::testing::WithParamInterface<KnobCase> {
  protected:
    void SetUp() override {
        Transactions::SetUp();
        std::string error;
        slave = sim::MakeHartSlave(instrument, GetParam().knobs, &error);
        ASSERT_NE(slave, nullptr) << error;
        // Everything the slave sends in answer (echo, other talkers, the reply) in one delivery.
        line.responder = [this](const Bytes& request) {
            now += std::chrono::seconds(1);
            slave->Receive(request, now);
            Bytes all;
            while (const std::optional<sim::Reply> reply = slave->Poll(now)) {
                all.insert(all.end(), reply->bytes.begin(), reply->bytes.end());
            }
            return all;
        };
        HartTiming once;
        once.tries = 1;
        core.SetTiming(once);
        // The simulated device's long address, as command 0 would teach it.
        test::HartCoreAccess::SetLongAddress(core, test::kLong);
        trace::SetStream(&out);
    }
    void TearDown() override {
        trace::Close();
        Transactions::TearDown();
    }
    // The lines of what came in and of the notes, each without its time stamp.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream in(out.str());
        std::string text;
        while (std::getline(in, text)) {
            const std::string body = text.substr(text.find(' ') + 1);
            if (!body.starts_with("HART   >")) {
                lines.push_back(body);
            }
        }
        return lines;
    }

    sim::Instrument instrument;
    std::unique_ptr<sim::ISlave> slave;
    sim::Clock::time_point now{};
    std::ostringstream out;
};

TEST_P(KnobTrace, ShowsTheBytesAsTheyCameAndWhy) {
    HartRun(core, GetParam().command);
    EXPECT_THAT(Lines(), ::testing::ElementsAreArray(GetParam().lines));
}

// The default device's command 0 reply data (revision 5) after the two status bytes.
const std::string kIdentity = "FE 26 81 05 05 01 01 08 00 00 12 34";
const std::string kLastTry = "; no tries left";

std::string Zeros(int count) {
    std::string hex;
    for (int i = 0; i < count; ++i) {
        hex += " 00";
    }
    return hex;
}

std::vector<KnobCase> KnobCases() {
    return {
        {"Silent",
         {{"silent", ""}},
         0,
         {"HART   ! command 0, try 1 of 1: silence for 500 ms" + kLastTry}},
        // One 0xFF cannot start a frame: the whole reply is refused, the preamble with it.
        // Delivered at once, the refusal clears the preamble event before the wait sees it.
        {"SinglePreamble",
         {{"single-preamble", ""}},
         0,
         {"HART   < FF 06 00 00 0E 00 00 " + kIdentity + " 7F | lone preamble, ignored",
          "HART   ! command 0, try 1 of 1: no complete reply within 500 ms (20 bytes came), "
          "receiver waiting for preambles" +
              kLastTry}},
        {"BadDelimiter",
         {{"bad-delimiter", ""}},
         0,
         {"HART   < FF FF FF FF FF 07 00 00 0E 00 00 " + kIdentity + " 7E | bad delimiter, ignored",
          "HART   ! command 0, try 1 of 1: no complete reply within 500 ms (24 bytes came), "
          "receiver waiting for preambles" +
              kLastTry}},
        // The address byte 01 is skipped, 00 taken as the address and 0E refused as the
        // command: the line shows the frame as it came, and its first fault.
        {"WrongShortAddress",
         {{"wrong-address", ""}},
         0,
         {"HART   < 06 01 00 0E 00 00 " + kIdentity +
              " 7E | ACK short, address 01, command 0, byte count 14, response 0, status 00: "
              "another polling address, ignored",
          "HART   ! command 0, try 1 of 1: no complete reply within 500 ms (24 bytes came), "
          "receiver waiting for preambles" +
              kLastTry}},
        // The last address byte 34 comes as CB; 199 without data is answered with code 5.
        {"WrongLongAddress",
         {{"wrong-address", ""}},
         199,
         {"HART   < 86 26 81 00 12 CB C7 02 05 00 38 | ACK long, address 26 81 00 12 CB, "
          "command 199, byte count 2, response 5, status 00: another device's address, ignored",
          "HART   ! command 199, try 1 of 1: no complete reply within 500 ms (16 bytes came), "
          "receiver waiting for preambles" +
              kLastTry}},
        {"WrongCommand",
         {{"wrong-command", ""}},
         0,
         {"HART   < 06 00 01 0E 00 00 " + kIdentity +
              " 7E | ACK short, address 00, command 1, byte count 14, response 0, status 00: "
              "another command's reply, ignored",
          "HART   ! command 0, try 1 of 1: no complete reply within 500 ms (24 bytes came), "
          "receiver waiting for preambles" +
              kLastTry}},
        // 115 zero bytes more make the byte count 129: the rest of the frame shows with it.
        {"ByteCountAbove128",
         {{"extra-bytes", "115"}},
         0,
         {"HART   < 06 00 00 81 00 00 " + kIdentity + Zeros(115) +
              " F0 | ACK short, address 00, command 0, byte count 129, response 0, status 00: "
              "byte count above 128, ignored",
          "HART   ! command 0, try 1 of 1: no complete reply within 500 ms (139 bytes came), "
          "receiver waiting for preambles" +
              kLastTry}},
        {"BadCheckByte",
         {{"bad-checksum", ""}},
         0,
         {"HART   < 06 00 00 0E 00 00 " + kIdentity +
              " 80 | ACK short, address 00, command 0, byte count 14, response 0, status 00: bad "
              "check byte (expected 7F)",
          "HART   ! command 0, try 1 of 1: no complete reply within 2000 ms (24 bytes came), "
          "receiver at the check byte after 19 bytes" +
              kLastTry}},
        {"Echo",
         {{"echo", ""}},
         0,
         {"HART   < 02 00 00 00 02 | STX short, address 00, command 0, byte count 0: our "
          "request echoed, dropped",
          "HART   < 06 00 00 0E 00 00 " + kIdentity +
              " 7F | ACK short, address 00, command 0, byte count 14, response 0, status 00: "
              "taken as the reply",
          "HART   ! command 0, try 1 of 1: done, device status 00"}},
        {"OtherMaster",
         {{"other-master", ""}},
         0,
         {"HART   < 82 91 22 33 44 55 01 00 12 | STX long, address 91 22 33 44 55, command 1, "
          "byte count 0: another master's request, dropped",
          "HART   < 06 00 00 0E 00 00 " + kIdentity +
              " 7F | ACK short, address 00, command 0, byte count 14, response 0, status 00: "
              "taken as the reply",
          "HART   ! command 0, try 1 of 1: done, device status 00"}},
        {"Burst",
         {{"burst", ""}},
         0,
         {"HART   < 81 66 81 00 12 34 00 06 00 00 01 02 03 04 42 | BACK long, address 66 81 00 "
          "12 34, command 0, byte count 6: burst frame, dropped",
          "HART   < 06 00 00 0E 00 00 " + kIdentity +
              " 7F | ACK short, address 00, command 0, byte count 14, response 0, status 00: "
              "taken as the reply",
          "HART   ! command 0, try 1 of 1: done, device status 00"}},
        {"DamagedOtherMaster",
         {{"other-master", ""}, {"damaged-others", ""}},
         0,
         {"HART   < 82 91 22 33 44 55 01 00 ED | STX long, address 91 22 33 44 55, command 1, "
          "byte count 0: bad check byte, dropped",
          "HART   < 06 00 00 0E 00 00 " + kIdentity +
              " 7F | ACK short, address 00, command 0, byte count 14, response 0, status 00: "
              "taken as the reply",
          "HART   ! command 0, try 1 of 1: done, device status 00"}},
        // The try ends inside the frame: what came of it, and the 2000 ms it was waited for.
        {"CutShort",
         {{"cut-short", ""}},
         0,
         {"HART   < 06 00 00 0E 00 00 FE 26 81 05 05 01 01 08 00 00 12 | ACK short, address 00, "
          "command 0, byte count 14, response 0, status 00: incomplete",
          "HART   ! command 0, try 1 of 1: no complete reply within 2000 ms (22 bytes came), "
          "receiver in the data after 17 bytes" +
              kLastTry}},
    };
}

INSTANTIATE_TEST_SUITE_P(EachKnob, KnobTrace, ::testing::ValuesIn(KnobCases()),
                         [](const auto& named) { return named.param.name; });

}  // namespace
}  // namespace t6420
