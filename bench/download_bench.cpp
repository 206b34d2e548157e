// Times a whole download (the logo, then the display switched on) through the dialog's logic
// against the simulated instrument with its replies paced at the line's rate, and prints it
// beside the line-time floor: every byte that crossed the line at 11 bits per character, plus
// the pauses the protocol itself prescribes (HART: 300 ms after each transaction; MODBUS: the
// silent interval of 3.5 characters, at least 1.75 ms, before each request).
//
// CPU: "ui cpu" is what the user-interface thread used (getrusage RUSAGE_THREAD): the thread
// that must keep the window painting. "all cpu" is the whole process, the in-process simulator
// included. T6420_TRACE works here as in the window, to show what the trace costs.
//
//   download_bench [--bus modbus|hart|profibus] [--baud R] [--runs N]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/resource.h>

#include "app/config_dlg.h"
#include "app/dialog_ids.h"
#include "app/memory_view.h"
#include "bus/bus_set.h"
#include "core/options.h"
#include "core/trace.h"
#include "sim/runner.h"

namespace {

using namespace t6420;
constexpr int kCom = 9;
constexpr double kBitsPerCharacter = 11.0;
// HART: command 0 and twelve blocks of command 199, then command 0 and 199 for the switch.
constexpr int kHartTransactions = 15;
constexpr double kHartPauseSeconds = 0.3;
// MODBUS: the probe, twelve blocks, the probe again and the display switch.
constexpr int kModbusRequests = 15;

double SilentIntervalSeconds(int baud) {
    return baud > 19200 ? 0.00175 : 3.5 * kBitsPerCharacter / baud;
}

double CpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Run {
    bool ok = false;
    double seconds = 0;
    double uiCpu = 0;
    double allCpu = 0;
    std::uint64_t bytes = 0;
};

Run DownloadOnce(sim::Bus bus, int baud, const char* logo) {
    sim::SimRunner runner;
    sim::Knobs knobs;
    if (bus != sim::Bus::Hart) {
        knobs["baud"] = std::to_string(baud);
    }
    std::string error;
    sim::RunnerOptions options;  // pacing on, no picture, quiet
    if (!runner.Start(bus, kCom, knobs, options, &error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return {};
    }
    MemoryView view;
    const std::unique_ptr<bus::BusSet> buses = bus::BusSet::OfDriverLibraries();
    CT6420L_ConfigDlg dlg(view, *buses);
    dlg.OnInitDialog();
    view.combos[ids::kProtocol].sel = bus == sim::Bus::Hart ? 1 : bus == sim::Bus::Profibus ? 2 : 0;
    dlg.OnProtocolChange();
    auto& ports = view.combos[ids::kPortList];
    for (std::size_t i = 0; i < ports.items.size(); ++i) {
        if (ports.items[i] == "COM" + std::to_string(kCom)) {
            ports.sel = static_cast<int>(i);
        }
    }
    // The baud list offers the standard rates; other rates are set on the member directly.
    dlg.DoDataExchange(true);
    dlg.m_baudText = std::to_string(baud);
    dlg.DoDataExchange(false);
    dlg.OnOpenCom();
    view.edits[ids::kLogoPath].text = logo;

    const std::uint64_t before = runner.bytesReceived() + runner.bytesSent();
    const double uiCpuBefore = CpuSeconds(RUSAGE_THREAD);
    const double allCpuBefore = CpuSeconds(RUSAGE_SELF);
    const auto start = std::chrono::steady_clock::now();
    dlg.OnDownload();
    const auto end = std::chrono::steady_clock::now();
    const double uiCpu = CpuSeconds(RUSAGE_THREAD) - uiCpuBefore;
    const double allCpu = CpuSeconds(RUSAGE_SELF) - allCpuBefore;
    Run run;
    run.ok = !view.messages.empty() &&
             view.messages.back().text == "Logo file is downloaded successful,and display is on.";
    run.seconds = std::chrono::duration<double>(end - start).count();
    run.uiCpu = uiCpu;
    run.allCpu = allCpu;
    run.bytes = runner.bytesReceived() + runner.bytesSent() - before;
    dlg.OnCloseCom();
    if (!run.ok) {
        std::fprintf(stderr, "download failed: %s\n",
                     view.messages.empty() ? "(no message)" : view.messages.back().text.c_str());
    }
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const options::Table table{
        {{"Options:",
          {options::Word("bus", "BUS", {"modbus", "hart", "profibus"}, "the bus (default modbus)"),
           options::Integer("baud", "R", 50, 4'000'000,
                            "the line rate (default the bus's; HART 1200 "
                            "only)"),
           options::Integer("runs", "N", 1, 1000, "downloads (default 3)"),
           options::HelpOption()}}}};
    options::Arguments given;
    options::Error error;
    if (!options::Parse(table, std::vector<std::string>(argv + 1, argv + argc), &given, &error)) {
        std::fprintf(stderr, "download_bench: %s\n", error.message.c_str());
        return 2;
    }
    if (given.Has("help")) {
        std::printf("Usage: download_bench [options]\n\n%s", options::HelpText(table).c_str());
        return 0;
    }
    const auto bus = sim::ParseBus(given.Text("bus").value_or("modbus"));
    const int baud = static_cast<int>(
        *bus == sim::Bus::Hart ? 1200 : given.Number("baud").value_or(sim::DefaultBaud(*bus)));
    const int runs = static_cast<int>(given.Number("runs").value_or(3));
    const char* logo = T6420_SAMPLES_DIR "/t6420-logo.bmp";

    // Keep the benchmark's ports away from the user's.
    char dir[] = "/tmp/t6420-bench-XXXXXX";
    if (::mkdtemp(dir) == nullptr) {
        return 1;
    }
    ::setenv("T6420_PORTS", dir, 1);
    // The dialog always asks PROFIBUS for the PA entry of its list; the rate is chosen the way a
    // user chooses it.
    if (*bus == sim::Bus::Profibus) {
        ::setenv("T6420_PROFIBUS_BAUD", std::to_string(baud).c_str(), 1);
    }
    if (!trace::OpenFromEnvironment()) {
        return 1;
    }

    std::printf("bus %s, %d baud, sample logo, %d runs%s\n", sim::BusName(*bus), baud, runs,
                trace::Enabled() ? ", trace on" : "");
    std::printf("%4s %10s %8s %10s %7s %10s %11s\n", "run", "measured s", "bytes", "floor s",
                "ratio", "ui cpu s", "all cpu s");
    int failures = 0;
    for (int i = 1; i <= runs; ++i) {
        const Run run = DownloadOnce(*bus, baud, logo);
        if (!run.ok) {
            ++failures;
            continue;
        }
        double floor = static_cast<double>(run.bytes) * kBitsPerCharacter / baud;
        if (*bus == sim::Bus::Hart) {
            floor += kHartTransactions * kHartPauseSeconds;
        } else if (*bus == sim::Bus::Modbus) {
            floor += kModbusRequests * SilentIntervalSeconds(baud);
        }
        std::printf("%4d %10.3f %8llu %10.3f %7.3f %10.3f %11.3f\n", i, run.seconds,
                    static_cast<unsigned long long>(run.bytes), floor, run.seconds / floor,
                    run.uiCpu, run.allCpu);
    }
    ::rmdir(dir);
    trace::Close();
    return failures == 0 ? 0 : 1;
}
