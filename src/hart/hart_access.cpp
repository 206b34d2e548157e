/*
 * Builds command 199's data for the two logo requests and runs every logo-access step through one
 * shared CHartCore. Each write first puts its data into the core's request and then runs the
 * command through HartRun. Run turns the core's result into a HartStep: whether it succeeded,
 * whether any reply came, the response code and, on failure, the message text, which it returns
 * without showing. SetReplyTimeout changes only the wait for the first preamble. Probe hands the
 * polling address to HartIdentify with the scan timing.
 */
#include "hart/hart_access.h"

#include <cstring>

#include "hart/hart_core.h"

namespace t6420 {

std::array<std::uint8_t, 4 + kHartLogoBytes> HartLogoBlockData(std::uint16_t offset,
                                                               const std::uint8_t* bytes) {
    // The first four bytes: an offset of 0x0140 gives 04 17 01 40. `bytes` must point at 64
    // readable bytes.
    std::array<std::uint8_t, 4 + kHartLogoBytes> data = {0x04, 0x17,
                                                         static_cast<std::uint8_t>(offset >> 8),
                                                         static_cast<std::uint8_t>(offset & 0xFF)};
    std::memcpy(data.data() + 4, bytes, kHartLogoBytes);
    return data;
}

std::array<std::uint8_t, 4> HartDisplayData(std::uint8_t enable) {
    return {0x01, 0x44, 0x00, enable};
}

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
    // Read separately from `ok`, so a failed step can still report that a reply came with a
    // non-zero response code.
    step.replied = m_core.LastOutcome() == ReplyReceived;
    step.responseCode = m_core.ResponseCode();
    if (!step.ok) {
        step.message = HartErrorMessage(m_core, command);
    }
    return step;
}

HartStep HartLogoAccess::ReadIdentity() {
    // Command 0 carries no data bytes, so the request is emptied before it runs.
    m_core.SetRequest(nullptr, 0);
    return Run(kHartCommandIdentity);
}

std::optional<HartIdentity> HartLogoAccess::Identity() const {
    return m_core.Identity();
}

HartStep HartLogoAccess::WriteLogoBlock(std::uint16_t offset, const std::uint8_t* bytes) {
    const auto request = HartLogoBlockData(offset, bytes);
    // The request is 68 bytes here, so it fits the one-byte length.
    m_core.SetRequest(request.data(), static_cast<std::uint8_t>(request.size()));
    return Run(kHartCommandLogo);
}

HartStep HartLogoAccess::WriteDisplay(std::uint8_t enable) {
    const auto request = HartDisplayData(enable);
    m_core.SetRequest(request.data(), static_cast<std::uint8_t>(request.size()));
    return Run(kHartCommandLogo);
}

void HartLogoAccess::SetReplyTimeout(std::optional<std::chrono::milliseconds> timeout) {
    HartTiming timing = m_core.Timing();
    // nullopt puts back the default's 500 ms. The other timing fields stay as the core has them.
    timing.preambleTimeout = timeout.value_or(HartTiming{}.preambleTimeout);
    m_core.SetTiming(timing);
}

std::optional<HartIdentity> HartLogoAccess::Probe(std::uint8_t polling,
                                                  std::chrono::milliseconds silence) {
    return HartIdentify(m_core, polling, HartTiming::ForScan(silence));
}

}  // namespace t6420
