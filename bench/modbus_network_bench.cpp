// Times a MODBUS download (the logo, then the display switched on) through each network path
// beside the direct serial download of the same rate, against the simulated instrument paced
// at the line's rate: MODBUS TCP to the simulator's gateway, and RTU frames through ser2net's
// raw accepter (TCP_NODELAY, no character delay) to the simulator's line. Prints each median
// and its ratio to the serial figure; the target is at most 1.05.
//
//   modbus_network_bench [--baud R] [--runs N]

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bus/modbus_bus.h"
#include "logo/logo_send.h"
#include "sim/modbus_tcp_server.h"
#include "sim/runner.h"
#include "support/sample_image.h"
#include "support/ser2net.h"

namespace {

using namespace t6420;
constexpr int kCom = 9;

// One download over `line`; its time in seconds, or nullopt when it failed (said on stderr).
std::optional<double> DownloadOnce(const bus::LineSpec& line, const DisplayImage& image) {
    bus::ModbusBus modbus;
    const bus::Outcome opened = modbus.Open(line);
    if (!opened.Ok()) {
        std::fprintf(stderr, "open: %s\n", opened.reason.c_str());
        return std::nullopt;
    }
    ISendEvents quiet;
    std::array<std::uint8_t, kLogoBlockBytes> block{};
    const auto start = std::chrono::steady_clock::now();
    SendResult sent = SendImage(modbus, 1, image, block, quiet);
    if (sent.Ok()) {
        sent = SwitchDisplay(modbus, 1, 1, quiet);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!sent.Ok()) {
        std::fprintf(stderr, "download failed: %s\n", sent.outcome.reason.c_str());
        return std::nullopt;
    }
    return seconds;
}

std::optional<double> Median(int runs, const std::function<std::optional<double>()>& once) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const std::optional<double> t = once();
        if (!t) {
            return std::nullopt;
        }
        times.push_back(*t);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

bus::LineSpec Network(const std::string& address, int baud) {
    bus::LineSpec line;
    line.baud = baud;
    std::string why;
    line.network = ports::ParseNetworkAddress(address, &why);
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    int baud = 9600;
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--baud") {
            baud = std::atoi(argv[i + 1]);
        } else if (option == "--runs") {
            runs = std::atoi(argv[i + 1]);
        }
    }
    if (baud <= 0 || runs <= 0) {
        std::fprintf(stderr, "usage: modbus_network_bench [--baud R] [--runs N]\n");
        return 2;
    }
    // The port directory of this run only.
    const auto ports = std::filesystem::temp_directory_path() /
                       ("t6420-bench-ports-" + std::to_string(::getpid()));
    std::filesystem::create_directories(ports);
    ::setenv("T6420_PORTS", ports.c_str(), 1);

    sim::SimRunner runner;
    sim::RunnerOptions options;  // paced, quiet, no picture
    std::string error;
    if (!runner.Start(sim::Bus::Modbus, kCom, {{"baud", std::to_string(baud)}}, options, &error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return 1;
    }
    sim::ModbusTcpServer gateway;
    if (!gateway.Start(sim::ModbusTcpSettings{}, {{"baud", std::to_string(baud)}},
                       &runner.instrument(), &error)) {
        std::fprintf(stderr, "gateway: %s\n", error.c_str());
        return 1;
    }
    const DisplayImage image = testing::SampleDisplayImage();
    bus::LineSpec serial;
    serial.port = kCom;
    serial.baud = baud;
    const auto direct = Median(runs, [&] { return DownloadOnce(serial, image); });
    const auto tcp = Median(runs, [&] {
        return DownloadOnce(
            Network("modbus-tcp://127.0.0.1:" + std::to_string(gateway.port()), baud), image);
    });
    std::optional<double> socket;
    const bool haveSer2net = !testing::Ser2net::Program().empty();
    if (haveSer2net) {
        const testing::Ser2net server(runner.slavePath(), baud);
        socket = Median(runs, [&] {
            return DownloadOnce(
                Network("socket://127.0.0.1:" + std::to_string(server.port()), baud), image);
        });
    }
    runner.Stop();
    std::filesystem::remove_all(ports);
    if (!direct) {
        return 1;
    }
    std::printf("modbus %d bit/s, median of %d: serial %.3f s", baud, runs, *direct);
    auto show = [&](const char* name, const std::optional<double>& t) {
        if (t) {
            std::printf(", %s %.3f s (ratio %.3f)", name, *t, *t / *direct);
        } else {
            std::printf(", %s failed", name);
        }
    };
    show("modbus-tcp", tcp);
    if (haveSer2net) {
        show("socket via ser2net", socket);
    } else {
        std::printf(", socket: ser2net not installed");
    }
    std::printf("\n");
    return tcp && (socket || !haveSer2net) ? 0 : 1;
}
