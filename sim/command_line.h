#pragma once
// The command line of t6420-sim.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/options.h"
#include "sim/device_server.h"
#include "sim/hart_ip_gateway.h"
#include "sim/modbus_tcp_gateway.h"
#include "sim/runner.h"
#include "sim/slave.h"

namespace t6420::sim {

struct SimCommandLine {
    bool help = false;
    bool version = false;
    Bus bus = Bus::Modbus;
    int com = 0;
    int baud = 0;  // the rate replies are paced at
    bool pacing = true;
    bool quiet = false;
    std::filesystem::path picture;  // --out, else t6420-sim-COM<n>.png in the current folder
    Knobs knobs;                    // for the bus's slave; --baud is passed on as "baud"
    std::vector<int> addresses;     // --devices: one instrument at each; empty: one instrument
    std::string note;               // something the user should know, e.g. an ignored option
    // --hart-ip: a HART-IP server in front of the line's instrument; its knobs are not in `knobs`.
    std::optional<HartIpSettings> hartIp;
    // --modbus-tcp: a MODBUS TCP gateway in front of the line's instrument; its knobs neither.
    std::optional<ModbusTcpSettings> modbusTcp;
    // --raw-tcp, --rfc2217: a device server in front of the line; its knobs are not in `knobs`.
    std::optional<DeviceServerSettings> deviceServer;
};

// Arguments without the program's name. False with a reason for the user.
bool ParseCommandLine(const std::vector<std::string>& args, SimCommandLine* out,
                      std::string* error);

// The options and the knobs of every bus, as the help shows them.
options::Table OptionTable();
std::string HelpText();

}  // namespace t6420::sim
