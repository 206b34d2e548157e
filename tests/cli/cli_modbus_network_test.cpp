// t6420-logo over the network as a user meets it: what a gateway's exceptions, a busy device
// server, a refused connection and a late reply come to on standard error and in the exit code,
// and that the next command works where the fault has passed. In-process, against the
// simulator's MODBUS TCP gateway and a scripted raw device server.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/console/logo_cli.h"
#include "sim/modbus_tcp_server.h"
#include "sim/runner.h"
#include "sim/temp_ports.h"
#include "support/raw_device_server.h"

namespace t6420::cli {
namespace {

struct FaultRow {
    const char* name;
    bool download;                                         // else identify
    std::function<void(sim::ModbusTcpSettings&)> gateway;  // null: the device server instead
    std::string greeting;                                  // the device server's words
    const char* query;
    int exit;
    const char* says;  // a part of standard error
    bool nextWorks;
};

const FaultRow kRows[] = {
    {"exception 0x0A", false, [](auto& s) { s.noPath = true; }, "", "", kExitDevice,
     "Error: Device connection failure! (the gateway has no path to the instrument)", false},
    {"exception 0x0B", false, [](auto& s) { s.targetFails = true; }, "", "", kExitDevice,
     "Error: Device connection failure! (the instrument behind the gateway did not answer)", false},
    {"a late reply to the probe", false,
     [](auto& s) {
         s.lateRequest = 0;
         s.lateBy = std::chrono::milliseconds{400};
     },
     "", "?timeout=150", kExitDevice, "no reply within 150 ms", true},
    {"the gateway closes at the second block", true, [](auto& s) { s.closeAt = 2; }, "", "",
     kExitDevice, "Logo file is downloaded failure!", true},
    {"a busy device server", false, nullptr, "Port's device already in use\r\n", "", kExitDevice,
     "the port failed: the device server says \"Port's device already in use\"", false},
};

TEST(CliModbusNetwork, EachFaultHasItsMessageAndExitCode) {
    const std::string logo = std::string(T6420_SOURCE_DIR) + "/samples/t6420-logo.bmp";
    for (const FaultRow& row : kRows) {
        SCOPED_TRACE(row.name);
        sim::test::TempPortDirectory ports;
        sim::SimRunner runner;
        sim::RunnerOptions options;
        options.pacing = false;
        std::string error;
        ASSERT_TRUE(runner.Start(sim::Bus::Modbus, 5, {}, options, &error)) << error;
        sim::ModbusTcpServer gateway;
        std::unique_ptr<testing::RawDeviceServer> server;
        std::string port;
        if (row.gateway) {
            sim::ModbusTcpSettings settings;
            settings.pacing = false;
            row.gateway(settings);
            ASSERT_TRUE(gateway.Start(settings, {}, &runner.instrument(), &error)) << error;
            port = "modbus-tcp://127.0.0.1:" + std::to_string(gateway.port()) + row.query;
        } else {
            testing::RawServerScript script;
            script.greeting = row.greeting;
            server = std::make_unique<testing::RawDeviceServer>(runner.slavePath(), script);
            port = "socket://127.0.0.1:" + std::to_string(server->port()) + row.query;
        }
        std::vector<std::string> command = {"identify", "--bus", "modbus", "--port", port};
        if (row.download) {
            command[0] = "download";
            command.insert(command.begin() + 1, logo);
        }
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(cli::Run(command, out, err, false), row.exit);
        EXPECT_NE(err.str().find(row.says), std::string::npos) << err.str();
        EXPECT_FALSE(runner.instrument().displayOn());  // no false success
        if (row.nextWorks) {
            err.str({});
            out.str({});
            EXPECT_EQ(cli::Run(command, out, err, false), kExitOk) << err.str();
            EXPECT_NE(out.str().find(row.download ? "display is on" : "device type 970"),
                      std::string::npos)
                << out.str();
        }
    }
}

TEST(CliModbusNetwork, AnAddressNobodyListensOnCannotBeOpened) {
    sim::test::TempPortDirectory ports;
    // A gateway started and stopped again: its port is free now.
    sim::ModbusTcpServer gateway;
    std::string error;
    ASSERT_TRUE(gateway.Start(sim::ModbusTcpSettings{}, {}, nullptr, &error)) << error;
    const std::string port = "modbus-tcp://127.0.0.1:" + std::to_string(gateway.port());
    gateway.Stop();
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(cli::Run({"identify", "--bus", "modbus", "--port", port}, out, err, false),
              kExitPort);
    EXPECT_NE(err.str().find("cannot connect to 127.0.0.1:"), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("Connection refused"), std::string::npos) << err.str();
}

// PROFIBUS is refused before anything connects, with its reason, for every network form and for
// a COM number given an address.
TEST(CliModbusNetwork, ProfibusIsNotOfferedOverTheNetwork) {
    sim::test::TempPortDirectory ports;
    std::filesystem::create_symlink("socket://127.0.0.1:9", ports.path() / "COM30");
    for (const char* port : {"modbus-tcp://127.0.0.1", "socket://127.0.0.1:9", "rfc2217://[::1]:9",
                             "hart-ip://127.0.0.1?udp", "COM30"}) {
        SCOPED_TRACE(port);
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(cli::Run({"display", "on", "--bus", "profibus", "--port", port}, out, err, false),
                  kExitPort);
        EXPECT_NE(err.str().find("(PROFIBUS PA is not offered over the network: the master's slot "
                                 "and idle times are counted in bit times of the line and cannot "
                                 "survive TCP)"),
                  std::string::npos)
            << err.str();
    }
}

}  // namespace
}  // namespace t6420::cli
