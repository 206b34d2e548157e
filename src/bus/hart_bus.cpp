#include "bus/hart_bus.h"

#include "bus/facts.h"
#include "bus/port_names.h"
#include "hart/hart_core.h"
#include "hart/serial_backend_network.h"

namespace t6420::bus {

namespace {

constexpr int kHartBaud = 1200;
constexpr std::uint8_t kResponseWarning = 8;

// A response code the master has no message for, for a person. Code 8 is a warning whose
// meaning each command sets; for a write it is "Set to Nearest Possible Value", which is what a
// device says that took the value but not exactly as sent.
std::string CodeReason(std::uint8_t code, bool write) {
    std::string text = "response code " + std::to_string(code);
    if (code == kResponseWarning) {
        text += write ? " (warning: set to nearest possible value, so the device may not hold "
                        "exactly what was sent)"
                      : " (a warning, such as an update in progress)";
    }
    return text;
}

}  // namespace

HartBus::HartBus()
    : m_core(std::make_unique<CHartCore>()),
      m_ownedAccess(std::make_unique<HartLogoAccess>(*m_core)),
      m_access(*m_ownedAccess) {}

HartBus::HartBus(IHartLogo& access) : m_access(access) {}

HartBus::~HartBus() {
    if (m_ownedAccess) {
        m_ownedAccess->Close();
    }
}

const BusFacts& HartBus::Facts() const {
    return FactsOf(BusProtocol::Hart);
}

Outcome HartBus::FromStep(const HartStep& step, bool write) {
    if (step.ok) {
        return {};
    }
    Outcome outcome;
    outcome.result = step.replied ? Result::Refused : Result::NoAnswer;
    outcome.code = step.responseCode;
    outcome.busMessage = step.message;
    outcome.reason = step.message ? *step.message : CodeReason(step.responseCode, write);
    return outcome;
}

Outcome HartBus::Open(const LineSpec& line) {
    // The line is opened anew even when it is open: the port may be another one now.
    m_access.Close();
    m_rate = 0;
    std::string why;
    const std::optional<ports::NetworkAddress> network = NetworkOfLine(line, &why);
    if (!why.empty()) {
        return Failed(Result::PortFailed, 0, why);
    }
    if (network) {
        switch (network->scheme) {
            case ports::NetworkScheme::Socket:
            case ports::NetworkScheme::Rfc2217:
                return OpenThroughDeviceServer(*network);
            case ports::NetworkScheme::HartIp:
                return Failed(Result::PortFailed, 0, "hart-ip:// is not served here yet");
            case ports::NetworkScheme::ModbusTcp:
                return Failed(Result::PortFailed, 0,
                              "modbus-tcp:// carries MODBUS only; HART goes through socket://, "
                              "rfc2217:// or hart-ip://");
        }
    }
    if (m_access.Open("COM" + std::to_string(line.port)) != 1) {
        return Failed(Result::PortFailed, 0, WhyPortFailed(line.port));
    }
    m_rate = kHartBaud;  // whatever was asked: Bell 202 FSK has this one rate
    return {};
}

Outcome HartBus::OpenThroughDeviceServer(const ports::NetworkAddress& address) {
    // The master's own framing and timing, over the server's line; the server's modem keys its
    // own carrier, so RTS is never switched.
    (void)TakeNetworkOpenError();
    if (m_access.Open(ports::FormatNetworkAddress(address)) != 1) {
        std::string why = TakeNetworkOpenError();
        return Failed(Result::PortFailed, 0,
                      why.empty() ? "cannot open " + ports::FormatNetworkAddress(address) : why);
    }
    m_rate = kHartBaud;
    return {};
}

void HartBus::Close() {
    m_rate = 0;
    m_access.Close();
}

Identity HartBus::Identify(std::uint8_t address) {
    m_access.SetPollingAddress(address);
    Identity identity;
    identity.outcome = FromStep(m_access.ReadIdentity(), false);
    if (identity.outcome.Ok()) {
        identity.hart = m_access.Identity();
    }
    return identity;
}

Outcome HartBus::WriteLogoBlock(std::uint8_t /*address*/, const LogoTarget& /*target*/,
                                std::span<const std::uint8_t, kLogoBlockBytes> block) {
    // The command goes to the long address that command 0 taught.
    const auto offset = static_cast<std::uint16_t>(block[0] << 8 | block[1]);
    return FromStep(m_access.WriteLogoBlock(offset, block.data() + 2), true);
}

Outcome HartBus::SwitchDisplay(std::uint8_t /*address*/, const LogoTarget& /*target*/,
                               std::uint8_t enable) {
    return FromStep(m_access.WriteDisplay(enable), true);
}

std::vector<ScanHit> HartBus::ScanLine(int first, int last, std::chrono::milliseconds wait,
                                       ScanEvents& events) {
    std::vector<ScanHit> hits;
    for (int a = first; a <= last; ++a) {
        events.Asking(a);
        if (auto identity = m_access.Probe(static_cast<std::uint8_t>(a), wait)) {
            ScanHit hit;
            hit.address = a;
            hit.identity.hart = std::move(identity);
            hits.push_back(std::move(hit));
            events.Found(hits.back());
        }
    }
    return hits;
}

}  // namespace t6420::bus
