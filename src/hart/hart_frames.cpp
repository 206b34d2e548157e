// The frame builder of the HART master, and the receiver's place in it: fed on the receive
// thread under the lock, its progress turned into the two events, its runs into the trace.

#include <cstdio>
#include <cstring>
#include <string>

#include "core/trace.h"
#include "hart/hart_core.h"

namespace t6420 {

namespace {
constexpr std::uint8_t kPreamble = 0xFF;
// The first long-address byte goes out without the primary-master (0x80) and burst (0x40)
// bits: this master always speaks as secondary master.
constexpr std::uint8_t kSecondaryMasterMask = 0x3F;

// What became of a run, as the trace says it.
std::string Fate(const HartRxRun& run) {
    if (run.taken) {
        return "taken as the reply";
    }
    char text[48];
    switch (run.reason) {
        case HartRxReject::BadCheckByte:
            std::snprintf(text, sizeof text, "bad check byte (expected %02X)", run.expectedCheck);
            return text;
        case HartRxReject::Incomplete:
            return RejectName(run.reason);
        case HartRxReject::ForeignBadCheckByte:
        case HartRxReject::OurRequestEchoed:
        case HartRxReject::OtherMasterRequest:
        case HartRxReject::Burst:
            return std::string(RejectName(run.reason)) + ", dropped";
        case HartRxReject::LonePreamble:
        case HartRxReject::BadDelimiter:
        case HartRxReject::OtherShortAddress:
        case HartRxReject::OtherLongAddress:
        case HartRxReject::OtherCommand:
        case HartRxReject::ByteCountAbove128:
            break;
    }
    return std::string(RejectName(run.reason)) + ", ignored";
}

// "ACK short, address 01, command 0, byte count 14, response 0, status 00": a frame's fields
// read from its bytes as they came, as far as they came.
std::string FrameFields(const HartRxRun& run) {
    const std::uint8_t delimiter = run.bytes[0];
    const std::uint8_t kind = delimiter & 0x07;
    const bool longFrame = (delimiter & 0x80) != 0;
    std::string fields = kind == kDelimiterReply     ? "ACK"
                         : kind == kDelimiterRequest ? "STX"
                                                     : "BACK";
    fields += longFrame ? " long" : " short";
    const std::size_t addressLength = longFrame ? 5 : 1;
    const std::uint8_t* at = run.bytes + 1 + addressLength;
    const std::size_t size = run.size;
    char text[64];
    if (size > addressLength) {
        fields += ", address " + trace::Hex(run.bytes + 1, addressLength);
    }
    if (size > addressLength + 1) {
        std::snprintf(text, sizeof text, ", command %u", at[0]);
        fields += text;
    }
    if (size > addressLength + 2) {
        std::snprintf(text, sizeof text, ", byte count %u", at[1]);
        fields += text;
    }
    if (kind == kDelimiterReply && size > addressLength + 4 && at[1] >= 2) {
        std::snprintf(text, sizeof text, ", response %u, status %02X", at[2], at[3]);
        fields += text;
    }
    return fields;
}
}  // namespace

// One trace line for each run of received bytes: a frame judged whole, a frame refused with
// what followed it, bytes refused between frames, or what a try ended inside of.
class CHartCore::TraceObserver final : public IHartRxObserver {
  public:
    void OnVerdict(const HartRxVerdict&) override {}
    void OnRun(const HartRxRun& run) override {
        std::string summary = run.frame ? FrameFields(run) + ": " + Fate(run) : Fate(run);
        if (run.total > run.size) {
            summary += ", " + std::to_string(run.total) + " bytes in all";
        }
        trace::Frame("HART", trace::Dir::Rx, run.bytes, run.size, summary);
    }
};

void CHartCore::SetRequest(const std::uint8_t* data, std::uint8_t length) {
    if (length != 0) {
        std::memcpy(m_requestData, data, length);
    }
    m_requestLength = length;
}

std::uint8_t CHartCore::BuildRequest(std::uint8_t* buffer) const {
    const bool longFrame = (m_frameFlags & 0x0F) == kFrameLong;
    // Positions and the length are counted in one byte.
    const unsigned total = m_preambleCount + 1u + (longFrame ? 5u : 1u) + 2u + m_requestLength + 1u;
    if (total > 255) {
        return 0;
    }
    unsigned at = 0;
    for (unsigned i = 0; i < m_preambleCount; ++i) {
        buffer[at++] = kPreamble;
    }
    const unsigned delimiterAt = at;
    buffer[at++] = longFrame ? 0x82 : 0x02;
    if (longFrame) {
        buffer[at++] = m_longAddress[0] & kSecondaryMasterMask;
        for (int i = 1; i < 5; ++i) {
            buffer[at++] = m_longAddress[i];
        }
    } else {
        buffer[at++] = m_pollingAddress;
    }
    buffer[at++] = m_command;
    buffer[at++] = m_requestLength;
    std::memcpy(buffer + at, m_requestData, m_requestLength);
    at += m_requestLength;
    std::uint8_t check = 0;
    for (unsigned i = delimiterAt; i < at; ++i) {
        check ^= buffer[i];
    }
    buffer[at++] = check;
    return static_cast<std::uint8_t>(at);
}

void CHartCore::ResetReceiver() {
    MutexLock lock(m_rxMutex);
    ResetReceiverLocked();
}

void CHartCore::ResetReceiverLocked() {
    HartRxTarget target;
    target.pollingAddress = m_pollingAddress;
    std::memcpy(target.longAddress, m_longAddress, sizeof target.longAddress);
    target.command = m_command;
    m_receiver.Expect(target);
    m_receiver.Reset();
    m_rxBytes = 0;
    m_preambleEvent.Reset();
    m_frameEvent.Reset();
}

void CHartCore::DisableReceiver() {
    MutexLock lock(m_rxMutex);
    m_rxEnabled = 0;
}

void CHartCore::TraceUnfinishedRun() {
    TraceObserver tracer;
    m_receiver.Flush(&tracer);
}

void CHartCore::OnReceive(const std::uint8_t* data, std::uint32_t count) {
    MutexLock lock(m_rxMutex);
    if (m_rxEnabled == 0) {
        return;
    }
    m_rxBytes += count;
    TraceObserver tracer;
    m_receiver.Feed(data, count, trace::Enabled() ? &tracer : nullptr);
    // The events follow the receiver: a preamble sets the first, and a malformed byte that
    // starts the receiver over clears it again, as it clears a judged frame.
    if (m_receiver.PreambleSeen()) {
        m_preambleEvent.Set();
    } else {
        m_preambleEvent.Reset();
    }
    if (m_receiver.FrameStatus() == FrameGood) {
        m_frameEvent.Set();
    }
}

}  // namespace t6420
