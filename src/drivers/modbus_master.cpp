// The MODBUS master on libmodbus (RTU). The line under it (one for each OS, or a device server's
// line over TCP) opens and sets up the port, sends the frames and collects the replies; this
// layer keeps the silence between frames, judges the replies itself (libmodbus checks only the
// CRC and the slave) and traces both. A MODBUS TCP gateway is a link of its own (mb_network.h).

#include "drivers/modbus_master.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <string>

#include "core/trace.h"
#include "drivers/mb_api.h"
#include "drivers/mb_line.h"
#include "drivers/mb_link.h"
#include "drivers/mb_network.h"
#include "drivers/modbus_rtu.h"
#include "drivers/modbus_timing.h"
#include "ports/ports.h"

namespace t6420::modbus {

namespace {

constexpr char kBus[] = "MODBUS";
// The longest pause inside one reply before it counts as lost. Far above the protocol's 1.5
// characters: USB adapters and converters deliver a frame in bursts. libmodbus' own default.
constexpr std::chrono::milliseconds kByteTimeout{500};

// Rates libmodbus sets on Linux and on Windows alike; for any other it would silently fall back
// to 9600.
bool IsSupportedBaud(int baud) {
    static constexpr int kRates[] = {110,   300,   600,   1200,   2400,   4800,  9600,
                                     19200, 38400, 57600, 115200, 230400, 460800};
    return std::find(std::begin(kRates), std::end(kRates), baud) != std::end(kRates);
}

// Windows serial codes: parity 0 none, 1 odd, 2 even (mark and space are not offered by
// libmodbus); stop bits 0 one, 2 two (one and a half is not offered).
char ParityChar(int parity) {
    switch (parity) {
        case 0:
            return 'N';
        case 1:
            return 'O';
        case 2:
            return 'E';
        default:
            return 0;
    }
}

// The line a device server is asked for by RFC 2217: the window's MODBUS line, 8 data bits, even
// parity and one stop bit, at the chosen rate.
ports::LineFormat NetworkFormat(int baud) {
    ports::LineFormat format;
    format.baud = baud;
    format.dataBits = 8;
    format.parity = ports::Parity::Even;
    format.stopBits = 1;
    return format;
}

std::uint8_t Report(std::uint8_t code, std::uint8_t* status) {
    if (status != nullptr) {
        *status = code;
    }
    return code;
}

long long WholeMs(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

// The open RTU link: the line and what it has seen. Destroying it closes the port.
class RtuLink final : public Link {
  public:
    RtuLink(std::unique_ptr<Line> line, int baud, std::chrono::milliseconds responseTimeout)
        : m_line(std::move(line)),
          m_baud(baud),
          m_responseTimeout(responseTimeout),
          m_quiet(SilentInterval(baud)) {
        // Whatever was on the line before we listened: stay silent once before the first request.
        m_quiet.FrameEnded(Clock::now());
    }

    // Sends `request` after the line has been quiet long enough.
    std::uint8_t Exchange(const Adu& request) override;
    const std::uint8_t* Reply() const override { return m_reply.data(); }
    void SetResponseTimeout(std::chrono::milliseconds timeout) override {
        m_responseTimeout = timeout;
    }
    std::string LastFailure() const override { return m_failure; }

  private:
    std::uint8_t GiveUp(std::uint8_t code, Clock::time_point sent, const LineReply& got,
                        const std::string& reason);

    std::unique_ptr<Line> m_line;
    int m_baud;
    std::chrono::milliseconds m_responseTimeout;
    LineQuiet m_quiet;
    std::size_t m_requestSize = 0;
    std::string m_failure;
    std::array<std::uint8_t, kMaxAdu> m_reply{};
};

std::uint8_t RtuLink::GiveUp(std::uint8_t code, Clock::time_point sent, const LineReply& got,
                             const std::string& reason) {
    const auto now = Clock::now();
    if (code == kMbIoError) {
        m_failure = reason;
    }
    // We stop listening now; a slave still sending is covered by waiting from here. Our own
    // request may still be leaving the line after an early failure.
    m_quiet.FrameEnded(std::max(now, sent + LineTime(m_baud, m_requestSize)));
    if (trace::Enabled()) {
        std::string text = code == kMbTimeout ? std::string("time-out after ") : reason + " after ";
        text += std::to_string(WholeMs(now - sent)) + " ms";
        if (got.partsShown) {
            text += got.size == 0 ? std::string(", nothing received")
                                  : ", " + std::to_string(got.size) +
                                        " bytes received: " + trace::Hex(m_reply.data(), got.size);
        }
        trace::Note(kBus, text);
    }
    return code;
}

std::uint8_t RtuLink::Exchange(const Adu& request) {
    m_failure.clear();
    SleepUntil(m_quiet.QuietFrom());
    // What arrived during the silence answers nothing we ask now. Input only: flushing the
    // output too would throw away a broadcast that is still leaving the line.
    m_line->DiscardInput();
    if (trace::Enabled()) {
        trace::Frame(kBus, trace::Dir::Tx, request.data(), request.size,
                     SummarizeRequest(request.data(), request.size));
    }
    std::string sendError;
    const bool written = m_line->Send(request, &sendError);
    const auto sent = Clock::now();
    // A write returns once the system has the bytes; they leave the line one line time later.
    // A reply marks the end of the exchange by itself: the slave has heard the whole request.
    const auto onLine = sent + LineTime(m_baud, request.size);
    m_requestSize = request.size;
    if (!written) {
        m_quiet.FrameEnded(std::max(Clock::now(), onLine));
        if (trace::Enabled()) {
            trace::Note(kBus, "send failed: " + sendError);
        }
        m_failure = sendError;
        return kMbIoError;
    }
    if (request.Slave() == kBroadcast) {
        m_quiet.FrameEnded(onLine);
        return kMbOk;  // nobody answers a broadcast
    }

    std::uint8_t* reply = m_reply.data();
    const LineReply got = m_line->Receive(request, reply, onLine + m_responseTimeout, kByteTimeout);
    switch (got.end) {
        case LineReply::End::TimedOut:
            return GiveUp(kMbTimeout, sent, got, "");
        case LineReply::End::Failed:
            return GiveUp(kMbIoError, sent, got, got.why);
        case LineReply::End::NoFrame:
            return GiveUp(kMbBadReply, sent, got, "no frame");
        case LineReply::End::Frame:
            break;
    }
    const ReplyProgress progress = ScanReply(reply, got.size, request.Function());
    const std::size_t length = progress.scan == ReplyScan::Complete ? progress.length : got.size;
    m_quiet.FrameEnded(got.last);
    std::string why;
    std::uint8_t code = kMbBadReply;
    if (progress.scan == ReplyScan::Complete) {
        code = CheckReply(request, reply, length, trace::Enabled() ? &why : nullptr);
    } else if (trace::Enabled()) {
        why = "not a reply to " + SummarizeRequest(request.data(), request.size);
    }
    if (trace::Enabled()) {
        trace::Frame(kBus, trace::Dir::Rx, reply, length, SummarizeReply(reply, length));
        // An exception is the device's own answer, which the summary already names.
        if (code == kMbCrcError || code == kMbBadReply) {
            trace::Note(kBus, why);
        }
    }
    return code;
}

namespace {
// "COM5 = /dev/ttyUSB0: <reason>" in the trace.
void OpenFailed(int port, const std::string& device, const std::string& reason) {
    if (trace::Enabled()) {
        std::string text = "COM" + std::to_string(port);
        if (!device.empty()) {
            text += " = " + device;
        }
        trace::Note(kBus, text + ": " + reason);
    }
}

}  // namespace

ModbusMaster::ModbusMaster() = default;
ModbusMaster::~ModbusMaster() = default;

int ModbusMaster::Open(int port, int baud, int parity, int dataBits, int stopBits, int /*reserved*/,
                       int timeoutMs) {
    // A second open replaces the first.
    Close();

    const char parityChar = ParityChar(parity);
    const int stop = stopBits == 0 ? 1 : stopBits == 2 ? 2 : 0;
    if (!IsSupportedBaud(baud) || parityChar == 0 || stop == 0 || dataBits < 5 || dataBits > 8 ||
        timeoutMs <= 0) {
        if (trace::Enabled()) {
            OpenFailed(port, "",
                       "line not supported: " + std::to_string(baud) + " bit/s, parity code " +
                           std::to_string(parity) + ", " + std::to_string(dataBits) +
                           " data bits, stop bits code " + std::to_string(stopBits) +
                           ", time-out " + std::to_string(timeoutMs) + " ms");
        }
        return 0;
    }
    const auto device = ports::DeviceForPort(port);
    if (!device) {
        OpenFailed(port, "", "no such port");
        return 0;
    }
    // Refuse a port somebody else holds before libmodbus touches its line settings.
    if (const auto refusal = ports::TrialOpenRefusal("\\\\.\\COM" + std::to_string(port))) {
        OpenFailed(port, device->string(), *refusal);
        return 0;
    }
    std::string why;
    std::unique_ptr<Line> line =
        OpenLine(device->string(), {port, baud, parityChar, dataBits, stop}, &why);
    if (!line) {
        OpenFailed(port, device->string(), why);
        return 0;
    }
    auto link =
        std::make_unique<RtuLink>(std::move(line), baud, std::chrono::milliseconds{timeoutMs});
    if (trace::Enabled()) {
        trace::Note(kBus, "COM" + std::to_string(port) + " = " + device->string() + ": open, " +
                              std::to_string(baud) + " bit/s " + std::to_string(dataBits) +
                              parityChar + std::to_string(stop) + ", time-out " +
                              std::to_string(timeoutMs) + " ms");
    }
    m_link = std::move(link);
    return 1;
}

int ModbusMaster::OpenNetwork(const ports::NetworkAddress& address, int baud, int timeoutMs,
                              std::string* why) {
    Close();
    const std::string where = ports::FormatNetworkAddress(address);
    if (timeoutMs <= 0 || (address.scheme != ports::NetworkScheme::ModbusTcp && baud <= 0)) {
        *why = "line not supported: " + std::to_string(baud) + " bit/s, time-out " +
               std::to_string(timeoutMs) + " ms";
        return 0;
    }
    const std::chrono::milliseconds timeout{timeoutMs};
    if (address.scheme == ports::NetworkScheme::ModbusTcp) {
        m_link = OpenGatewayLink(address, timeout, why);
    } else if (std::unique_ptr<Line> line =
                   OpenNetworkLine(address, NetworkFormat(baud), timeout, why)) {
        m_link = std::make_unique<RtuLink>(std::move(line), baud, timeout);
    }
    if (trace::Enabled()) {
        trace::Note(kBus, where + (m_link ? ": open, time-out " + std::to_string(timeoutMs) + " ms"
                                          : ": " + *why));
    }
    return m_link ? 1 : 0;
}

std::string ModbusMaster::LastFailure() const {
    return m_link ? m_link->LastFailure() : std::string();
}

void ModbusMaster::Close() {
    m_link.reset();
}

std::uint8_t ModbusMaster::Read(std::uint8_t address, std::uint8_t function, std::uint16_t start,
                                std::uint16_t quantity, std::uint8_t* reply, std::uint8_t* status) {
    Link* link = m_link.get();
    if (link == nullptr) {
        return Report(kMbNotOpen, status);
    }
    // Nobody answers a broadcast, so a read to it cannot succeed. Addresses above 247 are
    // reserved.
    if (function != kReadInputRegisters || address == kBroadcast || address > kMaxSlave ||
        reply == nullptr) {
        return Report(kMbBadArgument, status);
    }
    const Adu request = ReadInputRegistersRequest(address, start, quantity);
    if (request.size == 0) {
        return Report(kMbBadArgument, status);
    }
    const std::uint8_t code = link->Exchange(request);
    if (code == kMbOk) {
        std::copy_n(link->Reply() + 3, 2 * quantity, reply);  // after address, function, count
    }
    return Report(code, status);
}

std::uint8_t ModbusMaster::Write(std::uint8_t address, std::uint8_t function, std::uint16_t start,
                                 const std::uint8_t* data, std::uint16_t count,
                                 std::uint8_t* /*reply*/, std::uint8_t* status) {
    Link* link = m_link.get();
    if (link == nullptr) {
        return Report(kMbNotOpen, status);
    }
    // Registers take two bytes each: an odd count is refused rather than padded.
    if (function != kWriteMultipleRegisters || address > kMaxSlave) {
        return Report(kMbBadArgument, status);
    }
    const Adu request = WriteMultipleRegistersRequest(address, start, data, count);
    if (request.size == 0) {
        return Report(kMbBadArgument, status);
    }
    // A broadcast counts as done once sent: libmodbus alone would wait out the whole time-out
    // for a reply that never comes and report a failure although the frame went out.
    return Report(link->Exchange(request), status);
}

void ModbusMaster::SetResponseTimeout(std::chrono::milliseconds timeout) {
    if (m_link) {
        m_link->SetResponseTimeout(timeout);
    }
}

}  // namespace t6420::modbus
