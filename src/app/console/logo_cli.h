#pragma once
// t6420-logo: the logo download, the display switch, the identity read, a scan of the line and
// batches of downloads from the command line, over the same logo, driver and HART layers as the
// window; and a picture converted into a logo file as the window converts it. Parsing and output
// are plain functions so that tests run them in-process against the simulator; main only finds
// out whether the streams are terminals.

#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bus/facts.h"
#include "bus/types.h"
#include "core/options.h"
#include "logo/picture_convert.h"

namespace t6420::cli {

// What the program ends with. A batch ends with the code of the failed job that comes first in
// its file, whichever failed first in time.
enum ExitCode : int {
    kExitOk = 0,
    kExitOutput = 1,    // the job was done, but standard output or error could not be written
    kExitUsage = 2,     // a bad argument, or a batch file that cannot be read
    kExitPort = 3,      // the port cannot be opened
    kExitDevice = 4,    // the device does not answer, or refuses
    kExitLogoFile = 5,  // the logo file fails a check; convert: a picture or logo file fault
    kExitDisplay = 6,   // the logo was downloaded but the display switch failed
};

enum class Command { Help, Version, Identify, Download, Display, Scan, Batch, Convert, Ports };

// One device on one port: where a job goes.
struct Target {
    BusProtocol bus = BusProtocol::Modbus;
    std::string port;  // as given: "COM5" or a device path
    int address = 0;
    int baud = 0;
};

struct Options {
    Command command = Command::Help;
    Target target;
    std::string file;           // download: the logo; batch: the CSV; convert: the picture
    std::string outFile;        // convert: the logo file written
    ConvertOptions conversion;  // convert: the window's conversion dialog's choices
    Transparency transparent = Transparency::Unlit;
    bool displayOn = true;
    std::optional<int> from;
    std::optional<int> to;
    std::optional<int> timeoutMs;
    bool all = false;
    bool stopOnError = false;
    bool parallel = true;  // batch: a worker per port; --sequential runs one job at a time
    bool json = false;
    bool quiet = false;
    bool verbose = false;
    bool names = false;  // ports: the names only
};

// The options, with the address ranges of `bus` (before the bus is known, of every bus).
options::Table OptionTable(const bus::BusFacts* bus);
// The arguments without the program's name. False with a reason for the user.
bool ParseArguments(const std::vector<std::string>& args, Options* out, std::string* error);
std::string HelpText();

// One line of a batch file: port, bus, address, baud, logo, display. Address, baud and display
// may be left empty for the bus's defaults and "on".
struct BatchJob {
    int line = 0;
    Target target;
    std::string logo;
    bool displayOn = true;
};
// Reads the CSV text; a header line starting with "port" is skipped, so are blank lines and
// lines starting with '#'. Relative logo paths are taken from `folder`. False with the line and
// the reason on the first bad line.
bool ParseBatch(const std::string& text, const std::string& folder, std::vector<BatchJob>* jobs,
                std::string* error);

// The jobs of a batch by line: one lane per device, its jobs (indexes into `jobs`) in file order,
// the lanes in the order of their first jobs. Names of one device (COM5, com5, /dev/ttyS4, a
// second port directory entry leading to it) share a lane; a name that is no port of this
// machine has a lane of its own, where its jobs fail.
struct BatchLane {
    std::string port;  // as the lane's first job names it
    std::vector<std::size_t> jobs;
};
std::vector<BatchLane> LanesOf(const std::vector<BatchJob>& jobs);

// Text as a JSON string, quotes included. Bytes that are no UTF-8 (a file name in another
// encoding) become U+FFFD, so that the line still parses.
std::string JsonString(const std::string& text);
// The one JSON object of a run that failed before any device: a bad argument or batch file.
// `command` and `file` are left out when empty.
std::string FailureJson(const std::string& error, const std::string& command = {},
                        const std::string& file = {});

// Runs the command line. `progress` draws a progress bar on `err` (only when it is a terminal);
// `batch -` reads its jobs from `in`.
int Run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err, bool progress);
// The same with standard input as `in`.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool progress);

// Whether standard error is a terminal (the OS-specific part).
bool StandardErrorIsTerminal();

// What the instrument may be left with should the run be ended now, kept up to date as the run
// goes ("stopped after block 5 of 12: the instrument holds a partial logo"); empty for nothing
// to say. With `json`, the note also goes out as one JSON object on standard output.
void SetStopNote(const std::string& note, bool json = false);
// Says the stop note when Ctrl+C or a termination request ends the program, before it ends as
// it would have (the OS-specific part). False with a reason when it cannot be arranged.
bool SayStopNoteOnInterrupt(std::string* error);

}  // namespace t6420::cli
