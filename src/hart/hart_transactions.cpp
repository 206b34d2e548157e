// HART transactions: one try, retries and the pause, reply parsing, and the error messages.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>

#include "core/trace.h"
#include "hart/hart_core.h"

namespace t6420 {

namespace {
IMessageSink* g_reportSink = nullptr;

struct ResponseText {
    std::uint8_t code;
    const char* text;
};
constexpr ResponseText kResponseTexts[] = {
    {2, "Warning -- Invalid selection !"},
    {5, "Warning -- Too Few Data Bytes Received!"},
    {6, "Warning -- Command Not Implemented!"},
    {7, "Warning -- In Write Protect Mode!"},
    {16, "Warning -- Access Denied!"},
    {28, "Warning -- Invalid Selection!"},
    {32, "Warning -- Device Busy!"},
    {64, "Warning -- Invalid Command!"},
    {130, "Warning -- Passed Parameter too Large!"},
};
constexpr const char* kNotResponding = "Error -- Slave device not responding!";

const char* StateName(HartRxState state) {
    switch (state) {
        case HartRxState::WaitPreamble:
            return "waiting for preambles";
        case HartRxState::Delimiter:
            return "at the delimiter";
        case HartRxState::Address:
            return "in the address";
        case HartRxState::Command:
            return "at the command";
        case HartRxState::ByteCount:
            return "at the byte count";
        case HartRxState::Data:
            return "in the data";
        case HartRxState::Checksum:
            return "at the check byte";
    }
    return "in an unknown state";
}

// "STX long, address 26 81 00 12 34, command 199, byte count 68" for a built request.
std::string RequestSummary(const std::uint8_t* frame, std::uint8_t length) {
    unsigned at = 0;
    while (at < length && frame[at] == 0xFF) {
        ++at;
    }
    const bool longFrame = at < length && frame[at] == 0x82;
    const unsigned addressLength = longFrame ? 5 : 1;
    if (at + addressLength + 3 > length) {
        return "malformed request";
    }
    char text[48];
    std::snprintf(text, sizeof text, ", command %u, byte count %u", frame[at + addressLength + 1],
                  frame[at + addressLength + 2]);
    return std::string(longFrame ? "STX long" : "STX short") + ", address " +
           trace::Hex(frame + at + 1, addressLength) + text;
}
}  // namespace

CHartCore g_hartCore;

CHartCore::CHartCore(std::unique_ptr<ISerialBackend> backend) : CSerialPort(std::move(backend)) {
    ResetReceiver();
}

CHartCore::~CHartCore() {
    Close();
}

int CHartCore::Open(const std::string& portName) {
    // Whatever answered on the line before may not be the device on it now.
    ForgetLongAddress();
    return CSerialPort::Open(portName);
}

void CHartCore::ForgetLongAddress() {
    std::memset(m_longAddress, 0, sizeof m_longAddress);
    m_identity.reset();
}

void CHartCore::SetTiming(const HartTiming& timing) {
    using std::chrono::milliseconds;
    m_timing = timing;
    m_timing.tries = std::max(timing.tries, 1u);
    for (milliseconds* wait : {&m_timing.preambleTimeout, &m_timing.frameTimeout,
                               &m_timing.retryWait, &m_timing.pause}) {
        *wait = std::max(*wait, milliseconds{0});
    }
}

std::array<std::uint8_t, 5> CHartCore::LongAddress() const {
    std::array<std::uint8_t, 5> address{};
    std::memcpy(address.data(), m_longAddress, address.size());
    return address;
}

bool CHartCore::HasLongAddress() const {
    for (std::uint8_t byte : m_longAddress) {
        if (byte != 0) {
            return true;
        }
    }
    return false;
}

int CHartCore::SendAndWait(const std::uint8_t* frame, std::uint8_t length) {
    {
        // Reset and enabled in one step: no byte can reach a receiver that still holds the
        // last try's frame.
        MutexLock lock(m_rxMutex);
        ResetReceiverLocked();
        m_rxEnabled = 1;
    }
    if (m_useRts == 1) {
        SetRts(true);
    }
    if (trace::Enabled()) {
        trace::Frame("HART", trace::Dir::Tx, frame, length, RequestSummary(frame, length));
    }
    m_timer.Start();
    m_writeOk = Write(frame, length) == 1;
    if (m_writeOk) {
        WaitTransmitted(length);
    }
    if (m_useRts == 1) {
        SetRts(false);
    }
    m_preambleCame = Waiter().Wait(m_preambleEvent, m_timing.preambleTimeout);
    if (!m_preambleCame) {
        DisableReceiver();
        return 0;
    }
    const bool frameArrived = Waiter().Wait(m_frameEvent, m_timing.frameTimeout);
    DisableReceiver();
    return frameArrived ? 1 : 0;
}

int CHartCore::Transact(std::uint8_t flags, std::uint8_t command) {
    if (command != 0 && (flags & kFrameShort) != 0) {
        // Only command 0 goes out in a short frame. Nothing went out: no earlier reply may
        // speak for this.
        m_lastOutcome = OutcomeOf(HartRxState::WaitPreamble);
        return 0;
    }
    if ((flags & 0x0F) == kFrameShort && command == 0) {
        // Asks anew who answers at the polling address: if nobody does, no earlier device's
        // address may stay in use.
        ForgetLongAddress();
    } else if ((flags & 0x0F) == kFrameLong && !HasLongAddress()) {
        // Sent to 00 00 00 00 00 it would reach no device, or the wrong one.
        if (trace::Enabled()) {
            char text[80];
            std::snprintf(text, sizeof text,
                          "command %u not sent: no long address (command 0 has not answered)",
                          command);
            trace::Note("HART", text);
        }
        m_lastOutcome = OutcomeOf(HartRxState::WaitPreamble);
        return 0;
    }
    m_frameFlags = flags;
    m_command = command;
    std::uint8_t frame[kHartBufferSize];
    const std::uint8_t length = BuildRequest(frame);

    bool replied = false;
    if (length != 0) {
        // The response code and the device status lead the reply's data.
        const unsigned statusAt = (flags & 0x0F) == kFrameLong ? 8 : 4;
        for (unsigned attempt = 0; attempt < m_timing.tries; ++attempt) {
            // A frame of the other kind, or one too short for the two status bytes, would be
            // read at the wrong positions and could pass for success: it counts as no reply.
            const bool frameArrived = SendAndWait(frame, length) == 1;
            HartRxState state;
            std::size_t accepted;
            std::size_t came;
            {
                // Receiving is disabled again: the lock only makes that visible here.
                MutexLock lock(m_rxMutex);
                replied = frameArrived && ReplyFitsRequest();
                state = m_receiver.State();
                accepted = m_receiver.Length();
                came = m_rxBytes;
                if (trace::Enabled()) {
                    TraceUnfinishedRun();
                }
                if (replied) {
                    m_responseCode = m_receiver.Frame()[statusAt];
                    m_deviceStatus = m_receiver.Frame()[statusAt + 1];
                }
            }
            m_lastOutcome = replied ? ReplyReceived : OutcomeOf(state);
            if (trace::Enabled()) {
                TraceTry(attempt, frameArrived, replied, state, accepted, came);
            }
            if (replied && m_responseCode != kResponseBusy) {
                break;
            }
            PauseFor(m_timing.retryWait);
        }
    } else {
        // The request does not fit in a frame: nothing sent.
        m_lastOutcome = OutcomeOf(HartRxState::WaitPreamble);
    }
    PauseFor(m_timing.pause);

    int result = 0;
    if (replied && m_responseCode == 0) {
        result = 1;
        if ((m_frameFlags & 0xF0) == kActionParse) {
            MutexLock lock(m_rxMutex);
            ParseReply();
        }
    }
    ResetReceiver();
    m_requestLength = 0;
    std::memset(m_requestData, 0, sizeof m_requestData);
    return result;
}

void CHartCore::PauseFor(std::chrono::milliseconds duration) {
    // A timing without the wait makes no step of it at all.
    if (duration.count() > 0) {
        Waiter().Pause(duration);
    }
}

void CHartCore::TraceTry(unsigned attempt, bool frameArrived, bool replied, HartRxState state,
                         std::size_t accepted, std::size_t came) const {
    const auto ms = [](std::chrono::milliseconds d) { return static_cast<long long>(d.count()); };
    char text[192];
    const int n = std::snprintf(text, sizeof text, "command %u, try %u of %u: ", m_command,
                                attempt + 1, m_timing.tries);
    const std::size_t room = sizeof text - static_cast<std::size_t>(n);
    char* rest = text + n;
    if (replied && m_responseCode == 0) {
        std::snprintf(rest, room, "done, device status %02X", m_deviceStatus);
    } else if (replied && m_responseCode != kResponseBusy) {
        std::snprintf(rest, room, "response code %u, device status %02X: failed", m_responseCode,
                      m_deviceStatus);
    } else {
        if (replied) {
            std::snprintf(rest, room, "device busy (32)");
        } else if (frameArrived) {
            std::snprintf(rest, room, "the reply is of the other frame kind or lacks its status");
        } else if (!m_writeOk) {
            std::snprintf(rest, room, "the request could not be written");
        } else if (!m_preambleCame && came == 0) {
            std::snprintf(rest, room, "silence for %lld ms", ms(m_timing.preambleTimeout));
        } else {
            // The wait that ran out: for the first preamble, or after it for the whole frame.
            const long long waited =
                ms(m_preambleCame ? m_timing.frameTimeout : m_timing.preambleTimeout);
            const int written =
                std::snprintf(rest, room,
                              "no complete reply within %lld ms (%u bytes came), "
                              "receiver %s",
                              waited, static_cast<unsigned>(came), StateName(state));
            if (state != HartRxState::WaitPreamble && written > 0 &&
                static_cast<std::size_t>(written) < room) {
                std::snprintf(rest + written, room - static_cast<std::size_t>(written),
                              " after %u bytes", static_cast<unsigned>(accepted));
            }
        }
        const std::size_t used = std::strlen(text);
        if (attempt + 1 < m_timing.tries) {
            std::snprintf(text + used, sizeof text - used, "; next try in %lld ms",
                          ms(m_timing.retryWait));
        } else {
            std::snprintf(text + used, sizeof text - used, "; no tries left");
        }
    }
    trace::Note("HART", text);
}

bool CHartCore::ReplyFitsRequest() const {
    const bool longRequest = (m_frameFlags & 0x0F) == kFrameLong;
    return m_receiver.LongFrame() == longRequest && m_receiver.ByteCount() >= 2;
}

void CHartCore::ParseReply() {
    if (m_command != 0 || m_receiver.ByteCount() < 2) {
        return;
    }
    // Data byte 0 (the expansion code 254) follows the two status bytes.
    const unsigned data = (m_frameFlags & 0x0F) == kFrameLong ? 10 : 6;
    std::optional<HartIdentity> identity =
        DecodeHartIdentity(std::span(m_receiver.Frame() + data, m_receiver.ByteCount() - 2u));
    if (!identity) {
        return;  // what was known stays: this reply teaches nothing
    }
    // Manufacturer and device type (revisions 5 and 6) or the expanded device type (7), then
    // the device ID: the device's unique long address. The master and burst bits of the first
    // byte are masked off on the line.
    bool allZero = true;
    for (std::uint8_t byte : identity->longAddress) {
        allZero = allZero && byte == 0;
    }
    for (int i = 0; i < 5; ++i) {
        m_longAddress[i] = allZero ? 0xFF : identity->longAddress[static_cast<std::size_t>(i)];
    }
    m_identity = std::move(identity);
}

namespace {
std::optional<std::string> ReplyText(bool replied, std::uint8_t responseCode) {
    if (!replied) {
        return kNotResponding;
    }
    for (const ResponseText& entry : kResponseTexts) {
        if (entry.code == responseCode) {
            return entry.text;
        }
    }
    return std::nullopt;
}
}  // namespace

std::optional<std::string> CHartCore::ErrorText() const {
    // Without a complete reply on the last try an earlier reply's code says nothing about it.
    return ReplyText(m_lastOutcome == ReplyReceived, m_responseCode);
}

void HartSetReportSink(IMessageSink* sink) {
    g_reportSink = sink;
}

std::optional<std::string> HartErrorMessage(const CHartCore& core, int command) {
    return HartReplyMessage(core.LastOutcome() == ReplyReceived, core.ResponseCode(), command);
}

std::optional<std::string> HartReplyMessage(bool replied, std::uint8_t responseCode, int command) {
    const std::optional<std::string> text = ReplyText(replied, responseCode);
    if (!text) {
        return std::nullopt;
    }
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "(C%d)", command);
    return *text + suffix;
}

void HartReportError(const CHartCore& core, int command) {
    if (g_reportSink == nullptr) {
        return;
    }
    if (const std::optional<std::string> message = HartErrorMessage(core, command)) {
        g_reportSink->ShowMessage(*message, kAppName, MessageIcon::Error);
    }
}

void HartReportError(int command) {
    HartReportError(g_hartCore, command);
}

int HartRun(CHartCore& core, int command) {
    const auto number = static_cast<std::uint8_t>(command);
    return command == 0 ? core.Transact(kFrameShort | kActionParse, 0)
                        : core.Transact(kFrameLong, number);
}

int HartCommand(CHartCore& core, int command) {
    const int result = HartRun(core, command);
    if (result != 1) {
        HartReportError(core, command);
    }
    return result;
}

int HartCommand(int command) {
    return HartCommand(g_hartCore, command);
}

std::optional<HartIdentity> HartIdentify(CHartCore& core, std::uint8_t polling,
                                         const HartTiming& timing) {
    const HartTiming timingBefore = core.Timing();
    const std::uint8_t pollingBefore = core.PollingAddress();
    core.SetTiming(timing);
    core.SetPollingAddress(polling);
    core.SetRequest(nullptr, 0);
    std::optional<HartIdentity> identity;
    if (HartRun(core, 0) == 1) {
        identity = core.Identity();
    }
    core.SetTiming(timingBefore);
    core.SetPollingAddress(pollingBefore);
    return identity;
}

}  // namespace t6420
