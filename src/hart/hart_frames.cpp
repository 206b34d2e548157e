// The frame builder and the byte-wise receiver of the HART master.

#include <cstring>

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
            Append(byte);
            m_rxAddressIndex = 0;
            m_rxChecksum = byte;
            m_rxState = Address;
            return;
        case Address:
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
            if (byte != m_command) {
                ResetReceiverLocked();
                return;
            }
            Append(byte);
            m_rxChecksum ^= byte;
            m_rxState = ByteCount;
            return;
        case ByteCount:
            if (byte > kMaxByteCount) {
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
            m_frameStatus = byte == m_rxChecksum ? FrameGood : FrameBadChecksum;
            Append(byte);
            return;
    }
    // Not one of the states: start over.
    ResetReceiverLocked();
}

}  // namespace t6420
