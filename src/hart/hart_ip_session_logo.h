#pragma once
// The logo access over a HART-IP session: command 0, the logo blocks and the display switch as
// token-passing PDUs, with the same steps, response codes and messages as the serial master's
// (hart_access.h), so that a bus takes either. The frames speak as the session's master type.
// With a sub-device (?card=N&channel=M) each command goes wrapped in command 77 to the I/O
// system, whose own long address command 0 at polling address 0 teaches first.
//
// The server owns the loop and its timing: no pause between transactions, and no retry of a
// silent request (the server has retried on its loop already). A busy device is asked again as
// the serial master does. A session the server or the network ended is opened anew at the next
// step.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/waiter.h"
#include "hart/hart_access.h"
#include "hart/hart_ip_session.h"
#include "ports/network_address.h"

namespace t6420 {

struct HartIpTarget {
    hartip::SessionOptions options;
    std::optional<hartip::SubDevice> subDevice;  // behind a multiplexer: reached by command 77
    bool keepAlive = true;                       // a real-time thread keeps an idle session
};

// What `address` asks for: the master type, the sub-device, and the response time-out (its
// ?timeout=MS, else hartip::kResponseTimeout).
HartIpTarget HartIpTargetOf(const ports::NetworkAddress& address);

class HartIpLogo final : public IHartLogo {
  public:
    using MakeLink = std::function<std::unique_ptr<hartip::Link>(std::string* why)>;

    // Waits through `waiter`, which outlives this object; without one, through the program's
    // waiter of the moment (DefaultWaiter), which the window may change.
    explicit HartIpLogo(IWaiter* waiter = nullptr);
    ~HartIpLogo() override;

    // Opens a session to `address` (a session still open is closed first): the connection, the
    // session initiate, the keep-alive thread. False with the reason in `why`.
    bool Connect(const ports::NetworkAddress& address, std::string* why);
    // The same over links that `makeLink` makes, now and whenever the session is opened anew.
    bool Connect(MakeLink makeLink, const HartIpTarget& target, std::string* why);

    // `portName` is a hart-ip:// address; 1 opened, 0 failed (LastReason says why).
    int Open(const std::string& portName) override;
    void Close() override;
    void SetPollingAddress(std::uint8_t address) override { m_polling = address & 0x3F; }
    HartStep ReadIdentity() override;
    std::optional<HartIdentity> Identity() const override { return m_identity; }
    HartStep WriteLogoBlock(std::uint16_t offset, const std::uint8_t* bytes) override;
    HartStep WriteDisplay(std::uint8_t enable) override;
    // One try that waits `silence` plus the gateway allowance (at most the response time-out):
    // a scan's silent addresses must not each cost the whole time-out. An answer that comes
    // later is skipped as a late one.
    std::optional<HartIdentity> Probe(std::uint8_t polling,
                                      std::chrono::milliseconds silence) override;

    // How the last failed step or open failed when the server or the network was the cause
    // (None when the device answered, or the step went well), and why.
    hartip::Failure LastFailure() const { return m_failure; }
    const std::string& LastReason() const { return m_reason; }

  private:
    // The command's reply data after the response code and the device status, or a failed
    // step. `tries`: how often a busy device is asked.
    HartStep Run(std::uint8_t command, std::span<const std::uint8_t> data, unsigned tries,
                 std::vector<std::uint8_t>* reply);
    // One exchange of `frame` on the session; the reply frame, or nullopt with the step failed.
    std::optional<hartip::HartFrame> Exchange(const hartip::HartFrame& frame, std::uint8_t command,
                                              HartStep* step);
    bool EnsureSession(std::uint8_t command, HartStep* step);
    bool EnsureIoSystem(std::uint8_t command, HartStep* step);
    bool OpenSession(std::string* why);
    HartStep NetworkFailure(hartip::Failure failure, std::string reason, std::uint8_t command);
    HartStep ReadIdentityWithTries(unsigned tries);
    IWaiter& Waiter() const { return m_waiter != nullptr ? *m_waiter : DefaultWaiter(); }

    IWaiter* m_waiter;
    MakeLink m_makeLink;
    HartIpTarget m_target;
    std::unique_ptr<hartip::Session> m_session;
    std::uint8_t m_polling = 0;
    std::optional<HartIdentity> m_identity;
    std::optional<std::array<std::uint8_t, 5>> m_ioSystem;  // the I/O system's long address
    std::optional<std::chrono::milliseconds> m_probeWait;   // while a probe runs
    hartip::Failure m_failure = hartip::Failure::None;
    std::string m_reason;
};

}  // namespace t6420
