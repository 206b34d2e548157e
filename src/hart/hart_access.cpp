#include "hart/hart_access.h"

#include <cstring>

#include "hart/hart_core.h"

namespace t6420 {

namespace {
constexpr std::uint8_t kCommandIdentity = 0;
constexpr std::uint8_t kCommandLogo = 199;
constexpr std::size_t kLogoBytes = 64;
}  // namespace

int HartLogoAccess::Open(const std::string& portName) {
    return m_core.Open(portName);
}

void HartLogoAccess::Close() {
    m_core.Close();
}

void HartLogoAccess::SetPollingAddress(std::uint8_t address) {
    m_core.SetPollingAddress(address);
}

HartStep HartLogoAccess::Run(std::uint8_t command) {
    HartStep step;
    step.ok = HartRun(m_core, command) == 1;
    step.replied = m_core.LastOutcome() == ReplyReceived;
    step.responseCode = m_core.ResponseCode();
    if (!step.ok) {
        step.message = HartErrorMessage(m_core, command);
    }
    return step;
}

HartStep HartLogoAccess::ReadIdentity() {
    m_core.SetRequest(nullptr, 0);
    return Run(kCommandIdentity);
}

std::optional<HartIdentity> HartLogoAccess::Identity() const {
    return m_core.Identity();
}

HartStep HartLogoAccess::WriteLogoBlock(std::uint16_t offset, const std::uint8_t* bytes) {
    std::uint8_t request[4 + kLogoBytes] = {0x04, 0x17, static_cast<std::uint8_t>(offset >> 8),
                                            static_cast<std::uint8_t>(offset & 0xFF)};
    std::memcpy(request + 4, bytes, kLogoBytes);
    m_core.SetRequest(request, sizeof request);
    return Run(kCommandLogo);
}

HartStep HartLogoAccess::WriteDisplay(std::uint8_t enable) {
    const std::uint8_t request[4] = {0x01, 0x44, 0x00, enable};
    m_core.SetRequest(request, sizeof request);
    return Run(kCommandLogo);
}

std::optional<HartIdentity> HartLogoAccess::Probe(std::uint8_t polling,
                                                  std::chrono::milliseconds silence) {
    return HartIdentify(m_core, polling, HartTiming::ForScan(silence));
}

}  // namespace t6420
