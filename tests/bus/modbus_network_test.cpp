// MODBUS over the network through the bus and the logo layer: MODBUS TCP to the simulator's
// gateway, and RTU frames through a raw device server to the simulator's line. A download and
// the display switch on each, then the faults a network adds, each with its own reason, no false
// success, and (where the fault passes) a next download that works.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "bus/modbus_bus.h"
#include "logo/logo_send.h"
#include "sim/modbus_tcp_server.h"
#include "sim/runner.h"
#include "sim/temp_ports.h"
#include "support/raw_device_server.h"
#include "support/sample_image.h"

namespace t6420::bus {
namespace {

constexpr int kCom = 41;

enum class Path { Gateway, DeviceServer };

// Where the download goes: the simulator's gateway with its knobs, or the scripted device
// server; `query` follows the address.
struct Route {
    Path path;
    std::function<void(sim::ModbusTcpSettings&)> gateway;
    testing::RawServerScript server;
    std::string query;
};

Route Gateway(std::function<void(sim::ModbusTcpSettings&)> knobs = {}, std::string query = "") {
    return {Path::Gateway, std::move(knobs), {}, std::move(query)};
}

Route DeviceServer(std::string greeting = "", int closeAt = -1, int garbageAt = -1) {
    testing::RawServerScript script;
    script.greeting = std::move(greeting);
    script.closeAtRequest = closeAt;
    script.garbageAtRequest = garbageAt;
    return {Path::DeviceServer, {}, std::move(script), ""};
}

// What the first download comes to, and whether a second one then succeeds.
struct Expected {
    std::optional<SendStage> failedAt;
    Result result = Result::Ok;
    int code = 0;
    std::string reason;  // a part of the reason
    bool nextWorks = true;
};

constexpr bool kFaultStays = false;

Expected Fails(SendStage stage, Result result, int code, std::string reason,
               bool nextWorks = true) {
    return {stage, result, code, std::move(reason), nextWorks};
}

struct NetworkCase {
    const char* name;
    Route route;
    Expected expected;
};

class ModbusNetworkTest : public ::testing::TestWithParam<NetworkCase> {
  protected:
    void SetUp() override {
        sim::RunnerOptions options;
        options.pacing = false;
        std::string error;
        ASSERT_TRUE(runner.Start(sim::Bus::Modbus, kCom, {}, options, &error)) << error;
        const Route& c = GetParam().route;
        std::string address;
        if (c.path == Path::Gateway) {
            sim::ModbusTcpSettings settings;
            settings.pacing = false;
            if (c.gateway) {
                c.gateway(settings);
            }
            ASSERT_TRUE(gateway.Start(settings, {}, &runner.instrument(), &error)) << error;
            address = "modbus-tcp://127.0.0.1:" + std::to_string(gateway.port());
        } else {
            server = std::make_unique<testing::RawDeviceServer>(runner.slavePath(), c.server);
            ASSERT_NE(server->port(), 0);
            address = "socket://127.0.0.1:" + std::to_string(server->port());
        }
        LineSpec line;
        line.baud = 9600;
        line.network = ports::ParseNetworkAddress(address + c.query, &error);
        ASSERT_TRUE(line.network) << error;
        const Outcome opened = bus.Open(line);
        ASSERT_TRUE(opened.Ok()) << opened.reason;
    }

    // The download and the display switch on, as the tool does them: where it stopped, and
    // the outcome of the step that failed as the front ends hear of it.
    struct Downloaded {
        std::optional<SendStage> failedAt;
        Outcome outcome;
    };
    Downloaded Download() {
        struct Events : ISendEvents {
            void StepFailed(SendStage, const Outcome& outcome) override { failed = outcome; }
            Outcome failed;
        } events;
        std::array<std::uint8_t, kLogoBlockBytes> block{};
        SendResult sent = SendImage(bus, 1, sample, block, events);
        if (sent.Ok()) {
            sent = SwitchDisplay(bus, 1, 1, events);
        }
        return {sent.failedAt, events.failed};
    }

    sim::test::TempPortDirectory portDirectory;
    sim::SimRunner runner;
    sim::ModbusTcpServer gateway;
    std::unique_ptr<testing::RawDeviceServer> server;
    ModbusBus bus;
    const DisplayImage sample = testing::SampleDisplayImage();
};

const NetworkCase kCases[] = {
    {"GatewayDownloads", Gateway(), {}},
    {"DeviceServerDownloads", DeviceServer(), {}},
    {"GatewayHasNoPath", Gateway([](auto& s) { s.noPath = true; }),
     Fails(SendStage::Identify, Result::NoAnswer, 0x0A, "the gateway has no path to the instrument",
           kFaultStays)},
    {"GatewayTargetFails", Gateway([](auto& s) { s.targetFails = true; }),
     Fails(SendStage::Identify, Result::NoAnswer, 0x0B,
           "the instrument behind the gateway did not answer", kFaultStays)},
    // Request 3 is the third block; paced at 9600 bit/s, its reply comes 150 ms after the
    // time-out, while the next download is under way (it takes over a second). Taken for a
    // later request's reply, it would fail that request.
    {"GatewayLateReply",
     Gateway(
         [](auto& s) {
             s.pacing = true;
             s.lateRequest = 3;
             s.lateBy = std::chrono::milliseconds{250};
         },
         "?timeout=200"),
     Fails(SendStage::Block, Result::NoAnswer, 0xE0, "no reply within 200 ms")},
    {"GatewayClosesMidDownload", Gateway([](auto& s) { s.closeAt = 3; }),
     Fails(SendStage::Block, Result::PortFailed, 0xE5, "the port failed: the connection to")},
    {"GatewayGarbage", Gateway([](auto& s) { s.garbageAt = 3; }),
     Fails(SendStage::Block, Result::BadReply, 0xE2,
           "the reply is of another slave, function or length")},
    {"DeviceServerBusy", DeviceServer("Port's device already in use\r\n"),
     Fails(SendStage::Identify, Result::PortFailed, 0xE5,
           "the port failed: the device server says \"Port's device already in use\"",
           kFaultStays)},
    {"DeviceServerClosesMidDownload", DeviceServer("", 3),
     Fails(SendStage::Block, Result::PortFailed, 0xE5,
           "the port failed: the server closed the connection")},
    {"DeviceServerGarbage", DeviceServer("", -1, 3),
     Fails(SendStage::Block, Result::BadReply, 0xE2,
           "the reply is of another slave, function or length")},
};

TEST_P(ModbusNetworkTest, DownloadsOrFailsWithItsReason) {
    const Expected& c = GetParam().expected;
    const Downloaded first = Download();
    EXPECT_EQ(first.failedAt, c.failedAt);
    EXPECT_EQ(first.outcome.result, c.result);
    EXPECT_EQ(first.outcome.code, c.code);
    EXPECT_NE(first.outcome.reason.find(c.reason), std::string::npos) << first.outcome.reason;
    if (!c.failedAt) {
        EXPECT_EQ(runner.instrument().image(), sample);
        EXPECT_TRUE(runner.instrument().displayOn());
        return;
    }
    EXPECT_FALSE(runner.instrument().displayOn());
    if (c.nextWorks) {
        const Downloaded next = Download();
        ASSERT_FALSE(next.failedAt) << next.outcome.reason;
        EXPECT_EQ(runner.instrument().image(), sample);
        EXPECT_TRUE(runner.instrument().displayOn());
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, ModbusNetworkTest, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace t6420::bus
