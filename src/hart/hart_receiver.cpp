// The HART master's byte-wise receiver.

#include "hart/hart_receiver.h"

#include <cstring>

namespace t6420 {

namespace {
constexpr std::uint8_t kPreamble = 0xFF;
// Byte counts above this are refused as impossible frames.
constexpr std::uint8_t kMaxByteCount = 128;
// The master (0x80) and burst (0x40) bits of the first long-address byte.
constexpr std::uint8_t kAddressMask = 0x3F;
}  // namespace

// Both checksum rejects share one name; values outside the enum give "unknown".
const char* RejectName(HartRxReject reason) {
    switch (reason) {
        case HartRxReject::LonePreamble:
            return "lone preamble";
        case HartRxReject::BadDelimiter:
            return "bad delimiter";
        case HartRxReject::OtherShortAddress:
            return "another polling address";
        case HartRxReject::OtherLongAddress:
            return "another device's address";
        case HartRxReject::OtherCommand:
            return "another command's reply";
        case HartRxReject::ByteCountAbove128:
            return "byte count above 128";
        case HartRxReject::BadCheckByte:
        case HartRxReject::ForeignBadCheckByte:
            return "bad check byte";
        case HartRxReject::OurRequestEchoed:
            return "our request echoed";
        case HartRxReject::OtherMasterRequest:
            return "another master's request";
        case HartRxReject::Burst:
            return "burst frame";
        case HartRxReject::Incomplete:
            return "incomplete";
    }
    return "unknown";
}

// Unlike StartOver, this also drops the run being collected.
void CHartReceiver::Reset() {
    StartOver();
    ClearRun();
}

// Besides the state and counters, this zeroes the buffer and clears m_preambleSeen, which Restart
// leaves as they are.
void CHartReceiver::StartOver() {
    m_rxState = HartRxState::WaitPreamble;
    m_preamblesSeen = 0;
    m_frameStatus = 0;
    std::memset(m_rxBuffer, 0, sizeof m_rxBuffer);
    m_rxLength = 0;
    m_preambleSeen = false;
}

void CHartReceiver::Restart() {
    m_rxState = HartRxState::WaitPreamble;
    m_preamblesSeen = 0;
    m_frameStatus = 0;
    m_rxLength = 0;
}

// Bytes go through TakeByte one by one. The observer may be null, in which case nothing is
// reported.
void CHartReceiver::Feed(const std::uint8_t* data, std::size_t count, IHartRxObserver* observer) {
    for (std::size_t i = 0; i < count; ++i) {
        TakeByte(data[i], observer);
        if (m_frameStatus > 0x80) {
            break;  // a frame has been judged: the rest of this delivery is not looked at
        }
    }
}

// The rejected byte is not appended to m_rxBuffer, so it is added to a local copy, hence the one
// spare slot. The bytes pointer handed to OnVerdict is valid only during that call.
void CHartReceiver::Report(IHartRxObserver* observer, bool taken, HartRxReject reason,
                           const std::uint8_t* extra) const {
    if (observer == nullptr) {
        return;
    }
    std::uint8_t bytes[kHartMaxRxFrame + 1];
    std::size_t size = m_rxLength;
    std::memcpy(bytes, m_rxBuffer, size);
    if (extra != nullptr) {
        bytes[size++] = *extra;
    }
    observer->OnVerdict(HartRxVerdict{taken, reason, bytes, size, m_rxKind, m_rxLongFrame != 0,
                                      m_rxByteCount, m_rxChecksum});
}

// A run still pending when the delivery ends is reported as not taken.
void CHartReceiver::Flush(IHartRxObserver* observer) {
    if (m_runTotal != 0) {
        EndRun(observer, false);
    }
}

// Bytes past kHartMaxRun are counted but not stored, so a run keeps its true length while holding
// only its first bytes.
void CHartReceiver::Record(std::uint8_t byte) {
    if (m_runTotal < kHartMaxRun) {
        m_run[m_runTotal] = byte;
    }
    ++m_runTotal;
}

// `drop` trims the last recorded bytes from the count, which are the preambles of a new frame. For
// example, 3 refused bytes followed by 5 preambles give a total of 8 - 5 = 3 reported bytes.
void CHartReceiver::EndRun(IHartRxObserver* observer, bool taken, std::size_t drop) {
    const std::size_t total = m_runTotal - drop;
    if (observer != nullptr && total != 0) {
        observer->OnRun(HartRxRun{m_run, total < kHartMaxRun ? total : kHartMaxRun, total,
                                  m_runFrame, taken, m_runReason, m_rxChecksum});
    }
    ClearRun();
}

void CHartReceiver::ClearRun() {
    m_runTotal = 0;
    m_runFrame = false;
    m_runRefused = false;
    m_runReason = HartRxReject::Incomplete;
}

// Only a run's first reject reason is kept for the run report. The switch then picks how much is
// undone: nothing, the frame (Restart), or the frame together with the buffer (StartOver).
void CHartReceiver::Reject(HartRxReject reason, IHartRxObserver* observer,
                           const std::uint8_t* extra) {
    Report(observer, false, reason, extra);
    if (!m_runRefused) {
        m_runRefused = true;
        m_runReason = reason;
    }
    switch (reason) {
        case HartRxReject::OtherShortAddress:
        case HartRxReject::BadCheckByte:
        case HartRxReject::Incomplete:
            break;  // nothing starts over
        case HartRxReject::ForeignBadCheckByte:
        case HartRxReject::OurRequestEchoed:
        case HartRxReject::OtherMasterRequest:
        case HartRxReject::Burst:
            // The frame is dropped but parsing continues, and preambles are awaited afresh.
            Restart();
            break;
        case HartRxReject::LonePreamble:
        case HartRxReject::BadDelimiter:
        case HartRxReject::OtherLongAddress:
        case HartRxReject::OtherCommand:
        case HartRxReject::ByteCountAbove128:
            StartOver();
            break;
    }
}

void CHartReceiver::TakeByte(std::uint8_t byte, IHartRxObserver* observer) {
    switch (m_rxState) {
        case HartRxState::WaitPreamble:
            if (byte == kPreamble) {
                Record(byte);
                ++m_preamblesSeen;
                m_preambleSeen = true;
                m_rxLength = 0;
                return;
            }
            // A non-preamble byte after fewer than two preambles is refused; FF 02 is refused,
            // while FF FF 02 falls through with 02 tested as the delimiter.
            if (m_preamblesSeen < 2) {
                Record(byte);
                Reject(HartRxReject::LonePreamble, observer, &byte);
                return;
            }
            m_rxLength = 0;
            m_rxState = HartRxState::Delimiter;
            [[fallthrough]];
        // The low three bits give the kind (1, 2 or 6); bit 0x80 marks a five-byte address.
        case HartRxState::Delimiter:
            switch (byte) {
                case 0x01:
                case 0x02:
                case 0x06:
                    m_rxLongFrame = 0;
                    break;
                case 0x81:
                case 0x82:
                case 0x86:
                    m_rxLongFrame = 1;
                    break;
                default:
                    Record(byte);
                    Reject(HartRxReject::BadDelimiter, observer, &byte);
                    return;
            }
            // A frame begins: what was refused before it is a run of its own, without the
            // preambles that lead this frame.
            if (m_runRefused) {
                // The refused bytes are reported as their own run, without the preambles that now
                // lead this frame.
                EndRun(observer, false, m_preamblesSeen);
            } else {
                ClearRun();
            }
            m_runFrame = true;
            Record(byte);
            m_rxKind = byte & 0x07;
            Append(byte);
            m_rxAddressIndex = 0;
            m_rxChecksum = byte;
            m_rxState = HartRxState::Address;
            return;
        case HartRxState::Address:
            Record(byte);
            // Requests and bursts are not checked against the target; their address only has to be
            // consumed to reach the checksum.
            if (m_rxKind != kDelimiterReply) {
                // Not addressed to us: taken as it is, only to find where it ends.
                Append(byte);
                m_rxChecksum ^= byte;
                if (m_rxLongFrame == 0 || ++m_rxAddressIndex == 5) {
                    m_rxState = HartRxState::Command;
                }
                return;
            }
            if (m_rxLongFrame == 0) {
                // The upper nibble carries the master and burst bits.
                if ((byte & 0x0F) != (m_target.pollingAddress & 0x0F)) {
                    // Dropped; the next byte is tested as the address again.
                    Reject(HartRxReject::OtherShortAddress, observer, &byte);
                    return;
                }
                Append(byte);
                m_rxChecksum ^= byte;
                m_rxState = HartRxState::Command;
                return;
            }
            // Byte 0 carries the master and burst bits and is taken whatever it holds.
            if (m_rxAddressIndex >= 5 ||
                (m_rxAddressIndex > 0 && byte != m_target.longAddress[m_rxAddressIndex])) {
                Reject(HartRxReject::OtherLongAddress, observer, &byte);
                return;
            }
            Append(byte);
            m_rxChecksum ^= byte;
            if (++m_rxAddressIndex == 5) {
                m_rxState = HartRxState::Command;
            }
            return;
        case HartRxState::Command:
            Record(byte);
            // Only replies must answer the command sent; other frames keep any command.
            if (m_rxKind == kDelimiterReply && byte != m_target.command) {
                Reject(HartRxReject::OtherCommand, observer, &byte);
                return;
            }
            Append(byte);
            m_rxChecksum ^= byte;
            m_rxState = HartRxState::ByteCount;
            return;
        case HartRxState::ByteCount:
            Record(byte);
            if (byte > kMaxByteCount) {
                Reject(HartRxReject::ByteCountAbove128, observer, &byte);
                return;
            }
            m_rxChecksum ^= byte;
            m_rxByteCount = byte;
            m_rxDataCount = 0;
            Append(byte);
            // A byte count of 0 goes straight to the check byte.
            m_rxState = byte == 0 ? HartRxState::Checksum : HartRxState::Data;
            return;
        case HartRxState::Data:
            Record(byte);
            Append(byte);
            ++m_rxDataCount;
            m_rxChecksum ^= byte;
            if (m_rxDataCount == m_rxByteCount) {
                m_rxState = HartRxState::Checksum;
            }
            return;
        case HartRxState::Checksum:
            // Judged once: a byte of a later delivery that happened to equal the running check
            // must not turn a damaged frame into a good one (nor the reverse).
            if (m_frameStatus != 0) {
                return;
            }
            Record(byte);
            Append(byte);
            if (m_rxKind != kDelimiterReply) {
                // A request or a burst frame answers nothing: drop it whole and go on looking.
                const HartRxReject reason = byte != m_rxChecksum ? HartRxReject::ForeignBadCheckByte
                                            : m_rxKind == kDelimiterBurst ? HartRxReject::Burst
                                            : IsOurRequest() ? HartRxReject::OurRequestEchoed
                                                             : HartRxReject::OtherMasterRequest;
                Reject(reason, observer, nullptr);
                EndRun(observer, false);
                return;
            }
            // The check byte is compared with the XOR of all bytes from the delimiter to the last
            // data byte.
            m_frameStatus = byte == m_rxChecksum ? FrameGood : FrameBadChecksum;
            if (m_frameStatus == FrameGood) {
                Report(observer, true, HartRxReject::BadCheckByte, nullptr);
            } else {
                Reject(HartRxReject::BadCheckByte, observer, nullptr);
            }
            // The state stays Checksum, so Feed stops and no later byte alters the verdict.
            EndRun(observer, m_frameStatus == FrameGood);
            return;
    }
    // Not one of the states: start over.
    StartOver();
}

// m_rxBuffer holds the delimiter at index 0, then the address, then the command. A short address
// is compared whole, master bits included. A long address compares byte 0 under kAddressMask, then
// bytes 1 to 4 and the command at index 6.
bool CHartReceiver::IsOurRequest() const {
    if (m_rxLongFrame == 0) {
        return m_rxBuffer[1] == m_target.pollingAddress && m_rxBuffer[2] == m_target.command;
    }
    if ((m_rxBuffer[1] & kAddressMask) != (m_target.longAddress[0] & kAddressMask)) {
        return false;
    }
    return std::memcmp(m_rxBuffer + 2, m_target.longAddress + 1, 4) == 0 &&
           m_rxBuffer[6] == m_target.command;
}

}  // namespace t6420
