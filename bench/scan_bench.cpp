// Times a scan of the line through t6420-logo's own code against simulated instruments with
// their replies paced at the line's rate, and prints it beside the floor: the time-out at every
// silent address, plus every byte that crossed the line at 11 bits per character, plus the
// silence before each request (MODBUS' silent interval, PROFIBUS' idle time).
//
//   scan_bench [--bus modbus] [--runs N]   addresses 1 to 32 at 38400, devices at 3, 17, 30
//   scan_bench --bus hart [--runs N]       polling addresses 0 to 15 at 1200, devices at 0, 5
//   scan_bench --bus profibus [--runs N]   stations 1 to 32 at 45450, devices at 3, 17, 30

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "app/console/logo_cli.h"
#include "core/options.h"
#include "sim/runner.h"

namespace {

using namespace t6420;
constexpr int kCom = 9;
constexpr double kBitsPerCharacter = 11.0;

struct Plan {
    sim::Bus bus;
    const char* name;
    int baud;
    int from;
    int to;
    std::vector<int> devices;
    double timeoutSeconds;  // the default per silent address
    int requestBytes;       // one probe
    int replyBytes;         // one answer to it
    double gapSeconds;      // prescribed silence before each request
};

// MODBUS: read input registers 0x8000 x 8 (8 bytes), the reply 5 + 16 bytes; 1.75 ms of silence
// before each request above 19200. HART: command 0 in a short frame with 5 preambles (10 bytes),
// the revision 5 reply with 5 preambles (5 + 6 + 12 + 1 = 24 bytes).
const Plan kModbus{sim::Bus::Modbus, "modbus", 38400, 1, 32, {3, 17, 30}, 0.100, 8, 21, 0.00175};
const Plan kHart{sim::Bus::Hart, "hart", 1200, 0, 15, {0, 5}, 0.300, 10, 24, 0.0};
// PROFIBUS: FDL status to each station, one try (6 bytes), the status reply (6 bytes); the slot
// time of 40 ms at every silent station, and the idle time of 37 bits before each request.
const Plan kProfibus{sim::Bus::Profibus, "profibus", 45450, 1, 32,
                     {3, 17, 30},        0.040,      6,     6, 37.0 / 45450};

double Floor(const Plan& p) {
    const int addresses = p.to - p.from + 1;
    const int silent = addresses - static_cast<int>(p.devices.size());
    const double bytes =
        addresses * p.requestBytes + static_cast<double>(p.devices.size()) * p.replyBytes;
    return silent * p.timeoutSeconds + bytes * kBitsPerCharacter / p.baud +
           addresses * p.gapSeconds;
}

}  // namespace

int main(int argc, char** argv) {
    const options::Table table{
        {{"Options:",
          {options::Word("bus", "BUS", {kModbus.name, kHart.name, kProfibus.name},
                         "the line (default modbus)"),
           options::Integer("runs", "N", 1, 1000, "scans (default 1)"), options::HelpOption()}}}};
    options::Arguments given;
    options::Error parseError;
    if (!options::Parse(table, std::vector<std::string>(argv + 1, argv + argc), &given,
                        &parseError)) {
        std::fprintf(stderr, "scan_bench: %s\n", parseError.message.c_str());
        return 2;
    }
    if (given.Has("help")) {
        std::printf("Usage: scan_bench [options]\n\n%s", options::HelpText(table).c_str());
        return 0;
    }
    const int runs = static_cast<int>(given.Number("runs").value_or(1));
    const std::string which = given.Text("bus").value_or(kModbus.name);
    const Plan& plan = which == kHart.name ? kHart : which == kProfibus.name ? kProfibus : kModbus;

    sim::SimRunner runner;
    sim::Knobs knobs;
    if (plan.bus != sim::Bus::Hart) {
        knobs["baud"] = std::to_string(plan.baud);
    }
    std::string error;
    sim::RunnerOptions options;  // pacing on, no picture, quiet
    if (!runner.StartDevices(plan.bus, kCom, plan.devices, knobs, options, &error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return 1;
    }
    const double floor = Floor(plan);
    for (int run = 0; run < runs; ++run) {
        std::ostringstream out;
        std::ostringstream err;
        const auto start = std::chrono::steady_clock::now();
        const int code =
            cli::Run({"scan", "--bus", plan.name, "--port", "COM" + std::to_string(kCom), "--baud",
                      std::to_string(plan.baud), "--from", std::to_string(plan.from), "--to",
                      std::to_string(plan.to), "--quiet"},
                     out, err, false);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf(
            "%-7s %5d baud, addresses %d..%d, %zu devices: %s %.2f s, floor %.2f s, "
            "ratio %.2f\n",
            plan.name, plan.baud, plan.from, plan.to, plan.devices.size(),
            code == 0 ? "scan" : "FAILED", seconds, floor, seconds / floor);
        if (code != 0) {
            std::fprintf(stderr, "%s", err.str().c_str());
            return 1;
        }
    }
    return 0;
}
