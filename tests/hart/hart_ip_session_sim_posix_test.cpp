// The HART-IP session against the simulator's server in real time: an idle session outlives the
// server's inactivity timer by its keep-alives, over TCP and UDP.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/waiter.h"
#include "hart/hart_ip_session.h"
#include "sim/hart_ip_server.h"

namespace t6420::hartip {
namespace {

using namespace std::chrono_literals;

TEST(HartIpSessionAgainstSim, KeepAlivesHoldAnIdleSessionPastTheServersTimer) {
    for (const bool udp : {false, true}) {
        SCOPED_TRACE(udp ? "UDP" : "TCP");
        sim::HartIpServer server;
        sim::Knobs knobs = {{"hart-ip-min-inactivity", "100"}};
        sim::HartIpSettings settings;
        std::string error;
        ASSERT_TRUE(sim::TakeHartIpKnobs(&knobs, &settings, &error)) << error;
        ASSERT_TRUE(server.Start(settings, knobs, nullptr, &error)) << error;

        ports::NetworkAddress address;
        address.scheme = ports::NetworkScheme::HartIp;
        address.host = "127.0.0.1";
        address.port = server.port();
        address.udp = udp;
        RealTimeWaiter waiter;
        auto link = OpenLink(address, 1s, waiter, &error);
        ASSERT_TRUE(link) << error;
        SessionOptions options;
        options.inactivityMs = 300;
        Session session(std::move(link), options);
        ASSERT_TRUE(session.Initiate(waiter).Ok());
        EXPECT_EQ(session.Granted().inactivityMs, 300u);
        session.StartKeepAlive();

        // Four keep-alives come after more than a whole timer of idleness.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (session.KeepAlivesSent() < 4 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_GE(session.KeepAlivesSent(), 4);
        const std::uint8_t command0[] = {0x02, 0x80, 0x00, 0x00, 0x82};
        const Exchange answer = session.Pdu(command0, waiter);
        EXPECT_TRUE(answer.Ok()) << answer.reason;
        EXPECT_EQ(server.sessionsTimedOut(), 0u);
        session.Close(waiter);
    }
}

}  // namespace
}  // namespace t6420::hartip
