// The simulator's device server: its telnet side on golden bytes, and both accepters in front of
// a running line with the tool's network lines as clients: the settings checked on the
// simulator's side, a wrong one refused, 0xFF both ways, one client at a time, the busy knob.

#include "sim/device_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_server_client.h"
#include "ports/rfc2217_line.h"
#include "ports/tcp_line.h"

namespace t6420::sim {
namespace {

using namespace std::chrono_literals;
using ports::NetworkScheme;
using ports::Parity;
using test::Hex;
using test::ToHex;

// Each case sends a client's telnet bytes and checks the data that reaches the line, the answer to
// the client, whether a purge was asked and how many settings were refused. Codes are RFC 2217's:
// FB/FD answer WILL with DO, FC/FE refuse, 2C is the COM port option. A server's reply adds 100 to
// the command, so 01 becomes 65 and 0C becomes 70.
TEST(ComPortServer, AnswersAsAServerDoes) {
    struct Case {
        const char* what;
        const char* in;
        const char* toLine;
        const char* toClient;
        bool purge;
        int refused;
    };
    const Case cases[] = {
        {"the client's offer taken", "FF FB 00 FF FD 00 FF FB 2C", "", "FF FD 00 FF FB 00 FF FD 2C",
         false, 0},
        {"other options refused; a refusal not answered", "FF FB 03 FF FD 01 FF FC 05", "",
         "FF FE 03 FF FC 01", false, 0},
        {"the line's own settings", "FF FA 2C 01 00 00 25 80 FF F0 FF FA 2C 02 08 FF F0", "",
         "FF FA 2C 65 00 00 25 80 FF F0 FF FA 2C 66 08 FF F0", false, 0},
        // Bytes 6-7: 19200; the answer keeps the line's 9600.
        {"another rate", "FF FA 2C 01 00 00 4B 00 FF F0", "", "FF FA 2C 65 00 00 25 80 FF F0",
         false, 1},
        {"odd parity on an even line", "FF FA 2C 03 02 FF F0", "", "FF FA 2C 67 03 FF F0", false,
         1},
        {"rate 0 asks for the current one", "FF FA 2C 01 00 00 00 00 FF F0", "",
         "FF FA 2C 65 00 00 25 80 FF F0", false, 0},
        {"purge", "FF FA 2C 0C 03 FF F0", "", "FF FA 2C 70 03 FF F0", true, 0},
        {"data with a doubled 0xFF", "01 FF FF 02", "01 FF 02", "", false, 0},
        // A rate of 3 bytes is no command: no answer.
        {"short rate", "FF FA 2C 01 00 25 80 FF F0 07", "07", "", false, 0},
        {"overlong subnegotiation",
         "FF FA 2C 01 00 00 25 80 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 FF F0 08", "08",
         "", false, 0},
    };
    for (const Case& c : cases) {
        DeviceServerLog log;
        // The line runs at 9600 baud, 8 data bits, parity 3 (even in RFC 2217's numbering) and 1
        // stop bit. Every answer in the cases reports these values, even when asked for others.
        ComPortServer server({9600, 8, 3, 1}, &log);
        std::vector<std::uint8_t> toLine;
        std::vector<std::uint8_t> toClient;
        bool purge = false;
        // Byte by byte: the server's state carries over between reads.
        for (const std::uint8_t b : Hex(c.in)) {
            server.FromClient({&b, 1}, &toLine, &toClient, &purge);
        }
        EXPECT_EQ(ToHex(toLine), ToHex(Hex(c.toLine))) << c.what;
        EXPECT_EQ(ToHex(toClient), ToHex(Hex(c.toClient))) << c.what;
        EXPECT_EQ(purge, c.purge) << c.what;
        // Only a request for a value other than the line's counts as refused. Rate 0 is a query
        // and counts nothing.
        EXPECT_EQ(log.refusedSettings, c.refused) << c.what;
    }
    // Going to the client, data's 0xFF is doubled, the reverse of the undoubling of the "data with
    // a doubled 0xFF" case.
    EXPECT_EQ(ToHex(ComPortServer::ToClient(Hex("01 FF 02"))), "01 FF FF 02");
}

// TakeDeviceServerKnobs succeeds exactly when it leaves no error. The format's parity letter is
// taken in lower case too.
TEST(DeviceServerKnobs, AreTakenOrRefusedWithAReason) {
    struct Case {
        Knobs knobs;
        Bus bus;
        const char* error;  // empty: taken
    };
    const Case cases[] = {
        {{{"rfc2217", "0"}, {"device-server-format", "7o2"}, {"preambles", "5"}}, Bus::Hart, ""},
        {{{"raw-tcp", "70000"}},
         Bus::Modbus,
         "--raw-tcp takes a port from 0 to 65535, not '70000'"},
        {{{"rfc2217", "0"}, {"device-server-format", "9N1"}},
         Bus::Modbus,
         "--device-server-format takes data bits, parity and stop bits such as 8E1, not '9N1'"},
        {{{"device-server-busy", ""}},
         Bus::Modbus,
         "the device server's knobs need --raw-tcp PORT or --rfc2217 PORT"},
    };
    for (const Case& c : cases) {
        Knobs knobs = c.knobs;
        std::optional<DeviceServerSettings> settings;
        std::string error;
        const bool taken = TakeDeviceServerKnobs(&knobs, c.bus, 1200, &settings, &error);
        EXPECT_EQ(taken, error.empty()) << c.error;
        EXPECT_EQ(error, c.error);
    }
    Knobs knobs{{"rfc2217", "0"}, {"device-server-format", "7o2"}, {"preambles", "5"}};
    std::optional<DeviceServerSettings> settings;
    std::string error;
    ASSERT_TRUE(TakeDeviceServerKnobs(&knobs, Bus::Hart, 1200, &settings, &error));
    ASSERT_TRUE(settings);
    EXPECT_EQ(knobs, (Knobs{{"preambles", "5"}}));  // the slave's knob stays
    // The rate comes from the rate passed in (1200), not from the format. "7o2" gives 7 data bits,
    // parity 2 (odd) and 2 stop bits.
    EXPECT_EQ(settings->line.baud, 1200);
    EXPECT_EQ(settings->line.dataBits, 7);
    EXPECT_EQ(settings->line.parity, 2);
    EXPECT_EQ(settings->line.stopBits, 2);
    // settings still holds a value from the call above. Knobs with no device server option make
    // the call succeed and clear it.
    Knobs none{{"preambles", "5"}};
    ASSERT_TRUE(TakeDeviceServerKnobs(&none, Bus::Hart, 1200, &settings, &error));
    EXPECT_FALSE(settings);
}

class DeviceServerTest : public ::testing::Test {
  protected:
    // The instrument on COM<n>, and the server in front of its line.
    void Start(Bus bus, Knobs knobs) {
        std::string error;
        std::optional<DeviceServerSettings> settings;
        // The device server's knobs are taken out first, so the runner only receives the slave's
        // own knobs.
        ASSERT_TRUE(TakeDeviceServerKnobs(&knobs, bus, DefaultBaud(bus), &settings, &error))
            << error;
        ASSERT_TRUE(settings);
        RunnerOptions options;
        options.pacing = false;  // the line's rate is still checked; its timing is not
        ASSERT_TRUE(runner.Start(bus, 61, knobs, options, &error)) << error;
        ASSERT_TRUE(server.Start(
            *settings, [this] { return runner.slavePath(); }, &error))
            << error;
    }
    std::unique_ptr<ports::SerialLine> OpenRfc2217(long baud, Parity parity, std::string* error) {
        return ports::OpenRfc2217Line(test::Loopback(NetworkScheme::Rfc2217, server.rfc2217Port()),
                                      baud, 8, parity, 1, 2000ms, waiter, error);
    }
    std::unique_ptr<ports::SerialLine> OpenRaw(std::string* error) {
        return ports::OpenTcpLine(test::Loopback(NetworkScheme::Socket, server.rawPort()), 2000ms,
                                  waiter, error);
    }

    // Declared first, the port directory is destroyed last, after the runner and the server.
    test::TempPortDirectory ports;
    SimRunner runner;
    DeviceServer server;  // stops before the runner
    RealTimeWaiter waiter;
};

// Opening the line sends the client's settings and one purge, and the server's log records them as
// received.
TEST_F(DeviceServerTest, Rfc2217SetsTheLineAndCarriesAModbusExchange) {
    Start(Bus::Modbus, {{"rfc2217", "0"}});
    std::string error;
    auto line = OpenRfc2217(9600, Parity::Even, &error);
    ASSERT_NE(line, nullptr) << error;
    const DeviceServerLog log = server.log();
    EXPECT_EQ(log.baud, 9600u);
    EXPECT_EQ(log.dataBits, 8);
    EXPECT_EQ(log.parity, 3);
    EXPECT_EQ(log.stopBits, 1);
    EXPECT_EQ(log.purges, 1);
    EXPECT_EQ(log.refusedSettings, 0);

    // The whole reply is 21 bytes: address, function and byte count 0x10, then 16 bytes for the 8
    // registers, then 2 CRC bytes.
    const std::vector<std::uint8_t> reply = test::AskModbus(*line);
    ASSERT_GE(reply.size(), 3u);
    EXPECT_EQ(ToHex({reply.begin(), reply.begin() + 3}), "01 04 10");
    EXPECT_EQ(runner.clientRate(), 9600);  // the server set the instrument's line
    EXPECT_EQ(runner.bytesGarbled(), 0u);
}

TEST_F(DeviceServerTest, AWrongSettingIsAnsweredWithTheLinesOwnAndTheOpenFails) {
    Start(Bus::Modbus, {{"rfc2217", "0"}});
    struct Case {
        long baud;
        Parity parity;
        const char* why;
    };
    const Case cases[] = {
        {19200, Parity::Even, "the server set 9600 baud where 19200 baud was asked"},
        {9600, Parity::None, "the server set even parity where no parity was asked"},
    };
    // Each refused open adds one to the log's count. Only one client is served at a time, so the
    // next try waits until the server has ended the last one.
    int refused = 0;
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(OpenRfc2217(c.baud, c.parity, &error), nullptr);
        EXPECT_EQ(error, "cannot set up the line at 127.0.0.1:" +
                             std::to_string(server.rfc2217Port()) + ": " + c.why);
        EXPECT_EQ(server.log().refusedSettings, ++refused);
        // The server lets the line go once it sees the client has.
        ASSERT_TRUE(test::WaitFor([&] { return server.clientsEnded() == refused; }, 5000ms));
    }
    // The server is free again for a client that asks the line's settings.
    std::string error;
    EXPECT_NE(OpenRfc2217(9600, Parity::Even, &error), nullptr) << error;
}

TEST_F(DeviceServerTest, HartPreamblesPassBothWaysUnchanged) {
    Start(Bus::Hart, {{"rfc2217", "0"}, {"raw-tcp", "0"}});
    std::string error;
    // The RFC 2217 client doubles the request's 0xFF preambles and the server undoubles them. Over
    // raw TCP they pass as they are. Both ways must give the same reply.
    for (const bool telnet : {true, false}) {
        auto line = telnet ? ports::OpenRfc2217Line(
                                 test::Loopback(NetworkScheme::Rfc2217, server.rfc2217Port()), 1200,
                                 8, Parity::Odd, 1, 2000ms, waiter, &error)
                           : OpenRaw(&error);
        ASSERT_NE(line, nullptr) << error;
        const std::vector<std::uint8_t> reply = test::AskHart(*line);
        // The instrument's 5 preambles, not 10 (undoubled) and a frame that checks: the
        // request's doubled 0xFF bytes reached it as preambles.
        EXPECT_EQ(test::Preambles(reply), 5u) << ToHex(reply);
        EXPECT_TRUE(test::GoodCommand0Reply(reply)) << ToHex(reply);
    }
    // Each of the two connections, one per accepter, counts as a client.
    EXPECT_EQ(server.log().clients, 2);
}

TEST_F(DeviceServerTest, OneClientAtATimeAndABusyServerSaysSo) {
    Start(Bus::Modbus, {{"raw-tcp", "0"}, {"rfc2217", "0"}});
    std::string error;
    auto first = OpenRaw(&error);
    ASSERT_NE(first, nullptr) << error;
    // The wait for the server to count the first client comes before the second one tries; until
    // then it might not yet be busy.
    ASSERT_TRUE(test::WaitFor([&] { return server.log().clients == 1; }, 5000ms));
    // The RFC 2217 accepter shares the one line.
    EXPECT_EQ(OpenRfc2217(9600, Parity::Even, &error), nullptr);
    EXPECT_EQ(error, "cannot set up the line at 127.0.0.1:" + std::to_string(server.rfc2217Port()) +
                         ": the server said \"Port's device already in use\" and closed the "
                         "connection");
    // A client refused for being busy counts as turned away, not as a client.
    EXPECT_EQ(server.log().turnedAway, 1);
    // The first client still has the line.
    EXPECT_EQ(test::AskModbus(*first).size(), 21u);
}

// With the busy knob, even the first client is refused, so the log counts no clients at all.
TEST_F(DeviceServerTest, TheBusyKnobTurnsEveryClientAway) {
    Start(Bus::Modbus, {{"rfc2217", "0"}, {"device-server-busy", ""}});
    std::string error;
    EXPECT_EQ(OpenRfc2217(9600, Parity::Even, &error), nullptr);
    EXPECT_NE(error.find("the server said \"Port's device already in use\""), std::string::npos)
        << error;
    EXPECT_EQ(server.log().clients, 0);
}

}  // namespace
}  // namespace t6420::sim
