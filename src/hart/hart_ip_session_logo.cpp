// The logo commands over a HART-IP session.

#include "hart/hart_ip_session_logo.h"

#include "hart/hart_core.h"

namespace t6420 {

namespace {

using hartip::Failure;
using hartip::FrameKind;
using hartip::HartFrame;

// Command 77's preamble count for the sub-device's loop: the serial master's own.
constexpr std::uint8_t kSubDevicePreambles = 5;

// Formats a response code for the failure reasons built below; code 5 gives "response code 5".
std::string CodeText(std::uint8_t code) {
    return "response code " + std::to_string(code);
}

}  // namespace

// Any master value other than Secondary becomes Primary. Without ?timeout the options keep their
// default response time-out. A sub-device is set only when both card and channel are given, and
// each is narrowed to one byte.
HartIpTarget HartIpTargetOf(const ports::NetworkAddress& address) {
    HartIpTarget target;
    target.options.master = address.master == ports::HartIpMaster::Secondary
                                ? hartip::MasterType::Secondary
                                : hartip::MasterType::Primary;
    if (address.timeoutMs) {
        target.options.responseTimeout = std::chrono::milliseconds{*address.timeoutMs};
    }
    if (address.card && address.channel) {
        target.subDevice = hartip::SubDevice{static_cast<std::uint8_t>(*address.card),
                                             static_cast<std::uint8_t>(*address.channel)};
    }
    return target;
}

HartIpLogo::HartIpLogo(IWaiter* waiter) : m_waiter(waiter) {}

HartIpLogo::~HartIpLogo() {
    Close();
}

// The lambda captures the address and the derived time-out by value, so a session reopened later
// by EnsureSession dials the same server with the same time-out. Waiter() is looked up at each
// call, so it follows a changed DefaultWaiter.
bool HartIpLogo::Connect(const ports::NetworkAddress& address, std::string* why) {
    const HartIpTarget target = HartIpTargetOf(address);
    return Connect(
        [this, address, timeout = target.options.responseTimeout](std::string* reason) {
            return hartip::OpenLink(address, timeout, Waiter(), reason);
        },
        target, why);
}

// m_makeLink must be stored before OpenSession, which calls it. On failure it is cleared, so later
// steps report "no HART-IP session is open" instead of redialling, and LastFailure/LastReason
// carry the reason even when `why` is null.
bool HartIpLogo::Connect(MakeLink makeLink, const HartIpTarget& target, std::string* why) {
    Close();
    m_makeLink = std::move(makeLink);
    m_target = target;
    std::string reason;
    if (!OpenSession(&reason)) {
        m_makeLink = nullptr;
        m_failure = Failure::Closed;
        m_reason = reason;
        if (why != nullptr) {
            *why = reason;
        }
        return false;
    }
    return true;
}

// m_session is assigned only after the initiate succeeds, so after a failure it stays empty and
// EnsureSession will try again at the next step. `why` must not be null.
bool HartIpLogo::OpenSession(std::string* why) {
    m_session.reset();
    // A new session may reach another server behind the same name: what the last one taught
    // stays with it.
    m_ioSystem.reset();
    m_identity.reset();
    auto link = m_makeLink(why);
    if (!link) {
        return false;
    }
    auto session = std::make_unique<hartip::Session>(std::move(link), m_target.options);
    const hartip::Exchange opened = session->Initiate(Waiter());
    if (!opened.Ok()) {
        *why = opened.reason;
        return false;
    }
    // The keep-alive starts only on a fully initiated session.
    if (m_target.keepAlive) {
        session->StartKeepAlive();
    }
    m_session = std::move(session);
    return true;
}

// The first test only replaces the parse's reason when the address parsed but has another scheme.
// The second fails on either case. Connect gets a null `why` because its reason already lands in
// m_reason.
int HartIpLogo::Open(const std::string& portName) {
    std::string why;
    const auto address = ports::ParseNetworkAddress(portName, &why);
    if (address && address->scheme != ports::NetworkScheme::HartIp) {
        why = portName + " is no hart-ip:// address";
    }
    if (!address || address->scheme != ports::NetworkScheme::HartIp) {
        m_failure = Failure::Closed;
        m_reason = why;
        return 0;
    }
    return Connect(*address, nullptr) ? 1 : 0;
}

void HartIpLogo::Close() {
    // Cleared first, so no later step reopens a session after an explicit close.
    m_makeLink = nullptr;
    if (m_session) {
        m_session->Close(Waiter());
        m_session.reset();
    }
    m_identity.reset();
    m_ioSystem.reset();
}

// Records the network-side failure for LastFailure/LastReason and returns a step that carries only
// the master's message for an unanswered `command`.
HartStep HartIpLogo::NetworkFailure(Failure failure, std::string reason, std::uint8_t command) {
    m_failure = failure;
    m_reason = std::move(reason);
    HartStep step;
    step.message = HartReplyMessage(false, 0, command);
    return step;
}

// A session that the server or network ended is reopened through m_makeLink. A missing m_makeLink
// means Close ran or Connect failed, so nothing is redialled.
bool HartIpLogo::EnsureSession(std::uint8_t command, HartStep* step) {
    if (m_session && m_session->IsOpen()) {
        return true;
    }
    if (!m_makeLink) {
        *step = NetworkFailure(Failure::Closed, "no HART-IP session is open", command);
        return false;
    }
    std::string why;
    if (!OpenSession(&why)) {
        *step = NetworkFailure(Failure::Closed, why, command);
        return false;
    }
    return true;
}

// Needs an open m_session, so callers run EnsureSession first. m_probeWait is set only while Probe
// runs and shortens the wait for the answer. The checks guarantee that data holds at least the
// response code and device status, so callers may read data[0] and subspan(2) unchecked.
std::optional<HartFrame> HartIpLogo::Exchange(const HartFrame& frame, std::uint8_t command,
                                              HartStep* step) {
    const auto bytes = hartip::EncodeFrame(frame);
    const hartip::Exchange answer = m_session->Pdu(*bytes, Waiter(), m_probeWait);
    if (!answer.Ok()) {
        *step = NetworkFailure(answer.failure, answer.reason, command);
        return std::nullopt;
    }
    const hartip::FrameParse parse = hartip::ParseFrame(answer.body, true);
    std::string bad;
    if (!parse.frame) {
        bad = parse.reason;
    } else if (parse.used != answer.body.size()) {
        bad = "bytes follow the HART frame";
    } else if (parse.frame->kind != FrameKind::Reply || parse.frame->command != frame.command ||
               parse.frame->data.size() < 2) {
        bad = "the frame is no reply to command " + std::to_string(frame.command) +
              " with its two status bytes";
    }
    if (!bad.empty()) {
        *step = NetworkFailure(Failure::Garbled, "the HART-IP server's answer: " + bad, command);
        return std::nullopt;
    }
    return parse.frame;
}

// Runs only with a sub-device, and at most once per session, because OpenSession and Close reset
// m_ioSystem. The command-0 request goes straight to the server, not wrapped in command 77.
bool HartIpLogo::EnsureIoSystem(std::uint8_t command, HartStep* step) {
    if (!m_target.subDevice || m_ioSystem) {
        return true;
    }
    // The I/O system is the server's own device at polling address 0: command 0 teaches its
    // long address, to which command 77 then goes.
    const HartFrame ask{FrameKind::Request,
                        hartip::ShortAddress(0, m_target.options.master),
                        kHartCommandIdentity,
                        {}};
    const auto reply = Exchange(ask, command, step);
    if (!reply) {
        return false;
    }
    // The identity is decoded only when the response code is 0, from the bytes after the code and
    // the device status.
    const auto identity =
        reply->data[0] == 0 ? DecodeHartIdentity(std::span(reply->data).subspan(2)) : std::nullopt;
    if (!identity) {
        *step = NetworkFailure(Failure::Refused,
                               "the HART-IP server's I/O system did not tell its address (" +
                                   CodeText(reply->data[0]) + ")",
                               command);
        return false;
    }
    m_ioSystem = identity->longAddress;
    return true;
}

HartStep HartIpLogo::Run(std::uint8_t command, std::span<const std::uint8_t> data, unsigned tries,
                         std::vector<std::uint8_t>* reply) {
    // Cleared first, so a step that ends with the device's answer leaves LastFailure None.
    m_failure = Failure::None;
    m_reason.clear();
    const hartip::MasterType master = m_target.options.master;
    HartFrame inner{FrameKind::Request, {}, command, {data.begin(), data.end()}};
    // Because m_identity is reset here, a failed command 0 leaves no long address, and every other
    // command is refused locally until command 0 answers again.
    if (command == kHartCommandIdentity) {
        inner.address = hartip::ShortAddress(m_polling, master);
        m_identity.reset();  // asks anew who answers at the polling address
    } else if (m_identity) {
        inner.address = hartip::LongAddress(m_identity->longAddress, master);
    } else {
        // Sent to no long address it would reach no device, or the wrong one.
        m_reason = "command " + std::to_string(command) +
                   " not sent: no long address (command 0 has not answered)";
        HartStep step;
        step.message = HartReplyMessage(false, 0, command);
        return step;
    }
    HartStep step;
    // The session must be ensured before the I/O system, since EnsureIoSystem exchanges a frame on
    // it.
    if (!EnsureSession(command, &step) || !EnsureIoSystem(command, &step)) {
        return step;
    }
    HartFrame frame = inner;
    if (m_target.subDevice) {
        const auto wrapped =
            hartip::BuildCommand77(*m_target.subDevice, kSubDevicePreambles, inner);
        frame = {FrameKind::Request, hartip::LongAddress(*m_ioSystem, master),
                 hartip::kCommandSubDevice, *wrapped};
    }
    const HartTiming timing;
    // Only a busy answer, from the I/O system or the device, leads to another attempt, after
    // retryWait. A network failure returns at once. With `tries` 0 nothing is sent.
    for (unsigned attempt = 0; attempt < tries; ++attempt) {
        if (attempt > 0) {
            Waiter().Pause(timing.retryWait);
        }
        const auto answer = Exchange(frame, command, &step);
        if (!answer) {
            return step;
        }
        std::optional<HartFrame> got = answer;
        if (m_target.subDevice) {
            // With a sub-device the outer response code is the I/O system's verdict on command 77.
            // A busy refusal is asked again, and if every try was busy the last refusal step is
            // returned.
            const std::uint8_t code = answer->data[0];
            if (code != 0) {
                step.replied = true;
                step.responseCode = code;
                step.message = HartReplyMessage(true, code, hartip::kCommandSubDevice);
                m_failure = Failure::Refused;
                m_reason = "the I/O system refused command 77 to card " +
                           std::to_string(m_target.subDevice->card) + ", channel " +
                           std::to_string(m_target.subDevice->channel) + ": " + CodeText(code);
                if (code == kResponseBusy) {
                    continue;
                }
                return step;
            }
            // The sub-device's frame sits after the I/O system's response code and status, and it
            // must reply to the same command with its own two status bytes.
            const hartip::FrameParse parse = hartip::ParseCommand77Reply(
                std::span(answer->data).subspan(2), *m_target.subDevice);
            if (!parse.frame || parse.frame->command != command || parse.frame->data.size() < 2) {
                return NetworkFailure(Failure::Garbled,
                                      "the HART-IP server's answer: " +
                                          (parse.frame ? "the sub-device's frame is no reply to "
                                                         "command " +
                                                             std::to_string(command)
                                                       : parse.reason),
                                      command);
            }
            got = parse.frame;
        }
        // The device answered, so whatever the outer loop recorded is cleared. A refusal by the
        // device is reported through the step, not as a network failure.
        m_failure = Failure::None;
        m_reason.clear();
        step = {};
        step.replied = true;
        step.responseCode = got->data[0];
        if (step.responseCode == 0) {
            step.ok = true;
            if (reply != nullptr) {
                // The caller gets the data after the response code and device status; for command
                // 0 that is what DecodeHartIdentity reads.
                reply->assign(got->data.begin() + 2, got->data.end());
            }
            return step;
        }
        step.message = HartReplyMessage(true, step.responseCode, command);
        if (step.responseCode != kResponseBusy) {
            return step;
        }
    }
    // Reached only when every try came back busy; the step holds the last busy answer.
    return step;
}

HartStep HartIpLogo::ReadIdentityWithTries(unsigned tries) {
    std::vector<std::uint8_t> data;
    const HartStep step = Run(kHartCommandIdentity, {}, tries, &data);
    if (step.ok) {
        // Set only on success. Run already reset m_identity, so a failed read leaves none, and a
        // decode that fails also leaves none.
        m_identity = DecodeHartIdentity(data);
    }
    return step;
}

HartStep HartIpLogo::ReadIdentity() {
    return ReadIdentityWithTries(HartTiming{}.tries);
}

HartStep HartIpLogo::WriteLogoBlock(std::uint16_t offset, const std::uint8_t* bytes) {
    // Each logo write is retried up to the default try count, but only while the device answers
    // busy.
    return Run(kHartCommandLogo, HartLogoBlockData(offset, bytes), HartTiming{}.tries, nullptr);
}

HartStep HartIpLogo::WriteDisplay(std::uint8_t enable) {
    return Run(kHartCommandLogo, HartDisplayData(enable), HartTiming{}.tries, nullptr);
}

// Polling is masked to six bits, so 0x45 probes address 5. The previous polling address and a
// cleared m_probeWait are restored afterwards, so the probe does not change later steps. The
// result is m_identity, which is empty when the decode failed even though the step went well.
std::optional<HartIdentity> HartIpLogo::Probe(std::uint8_t polling,
                                              std::chrono::milliseconds silence) {
    const std::uint8_t before = m_polling;
    m_polling = polling & 0x3F;
    m_probeWait = silence + hartip::kGatewayAllowance;
    const HartStep step = ReadIdentityWithTries(1);
    m_probeWait.reset();
    m_polling = before;
    return step.ok ? m_identity : std::nullopt;
}

}  // namespace t6420
