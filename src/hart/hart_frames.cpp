// The frame builder and the byte-wise receiver of the HART master.

#include <cstdio>
#include <cstring>
#include <string>

#include "core/trace.h"
#include "hart/hart_core.h"

namespace t6420 {

namespace {
constexpr std::uint8_t kPreamble = 0xFF;
constexpr std::uint8_t kMaxByteCount = 128;
// The first long-address byte goes out without the primary-master (0x80) and burst (0x40)
// bits: this master always speaks as secondary master.
constexpr std::uint8_t kSecondaryMasterMask = 0x3F;
}  // namespace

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
    std::lock_guard lock(m_rxMutex);
    ResetReceiverLocked();
}

void CHartCore::ResetReceiverLocked() {
    m_rxState = WaitPreamble;
    m_preamblesSeen = 0;
    m_frameStatus = 0;
    std::memset(m_rxBuffer, 0, sizeof m_rxBuffer);
    m_rxLength = 0;
    m_preambleEvent.Reset();
    m_frameEvent.Reset();
}

void CHartCore::RestartReceiverLocked() {
    m_rxState = WaitPreamble;
    m_preamblesSeen = 0;
    m_frameStatus = 0;
    m_rxLength = 0;
}

void CHartCore::EnableReceiver() {
    std::lock_guard lock(m_rxMutex);
    m_rxEnabled = 1;
}

void CHartCore::DisableReceiver() {
    std::lock_guard lock(m_rxMutex);
    m_rxEnabled = 0;
}

void CHartCore::OnReceive(const std::uint8_t* data, std::uint32_t count) {
    std::lock_guard lock(m_rxMutex);
    if (m_rxEnabled == 0) {
        return;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        TakeByte(data[i]);
        if (m_frameStatus > 0x80) {
            break;  // a frame has been judged: the rest of this delivery is not looked at
        }
    }
    if (m_frameStatus == FrameGood) {
        m_frameEvent.Set();
    }
}

void CHartCore::TakeByte(std::uint8_t byte) {
    switch (static_cast<HartRxState>(m_rxState)) {
        case WaitPreamble:
            if (byte == kPreamble) {
                ++m_preamblesSeen;
                m_preambleEvent.Set();
                m_rxLength = 0;
                return;
            }
            if (m_preamblesSeen < 2) {
                ResetReceiverLocked();  // a lone preamble does not start a message
                return;
            }
            m_rxLength = 0;
            m_rxState = Delimiter;
            [[fallthrough]];
        case Delimiter:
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
                    ResetReceiverLocked();
                    return;
            }
            m_rxKind = byte & 0x07;
            Append(byte);
            m_rxAddressIndex = 0;
            m_rxChecksum = byte;
            m_rxState = Address;
            return;
        case Address:
            if (m_rxKind != kDelimiterReply) {
                // Not addressed to us: taken as it is, only to find where it ends.
                Append(byte);
                m_rxChecksum ^= byte;
                if (m_rxLongFrame == 0 || ++m_rxAddressIndex == 5) {
                    m_rxState = Command;
                }
                return;
            }
            if (m_rxLongFrame == 0) {
                // The upper nibble carries the master and burst bits.
                if ((byte & 0x0F) != (m_pollingAddress & 0x0F)) {
                    return;  // dropped; the next byte is tested as the address again
                }
                Append(byte);
                m_rxChecksum ^= byte;
                m_rxState = Command;
                return;
            }
            // Byte 0 carries the master and burst bits and is taken whatever it holds.
            if (m_rxAddressIndex >= 5 ||
                (m_rxAddressIndex > 0 && byte != m_longAddress[m_rxAddressIndex])) {
                if (trace::Enabled()) {
                    TraceReceived(&byte, 1, "another device's address, ignored");
                }
                ResetReceiverLocked();
                return;
            }
            Append(byte);
            m_rxChecksum ^= byte;
            if (++m_rxAddressIndex == 5) {
                m_rxState = Command;
            }
            return;
        case Command:
            if (m_rxKind == kDelimiterReply && byte != m_command) {
                if (trace::Enabled()) {
                    TraceReceived(&byte, 1, "another command's reply, ignored");
                }
                ResetReceiverLocked();
                return;
            }
            Append(byte);
            m_rxChecksum ^= byte;
            m_rxState = ByteCount;
            return;
        case ByteCount:
            if (byte > kMaxByteCount) {
                if (trace::Enabled()) {
                    TraceReceived(&byte, 1, "byte count above 128, ignored");
                }
                ResetReceiverLocked();
                return;
            }
            m_rxChecksum ^= byte;
            m_rxByteCount = byte;
            m_rxDataCount = 0;
            Append(byte);
            m_rxState = byte == 0 ? Checksum : Data;
            return;
        case Data:
            Append(byte);
            ++m_rxDataCount;
            m_rxChecksum ^= byte;
            if (m_rxDataCount == m_rxByteCount) {
                m_rxState = Checksum;
            }
            return;
        case Checksum:
            // Judged once: a byte of a later delivery that happened to equal the running check
            // must not turn a damaged frame into a good one (nor the reverse).
            if (m_frameStatus != 0) {
                return;
            }
            if (m_rxKind != kDelimiterReply) {
                // A request or a burst frame answers nothing: drop it whole and go on looking.
                Append(byte);
                if (trace::Enabled()) {
                    const char* fate = byte != m_rxChecksum          ? "bad check byte, dropped"
                                       : m_rxKind == kDelimiterBurst ? "burst frame, dropped"
                                       : IsOurRequest()              ? "our request echoed, dropped"
                                                        : "another master's request, dropped";
                    TraceReceived(nullptr, 0, fate);
                }
                RestartReceiverLocked();
                return;
            }
            m_frameStatus = byte == m_rxChecksum ? FrameGood : FrameBadChecksum;
            Append(byte);
            if (trace::Enabled()) {
                char fate[48];
                if (m_frameStatus == FrameGood) {
                    std::snprintf(fate, sizeof fate, "taken as the reply");
                } else {
                    std::snprintf(fate, sizeof fate, "bad check byte (expected %02X)",
                                  m_rxChecksum);
                }
                TraceReceived(nullptr, 0, fate);
            }
            return;
    }
    // Not one of the states: start over.
    ResetReceiverLocked();
}

bool CHartCore::IsOurRequest() const {
    if (m_rxLongFrame == 0) {
        return m_rxBuffer[1] == m_pollingAddress && m_rxBuffer[2] == m_command;
    }
    if ((m_rxBuffer[1] & kSecondaryMasterMask) != (m_longAddress[0] & kSecondaryMasterMask)) {
        return false;
    }
    return std::memcmp(m_rxBuffer + 2, m_longAddress + 1, 4) == 0 && m_rxBuffer[6] == m_command;
}

// One line for a frame the receiver has judged: its bytes from the delimiter on (and the byte
// that ended it early, if any), what it is and what became of it.
void CHartCore::TraceReceived(const std::uint8_t* extra, std::size_t extraCount,
                              const std::string& fate) const {
    std::uint8_t bytes[kMaxByteCount + 16];
    std::size_t size = m_rxLength;
    std::memcpy(bytes, m_rxBuffer, size);
    if (extraCount != 0) {
        std::memcpy(bytes + size, extra, extraCount);
        size += extraCount;
    }
    const char* kind = m_rxKind == kDelimiterReply     ? "ACK"
                       : m_rxKind == kDelimiterRequest ? "STX"
                                                       : "BACK";
    std::string summary = std::string(kind) + (m_rxLongFrame != 0 ? " long" : " short");
    const std::size_t addressLength = m_rxLongFrame != 0 ? 5 : 1;
    char text[64];
    if (size > addressLength) {
        summary += ", address " + trace::Hex(bytes + 1, addressLength);
    }
    if (size > addressLength + 1) {
        std::snprintf(text, sizeof text, ", command %u", bytes[addressLength + 1]);
        summary += text;
    }
    if (size > addressLength + 2) {
        std::snprintf(text, sizeof text, ", byte count %u", bytes[addressLength + 2]);
        summary += text;
    }
    if (m_rxKind == kDelimiterReply && size > addressLength + 4 && m_rxByteCount >= 2) {
        std::snprintf(text, sizeof text, ", response %u, status %02X", bytes[addressLength + 3],
                      bytes[addressLength + 4]);
        summary += text;
    }
    summary += ": " + fate;
    trace::Frame("HART", trace::Dir::Rx, bytes, size, summary);
}

}  // namespace t6420
