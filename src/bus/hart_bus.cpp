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

Result ResultOf(hartip::Failure failure) {
    switch (failure) {
        case hartip::Failure::Refused:
            return Result::Refused;
        case hartip::Failure::Garbled:
            return Result::BadReply;
        case hartip::Failure::None:
        case hartip::Failure::Silent:
        case hartip::Failure::Closed:
            break;
    }
    return Result::NoAnswer;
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
    if (m_network) {
        m_network->Close();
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
    Close();
    std::string why;
    if (const auto address = NetworkOfLine(line, &why)) {
        return OpenNetwork(*address);
    }
    if (!why.empty()) {
        return Failed(Result::PortFailed, 0, why);
    }
    if (m_access.Open("COM" + std::to_string(line.port)) != 1) {
        return Failed(Result::PortFailed, 0, WhyPortFailed(line.port));
    }
    m_access.SetReplyTimeout(std::nullopt);  // a device server's ?timeout before holds no more
    m_rate = kHartBaud;                      // whatever was asked: Bell 202 FSK has this one rate
    return {};
}

Outcome HartBus::OpenNetwork(const ports::NetworkAddress& address) {
    switch (address.scheme) {
        case ports::NetworkScheme::HartIp: {
            if (!m_network) {
                m_network = std::make_unique<HartIpLogo>();
            }
            std::string why;
            if (!m_network->Connect(address, &why)) {
                return Failed(Result::PortFailed, 0, why);
            }
            m_line = m_network.get();
            m_rate = kHartBaud;  // the loop's, behind the server
            return {};
        }
        case ports::NetworkScheme::Socket:
        case ports::NetworkScheme::Rfc2217:
            return OpenThroughDeviceServer(address);
        case ports::NetworkScheme::ModbusTcp:
            break;
    }
    return Failed(Result::PortFailed, 0,
                  "modbus-tcp:// reaches MODBUS instruments; HART goes over hart-ip://, "
                  "socket:// or rfc2217://");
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
    m_access.SetReplyTimeout(address.timeoutMs
                                 ? std::optional(std::chrono::milliseconds{*address.timeoutMs})
                                 : std::nullopt);
    m_rate = kHartBaud;
    return {};
}

void HartBus::Close() {
    m_rate = 0;
    m_access.Close();
    if (m_network) {
        m_network->Close();
    }
    m_line = &m_access;
}

Outcome HartBus::Judge(const HartStep& step, bool write) const {
    Outcome outcome = FromStep(step, write);
    if (!outcome.Ok() && m_line == m_network.get() &&
        m_network->LastFailure() != hartip::Failure::None) {
        outcome.result = ResultOf(m_network->LastFailure());
        outcome.reason = m_network->LastReason();
    }
    return outcome;
}

Identity HartBus::Identify(std::uint8_t address) {
    m_line->SetPollingAddress(address);
    Identity identity;
    identity.outcome = Judge(m_line->ReadIdentity(), false);
    if (identity.outcome.Ok()) {
        identity.hart = m_line->Identity();
    }
    return identity;
}

Outcome HartBus::WriteLogoBlock(std::uint8_t /*address*/, const LogoTarget& /*target*/,
                                std::span<const std::uint8_t, kLogoBlockBytes> block) {
    // The command goes to the long address that command 0 taught.
    const auto offset = static_cast<std::uint16_t>(block[0] << 8 | block[1]);
    return Judge(m_line->WriteLogoBlock(offset, block.data() + 2), true);
}

Outcome HartBus::SwitchDisplay(std::uint8_t /*address*/, const LogoTarget& /*target*/,
                               std::uint8_t enable) {
    return Judge(m_line->WriteDisplay(enable), true);
}

std::vector<ScanHit> HartBus::ScanLine(int first, int last, std::chrono::milliseconds wait,
                                       ScanEvents& events) {
    std::vector<ScanHit> hits;
    for (int a = first; a <= last; ++a) {
        events.Asking(a);
        if (auto identity = m_line->Probe(static_cast<std::uint8_t>(a), wait)) {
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
