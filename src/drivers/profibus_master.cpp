// The PROFIBUS PA master: one open port with its FDL master and MSAC_C2 client.

#include "drivers/profibus_master.h"

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "core/trace.h"
#include "drivers/profibus/serial_phy.h"
#include "drivers/profibus/session.h"
#include "drivers/profibus/timing.h"
#include "drivers/profibus_driver.h"

namespace t6420::profibus {

namespace {

// The open constants name the character format as the Windows API does: parity 2 is even,
// stop bits 0 is one stop bit. PROFIBUS allows nothing else.
constexpr int kEvenParity = 2;
// Open refuses any other parity, data bit or stop bit value, and any time-out outside 1..60000 ms.
constexpr int kDataBits = 8;
constexpr int kOneStopBit = 0;
constexpr int kMaxTimeoutMs = 60'000;

}  // namespace

// Members end in reverse order: the session before the line it works on.
struct OpenLine {
    // The session is built on *phy, so phy must stay alive for as long as the session exists.
    std::unique_ptr<IPhy> phy;
    std::unique_ptr<Session> session;
};

ProfibusMaster::ProfibusMaster() = default;
// Close ends the session before the members release the port.
ProfibusMaster::~ProfibusMaster() {
    Close();
}

int ProfibusMaster::Open(int port, int baud, int parity, int dataBits, int stopBits,
                         int /*reserved*/, int timeoutMs) {
    // Any line already open is closed first, so a failed open also leaves the master closed.
    Close();
    // Here baud is checked against the timing limits, although the line then runs at
    // PB_LineRate(baud).
    if (parity != kEvenParity || dataBits != kDataBits || stopBits != kOneStopBit ||
        baud < kMinBaud || baud > kMaxBaud || timeoutMs <= 0 || timeoutMs > kMaxTimeoutMs) {
        if (trace::Enabled()) {
            trace::Note("PB", "COM" + std::to_string(port) + ": refused " + std::to_string(baud) +
                                  "," + std::to_string(parity) + "," + std::to_string(dataBits) +
                                  "," + std::to_string(stopBits) + " with time-out " +
                                  std::to_string(timeoutMs) + " ms");
        }
        return 0;
    }
    const std::string name = "COM" + std::to_string(port);
    // The dialog's fixed list offers no PROFIBUS rate; the line runs at one a coupler takes.
    const int rate = PB_LineRate(baud);
    SerialLine line = OpenSerialLine(port, rate);
    // An empty device name is reported as a missing port; otherwise the trace shows the device and
    // its error text.
    if (!line.phy) {
        if (trace::Enabled()) {
            trace::Note("PB", line.device.empty() ? name + ": no such port"
                                                  : name + " = " + line.device + ": " + line.error);
        }
        return 0;
    }
    auto open = std::make_unique<OpenLine>();
    open->phy = std::move(line.phy);
    open->session =
        std::make_unique<Session>(*open->phy, rate, std::chrono::milliseconds{timeoutMs});
    if (trace::Enabled()) {
        const LinkTiming& timing = open->session->Link().Timing();
        auto us = [](std::chrono::nanoseconds d) {
            return std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
        };
        trace::Note("PB", name + " = " + line.device + " at " + std::to_string(rate) +
                              " bit/s (asked " + std::to_string(baud) + "), slot " +
                              us(timing.slot) + " us, idle " + us(timing.idle) + " us, " +
                              std::to_string(timing.retries) + " retries");
    }
    // m_open is set only after every step has succeeded, so IsOpen, Read, Write and ScanStations
    // never see a half-built line.
    m_open = std::move(open);
    return 1;
}

void ProfibusMaster::Close() {
    if (!m_open) {
        return;
    }
    // The session is closed while its port still exists, before the reset destroys both.
    m_open->session->Close();
    m_open.reset();  // the port closes last
}

std::uint8_t ProfibusMaster::Read(std::uint8_t address, std::uint8_t slot, std::uint8_t index,
                                  std::uint16_t length, std::uint8_t* reply, std::uint8_t* status) {
    if (!m_open) {
        if (status != nullptr) {
            *status = kPbNotOpen;
        }
        // The return value and *status both report kPbNotOpen when nothing is open; status may be
        // null.
        return kPbNotOpen;
    }
    return m_open->session->Read(address, slot, index, length, reply, status);
}

std::uint8_t ProfibusMaster::Write(std::uint8_t address, std::uint8_t slot, std::uint8_t index,
                                   const std::uint8_t* data, std::uint16_t length,
                                   std::uint8_t* reply, std::uint8_t* status) {
    if (!m_open) {
        if (status != nullptr) {
            *status = kPbNotOpen;
        }
        return kPbNotOpen;
    }
    return m_open->session->Write(address, slot, index, data, length, reply, status);
}

std::vector<PbStation> ProfibusMaster::ScanStations(int first, int last) {
    if (!m_open) {
        return {};
    }
    // The scan runs on the session's own link, so it uses the same line and timing as Read and
    // Write.
    return ScanFdlStations(m_open->session->Link(), first, last);
}

}  // namespace t6420::profibus
