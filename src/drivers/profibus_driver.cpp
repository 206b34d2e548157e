// The PROFIBUS PA driver library's operations: one open port at a time, kept to the library,
// with its FDL master and MSAC_C2 client.

#include "drivers/profibus_driver.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "core/trace.h"
#include "drivers/profibus/serial_phy.h"
#include "drivers/profibus/session.h"
#include "drivers/profibus/timing.h"

namespace {

using t6420::profibus::kMaxBaud;
using t6420::profibus::kMinBaud;

// The open constants name the character format as the Windows API does: parity 2 is even,
// stop bits 0 is one stop bit. PROFIBUS allows nothing else.
constexpr int kEvenParity = 2;
constexpr int kDataBits = 8;
constexpr int kOneStopBit = 0;
constexpr int kMaxTimeoutMs = 60'000;

// Members end in reverse order: the session before the line it works on.
struct OpenPort {
    std::unique_ptr<t6420::profibus::IPhy> phy;
    std::unique_ptr<t6420::profibus::Session> session;
};

constexpr int kProfibusRates[] = {9'600, 19'200, 45'450, 93'750};
constexpr int kCouplerRate = 45'450;

bool IsProfibusRate(long baud) {
    for (int rate : kProfibusRates) {
        if (rate == baud) {
            return true;
        }
    }
    return false;
}

std::unique_ptr<OpenPort>& Current() {
    static std::unique_ptr<OpenPort> current;
    return current;
}

}  // namespace

int PB_OpenComPort(int port, int baud, int parity, int dataBits, int stopBits, int /*reserved*/,
                   int timeoutMs) {
    PB_CloseComPort();
    if (parity != kEvenParity || dataBits != kDataBits || stopBits != kOneStopBit ||
        baud < kMinBaud || baud > kMaxBaud || timeoutMs <= 0 || timeoutMs > kMaxTimeoutMs) {
        if (t6420::trace::Enabled()) {
            t6420::trace::Note("PB", "COM" + std::to_string(port) + ": refused " +
                                         std::to_string(baud) + "," + std::to_string(parity) + "," +
                                         std::to_string(dataBits) + "," + std::to_string(stopBits) +
                                         " with time-out " + std::to_string(timeoutMs) + " ms");
        }
        return 0;
    }
    const std::string name = "COM" + std::to_string(port);
    // The dialog's fixed list offers no PROFIBUS rate; the line runs at one a coupler takes.
    const int rate = PB_LineRate(baud);
    t6420::profibus::SerialLine line = t6420::profibus::OpenSerialLine(port, rate);
    if (!line.phy) {
        if (t6420::trace::Enabled()) {
            t6420::trace::Note("PB", line.device.empty()
                                         ? name + ": no such port"
                                         : name + " = " + line.device + ": " + line.error);
        }
        return 0;
    }
    auto open = std::make_unique<OpenPort>();
    open->phy = std::move(line.phy);
    open->session = std::make_unique<t6420::profibus::Session>(
        *open->phy, rate, std::chrono::milliseconds{timeoutMs});
    if (t6420::trace::Enabled()) {
        const t6420::profibus::LinkTiming& timing = open->session->Link().Timing();
        auto us = [](std::chrono::nanoseconds d) {
            return std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
        };
        t6420::trace::Note("PB", name + " = " + line.device + " at " + std::to_string(rate) +
                                     " bit/s (asked " + std::to_string(baud) + "), slot " +
                                     us(timing.slot) + " us, idle " + us(timing.idle) + " us, " +
                                     std::to_string(timing.retries) + " retries");
    }
    Current() = std::move(open);
    return 1;
}

int PB_LineRate(int requestedBaud) {
    if (const char* chosen = std::getenv("T6420_PROFIBUS_BAUD")) {
        // The whole value must be the number: "45450x" is a typing error, not a choice.
        char* end = nullptr;
        errno = 0;
        const long rate = std::strtol(chosen, &end, 10);
        if (errno == 0 && end != chosen && *end == '\0' && IsProfibusRate(rate)) {
            return static_cast<int>(rate);
        }
    }
    return IsProfibusRate(requestedBaud) ? requestedBaud : kCouplerRate;
}

int PB_CloseComPort() {
    std::unique_ptr<OpenPort>& current = Current();
    if (!current) {
        return 0;
    }
    current->session->Close();
    current.reset();  // the port closes last
    return 1;
}

std::uint8_t PB_C3Read(std::uint8_t address, std::uint8_t slot, std::uint8_t index,
                       std::uint16_t length, std::uint8_t* reply, std::uint8_t* status) {
    const std::unique_ptr<OpenPort>& current = Current();
    if (!current) {
        if (status != nullptr) {
            *status = t6420::profibus::kPbNotOpen;
        }
        return t6420::profibus::kPbNotOpen;
    }
    return current->session->Read(address, slot, index, length, reply, status);
}

std::uint8_t PB_C3Write(std::uint8_t address, std::uint8_t slot, std::uint8_t index,
                        const std::uint8_t* data, std::uint16_t length, std::uint8_t* reply,
                        std::uint8_t* status) {
    const std::unique_ptr<OpenPort>& current = Current();
    if (!current) {
        if (status != nullptr) {
            *status = t6420::profibus::kPbNotOpen;
        }
        return t6420::profibus::kPbNotOpen;
    }
    return current->session->Write(address, slot, index, data, length, reply, status);
}
