// The PROFIBUS PA driver library's operations: a thin layer over one master, which keeps its one
// open port to itself as the library does.

#include "drivers/profibus_driver.h"

#include <cerrno>
#include <cstdlib>

#include "drivers/profibus_master.h"

namespace {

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

t6420::profibus::ProfibusMaster& LibraryMaster() {
    static t6420::profibus::ProfibusMaster master;
    return master;
}

}  // namespace

namespace t6420::profibus {
IProfibusMaster& DriverLibraryMaster() {
    return LibraryMaster();
}
}  // namespace t6420::profibus

int PB_OpenComPort(int port, int baud, int parity, int dataBits, int stopBits, int reserved,
                   int timeoutMs) {
    return LibraryMaster().Open(port, baud, parity, dataBits, stopBits, reserved, timeoutMs);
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
    const bool wasOpen = LibraryMaster().IsOpen();
    LibraryMaster().Close();
    return wasOpen ? 1 : 0;
}

std::uint8_t PB_C3Read(std::uint8_t address, std::uint8_t slot, std::uint8_t index,
                       std::uint16_t length, std::uint8_t* reply, std::uint8_t* status) {
    return LibraryMaster().Read(address, slot, index, length, reply, status);
}

std::uint8_t PB_C3Write(std::uint8_t address, std::uint8_t slot, std::uint8_t index,
                        const std::uint8_t* data, std::uint16_t length, std::uint8_t* reply,
                        std::uint8_t* status) {
    return LibraryMaster().Write(address, slot, index, data, length, reply, status);
}
