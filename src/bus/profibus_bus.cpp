/*
 * Adapts a PROFIBUS master to the LogoBus interface. Open refuses any network line and otherwise
 * opens the serial port. FromCode turns each result code of the master into an Outcome. Identify,
 * WriteLogoBlock and SwitchDisplay are DP-V1 reads and writes at fixed slots. The bus either
 * creates and owns its master, which the destructor closes, or works over a borrowed one. m_rate
 * holds the line rate from a successful Open until Close or a failed Open resets it to 0.
 */
#include "bus/profibus_bus.h"

#include <array>

#include "bus/facts.h"
#include "bus/port_names.h"
#include "drivers/profibus/codes.h"
#include "drivers/profibus_driver.h"

namespace t6420::bus {

namespace {

constexpr std::uint8_t kDeviceTypeSlot = 0;
constexpr std::uint8_t kDeviceTypeIndex = 91;
// Identify combines the two bytes high byte first.
constexpr std::uint16_t kDeviceTypeLength = 2;
constexpr std::uint8_t kDisplayEnableSlot = 1;
constexpr std::uint8_t kLogoDataSlot = 3;
// The same items for every device type.
constexpr LogoTarget kTarget{213, 70};
// The station type in an FDL status reply's function code.
constexpr std::uint8_t kStationTypeBits = 0x30;
// A slave has both station-type bits clear; ScanLine asks only such stations for their device
// type.
constexpr std::uint8_t kSlave = 0x00;
constexpr const char* kNotOverNetwork =
    "PROFIBUS PA is not offered over the network: the master's slot and idle times are counted "
    "in bit times of the line and cannot survive TCP";

}  // namespace

// m_owned is declared before m_master, so the owned master exists when the reference binds to it.
ProfibusBus::ProfibusBus()
    : m_owned(std::make_unique<profibus::ProfibusMaster>()), m_master(*m_owned) {}

ProfibusBus::ProfibusBus(profibus::IProfibusMaster& master) : m_master(master) {}

// Only an owned master is closed here; a borrowed one stays as its owner left it.
ProfibusBus::~ProfibusBus() {
    if (m_owned) {
        m_owned->Close();
    }
}

const BusFacts& ProfibusBus::Facts() const {
    return FactsOf(BusProtocol::ProfibusPa);
}

Outcome ProfibusBus::FromCode(std::uint8_t code) {
    switch (code) {
        case profibus::kPbOk:
            return {};
        case profibus::kPbNotOpen:
            return Failed(Result::NotOpen, code, "the port is not open");
        case profibus::kPbBadArgument:
            return Failed(Result::BadRequest, code, "the request was refused before sending");
        case profibus::kPbTimeout:
            return Failed(Result::NoAnswer, code, "the station is silent");
        case profibus::kPbLinkError:
            return Failed(Result::BadReply, code, "damaged replies, or the port failed");
        case profibus::kPbNegative:
            return Failed(Result::Refused, code, "the station refused the request");
        case profibus::kPbProtocolError:
            return Failed(Result::BadReply, code, "no connection, or a reply out of place");
        // Any code not listed is reported as a damaged reply, with the code's number in the
        // message.
        default:
            return Failed(Result::BadReply, code, "code " + std::to_string(code));
    }
}

Outcome ProfibusBus::Open(const LineSpec& line) {
    std::string why;
    // The line is refused either way: a readable network address gets kNotOverNetwork, an
    // unreadable one gets NetworkOfLine's reason. `why` starts empty because NetworkOfLine leaves
    // it alone for a serial port. Close first so that no earlier line stays open.
    if (NetworkOfLine(line, &why) || !why.empty()) {
        Close();
        return Failed(Result::PortFailed, 0, why.empty() ? kNotOverNetwork : why);
    }
    const OpenConstants& k = kOpenConstants;
    // The master's Open returns 0 on failure; m_rate is cleared so LineRate reports 0.
    if (m_master.Open(line.port, line.baud, k.parity, k.dataBits, k.stopBits, k.reserved,
                      static_cast<int>(line.timeout.count())) == 0) {
        m_rate = 0;
        return Failed(Result::PortFailed, 0, WhyPortFailed(line.port));
    }
    m_rate = PB_LineRate(line.baud);
    return {};
}

void ProfibusBus::Close() {
    m_rate = 0;
    m_master.Close();
}

Identity ProfibusBus::Identify(std::uint8_t address) {
    std::array<std::uint8_t, 256> reply{};
    std::uint8_t status = 0;
    Identity identity;
    identity.outcome = FromCode(m_master.Read(address, kDeviceTypeSlot, kDeviceTypeIndex,
                                              kDeviceTypeLength, reply.data(), &status));
    // On failure only the outcome is set: no device type and no target.
    if (!identity.outcome.Ok()) {
        return identity;
    }
    // Read and kept, though it does not change the items.
    identity.deviceType = static_cast<std::uint16_t>(reply[0] << 8 | reply[1]);
    identity.target = kTarget;
    return identity;
}

Outcome ProfibusBus::WriteLogoBlock(std::uint8_t address, const LogoTarget& target,
                                    std::span<const std::uint8_t, kLogoBlockBytes> block) {
    std::array<std::uint8_t, 256> reply{};
    std::uint8_t status = 0;
    // The logo index is target.logoData cut to 8 bits; every block is kLogoBlockBytes (66) long.
    return FromCode(m_master.Write(
        address, kLogoDataSlot, static_cast<std::uint8_t>(target.logoData), block.data(),
        static_cast<std::uint16_t>(block.size()), reply.data(), &status));
}

Outcome ProfibusBus::SwitchDisplay(std::uint8_t address, const LogoTarget& target,
                                   std::uint8_t enable) {
    // The switch goes as a two-byte word with a zero high byte: enable 1 is sent as {0x00, 0x01}.
    const std::uint8_t word[2] = {0x00, enable};
    std::array<std::uint8_t, 256> reply{};
    std::uint8_t status = 0;
    return FromCode(m_master.Write(address, kDisplayEnableSlot,
                                   static_cast<std::uint8_t>(target.displayEnable), word,
                                   sizeof word, reply.data(), &status));
}

std::vector<ScanHit> ProfibusBus::ScanLine(int first, int last, std::chrono::milliseconds /*wait*/,
                                           ScanEvents& events) {
    std::vector<ScanHit> hits;
    // One station at a time, so that each answer is told as it comes.
    for (int a = first; a <= last; ++a) {
        events.Asking(a);
        // Asking for the range a..a gives at most the station at a; none means nobody answered.
        for (const PbStation& station : m_master.ScanStations(a, a)) {
            ScanHit hit;
            hit.address = station.address;
            hit.identity.note = PbStationType(station.fc);
            if ((station.fc & kStationTypeBits) == kSlave) {
                // The device type tells more than "slave"; a slave that refuses the read keeps
                // its station type and the reason.
                Identity identity = Identify(station.address);
                if (identity.outcome.Ok()) {
                    identity.target.reset();  // who answers, not what a download would use
                    // Taking the whole identity drops the station-type note set above, since the
                    // device type replaces it.
                    hit.identity = std::move(identity);
                } else {
                    // A refusing slave keeps its station-type note and carries the failed outcome.
                    hit.identity.outcome = std::move(identity.outcome);
                }
            }
            hits.push_back(std::move(hit));
            events.Found(hits.back());
        }
    }
    return hits;
}

}  // namespace t6420::bus
