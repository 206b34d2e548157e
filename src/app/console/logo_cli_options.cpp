// The command line's arguments and its help.

#include <cerrno>
#include <cstdlib>

#include "app/console/logo_cli_internal.h"
#include "bus/facts.h"

namespace t6420::cli {

bool Fail(std::string* error, std::string text) {
    *error = std::move(text);
    return false;
}

bool ParseInt(const std::string& text, long long min, long long max, int* value) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || n < min || n > max) {
        return false;
    }
    *value = static_cast<int>(n);
    return true;
}

bool ParseOnOff(const std::string& text, bool* on) {
    if (text == "on" || text == "ON" || text == "1") {
        *on = true;
        return true;
    }
    if (text == "off" || text == "OFF" || text == "0") {
        *on = false;
        return true;
    }
    return false;
}

bool ParseArguments(const std::vector<std::string>& args, Options* out, std::string* error) {
    Options o;
    std::optional<std::string> command;
    std::vector<std::string> operands;
    const bus::BusFacts* bus = nullptr;
    std::optional<int> address;
    std::optional<int> baud;
    std::optional<std::string> display;
    bool portGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            out->command = Command::Help;
            return true;
        }
        if (arg == "--version") {
            out->command = Command::Version;
            return true;
        }
        if (!arg.starts_with("--")) {
            if (!command) {
                command = arg;
            } else {
                operands.push_back(arg);
            }
            continue;
        }
        std::string name = arg.substr(2);
        std::optional<std::string> value;
        if (const auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        const bool flag = name == "json" || name == "quiet" || name == "verbose" || name == "all" ||
                          name == "stop-on-error";
        if (flag) {
            if (value) {
                return Fail(error, "--" + name + " takes no value");
            }
        } else if (!value) {
            if (i + 1 >= args.size()) {
                return Fail(error, "--" + name + " needs a value");
            }
            value = args[++i];
        }
        if (name == "bus") {
            bus = bus::FactsByKeyword(*value);
            if (bus == nullptr) {
                return Fail(error, "--bus takes " + bus::KeywordList() + ", not '" + *value + "'");
            }
        } else if (name == "port") {
            o.target.port = *value;
            portGiven = true;
        } else if (name == "address") {
            int n = 0;
            if (!ParseInt(*value, 0, 255, &n)) {
                return Fail(error, "--address needs a number, not '" + *value + "'");
            }
            address = n;
        } else if (name == "baud") {
            int n = 0;
            if (!ParseInt(*value, 50, 4'000'000, &n)) {
                return Fail(error, "--baud needs a bit rate, not '" + *value + "'");
            }
            baud = n;
        } else if (name == "display") {
            display = *value;
        } else if (name == "from" || name == "to") {
            int n = 0;
            if (!ParseInt(*value, 0, 255, &n)) {
                return Fail(error, "--" + name + " needs an address, not '" + *value + "'");
            }
            (name == "from" ? o.from : o.to) = n;
        } else if (name == "timeout") {
            int n = 0;
            if (!ParseInt(*value, 1, 60'000, &n)) {
                return Fail(error,
                            "--timeout needs milliseconds from 1 to 60000, not '" + *value + "'");
            }
            o.timeoutMs = n;
        } else if (name == "json") {
            o.json = true;
        } else if (name == "quiet") {
            o.quiet = true;
        } else if (name == "verbose") {
            o.verbose = true;
        } else if (name == "all") {
            o.all = true;
        } else if (name == "stop-on-error") {
            o.stopOnError = true;
        } else {
            return Fail(error, "unknown option --" + name);
        }
    }
    if (!command) {
        return Fail(error, "a command is missing: identify, download, display, scan or batch");
    }
    auto operandCount = [&](std::size_t n, const char* what) {
        if (operands.size() != n) {
            return Fail(error, *command + " takes " + what);
        }
        return true;
    };
    auto onlyFor = [&](bool given, const char* option, Command allowed) {
        if (given && o.command != allowed) {
            return Fail(error, std::string(option) + " does not go with " + *command);
        }
        return true;
    };
    if (*command == "identify") {
        o.command = Command::Identify;
        if (!operandCount(0, "no operand")) {
            return false;
        }
    } else if (*command == "download") {
        o.command = Command::Download;
        if (!operandCount(1, "one logo file: download FILE.bmp")) {
            return false;
        }
        o.file = operands[0];
        if (display && !ParseOnOff(*display, &o.displayOn)) {
            return Fail(error, "--display takes on or off, not '" + *display + "'");
        }
    } else if (*command == "display") {
        o.command = Command::Display;
        if (!operandCount(1, "on or off: display on|off") ||
            !ParseOnOff(operands[0], &o.displayOn)) {
            return Fail(error, "display takes on or off");
        }
    } else if (*command == "scan") {
        o.command = Command::Scan;
        if (!operandCount(0, "no operand")) {
            return false;
        }
    } else if (*command == "batch") {
        o.command = Command::Batch;
        if (!operandCount(1, "one CSV file: batch FILE.csv")) {
            return false;
        }
        o.file = operands[0];
    } else {
        return Fail(error, "unknown command '" + *command +
                               "' (identify, download, display, scan or batch)");
    }
    if (!onlyFor(display.has_value(), "--display", Command::Download) ||
        !onlyFor(o.from.has_value(), "--from", Command::Scan) ||
        !onlyFor(o.to.has_value(), "--to", Command::Scan) ||
        !onlyFor(o.timeoutMs.has_value(), "--timeout", Command::Scan) ||
        !onlyFor(o.all, "--all", Command::Scan) ||
        !onlyFor(o.stopOnError, "--stop-on-error", Command::Batch)) {
        return false;
    }
    if (o.quiet && o.verbose) {
        return Fail(error, "--quiet and --verbose exclude each other");
    }
    if (o.command == Command::Batch) {
        if (bus || portGiven || address || baud) {
            return Fail(error, "batch takes the port, bus, address and baud from its file");
        }
        *out = std::move(o);
        return true;
    }
    if (bus == nullptr) {
        return Fail(error, "--bus is missing (" + bus::KeywordList() + ")");
    }
    if (!portGiven || o.target.port.empty()) {
        return Fail(error, "--port is missing (COMn or a device such as /dev/ttyUSB0)");
    }
    o.target.bus = bus->bus;
    o.target.address = address.value_or(bus->defaultAddress);
    o.target.baud = baud.value_or(bus->defaultBaud);
    const int low = bus->minAddress;
    const int high = bus->maxAddress;
    auto inRange = [&](int a) { return a >= low && a <= high; };
    if (!inRange(o.target.address)) {
        return Fail(error, "--address " + std::to_string(o.target.address) + " is outside " +
                               std::to_string(low) + " to " + std::to_string(high) + " for " +
                               bus->title);
    }
    if (o.command == Command::Scan) {
        if ((o.from && !inRange(*o.from)) || (o.to && !inRange(*o.to)) ||
            o.from.value_or(low) > o.to.value_or(high)) {
            return Fail(error, "--from and --to must name a range within " + std::to_string(low) +
                                   " to " + std::to_string(high) + " for " + bus->title);
        }
        // Only a bus whose default scan stops short of its last address has more to scan.
        if (o.all && bus->scanLast == bus->maxAddress) {
            return Fail(error, std::string("--all is for a bus whose scan stops short of its "
                                           "last address; ") +
                                   bus->title + " scans " + std::to_string(bus->scanFirst) +
                                   " to " + std::to_string(bus->maxAddress) + " anyway");
        }
        if (o.timeoutMs && !bus->scanWaitMs) {
            return Fail(error, std::string("--timeout does not go with ") + bus->title +
                                   ", which waits one slot time at each address");
        }
    }
    *out = std::move(o);
    return true;
}

std::string HelpText() {
    return R"(Usage: t6420-logo COMMAND --bus modbus|hart|profibus --port PORT [options]

Downloads a 128 x 48 logo into T6420 field instruments, switches their logo display, reads
their identity and finds them on a line, over MODBUS RTU, HART or PROFIBUS PA.

Commands:
  identify                  print the device type (HART: manufacturer, device type,
                            revisions, device ID and long address)
  download FILE.bmp         send the logo, then switch the display (on unless --display off)
  display on|off            switch the logo display
  scan                      list the devices that answer on the line
  batch FILE.csv            run the download jobs of a CSV file, one after another

Options:
  --bus BUS                 modbus, hart or profibus (required but for batch)
  --port PORT               COMn, or a device such as /dev/ttyUSB0 (required but for batch)
  --address N               device address; defaults: MODBUS 1, HART polling address 0,
                            PROFIBUS PA station 126
  --baud R                  bit rate; defaults: MODBUS 9600, HART 1200, PROFIBUS PA 38400
  --display on|off          download: the display state after the logo (default on)
  --from A                  scan: first address (MODBUS 1, HART 0, PROFIBUS 1)
  --to B                    scan: last address (MODBUS 247, HART 15, PROFIBUS 126)
  --all                     scan: HART polling addresses 0 to 63
  --timeout MS              scan: wait per silent address (MODBUS 100, HART 300)
  --stop-on-error           batch: stop at the first failed job
  --json                    one JSON object per device or job on standard output
  --quiet                   print nothing but errors
  --verbose                 write the bus trace to standard error
  --help, -h                this text
  --version                 the program's version

A batch file has one job a line: port,bus,address,baud,logo[,display]. Empty address, baud
or display take the defaults; a header line starting with "port" and lines starting with
'#' are skipped; a relative logo path is taken from the batch file's folder.

Exit status:
  0  success
  2  a bad argument, or a batch file that cannot be read
  3  the port cannot be opened
  4  the device does not answer or refuses
  5  the logo file fails a check
  6  the logo was downloaded but the display switch failed
A batch ends with the status of its first failed job.
)";
}

}  // namespace t6420::cli
