/*
 * Drives one MODBUS line through a master it either owns or borrows, and turns the driver's result
 * codes into typed outcomes. Open prefers a network address, given or configured for the COM
 * number, over the serial port, and records the response time-out that later silence reasons
 * quote. Identify reads eight input registers and picks the register pair for the logo and the
 * display switch from the device type. WriteLogoBlock and SwitchDisplay write those registers with
 * function 16. ScanLine runs Identify on each address with the scan's wait, then restores the
 * earlier time-out.
 */
#include "bus/modbus_bus.h"

#include <array>

#include "bus/facts.h"
#include "bus/port_names.h"
#include "drivers/mb_api.h"

namespace t6420::bus {

namespace {

constexpr std::uint8_t kReadInputRegisters = 4;
constexpr std::uint8_t kWriteMultipleRegisters = 16;
// Register 0x8001, the second of the eight read from 0x8000, holds the device type.
constexpr std::uint16_t kDeviceTypeStart = 0x8000;
constexpr std::uint16_t kDeviceTypeQuantity = 8;
// Devices of type 970 keep the logo items low; every other type high.
constexpr std::uint16_t kDeviceTypeWithLowRegisters = 970;
constexpr LogoTarget kTarget970{0x0141, 0x0416};
constexpr LogoTarget kTargetOther{0x105B, 0x401B};
// Added to the serial response time-out over the network: a gateway or device server takes a
// few milliseconds a reply on a LAN, a VPN hundreds.
constexpr std::chrono::milliseconds kGatewayAllowance{500};
// MODBUS exception codes 10 and 11, which a gateway returns itself. FromCode checks them before
// its generic exception text, so they come out as NoAnswer rather than Refused.
constexpr std::uint8_t kGatewayPathUnavailable = 0x0A;
constexpr std::uint8_t kGatewayTargetFailed = 0x0B;

// The MODBUS exception codes' names (MODBUS Application Protocol, 7).
const char* ExceptionName(std::uint8_t code) {
    // Indexed by exception code. Empty entries are codes with no name here, so their reason
    // carries only the number.
    static const char* const kNames[] = {"",
                                         "illegal function",
                                         "illegal data address",
                                         "illegal data value",
                                         "slave device failure",
                                         "acknowledge",
                                         "slave device busy",
                                         "",
                                         "memory parity error",
                                         "",
                                         "gateway path unavailable",
                                         "gateway target failed to respond"};
    // Codes past the table get an empty name too; for example, code 12 reads "exception 12".
    return code < std::size(kNames) ? kNames[code] : "";
}

}  // namespace

// m_owned is declared before m_master, so it is built first and m_master can bind to it.
ModbusBus::ModbusBus() : m_owned(std::make_unique<modbus::ModbusMaster>()), m_master(*m_owned) {}

// A borrowed master leaves m_owned null, so the destructor never closes it.
ModbusBus::ModbusBus(modbus::IModbusMaster& master) : m_master(master) {}

ModbusBus::~ModbusBus() {
    // Only a line of our own is ours to close; the window closes the library's itself.
    if (m_owned) {
        m_owned->Close();
    }
}

const BusFacts& ModbusBus::Facts() const {
    return FactsOf(BusProtocol::Modbus);
}

// The driver's own codes are matched first. Any other value is taken as the device's exception
// code and reported as Refused.
Outcome ModbusBus::FromCode(std::uint8_t code, std::chrono::milliseconds timeout) {
    switch (code) {
        case kMbOk:
            return {};
        case kMbTimeout:
            return Failed(Result::NoAnswer, code,
                          "no reply within " + std::to_string(timeout.count()) + " ms");
        case kMbCrcError:
            return Failed(Result::BadReply, code, "the reply has a wrong CRC");
        case kMbBadReply:
            return Failed(Result::BadReply, code,
                          "the reply is of another slave, function or length");
        case kMbNotOpen:
            return Failed(Result::NotOpen, code, "the port is not open");
        case kMbBadArgument:
            return Failed(Result::BadRequest, code, "the request was refused before sending");
        case kMbIoError:
            return Failed(Result::PortFailed, code, "the port failed");
        // A gateway's own exceptions: nobody behind it answered.
        case kGatewayPathUnavailable:
            return Failed(Result::NoAnswer, code, "the gateway has no path to the instrument");
        case kGatewayTargetFailed:
            return Failed(Result::NoAnswer, code,
                          "the instrument behind the gateway did not answer");
        default:
            break;
    }
    std::string text = "exception " + std::to_string(code);
    if (const char* name = ExceptionName(code); name[0] != '\0') {
        text += std::string(" (") + name + ")";
    }
    // For example, code 2 gives "exception 2 (illegal data address)".
    return Failed(Result::Refused, code, text);
}

Outcome ModbusBus::OutcomeOf(std::uint8_t code) const {
    Outcome outcome = FromCode(code, m_timeout);
    // Only a failed port gains the master's own words; every other code keeps FromCode's text.
    if (code == kMbIoError) {
        if (const std::string failure = m_master.LastFailure(); !failure.empty()) {
            outcome.reason += ": " + failure;
        }
    }
    return outcome;
}

Outcome ModbusBus::OpenNetwork(const LineSpec& line, const ports::NetworkAddress& address) {
    if (address.scheme == ports::NetworkScheme::HartIp) {
        // Closing first leaves no earlier line open and sets m_rate to 0 before the refusal.
        Close();
        return Failed(Result::PortFailed, 0, "hart-ip:// reaches HART instruments, not MODBUS");
    }
    // For example, with a 1500 ms line time-out and no ?timeout, the wait is 2000 ms.
    m_timeout = address.timeoutMs ? std::chrono::milliseconds{*address.timeoutMs}
                                  : line.timeout + kGatewayAllowance;
    std::string why;
    // A return of 0 means the open failed, and `why` holds the reason passed on.
    if (m_master.OpenNetwork(address, line.baud, static_cast<int>(m_timeout.count()), &why) == 0) {
        m_rate = 0;
        return Failed(Result::PortFailed, 0, why);
    }
    m_rate = line.baud;
    return {};
}

Outcome ModbusBus::Open(const LineSpec& line) {
    std::string why;
    if (const std::optional<ports::NetworkAddress> address = NetworkOfLine(line, &why)) {
        return OpenNetwork(line, *address);
    }
    if (!why.empty()) {
        // A COM number whose configured address does not parse fails with that reason; the serial
        // port is not tried.
        Close();
        return Failed(Result::PortFailed, 0, why);
    }
    // Kept so that a timeout's reason names the wait actually used.
    m_timeout = line.timeout;
    const OpenConstants& k = kOpenConstants;
    if (m_master.Open(line.port, line.baud, k.parity, k.dataBits, k.stopBits, k.reserved,
                      static_cast<int>(line.timeout.count())) == 0) {
        m_rate = 0;
        return Failed(Result::PortFailed, 0, WhyPortFailed(line.port));
    }
    m_rate = line.baud;  // the master takes a supported rate as it is, or none
    return {};
}

void ModbusBus::Close() {
    m_rate = 0;
    m_master.Close();
}

Identity ModbusBus::Identify(std::uint8_t address) {
    // Eight registers give 16 bytes. Register 0x8001 is bytes 2 and 3, high byte first.
    std::array<std::uint8_t, 2 * kDeviceTypeQuantity> reply{};
    std::uint8_t status = 0;
    Identity identity;
    identity.outcome = OutcomeOf(m_master.Read(address, kReadInputRegisters, kDeviceTypeStart,
                                               kDeviceTypeQuantity, reply.data(), &status));
    if (!identity.outcome.Ok()) {
        return identity;
    }
    // For example, bytes 0x03 and 0xCA give 970, which selects kTarget970.
    const auto type = static_cast<std::uint16_t>(reply[2] << 8 | reply[3]);
    identity.deviceType = type;
    identity.target = type == kDeviceTypeWithLowRegisters ? kTarget970 : kTargetOther;
    return identity;
}

Outcome ModbusBus::WriteLogoBlock(std::uint8_t address, const LogoTarget& target,
                                  std::span<const std::uint8_t, kLogoBlockBytes> block) {
    std::uint8_t reply[8] = {};
    std::uint8_t status = 0;
    // The length passed is the block's byte count, kLogoBlockBytes. The reply and status buffers
    // are not read here.
    return OutcomeOf(m_master.Write(address, kWriteMultipleRegisters, target.logoData, block.data(),
                                    static_cast<std::uint16_t>(block.size()), reply, &status));
}

Outcome ModbusBus::SwitchDisplay(std::uint8_t address, const LogoTarget& target,
                                 std::uint8_t enable) {
    // One register, high byte 0 and low byte `enable`: enable 1 writes 0x0001.
    const std::uint8_t word[2] = {0x00, enable};
    std::uint8_t reply[8] = {};
    std::uint8_t status = 0;
    return OutcomeOf(m_master.Write(address, kWriteMultipleRegisters, target.displayEnable, word,
                                    sizeof word, reply, &status));
}

std::vector<ScanHit> ModbusBus::ScanLine(int first, int last, std::chrono::milliseconds wait,
                                         ScanEvents& events) {
    // The master's wait and m_timeout both change, so silences during the scan report the scan's
    // wait; both are restored after the loop.
    m_master.SetResponseTimeout(wait);
    const std::chrono::milliseconds kept = m_timeout;
    m_timeout = wait;
    std::vector<ScanHit> hits;
    for (int a = first; a <= last; ++a) {
        events.Asking(a);
        Identity identity = Identify(static_cast<std::uint8_t>(a));
        // An exception is an answer too: a device sits there, though it refuses the read.
        if (identity.outcome.Ok() || identity.outcome.result == Result::Refused) {
            identity.target.reset();  // a scan reports who answers, not what a download would use
            hits.push_back({a, std::move(identity)});
            events.Found(hits.back());
        }
    }
    m_timeout = kept;
    m_master.SetResponseTimeout(kept);
    return hits;
}

}  // namespace t6420::bus
