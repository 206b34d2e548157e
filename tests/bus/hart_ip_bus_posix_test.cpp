// HART over HART-IP, end to end: the HART bus opens a hart-ip:// line to the simulator's
// HART-IP server on loopback, identifies the instrument, downloads the sample logo and switches
// the display, over TCP and UDP, and to an instrument behind command 77. The faults of the
// server and of the network each end a download with a clear reason and no false success, and
// the next download on the same bus goes through.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "bus/hart_bus.h"
#include "hart_ip_proxy_posix.h"
#include "logo/logo_send.h"
#include "sim/hart_ip_server.h"
#include "sim/temp_ports.h"
#include "support/sample_image.h"

namespace t6420::bus {
namespace {

using t6420::test::HartIpFaultProxy;

LineSpec Line(std::uint16_t port, const std::string& query = "") {
    const std::string text = "hart-ip://127.0.0.1:" + std::to_string(port) + query;
    std::string why;
    auto address = ports::ParseNetworkAddress(text, &why);
    EXPECT_TRUE(address) << text << ": " << why;
    LineSpec line;
    line.network = address;
    return line;
}

class HartIpBusTest : public ::testing::Test {
  protected:
    void Start(sim::HartIpServer& server, sim::Knobs knobs = {}) {
        sim::HartIpSettings settings;
        std::string error;
        ASSERT_TRUE(sim::TakeHartIpKnobs(&knobs, &settings, &error)) << error;
        ASSERT_TRUE(server.Start(settings, knobs, nullptr, &error)) << error;
    }

    // The sample to the instrument and its display on; the first failing step's outcome.
    Outcome Download() {
        ISendEvents quiet;
        std::array<std::uint8_t, kLogoBlockBytes> block{};
        const SendResult sent = SendImage(bus, 0, sample, block, quiet);
        if (!sent.Ok()) {
            return sent.outcome;
        }
        return SwitchDisplay(bus, 0, 1, quiet).outcome;
    }

    void ExpectSample(sim::Instrument& instrument) {
        EXPECT_EQ(instrument.image(), sample);
        EXPECT_TRUE(instrument.displayOn());
    }

    HartBus bus;
    const DisplayImage sample = testing::SampleDisplayImage();
};

TEST_F(HartIpBusTest, DownloadsAndSwitchesTheDisplayOverTcpAndUdp) {
    for (const char* query : {"", "?udp"}) {
        SCOPED_TRACE(query);
        sim::HartIpServer server;
        Start(server, {{"hart-ip-publish", "50"}});
        const Outcome opened = bus.Open(Line(server.port(), query));
        ASSERT_TRUE(opened.Ok()) << opened.reason;
        EXPECT_EQ(bus.LineRate(), 1200);

        const Outcome done = Download();
        ASSERT_TRUE(done.Ok()) << done.reason;
        ExpectSample(server.gateway().instrument());

        ISendEvents quiet;
        ASSERT_TRUE(SwitchDisplay(bus, 0, 0, quiet).Ok());
        EXPECT_FALSE(server.gateway().instrument().displayOn());
        bus.Close();
    }
}

TEST_F(HartIpBusTest, ReachesTheInstrumentBehindCommand77AsASecondaryHost) {
    sim::HartIpServer server;
    Start(server, {{"hart-ip-sub-device", "2:5"}});
    const Outcome opened = bus.Open(Line(server.port(), "?card=2&channel=5&master=secondary"));
    ASSERT_TRUE(opened.Ok()) << opened.reason;
    const Outcome done = Download();
    ASSERT_TRUE(done.Ok()) << done.reason;
    ExpectSample(server.gateway().subDevice());
    EXPECT_TRUE(server.gateway().instrument().blockLog().empty());

    // Another channel: the I/O system says so, and the reason names the card and channel.
    ASSERT_TRUE(bus.Open(Line(server.port(), "?card=2&channel=4")).Ok());
    const Outcome wrong = Download();
    EXPECT_EQ(wrong.result, Result::Refused);
    EXPECT_EQ(wrong.reason,
              "the I/O system refused command 77 to card 2, channel 4: response code 2");
}

// A COM number given an address in the port directory, as the window's list offers it.
TEST_F(HartIpBusTest, AComNumberGivenAHartIpAddressReachesItsServer) {
    sim::test::TempPortDirectory ports;
    sim::HartIpServer server;
    Start(server);
    std::filesystem::create_symlink("hart-ip://127.0.0.1:" + std::to_string(server.port()) + "?udp",
                                    ports.path() / "COM30");
    std::filesystem::create_symlink("hart-ip://127.0.0.1:0", ports.path() / "COM31");

    LineSpec line;
    line.port = 31;
    const Outcome bad = bus.Open(line);
    EXPECT_EQ(bad.result, Result::PortFailed);
    EXPECT_NE(bad.reason.find("COM31"), std::string::npos) << bad.reason;

    line.port = 30;
    const Outcome opened = bus.Open(line);
    ASSERT_TRUE(opened.Ok()) << opened.reason;
    const Outcome done = Download();
    ASSERT_TRUE(done.Ok()) << done.reason;
    ExpectSample(server.gateway().instrument());
    bus.Close();  // while the server is there to answer the session close
}

struct FaultCase {
    const char* name;
    sim::Knobs knobs;  // of the server
    std::optional<HartIpFaultProxy::Fault> proxy;
    int afterPdus;
    bool failsAtOpen;
    Result result;
    const char* reason;
};

const FaultCase kFaults[] = {
    {"nak",
     {{"hart-ip-nak", "32"}},
     {},
     0,
     false,
     Result::Refused,
     "the server refused the request (NAK): busy"},
    {"error_status",
     {{"hart-ip-error", "6"}},
     {},
     0,
     false,
     Result::Refused,
     "the server answered with device-specific command error"},
    {"refused_session",
     {{"hart-ip-refuse", "15"}},
     {},
     0,
     true,
     Result::PortFailed,
     "the server refused the session: the server has no session free"},
    {"silent_server",
     {},
     HartIpFaultProxy::Fault::Silent,
     0,
     true,
     Result::PortFailed,
     "the HART-IP server did not answer the session initiate within 300 ms"},
    {"garbage",
     {},
     HartIpFaultProxy::Fault::Garbage,
     3,
     false,
     Result::BadReply,
     "the HART-IP server sent garbage: HART-IP version 71 is not supported"},
    {"closed_mid_download",
     {},
     HartIpFaultProxy::Fault::Close,
     5,
     false,
     Result::NoAnswer,
     "the HART-IP server closed the connection"},
};

class HartIpFaultTest : public HartIpBusTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(HartIpFaultTest, FailsWithAClearReasonAndTheNextDownloadWorks) {
    const FaultCase& c = GetParam();
    sim::HartIpServer server;
    Start(server, c.knobs);
    std::optional<HartIpFaultProxy> proxy;
    if (c.proxy) {
        proxy.emplace(server.port(), *c.proxy, c.afterPdus);
        ASSERT_NE(proxy->port(), 0);
    }
    const std::uint16_t port = proxy ? proxy->port() : server.port();
    const Outcome opened = bus.Open(Line(port, "?timeout=300"));
    const Outcome failed = c.failsAtOpen ? opened : Download();
    if (!c.failsAtOpen) {
        ASSERT_TRUE(opened.Ok()) << opened.reason;
    }
    EXPECT_EQ(failed.result, c.result);
    EXPECT_EQ(failed.reason, c.reason);
    EXPECT_FALSE(server.gateway().instrument().displayOn());
    EXPECT_LT(server.gateway().instrument().blockLog().size(), 12u);

    // The next download: through the proxy, whose next connection passes unharmed; else to a
    // server without the fault.
    sim::HartIpServer good;
    if (!proxy) {
        Start(good);
    }
    if (c.failsAtOpen || !proxy) {
        const Outcome reopened = bus.Open(Line(proxy ? port : good.port(), "?timeout=3000"));
        ASSERT_TRUE(reopened.Ok()) << reopened.reason;
    }
    const Outcome next = Download();
    ASSERT_TRUE(next.Ok()) << next.reason;
    ExpectSample(proxy ? server.gateway().instrument() : good.gateway().instrument());
}

INSTANTIATE_TEST_SUITE_P(Faults, HartIpFaultTest, ::testing::ValuesIn(kFaults),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(HartIpBusTest, OtherNetworkFormsAreRefusedWithAReason) {
    struct Case {
        const char* address;
        const char* reason;
    };
    const Case cases[] = {
        {"modbus-tcp://127.0.0.1",
         "modbus-tcp:// reaches MODBUS instruments; HART goes over hart-ip://, socket:// or "
         "rfc2217://"},
    };
    for (const Case& c : cases) {
        std::string why;
        LineSpec line;
        line.network = ports::ParseNetworkAddress(c.address, &why);
        ASSERT_TRUE(line.network) << why;
        const Outcome opened = bus.Open(line);
        EXPECT_EQ(opened.result, Result::PortFailed);
        EXPECT_EQ(opened.reason, c.reason);
        EXPECT_EQ(bus.LineRate(), 0);
    }
}

}  // namespace
}  // namespace t6420::bus
