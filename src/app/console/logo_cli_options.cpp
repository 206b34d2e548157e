// The command line's arguments and its help.

#include <algorithm>
#include <functional>
#include <limits>
#include <span>

#include "app/console/logo_cli_internal.h"
#include "bus/facts.h"

namespace t6420::cli {

namespace {

// The bit rates the command line and batch files take.
constexpr long long kMinBaud = 50;
// Both bounds are inclusive, as ParseInt rejects only values below `min` or above `max`, and both
// fit an int, so a rate read through ParseBaud keeps its exact value after narrowing.
constexpr long long kMaxBaud = 4'000'000;

// Calls `text` for each bus in the order bus::AllBuses gives them, drops the empty results and
// joins the rest with ", ", so a lambda that returns nothing for a bus leaves that bus out of the
// help line, as --all and --timeout do.
std::string ForEachBus(const std::function<std::string(const bus::BusFacts&)>& text) {
    std::vector<std::string> parts;
    for (const bus::BusFacts& facts : bus::AllBuses()) {
        if (std::string part = text(facts); !part.empty()) {
            parts.push_back(std::move(part));
        }
    }
    return options::JoinWords(parts, ", ");
}

// One definition serves both the --display option in the table and ParseOnOff, so the option, the
// display command's operand and a batch file's display field accept the same words and the same
// "1" and "0" aliases.
options::Option DisplayOption() {
    return options::Word("display", "on|off", {"on", "off"},
                         "download: the display state after the logo (default on)")
        .Aliases({{"1", "on"}, {"0", "off"}});
}

}  // namespace

// Stores the message and returns false, so callers can fail in one statement as `return
// Fail(error, ...)`; `error` must point at a string.
bool Fail(std::string* error, std::string text) {
    *error = std::move(text);
    return false;
}

// Reads into a long long and checks the inclusive range before narrowing, so the cast cannot lose
// bits while `min` and `max` fit an int; on any failure `*value` is left as it was, e.g. "70000"
// against a maximum of 65535 returns false and writes nothing.
bool ParseInt(const std::string& text, long long min, long long max, int* value) {
    long long n = 0;
    if (!options::ReadInteger(text, &n) || n < min || n > max) {
        return false;
    }
    *value = static_cast<int>(n);
    return true;
}

// The same bounds as the table's --baud, so a batch file cannot take a rate the command line would
// refuse.
bool ParseBaud(const std::string& text, int* value) {
    return ParseInt(text, kMinBaud, kMaxBaud, value);
}

// Goes through the option reader with DisplayOption so the word list and its aliases apply; `*on`
// is true only when the value read comes out as "on", and it is left unchanged when the value is
// refused.
bool ParseOnOff(const std::string& text, bool* on) {
    options::Given given;
    options::Error error;
    if (!options::ReadValue(DisplayOption(), text, &given, &error)) {
        return false;
    }
    *on = given.text == "on";
    return true;
}

// With `bus` null the address, --from and --to ranges span the lowest minAddress and the highest
// maxAddress over every bus; with a bus they are exactly that bus's range, so Parse can refuse an
// address the chosen bus cannot have.
options::Table OptionTable(const bus::BusFacts* bus) {
    // Before the bus is known, the addresses of every bus.
    int low = std::numeric_limits<int>::max();
    int high = std::numeric_limits<int>::min();
    // std::span(bus, 1) turns the single pointer into a one-element range, so one loop serves both
    // the known-bus and the every-bus case.
    for (const bus::BusFacts& facts : bus != nullptr ? std::span(bus, 1) : bus::AllBuses()) {
        low = std::min(low, facts.minAddress);
        high = std::max(high, facts.maxAddress);
    }
    // Appended to the --bus and --port help because batch reads its lines from its file and
    // convert takes no line at all.
    const std::string required = " (required but for batch and convert)";
    std::vector<options::Option> list = {
        bus::BusOption(bus::KeywordList() + required),
        options::Text("port", "PORT",
                      "COMn, a device such as /dev/ttyUSB0, or a network address: "
                      "modbus-tcp://HOST[:PORT], socket://HOST:PORT, rfc2217://HOST:PORT, "
                      "hart-ip://HOST[:PORT]" +
                          required),
        options::Integer("address", "N", low, high,
                         "device address: " + ForEachBus([](const bus::BusFacts& f) {
                             return std::string(f.title) + " " + f.addressWord + " " +
                                    std::to_string(f.minAddress) + " to " +
                                    std::to_string(f.maxAddress) + " (default " +
                                    std::to_string(f.defaultAddress) + ")";
                         })),
        options::Integer("baud", "R", kMinBaud, kMaxBaud,
                         "bit rate; defaults: " + ForEachBus([](const bus::BusFacts& f) {
                             return std::string(f.title) + " " + std::to_string(f.defaultBaud);
                         })),
        DisplayOption(),
        options::Integer("from", "A", low, high,
                         "scan: first address (" + ForEachBus([](const bus::BusFacts& f) {
                             return std::string(f.title) + " " + std::to_string(f.scanFirst);
                         }) + ")"),
        options::Integer("to", "B", low, high,
                         "scan: last address (" + ForEachBus([](const bus::BusFacts& f) {
                             return std::string(f.title) + " " + std::to_string(f.scanLast);
                         }) + ")"),
        // Only a bus whose default scan stops short of its last address has more to scan.
        options::Flag("all", "scan: every address (" + ForEachBus([](const bus::BusFacts& f) {
                                 // A bus whose default scan already reaches its maxAddress returns
                                 // empty here and so is left out of the --all help.
                                 return f.scanLast == f.maxAddress
                                            ? std::string{}
                                            : std::string(f.title) + " " +
                                                  std::to_string(f.scanFirst) + " to " +
                                                  std::to_string(f.maxAddress);
                             }) + ")"),
        options::Integer("timeout", "MS", 1, 60'000,
                         "scan: wait per silent address (" + ForEachBus([](const bus::BusFacts& f) {
                             // Buses without scanWaitMs are left out: ParseArguments refuses
                             // --timeout for them, as they wait one slot time at each address.
                             return f.scanWaitMs
                                        ? std::string(f.title) + " " + std::to_string(*f.scanWaitMs)
                                        : std::string{};
                         }) + ")"),
        options::Flag("stop-on-error",
                      "batch: start no job after the first failure (running ones end)"),
        options::Flag("parallel",
                      "batch: the ports at the same time, each port's jobs in file "
                      "order (the default)"),
        options::Flag("sequential", "batch: one job after another, in file order"),
        options::Flag("names", "ports: only the names, one a line, and no port is tried"),
        options::Flag("json", "one JSON object per device, job or port on standard output"),
        options::Flag("quiet", "print nothing but errors"),
        options::Flag("verbose", "write the bus trace to standard error"),
        options::HelpOption(),
        options::VersionOption(),
    };
    // Two groups: the options above and the convert command's own group, which TakeConvertOptions
    // later refuses beside any other command.
    options::Table table{{{"Options:", std::move(list)}, ConvertOptionGroup()}};
    table.operands = true;  // the command and its operands
    table.repeats = true;   // the last one counts, so that a script may override its own
    return table;
}

// Two passes: Peek reads --bus from the every-bus table first, then the full parse uses the table
// for that bus, so --address, --from and --to are range-checked against that bus; `bus` stays null
// when --bus is absent.
bool ParseArguments(const std::vector<std::string>& args, Options* out, std::string* error) {
    // The bus decides the range of the addresses, so it is read first.
    const std::optional<std::string> busWord = options::Peek(OptionTable(nullptr), args, "bus");
    const bus::BusFacts* bus = busWord ? bus::FactsByKeyword(*busWord) : nullptr;
    options::Arguments given;
    options::Error parseError;
    if (!options::Parse(OptionTable(bus), args, &given, &parseError)) {
        return Fail(error, parseError.message);
    }
    // Help and version return before the command is required, so `--help` alone works; only
    // `command` is set in `*out`.
    if (given.Has("help")) {
        out->command = Command::Help;
        return true;
    }
    if (given.Has("version")) {
        out->command = Command::Version;
        return true;
    }
    // Everything is built in a local Options and moved into `*out` only on success, so any failure
    // leaves `*out` as it was.
    Options o;
    // The table's ranges for address, baud, from, to and timeout all fit an int, so this cast
    // keeps the value.
    auto number = [&](const char* name) -> std::optional<int> {
        if (const auto n = given.Number(name)) {
            return static_cast<int>(*n);
        }
        return std::nullopt;
    };
    const std::optional<int> address = number("address");
    const std::optional<int> baud = number("baud");
    const std::optional<std::string> display = given.Text("display");
    const bool portGiven = given.Has("port");
    o.target.port = given.Text("port").value_or("");
    o.from = number("from");
    o.to = number("to");
    o.timeoutMs = number("timeout");
    o.json = given.Has("json");
    o.quiet = given.Has("quiet");
    o.verbose = given.Has("verbose");
    o.all = given.Has("all");
    o.stopOnError = given.Has("stop-on-error");
    const bool parallel = given.Has("parallel");
    const bool sequential = given.Has("sequential");
    // Parallel is the default and only --sequential turns it off; the --parallel flag is kept just
    // to check that it goes with batch and is not given with --sequential.
    o.parallel = !sequential;
    o.names = given.Has("names");
    std::optional<std::string> command;
    // The first operand is the command and the rest are its operands: `download logo.bmp` gives
    // the command "download" and the operands {"logo.bmp"}.
    std::vector<std::string> operands = given.operands;
    if (!operands.empty()) {
        command = operands.front();
        operands.erase(operands.begin());
    }
    if (!command) {
        return Fail(
            error,
            "a command is missing: identify, download, display, scan, batch, convert or ports");
    }
    // Fails with "<command> takes <what>", e.g. "identify takes no operand".
    auto operandCount = [&](std::size_t n, const char* what) {
        if (operands.size() != n) {
            return Fail(error, *command + " takes " + what);
        }
        return true;
    };
    // Compares against o.command, so it is used only after the command chain below has set it.
    auto onlyFor = [&](bool present, const char* option, Command allowed) {
        if (present && o.command != allowed) {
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
        // Without --display the display goes on; a given value other than "on" turns it off.
        o.displayOn = display.value_or("on") == "on";
    } else if (*command == "display") {
        o.command = Command::Display;
        // A wrong operand count and a bad word both end in the same message, which replaces the
        // one operandCount wrote.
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
    } else if (*command == "convert") {
        o.command = Command::Convert;
        if (!operandCount(2, "a picture and the logo file to write: convert PICTURE OUT.bmp")) {
            return false;
        }
        o.file = operands[0];
        o.outFile = operands[1];
    } else if (*command == "ports") {
        o.command = Command::Ports;
        if (!operandCount(0, "no operand")) {
            return false;
        }
    } else {
        return Fail(error, "unknown command '" + *command +
                               "' (identify, download, display, scan, batch, convert or ports)");
    }
    // Each option that belongs to one command is refused beside any other; the checks run in
    // order, so the first option out of place names the error, and TakeConvertOptions then refuses
    // convert's options beside any command but convert.
    if (!onlyFor(display.has_value(), "--display", Command::Download) ||
        !onlyFor(o.from.has_value(), "--from", Command::Scan) ||
        !onlyFor(o.to.has_value(), "--to", Command::Scan) ||
        !onlyFor(o.timeoutMs.has_value(), "--timeout", Command::Scan) ||
        !onlyFor(o.all, "--all", Command::Scan) ||
        !onlyFor(o.stopOnError, "--stop-on-error", Command::Batch) ||
        !onlyFor(parallel, "--parallel", Command::Batch) ||
        !onlyFor(sequential, "--sequential", Command::Batch) ||
        !onlyFor(o.names, "--names", Command::Ports) ||
        !TakeConvertOptions(given, *command, &o, error)) {
        return false;
    }
    // Checked after the per-command checks, so an option out of place is reported before a clash.
    if (o.quiet && o.verbose) {
        return Fail(error, "--quiet and --verbose exclude each other");
    }
    if (parallel && sequential) {
        return Fail(error, "--parallel and --sequential exclude each other");
    }
    // Convert, ports and batch return before the --bus and --port checks because they open no
    // single line; convert and batch refuse line options outright, while ports leaves it to
    // CheckPortsOptions.
    if (o.command == Command::Convert) {
        if (bus || portGiven || address || baud) {
            return Fail(error, "convert takes no port, bus, address or baud");
        }
        *out = std::move(o);
        return true;
    }
    if (o.command == Command::Ports) {
        if (!CheckPortsOptions(o, bus || portGiven || address || baud, error)) {
            return false;
        }
        *out = std::move(o);
        return true;
    }
    if (o.command == Command::Batch) {
        if (bus || portGiven || address || baud) {
            return Fail(error, "batch takes the port, bus, address and baud from its file");
        }
        *out = std::move(o);
        return true;
    }
    // Only identify, download, display and scan get here, and each needs a bus and a port.
    if (bus == nullptr) {
        return Fail(error, "--bus is missing (" + bus::KeywordList() + ")");
    }
    // An empty `--port ""` is refused the same as a missing one.
    if (!portGiven || o.target.port.empty()) {
        return Fail(
            error, "--port is missing (COMn, a device such as /dev/ttyUSB0, or a network address)");
    }
    o.target.bus = bus->bus;
    // Address and baud fall back to the chosen bus's defaults when not given.
    o.target.address = address.value_or(bus->defaultAddress);
    o.target.baud = baud.value_or(bus->defaultBaud);
    const int low = bus->minAddress;
    const int high = bus->maxAddress;
    if (o.command == Command::Scan) {
        // Both values are range-checked to [low, high] by the bus's table, so a lone --from cannot
        // exceed the default `to` and a lone --to cannot fall below the default `from`; this fails
        // only when both are given, which is why dereferencing them is sound, e.g. --from 10 --to
        // 5 gives "--from 10 is after --to 5".
        if (o.from.value_or(low) > o.to.value_or(high)) {
            return Fail(error, "--from " + std::to_string(*o.from) + " is after --to " +
                                   std::to_string(*o.to));
        }
        // Only a bus whose default scan stops short of its last address has more to scan.
        if (o.all && bus->scanLast == bus->maxAddress) {
            return Fail(error, std::string("--all is for a bus whose scan stops short of its "
                                           "last address; ") +
                                   bus->title + " scans " + std::to_string(bus->scanFirst) +
                                   " to " + std::to_string(bus->maxAddress) + " anyway");
        }
        // Only buses with a per-address wait take --timeout.
        if (o.timeoutMs && !bus->scanWaitMs) {
            return Fail(error, std::string("--timeout does not go with ") + bus->title +
                                   ", which waits one slot time at each address");
        }
    }
    *out = std::move(o);
    return true;
}

// The option list comes from the every-bus table, so the address ranges shown cover all buses; the
// rest is fixed text around it.
std::string HelpText() {
    return R"(Usage: t6420-logo COMMAND --bus BUS --port PORT [options]
       t6420-logo convert PICTURE OUT.bmp [convert options]

Downloads a 128 x 48 logo into T6420 field instruments, switches their logo display, reads
their identity and finds them on a line, over MODBUS RTU, HART or PROFIBUS PA.

Commands:
  identify                  print the device type (HART: manufacturer, device type,
                            revisions, device ID and long address)
  download FILE.bmp         send the logo, then switch the display (on unless --display off)
  display on|off            switch the logo display
  scan                      list the devices that answer on the line
  batch FILE.csv|-          run the download jobs of a CSV file (or of standard input):
                            the ports at the same time, each port's jobs in file order
  convert PICTURE OUT.bmp   turn a picture (PNG, JPEG, GIF, BMP, ...) into a logo file as
                            the window's conversion dialog does; OUT.bmp is replaced if
                            it exists, and left alone if the conversion fails
  ports                     list the serial ports: the device behind each, and whether it
                            is free or held (and by which process, where the OS tells)

)" + options::HelpText(OptionTable(nullptr)) +
           R"(
A batch file has one job a line: port,bus,address,baud,logo[,display]. Empty address, baud
or display take the defaults; a header line starting with "port" and lines starting with
'#' are skipped; a relative logo path is taken from the batch file's folder. ';' may stand
for ',', and fields may be quoted, as spreadsheets save them. Names of one device (COM5,
com5, its device path) are one port. On a terminal a line per port shows its job, blocks and
time left; else each job's result is printed as it ends (--json: with its line in the file).

Exit status:
  0  success
  1  done, but standard output or error could not be written (as after | head)
  2  a bad argument, or a batch file that cannot be read
  3  the port cannot be opened
  4  the device does not answer or refuses
  5  the logo file fails a check; convert: the picture cannot be read or OUT.bmp not written
  6  the logo was downloaded but the display switch failed
A batch ends with the status of the failed job that comes first in its file, whichever
failed first in time.
)";
}

}  // namespace t6420::cli
