// The PROFIBUS PA driver library's operations: one open port at a time, kept to the library,
// with its FDL master and MSAC_C2 client.

#include "drivers/profibus_driver.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>

#include "drivers/profibus/serial_phy.h"
#include "drivers/profibus/session.h"
#include "drivers/profibus/timing.h"
#include "ports/ports.h"

namespace {

using t6420::profibus::kMaxBaud;
using t6420::profibus::kMinBaud;

// The open constants name the character format as the Windows API does: parity 2 is even,
// stop bits 0 is one stop bit. PROFIBUS allows nothing else.
constexpr int kEvenParity = 2;
constexpr int kDataBits = 8;
constexpr int kOneStopBit = 0;
constexpr int kMaxTimeoutMs = 60'000;

struct OpenPort {
    t6420::ports::ExclusivePort port;
    std::unique_ptr<t6420::profibus::SerialPhy> phy;
    std::unique_ptr<t6420::profibus::Session> session;
};

constexpr int kProfibusRates[] = {9'600, 19'200, 45'450, 93'750};
constexpr int kCouplerRate = 45'450;

bool IsProfibusRate(int baud) {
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
        return 0;
    }
    const std::optional<std::filesystem::path> device = t6420::ports::DeviceForPort(port);
    if (!device) {
        return 0;
    }
    auto open = std::make_unique<OpenPort>();
    open->port = t6420::ports::ExclusivePort::Open(*device);
    if (!open->port.IsOpen() || !t6420::profibus::ConfigureLine(open->port.Fd(), baud, nullptr)) {
        return 0;
    }
    open->phy = std::make_unique<t6420::profibus::SerialPhy>(open->port.Fd());
    open->session = std::make_unique<t6420::profibus::Session>(
        *open->phy, baud, std::chrono::milliseconds{timeoutMs});
    Current() = std::move(open);
    return 1;
}

int PB_LineRate(int requestedBaud) {
    if (const char* chosen = std::getenv("T6420_PROFIBUS_BAUD")) {
        const int rate = std::atoi(chosen);
        if (IsProfibusRate(rate)) {
            return rate;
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
