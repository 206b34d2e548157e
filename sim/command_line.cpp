#include "sim/command_line.h"

#include <algorithm>
#include <set>

#include "sim/display_output.h"
#include "sim/knob_values.h"

namespace t6420::sim {

namespace {

bool Fail(std::string* error, std::string text) {
    *error = std::move(text);
    return false;
}

bool StartsWithDashes(const std::string& text) {
    return text.rfind("--", 0) == 0;
}

// "--devices N" puts N devices at consecutive addresses from the address knob's value (taken
// out of the knobs: each device gets its own), else from the bus's first address (PROFIBUS:
// ending at 126, where PA devices leave the factory); "--devices A,B,..." at those addresses.
bool ParseDevices(const std::string& text, Bus bus, Knobs* knobs, std::vector<int>* addresses,
                  std::string* error) {
    const long long low = MinAddress(bus);
    const long long high = MaxAddress(bus);
    const std::string range = std::to_string(low) + " to " + std::to_string(high);
    std::vector<int> list;
    if (text.find(',') != std::string::npos) {
        std::size_t from = 0;
        while (from <= text.size()) {
            const std::size_t comma = std::min(text.find(',', from), text.size());
            long long address = 0;
            if (!ParseKnobInteger(text.substr(from, comma - from), low, high, &address)) {
                return Fail(error, "--devices takes a count or a list of " +
                                       std::string(BusName(bus)) + " addresses from " + range +
                                       ", not '" + text + "'");
            }
            if (std::find(list.begin(), list.end(), address) != list.end()) {
                return Fail(error, "--devices names address " + std::to_string(address) + " twice");
            }
            list.push_back(static_cast<int>(address));
            from = comma + 1;
        }
    } else {
        long long count = 0;
        if (!ParseKnobInteger(text, 1, high - low + 1, &count)) {
            return Fail(error, "--devices takes a count from 1 to " +
                                   std::to_string(high - low + 1) +
                                   " or a list of addresses, not '" + text + "'");
        }
        long long first = bus == Bus::Profibus ? high - count + 1 : low;
        if (auto it = knobs->find(AddressKnob(bus)); it != knobs->end()) {
            if (!ParseKnobInteger(it->second, low, high - count + 1, &first)) {
                return Fail(error, "--" + it->first + " " + it->second +
                                       " leaves no room for --devices " + text + " up to " +
                                       std::to_string(high));
            }
        }
        for (long long i = 0; i < count; ++i) {
            list.push_back(static_cast<int>(first + i));
        }
    }
    knobs->erase(AddressKnob(bus));
    *addresses = std::move(list);
    return true;
}

}  // namespace

bool ParseCommandLine(const std::vector<std::string>& args, SimCommandLine* out,
                      std::string* error) {
    SimCommandLine cl;
    std::optional<Bus> bus;
    std::optional<long long> com;
    std::optional<long long> baud;
    std::optional<std::string> devices;
    std::set<std::string> seen;

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            out->help = true;
            return true;
        }
        if (!StartsWithDashes(arg) || arg.size() == 2) {
            return Fail(error, "unexpected argument '" + arg + "'");
        }
        std::string name = arg.substr(2);
        std::optional<std::string> value;
        if (const auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        } else if (i + 1 < args.size() && !StartsWithDashes(args[i + 1])) {
            value = args[++i];
        }
        if (!seen.insert(name).second) {
            return Fail(error, "--" + name + " is given twice");
        }
        const bool needsValue =
            name == "bus" || name == "com" || name == "baud" || name == "out" || name == "devices";
        const bool isFlag = name == "no-pacing" || name == "quiet";
        if (needsValue && (!value || value->empty())) {
            return Fail(error, "--" + name + " needs a value");
        }
        if (isFlag && value) {
            return Fail(error, "--" + name + " takes no value");
        }
        long long number = 0;
        if (name == "bus") {
            bus = ParseBus(*value);
            if (!bus) {
                return Fail(error, "--bus takes modbus, hart or profibus, not '" + *value + "'");
            }
        } else if (name == "com") {
            if (!ParseKnobInteger(*value, 1, 255, &number)) {
                return Fail(error, "--com needs a port number from 1 to 255, not '" + *value + "'");
            }
            com = number;
        } else if (name == "baud") {
            if (!ParseKnobInteger(*value, 50, 4'000'000, &number)) {
                return Fail(error,
                            "--baud needs a bit rate from 50 to 4000000, not '" + *value + "'");
            }
            baud = number;
        } else if (name == "devices") {
            devices = *value;
        } else if (name == "no-pacing") {
            cl.pacing = false;
        } else if (name == "quiet") {
            cl.quiet = true;
        } else if (name == "out") {
            cl.picture = *value;
            if (!PictureFormatFor(cl.picture)) {
                return Fail(error,
                            "--out needs a file name ending in .png or .pbm, not '" + *value + "'");
            }
        } else {
            cl.knobs[name] = value.value_or(std::string{});
        }
    }
    if (!bus) {
        return Fail(error, "--bus is missing (modbus, hart or profibus)");
    }
    if (!com) {
        return Fail(error, "--com is missing (the COM number to register, e.g. --com 5)");
    }
    cl.bus = *bus;
    cl.com = static_cast<int>(*com);
    cl.baud = DefaultBaud(cl.bus);
    if (baud) {
        if (cl.bus == Bus::Hart) {
            // A HART modem has one rate.
            if (*baud != cl.baud) {
                cl.note =
                    "HART runs at 1200 baud only; --baud " + std::to_string(*baud) + " is ignored";
            }
        } else {
            cl.baud = static_cast<int>(*baud);
            cl.knobs["baud"] = std::to_string(*baud);
        }
    }
    if (devices && !ParseDevices(*devices, cl.bus, &cl.knobs, &cl.addresses, error)) {
        return false;
    }
    if (cl.picture.empty()) {
        cl.picture = "t6420-sim-COM" + std::to_string(cl.com) + ".png";
    }
    *out = std::move(cl);
    return true;
}

std::string HelpText() {
    return R"(Usage: t6420-sim --bus modbus|hart|profibus --com N [options] [bus knobs]

Simulates a T6420 field instrument on a pseudo-terminal registered as COM<N>, so that
T6420L_Config (or any master) can open it like a serial port. The display image assembled
from the logo blocks is written as a picture after every complete logo and display switch.
Runs until interrupted (Ctrl+C or SIGTERM); the COM entry is removed on the way out.

Options:
  --bus BUS         modbus, hart or profibus (required)
  --com N           COM number to register, 1 to 255 (required)
  --baud B          line rate replies are paced at; defaults: modbus 9600, profibus 45450.
                    HART always runs at 1200 (a HART modem's only rate): --baud is ignored.
  --no-pacing       send each reply at once instead of one character time per byte
  --out FILE        picture of the display, FILE.png or FILE.pbm
                    (default: t6420-sim-COM<N>.png in the current folder)
  --quiet           do not draw the display in the terminal
  --devices N|A,B,...
                    several instruments on the one port: N at consecutive addresses from
                    --address (HART: --polling-address), else from MODBUS 1, HART 0, or up to
                    PROFIBUS 126; or one at each address listed. Every knob applies to each;
                    HART device ids count up from --device-id. Each has its own picture,
                    FILE-<address>.png, and its drawing under "Address <A>:".
  --help, -h        this text

MODBUS knobs:
  --address A               slave address, 1 to 247 (default 1)
  --device-type T           device type in input register 0x8001 (default 970; 970 takes the
                            logo at 0x0416 and the switch at 0x0141, others at 0x401B, 0x105B)
  --silent                  never answer (and take nothing)
  --probe-exception CODE    answer every identity read with exception CODE
  --block-exception K:CODE  answer the write of block K (0 to 11) with exception CODE
  --switch-exception CODE   answer every display-switch write with exception CODE
  --bad-crc [KIND]          send replies with a wrong CRC: all (default), probe, block, switch;
                            the request itself is still carried out
  --drop-after-block K      answer block K, then nothing more (the link is lost)

HART knobs (command 0 at the polling address, command 199 at the long address):
  --polling-address P       polling address, 0 to 63 (default 0)
  --revision 5|6|7          universal command revision of the identity (default 5)
  --manufacturer M          manufacturer id (revision 7: 16 bits; default 0x26)
  --device-type T           device type (revision 7: expanded device type; default 0x81)
  --device-id D             24-bit device id (default 0x001234)
  --preambles N             preambles in front of each reply, 2 to 20 (default 5)
  --silent                  never answer (and take nothing)
  --busy N                  answer the next N requests with response code 32 (busy)
  --response-code CMD:CODE  answer command CMD with CODE (and take nothing); a list may be
                            given as CMD:CODE,CMD:CODE
  --bad-checksum            replies carry a wrong check byte
  --cut-short               the last two bytes of each reply never go out
  --wrong-address           replies carry another device's address
  --wrong-command           replies carry another command number
  --reply-delay MS          silence before each reply
  --single-preamble         one 0xFF in front of each reply
  --echo                    hand every received byte straight back, as a modem with local
                            echo does
  --other-master            another master's request (to another device) before each reply
  --burst                   a burst frame of this device before each reply
  --identity-bytes N        command 0 replies carry only their first N data bytes, 0 to 22

PROFIBUS PA knobs (DP-V1 class-2 records behind a segment coupler):
  --address A               station address, 1 to 126 (default 126)
  --device-type T           device type in slot 0, index 91 (default 970)
  --silent                  never answer (and take nothing)
  --bad-fcs                 every reply carries a wrong frame check sequence
  --not-ready N             answer N polls with "no data yet" before each response
  --drop-connection [K]     drop the connection once (RS), after K blocks were taken
  --negative-block K        refuse block K (0 to 11) with a negative response

An unknown knob is refused with its name. Numbers may be given in hexadecimal with 0x.
)";
}

}  // namespace t6420::sim
