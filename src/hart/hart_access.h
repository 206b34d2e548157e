#pragma once
// The logo access over HART on one master: open and close of its line, the identity read
// (command 0) and command 199 with a logo block or the display switch. Each step says how it
// went and, when it failed, the message the master has for it, without showing it: the caller
// decides who sees it. The program's free functions (hart_logo.h) show it.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "hart/hart_identity.h"

namespace t6420 {

class CHartCore;

inline constexpr std::uint8_t kHartCommandIdentity = 0;
inline constexpr std::uint8_t kHartCommandLogo = 199;
inline constexpr std::size_t kHartLogoBytes = 64;

// Command 199's data for a logo block: 04 17, the offset (high byte first), the 64 image bytes.
std::array<std::uint8_t, 4 + kHartLogoBytes> HartLogoBlockData(std::uint16_t offset,
                                                               const std::uint8_t* bytes);
// Command 199's data for the display switch: 01 44 00 and the enable byte.
std::array<std::uint8_t, 4> HartDisplayData(std::uint8_t enable);

struct HartStep {
    bool ok = false;
    bool replied = false;           // a reply came (with a response code other than 0 on failure)
    std::uint8_t responseCode = 0;  // of that reply
    std::optional<std::string> message;  // "Error -- Slave device not responding!(C0)"; none
                                         // for a response code without text
};

class IHartLogo {
  public:
    virtual ~IHartLogo() = default;
    virtual int Open(const std::string& portName) = 0;  // 1 opened, 0 failed
    virtual void Close() = 0;
    // Where command 0 in a short frame goes (0 to 63).
    virtual void SetPollingAddress(std::uint8_t address) = 0;
    virtual HartStep ReadIdentity() = 0;
    // What the last successful identity read taught; nullopt before one.
    virtual std::optional<HartIdentity> Identity() const = 0;
    // Command 199 with 04 17, the offset (high byte first) and the 64 image bytes from it.
    virtual HartStep WriteLogoBlock(std::uint16_t offset, const std::uint8_t* bytes) = 0;
    // Command 199 with 01 44 00 and the enable byte (0 off, 1 on).
    virtual HartStep WriteDisplay(std::uint8_t enable) = 0;
    // Command 0 to `polling` as a scan asks it: one try, `silence` for the first preamble, no
    // pause after; shows nothing. The identity, or nullopt when nobody answered well.
    virtual std::optional<HartIdentity> Probe(std::uint8_t polling,
                                              std::chrono::milliseconds silence) = 0;
    // The wait for a reply to begin: `timeout` (a network address's ?timeout=MS), or the
    // master's own (nullopt). An access that times its replies itself keeps its own.
    virtual void SetReplyTimeout(std::optional<std::chrono::milliseconds> /*timeout*/) {}
};

class HartLogoAccess : public IHartLogo {
  public:
    explicit HartLogoAccess(CHartCore& core) : m_core(core) {}

    int Open(const std::string& portName) override;
    void Close() override;
    void SetPollingAddress(std::uint8_t address) override;
    HartStep ReadIdentity() override;
    std::optional<HartIdentity> Identity() const override;
    HartStep WriteLogoBlock(std::uint16_t offset, const std::uint8_t* bytes) override;
    HartStep WriteDisplay(std::uint8_t enable) override;
    std::optional<HartIdentity> Probe(std::uint8_t polling,
                                      std::chrono::milliseconds silence) override;
    void SetReplyTimeout(std::optional<std::chrono::milliseconds> timeout) override;

    CHartCore& Core() { return m_core; }

  private:
    HartStep Run(std::uint8_t command);

    CHartCore& m_core;
};

}  // namespace t6420
