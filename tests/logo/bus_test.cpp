// The bus classes over fake masters: what a scan takes for an answer and what it leaves behind,
// and the outcomes the HART bus makes of its master's steps.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <map>

#include "bus/facts.h"
#include "bus/hart_bus.h"
#include "bus/modbus_bus.h"
#include "drivers/mb_api.h"
#include "logo/logo_send.h"

namespace t6420::bus {
namespace {

using namespace std::chrono_literals;

// Answers the device-type read per address: a device type, an exception code, or silence.
class ScriptedModbus : public modbus::IModbusMaster {
  public:
    struct Answer {
        std::uint8_t code = kMbTimeout;
        std::uint16_t type = 0;
    };
    std::map<int, Answer> answers;
    std::vector<std::chrono::milliseconds> timeouts;  // every change of the response time-out
    std::vector<int> asked;

    int Open(int, int, int, int, int, int, int timeoutMs) override {
        timeouts.push_back(std::chrono::milliseconds{timeoutMs});
        return 1;
    }
    void Close() override {}
    std::uint8_t Read(std::uint8_t address, std::uint8_t, std::uint16_t, std::uint16_t,
                      std::uint8_t* reply, std::uint8_t* status) override {
        asked.push_back(address);
        const auto it = answers.find(address);
        const Answer answer = it == answers.end() ? Answer{} : it->second;
        reply[2] = static_cast<std::uint8_t>(answer.type >> 8);
        reply[3] = static_cast<std::uint8_t>(answer.type);
        *status = answer.code;
        return answer.code;
    }
    std::uint8_t Write(std::uint8_t, std::uint8_t, std::uint16_t, const std::uint8_t*,
                       std::uint16_t, std::uint8_t*, std::uint8_t*) override {
        return kMbOk;
    }
    void SetResponseTimeout(std::chrono::milliseconds timeout) override {
        timeouts.push_back(timeout);
    }
};

TEST(ModbusBusScan, AnExceptionIsAnAnswerAndTheWaitIsOnlyTheScans) {
    ScriptedModbus master;
    master.answers[2] = {kMbOk, 970};
    master.answers[3] = {2, 0};            // illegal data address: somebody is there
    master.answers[4] = {kMbCrcError, 0};  // garbled: nobody we can name
    ModbusBus bus(master);
    ASSERT_TRUE(bus.Open({5, 9600, 1500ms}).Ok());
    const std::vector<ScanHit> hits = bus.Scan(1, 5, 100ms);

    EXPECT_THAT(master.asked, ::testing::ElementsAre(1, 2, 3, 4, 5));
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].address, 2);
    EXPECT_EQ(hits[0].identity.deviceType, 970);
    EXPECT_FALSE(hits[0].identity.target) << "a scan names no items";
    EXPECT_EQ(hits[1].address, 3);
    EXPECT_EQ(hits[1].identity.outcome.result, Result::Refused);
    EXPECT_EQ(hits[1].identity.outcome.reason, "exception 2 (illegal data address)");
    // The short wait is the scan's: a download after it waits as long as the open said.
    EXPECT_THAT(master.timeouts, ::testing::ElementsAre(1500ms, 100ms, 1500ms));
    const Identity after = bus.Identify(7);
    EXPECT_EQ(after.outcome.reason, "no reply within 1500 ms");
}

// A failed identity read keeps its reason in what the transfer returns: the command line shows it.
TEST(SendOverABus, AFailedIdentityReadReturnsItsReason) {
    ScriptedModbus master;  // every address silent
    ModbusBus bus(master);
    ASSERT_TRUE(bus.Open({5, 9600, 1500ms}).Ok());
    ISendEvents quiet;
    std::array<std::uint8_t, 66> buffer{};
    const SendResult sent = SendImage(bus, 1, DisplayImage{}, buffer, quiet);
    const SendResult switched = SwitchDisplay(bus, 1, 1, quiet);
    for (const SendResult& result : {sent, switched}) {
        EXPECT_EQ(result.failedAt, SendStage::Identify);
        EXPECT_EQ(result.outcome.result, Result::NoAnswer);
        EXPECT_EQ(result.outcome.reason, "no reply within 1500 ms");
        EXPECT_EQ(result.identity.outcome.reason, "no reply within 1500 ms");
    }
}

// The HART access as scripted: each step's result, in order.
class ScriptedHart : public IHartLogo {
  public:
    std::vector<HartStep> steps;
    std::vector<std::string> calls;

    int Open(const std::string& name) override {
        calls.push_back("open " + name);
        return 1;
    }
    void Close() override { calls.push_back("close"); }
    void SetPollingAddress(std::uint8_t address) override {
        calls.push_back("polling " + std::to_string(address));
    }
    HartStep ReadIdentity() override { return Next("command 0"); }
    std::optional<HartIdentity> Identity() const override { return std::nullopt; }
    HartStep WriteLogoBlock(std::uint16_t offset, const std::uint8_t*) override {
        return Next("block " + std::to_string(offset));
    }
    HartStep WriteDisplay(std::uint8_t enable) override {
        return Next("display " + std::to_string(enable));
    }
    std::optional<HartIdentity> Probe(std::uint8_t, std::chrono::milliseconds) override {
        return std::nullopt;
    }
    void SetReplyTimeout(std::optional<std::chrono::milliseconds> timeout) override {
        calls.push_back("reply timeout " +
                        (timeout ? std::to_string(timeout->count()) : std::string("own")));
    }

  private:
    HartStep Next(const std::string& call) {
        calls.push_back(call);
        HartStep step = steps.front();
        steps.erase(steps.begin());
        return step;
    }
};

// A step as the master reports it; an empty message stands for none.
HartStep Step(bool ok, bool replied, std::uint8_t code, const char* message) {
    HartStep step;
    step.ok = ok;
    step.replied = replied;
    step.responseCode = code;
    if (message[0] != '\0') {
        step.message = message;
    }
    return step;
}

TEST(HartBusOutcomes, SilenceRefusalAndACodeWithoutText) {
    struct Case {
        const char* name;
        bool ok;
        bool replied;
        std::uint8_t code;
        const char* message;  // the master's, and so the bus message
        Result result;
        const char* reason;
    };
    const char* silent = "Error -- Slave device not responding!(C0)";
    const char* busy = "Warning -- Device Busy!(C0)";
    const Case cases[] = {
        {"done", true, true, 0, "", Result::Ok, ""},
        {"silent", false, false, 0, silent, Result::NoAnswer, silent},
        {"busy to the end", false, true, 32, busy, Result::Refused, busy},
        // The window shows no box for it; the command line still needs a reason.
        {"code without text", false, true, 1, "", Result::Refused, "response code 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHart access;
        access.steps = {Step(c.ok, c.replied, c.code, c.message)};
        HartBus bus(access);
        const Identity identity = bus.Identify(9);
        EXPECT_EQ(identity.outcome.result, c.result);
        EXPECT_EQ(identity.outcome.busMessage.value_or(""), c.message);
        EXPECT_EQ(identity.outcome.reason, c.reason);
        EXPECT_THAT(access.calls, ::testing::ElementsAre("polling 9", "command 0"));
    }
}

TEST(HartBusOutcomes, OpenStartsFromAClosedLineAndBlocksCarryTheirOffset) {
    ScriptedHart access;
    access.steps = {Step(true, true, 0, "")};
    HartBus bus(access);
    ASSERT_TRUE(bus.Open({12, 1200, 1500ms}).Ok());
    std::array<std::uint8_t, kLogoBlockBytes> block{0x02, 0xC0};
    EXPECT_TRUE(bus.WriteLogoBlock(0, {}, block).Ok());
    EXPECT_THAT(access.calls,
                ::testing::ElementsAre("close", "open COM12", "reply timeout own", "block 704"));
}

// A device server's ?timeout=MS is the wait for a reply to begin; the next line opened, a serial
// one, waits the master's own again.
TEST(HartBusOutcomes, ADeviceServersTimeoutHoldsForItsLineOnly) {
    ScriptedHart access;
    HartBus bus(access);
    LineSpec server;
    server.network = ports::ParseNetworkAddress("socket://127.0.0.1:4001?timeout=700", nullptr);
    ASSERT_TRUE(server.network);
    ASSERT_TRUE(bus.Open(server).Ok());
    ASSERT_TRUE(bus.Open({12, 1200, 1500ms}).Ok());
    EXPECT_THAT(access.calls, ::testing::ElementsAre(
                                  "close", "open socket://127.0.0.1:4001?timeout=700",
                                  "reply timeout 700", "close", "open COM12", "reply timeout own"));
}

TEST(BusFacts, KeywordsAndTheListsIndex) {
    EXPECT_EQ(FactsByKeyword("PA"), &FactsOf(BusProtocol::ProfibusPa));
    EXPECT_EQ(FactsByKeyword("Profibus-PA"), &FactsOf(BusProtocol::ProfibusPa));
    EXPECT_EQ(FactsByKeyword("HART"), &FactsOf(BusProtocol::Hart));
    EXPECT_EQ(FactsByKeyword("rs485"), nullptr);
    // Any index out of the list's range acts as MODBUS.
    EXPECT_EQ(&FactsOfIndex(-1), &FactsOf(BusProtocol::Modbus));
    EXPECT_EQ(&FactsOfIndex(3), &FactsOf(BusProtocol::Modbus));
    for (const BusFacts& facts : AllBuses()) {
        EXPECT_EQ(&FactsOfIndex(static_cast<int>(facts.bus)), &facts) << facts.title;
        EXPECT_GE(facts.defaultAddress, facts.minAddress) << facts.title;
        EXPECT_LE(facts.defaultAddress, facts.maxAddress) << facts.title;
    }
}

}  // namespace
}  // namespace t6420::bus
