/*
 * Turns one simulator line's arguments into a SimCommandLine. ParseCommandLine parses them against
 * the table from OptionTable and stops early on help or version. Otherwise it copies every option
 * outside the first group into the knob map. Next it takes the HART-IP, MODBUS TCP and
 * device-server knobs out of that map into their own settings, then turns --devices into an
 * address list, removing the address knob as it does. Whatever is left goes on to the bus's slave.
 * HelpText wraps the same table in the usage text, so the options and their help always agree.
 */
#include "sim/command_line.h"

#include <algorithm>

#include "sim/display_output.h"
#include "sim/knob_values.h"

namespace t6420::sim {

namespace {

// Stores the message and returns false, so a caller can report and bail out in one statement;
// error must not be null.
bool Fail(std::string* error, std::string text) {
    *error = std::move(text);
    return false;
}

// The COM numbers a simulator registers, and the rates it paces at.
constexpr long long kMinCom = 1;
// These bounds feed the Integer options of the table, so out-of-range --com and --baud values are
// refused by options::Parse before ParseCommandLine sees them.
constexpr long long kMaxCom = 255;
constexpr long long kMinBaud = 50;
constexpr long long kMaxBaud = 4'000'000;

// "--devices N" puts N devices at consecutive addresses from the address knob's value (taken
// out of the knobs: each device gets its own), else from the bus's first address (PROFIBUS:
// ending at 126, where PA devices leave the factory); "--devices A,B,..." at those addresses.
bool ParseDevices(const std::string& text, Bus bus, Knobs* knobs, std::vector<int>* addresses,
                  std::string* error) {
    // The bus's own address range bounds both a listed address and the count; range is only used
    // to word the error.
    const long long low = MinAddress(bus);
    const long long high = MaxAddress(bus);
    const std::string range = std::to_string(low) + " to " + std::to_string(high);
    std::vector<int> list;
    // A comma anywhere makes the text a list; without one it is a count, so "5" means five devices
    // while "5,7" means devices at 5 and 7.
    if (text.find(',') != std::string::npos) {
        std::size_t from = 0;
        // Looping while from <= size also handles a trailing comma: it yields one more, empty,
        // piece, which is checked like the others.
        while (from <= text.size()) {
            // min clamps npos to the text's end, so the last piece runs to the end and from then
            // passes size, ending the loop; "3,17" gives the pieces "3" and "17".
            const std::size_t comma = std::min(text.find(',', from), text.size());
            long long address = 0;
            if (!ParseKnobInteger(text.substr(from, comma - from), low, high, &address)) {
                return Fail(error, "--devices takes a count or a list of " +
                                       std::string(BusName(bus)) + " addresses from " + range +
                                       ", not '" + text + "'");
            }
            // A repeated address is refused rather than starting two devices on one address; the
            // linear search is bounded by the size of the address range.
            if (std::find(list.begin(), list.end(), address) != list.end()) {
                return Fail(error, "--devices names address " + std::to_string(address) + " twice");
            }
            list.push_back(static_cast<int>(address));
            from = comma + 1;
        }
    } else {
        long long count = 0;
        // The count can be at most the number of addresses the bus has, so a consecutive run
        // always fits when it starts at low.
        if (!ParseKnobInteger(text, 1, high - low + 1, &count)) {
            return Fail(error, "--devices takes a count from 1 to " +
                                   std::to_string(high - low + 1) +
                                   " or a list of addresses, not '" + text + "'");
        }
        // PROFIBUS counts down from its top address so the run ends there; with a top of 126 and a
        // count of 3 the devices sit at 124, 125 and 126. Other buses start at low.
        long long first = bus == Bus::Profibus ? high - count + 1 : low;
        if (auto it = knobs->find(AddressKnob(bus)); it != knobs->end()) {
            // An address knob becomes the first address; its upper bound high - count + 1 keeps
            // the last device inside the range. With a top address H and a count of 3 the knob may
            // be at most H - 2.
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
    // The address knob is removed in both branches, because each device gets its own address from
    // the list and a shared address knob would override it.
    knobs->erase(AddressKnob(bus));
    *addresses = std::move(list);
    return true;
}

}  // namespace

// The first group must stay the simulator's own options: ParseCommandLine takes
// table.groups.front() to tell own options from knobs. The group order is also the order of the
// help text.
options::Table OptionTable() {
    using options::Flag;
    using options::Text;
    const std::string comRange = std::to_string(kMinCom) + " to " + std::to_string(kMaxCom);
    options::Group own{
        "Options:",
        {
            options::Word("bus", "BUS", {"modbus", "hart", "profibus"},
                          "modbus, hart or profibus (required)"),
            options::Integer("com", "N", kMinCom, kMaxCom,
                             "COM number to register, " + comRange +
                                 " (required). Each --com starts a line of its own: the options "
                                 "after it, up to the next --com, are that line's."),
            options::Integer("baud", "B", kMinBaud, kMaxBaud,
                             "line rate replies are paced at; defaults: modbus " +
                                 std::to_string(DefaultBaud(Bus::Modbus)) + ", profibus " +
                                 std::to_string(DefaultBaud(Bus::Profibus)) +
                                 ".\nHART always runs at " +
                                 std::to_string(DefaultBaud(Bus::Hart)) +
                                 " (a HART modem's only rate): --baud is ignored."),
            Flag("no-pacing", "send each reply at once instead of one character time per byte"),
            Text("out", "FILE",
                 "picture of the display, FILE.png or FILE.pbm\n(default: t6420-sim-COM<N>.png "
                 "in the current folder)"),
            Flag("quiet", "do not draw the display in the terminal"),
            Text("config", "FILE",
                 "more lines from FILE, one a line: the COM number, the bus, then that line's "
                 "options, as in \"6 modbus --baud 38400 --devices 3\"; words are split at "
                 "spaces, and # starts a comment. Goes before the first --com."),
            Text("devices", "N|A,B,...",
                 "several instruments on the one port: N at consecutive addresses from --address "
                 "(HART: --polling-address), else from MODBUS 1, HART 0, or up to PROFIBUS 126; "
                 "or one at each address listed. Every knob applies to each; HART device ids "
                 "count up from --device-id. Each has its own picture, FILE-<address>.png, and "
                 "its drawing under \"Address <A>:\"."),
            options::HelpOption(),
            options::VersionOption(),
        }};
    // The knobs go to the bus's slave, which checks their values.
    options::Group modbus{
        "MODBUS knobs:",
        {
            Text("address", "A", "slave address, 1 to 247 (default 1)"),
            Text("device-type", "T",
                 "device type in input register 0x8001 (default 970; 970 takes the logo at "
                 "0x0416 and the switch at 0x0141, others at 0x401B, 0x105B)"),
            Flag("silent", "never answer (and take nothing)"),
            Text("probe-exception", "CODE", "answer every identity read with exception CODE"),
            Text("block-exception", "K:CODE",
                 "answer the write of block K (0 to 11) with exception CODE"),
            Text("switch-exception", "CODE",
                 "answer every display-switch write with exception CODE"),
            Text("bad-crc", "KIND",
                 "send replies with a wrong CRC: all (default), probe, block, switch; the request "
                 "itself is still carried out")
                .ValueMayBeLeftOut(),
            Text("drop-after-block", "K", "answer block K, then nothing more (the link is lost)"),
        }};
    // The HART group repeats names such as device-type and silent from the other groups; as knobs
    // they are keyed by name alone, and the bus decides what they mean.
    options::Group hart{
        "HART knobs (command 0 at the polling address, command 199 at the long address):",
        {
            Text("polling-address", "P", "polling address, 0 to 63 (default 0)"),
            Text("revision", "5|6|7", "universal command revision of the identity (default 5)"),
            Text("manufacturer", "M", "manufacturer id (revision 7: 16 bits; default 0x26)"),
            Text("device-type", "T",
                 "device type (revision 7: expanded device type; default 0x81)"),
            Text("device-id", "D", "24-bit device id (default 0x001234)"),
            Text("preambles", "N", "preambles in front of each reply, 2 to 20 (default 5)"),
            Flag("silent", "never answer (and take nothing)"),
            Text("busy", "N", "answer the next N requests with response code 32 (busy)"),
            Text("response-code", "CMD:CODE",
                 "answer command CMD with CODE (and take nothing); a list may be given as "
                 "CMD:CODE,CMD:CODE"),
            Flag("bad-checksum", "replies carry a wrong check byte"),
            Flag("cut-short", "the last two bytes of each reply never go out"),
            Flag("wrong-address", "replies carry another device's address"),
            Flag("wrong-command", "replies carry another command number"),
            Text("reply-delay", "MS", "silence before each reply"),
            Flag("single-preamble", "one 0xFF in front of each reply"),
            Flag("echo", "hand every received byte straight back, as a modem with local echo does"),
            Flag("other-master", "another master's request (to another device) before each reply"),
            Flag("burst", "a burst frame of this device before each reply"),
            Flag("damaged-others",
                 "the other master's request and the burst frame carry a wrong check byte"),
            Flag("bad-delimiter", "replies start with delimiter 07 (87 long), no frame kind's"),
            Text("extra-bytes", "N", "replies carry N more data bytes (zeros), 0 to 200"),
            Text("identity-bytes", "N",
                 "command 0 replies carry only their first N data bytes, 0 to 22"),
        }};
    // TakeHartIpKnobs in ParseCommandLine removes these from the knob map; any of them on a
    // non-HART line, or without --hart-ip itself, is an error.
    options::Group hartIp{
        "HART-IP (a HART line only; TCP and UDP, in front of the line's first instrument):",
        {
            Text("hart-ip", "PORT",
                 "serve HART-IP version 1 on 127.0.0.1:PORT as well (0: the system picks); a "
                 "sub-device answers command 77 at card 1, channel 3"),
            Text("hart-ip-bind", "ADDRESS", "an IPv4 address to serve on instead of 127.0.0.1"),
            Text("hart-ip-sub-device", "CARD:CHANNEL", "where command 77 reaches the sub-device"),
            Text("hart-ip-publish", "MS", "a publish (burst) message to every session every MS"),
            Text("hart-ip-nak", "CODE", "answer every token-passing PDU with a NAK of status CODE"),
            Text("hart-ip-error", "CODE", "answer every token-passing PDU with status CODE"),
            Text("hart-ip-refuse", "CODE",
                 "refuse every session with status CODE (default 15: no session free)")
                .ValueMayBeLeftOut(),
            Text("hart-ip-min-inactivity", "MS",
                 "the shortest inactivity timer granted (default 1000); a session idle for its "
                 "timer is closed"),
        }};
    // Taken out by TakeModbusTcpKnobs, with the same rules as the HART-IP group but for a MODBUS
    // line.
    options::Group modbusTcp{
        "MODBUS TCP (a MODBUS line only; a gateway in front of the line's first instrument):",
        {
            Text("modbus-tcp", "PORT",
                 "serve MODBUS TCP on 127.0.0.1:PORT as well (0: the system picks); the unit id "
                 "is the slave address"),
            Text("modbus-tcp-bind", "ADDRESS", "an IPv4 address to serve on instead of 127.0.0.1"),
            Flag("modbus-tcp-no-path", "answer every request with exception 0x0A (no path)"),
            Flag("modbus-tcp-target-fails",
                 "answer every request with exception 0x0B (the target did not respond)"),
            Text("modbus-tcp-late", "K:MS", "the reply to request K (0: the first) comes MS late"),
            Text("modbus-tcp-close", "K", "close the connection instead of answering request K"),
            Text("modbus-tcp-garbage", "K", "answer request K with bytes that are no message"),
        }};
    // Taken out by TakeDeviceServerKnobs for any bus, which also gets the line's bus and rate.
    options::Group deviceServer{
        "Device server (any bus; in front of the line, one client at a time):",
        {
            Text("raw-tcp", "PORT",
                 "serve the raw line on 127.0.0.1:PORT (0: the system picks), as a device "
                 "server's raw accepter does"),
            Text("rfc2217", "PORT",
                 "serve the line by RFC 2217 on 127.0.0.1:PORT; settings other than the line's "
                 "are answered with the line's own"),
            Text("device-server-bind", "ADDRESS",
                 "an IPv4 address to serve on instead of 127.0.0.1"),
            Text("device-server-format", "DPS",
                 "the line's data bits, parity and stop bits (default 8E1, HART 8O1)"),
            Flag("device-server-busy",
                 "tell every client \"Port's device already in use\" and close"),
        }};
    options::Group profibus{
        "PROFIBUS PA knobs (DP-V1 class-2 records behind a segment coupler):",
        {
            Text("address", "A", "station address, 1 to 126 (default 126)"),
            Text("device-type", "T", "device type in slot 0, index 91 (default 970)"),
            Flag("silent", "never answer (and take nothing)"),
            Flag("bad-fcs", "every reply carries a wrong frame check sequence"),
            Text("not-ready", "N", "answer N polls with \"no data yet\" before each response"),
            Text("drop-connection", "K", "drop the connection once (RS), after K blocks were taken")
                .ValueMayBeLeftOut(),
            Text("negative-block", "K", "refuse block K (0 to 11) with a negative response"),
        }};
    // The own group comes first, as ParseCommandLine requires; the rest is the order the help
    // lists them in.
    return {{std::move(own), std::move(modbus), std::move(modbusTcp), std::move(hart),
             std::move(hartIp), std::move(deviceServer), std::move(profibus)}};
}

// On help or version only out->help and out->version are written, and true is returned without
// checking --bus or --com. On failure *out is left untouched, because the result is built in a
// local and moved in only at the end.
bool ParseCommandLine(const std::vector<std::string>& args, SimCommandLine* out,
                      std::string* error) {
    const options::Table table = OptionTable();
    options::Arguments given;
    options::Error parseError;
    if (!options::Parse(table, args, &given, &parseError)) {
        return Fail(error, parseError.message);
    }
    if (given.Has("help") || given.Has("version")) {
        out->help = given.Has("help");
        out->version = given.Has("version");
        return true;
    }
    SimCommandLine cl;
    const std::optional<std::string> busWord = given.Text("bus");
    const std::optional<Bus> bus = busWord ? ParseBus(*busWord) : std::nullopt;
    const std::optional<long long> com = given.Number("com");
    const std::optional<long long> baud = given.Number("baud");
    const std::optional<std::string> devices = given.Text("devices");
    // The table accepts --config, but here it only ever appears inside one line's arguments, where
    // it is refused.
    if (given.Has("config")) {
        return Fail(error, "--config goes before the first --com");
    }
    cl.pacing = !given.Has("no-pacing");
    cl.quiet = given.Has("quiet");
    if (const auto picture = given.Text("out")) {
        cl.picture = *picture;
        // The picture name is checked by its ending alone; the default name set near the end is
        // never checked, since it always ends in .png.
        if (!PictureFormatFor(cl.picture)) {
            return Fail(error,
                        "--out needs a file name ending in .png or .pbm, not '" + *picture + "'");
        }
    }
    // Every option the user gave that is not in the own group becomes a knob as plain text,
    // whichever bus group declares it. Its value is checked later by the settings takers or the
    // slave. If a knob is given twice, the last assignment wins.
    const std::vector<options::Option>& own = table.groups.front().options;
    for (const options::Given& option : given.given) {
        const bool knob = std::none_of(own.begin(), own.end(), [&](const options::Option& o) {
            return o.name == option.name;
        });
        if (knob) {
            cl.knobs[option.name] = option.text;
        }
    }
    // The required --bus and --com are checked only after knob collection, but before anything
    // that depends on the bus.
    if (!bus) {
        return Fail(error, "--bus is missing (modbus, hart or profibus)");
    }
    if (!com) {
        return Fail(error, "--com is missing (the COM number to register, e.g. --com 5)");
    }
    cl.bus = *bus;
    cl.com = static_cast<int>(*com);
    cl.baud = DefaultBaud(cl.bus);
    // HART keeps its single default rate; the note is set only when the requested rate differs, so
    // "--baud 1200" on HART stays silent.
    if (baud) {
        if (cl.bus == Bus::Hart) {
            // A HART modem has one rate.
            if (*baud != cl.baud) {
                cl.note =
                    "HART runs at 1200 baud only; --baud " + std::to_string(*baud) + " is ignored";
            }
        } else {
            // The rate is also put among the knobs so that it reaches the slave with the rest.
            cl.baud = static_cast<int>(*baud);
            cl.knobs["baud"] = std::to_string(*baud);
        }
    }
    // Whether --hart-ip itself was given must be read before TakeHartIpKnobs removes it from the
    // map.
    const bool hartIp = cl.knobs.count("hart-ip") != 0;
    HartIpSettings hartIpSettings;
    // Only the size of this copy is compared afterwards: a smaller map means at least one HART-IP
    // knob was taken.
    const Knobs before = cl.knobs;
    if (!TakeHartIpKnobs(&cl.knobs, &hartIpSettings, error)) {
        return false;
    }
    // Some HART-IP knob was present, so the line must be HART and --hart-ip must be among them;
    // only then are the settings kept.
    if (cl.knobs.size() != before.size()) {
        if (cl.bus != Bus::Hart) {
            return Fail(error, "--hart-ip and its knobs serve a HART line only");
        }
        if (!hartIp) {
            return Fail(error, "the HART-IP knobs need --hart-ip PORT");
        }
        cl.hartIp = hartIpSettings;
    }
    const bool modbusTcp = cl.knobs.count("modbus-tcp") != 0;
    ModbusTcpSettings modbusTcpSettings;
    // Same size test as for HART-IP; taking happens before validation, so a taker's own error is
    // reported first.
    const std::size_t beforeModbusTcp = cl.knobs.size();
    if (!TakeModbusTcpKnobs(&cl.knobs, &modbusTcpSettings, error)) {
        return false;
    }
    if (cl.knobs.size() != beforeModbusTcp) {
        if (cl.bus != Bus::Modbus) {
            return Fail(error, "--modbus-tcp and its knobs serve a MODBUS line only");
        }
        if (!modbusTcp) {
            return Fail(error, "the MODBUS TCP knobs need --modbus-tcp PORT");
        }
        cl.modbusTcp = modbusTcpSettings;
    }
    // Device-server knobs are taken for every bus, with the rate already settled above (the
    // default or --baud).
    if (!TakeDeviceServerKnobs(&cl.knobs, cl.bus, cl.baud, &cl.deviceServer, error)) {
        return false;
    }
    // Devices come last so the address knob is still in the map when ParseDevices reads and
    // removes it; without --devices the address knob stays for the single slave.
    if (devices && !ParseDevices(*devices, cl.bus, &cl.knobs, &cl.addresses, error)) {
        return false;
    }
    // A line without --out gets a per-COM default; --com 5 gives t6420-sim-COM5.png.
    if (cl.picture.empty()) {
        cl.picture = "t6420-sim-COM" + std::to_string(cl.com) + ".png";
    }
    *out = std::move(cl);
    return true;
}

// The usage prose is fixed text; the option list between its two parts is generated from
// OptionTable, so added options appear without editing this string.
std::string HelpText() {
    return R"(Usage: t6420-sim --bus modbus|hart|profibus --com N [options] [bus knobs]
       t6420-sim [--quiet] [--no-pacing] [--config FILE] [--com N --bus BUS [options]]...

Simulates a T6420 field instrument on a pseudo-terminal registered as COM<N>, so that
T6420L_Config (or any master) can open it like a serial port. The display image assembled
from the logo blocks is written as a picture after every complete logo and display switch.
Runs until interrupted (Ctrl+C or SIGTERM); the COM entry is removed on the way out.

One process can serve several lines, as a line station has them: each --com (and each line of
a --config file) is a line with its own pseudo-terminal, bus, rate, pacing, devices, knobs and
pictures. Only --quiet, --no-pacing and --config may stand before the first --com, and then
apply to every line; with a single --com, every option is that line's wherever it stands. The
lines start all or none. Each drawing in the terminal comes whole under its line's "COM<N>:".

)" + options::HelpText(OptionTable()) +
           R"(
A knob of another bus is refused by the bus. Numbers may be given in hexadecimal with 0x.
)";
}

}  // namespace t6420::sim
