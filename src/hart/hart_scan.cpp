/*
 * Identifies HART devices one polling address at a time. Identify builds a short-frame command 0
 * request, sets the polling address the reply must carry, and runs up to `tries` tries through
 * Try. Try resets the shared receiver and both events and enables reception under the mutex,
 * writes the request, then waits first for a preamble and then for the whole frame. OnReceive, on
 * the receive thread, feeds the receiver only while a try is enabled and signals the events.
 * DecodeHartIdentity then decodes a good reply's data.
 */
#include "hart/hart_scan.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/trace.h"

namespace t6420 {

namespace {
constexpr std::uint8_t kExpansionCode = 254;
constexpr std::size_t kRevision5Bytes = 12;
constexpr std::size_t kRevision7Bytes = 22;
constexpr std::uint8_t kPrimaryMaster = 0x80;
constexpr std::uint8_t kPollingMask = 0x3F;
constexpr std::uint8_t kPreambles = 5;
constexpr std::chrono::milliseconds kFrameTimeout{2000};
// Between tries, and after the last, the line stays quiet for a moment so that a slow device's
// late reply cannot be taken for the next address's.
constexpr std::chrono::milliseconds kSettle{20};
}  // namespace

std::optional<HartIdentity> DecodeHartIdentity(std::span<const std::uint8_t> data,
                                               std::uint8_t pollingAddress) {
    // Data that is shorter than revision 5's twelve bytes, or that does not start with the
    // expansion code, is refused before the revision byte is read.
    if (data.size() < kRevision5Bytes || data[0] != kExpansionCode) {
        return std::nullopt;
    }
    HartIdentity id;
    id.pollingAddress = pollingAddress;
    id.universalRevision = data[4];
    if (id.universalRevision < 5 || id.universalRevision > 7) {
        return std::nullopt;
    }
    id.deviceRevision = data[5];
    // Bytes 9 to 11 form the 24-bit device ID, most significant first: 12 34 56 gives 0x123456.
    id.deviceId = static_cast<std::uint32_t>(data[9] << 16 | data[10] << 8 | data[11]);
    if (id.universalRevision == 7) {
        if (data.size() < kRevision7Bytes) {
            return std::nullopt;
        }
        id.deviceType = static_cast<std::uint16_t>(data[1] << 8 | data[2]);
        id.manufacturer = static_cast<std::uint16_t>(data[17] << 8 | data[18]);
    } else {
        id.manufacturer = data[1];
        id.deviceType = data[2];
    }
    // The long address: the first two bytes after the expansion code (master and burst bits
    // off), then the device ID.
    id.longAddress = {static_cast<std::uint8_t>(data[1] & kPollingMask), data[2], data[9], data[10],
                      data[11]};
    return id;
}

std::string HartLongAddressText(const std::array<std::uint8_t, 5>& address) {
    return trace::Hex(address.data(), address.size());
}

HartScanner::HartScanner(std::unique_ptr<ISerialBackend> backend)
    : CSerialPort(std::move(backend)) {}

HartScanner::~HartScanner() {
    Close();
}

void HartScanner::OnReceive(const std::uint8_t* data, std::uint32_t count) {
    MutexLock lock(m_mutex);
    // Bytes arriving between tries are dropped, so a late reply never reaches a receiver that has
    // been reset for the next try.
    if (!m_enabled) {
        return;
    }
    m_receiver.Feed(data, count);
    // The preamble event follows the receiver's flag both ways. The frame event is set only for a
    // good check byte, so a reply with a bad one makes Try wait out the frame timeout.
    if (m_receiver.PreambleSeen()) {
        m_preambleEvent.Set();
    } else {
        m_preambleEvent.Reset();
    }
    if (m_receiver.FrameStatus() == FrameGood) {
        m_frameEvent.Set();
    }
}

bool HartScanner::Try(const std::uint8_t* frame, std::uint8_t length,
                      std::chrono::milliseconds silence) {
    {
        MutexLock lock(m_mutex);
        m_receiver.Reset();
        m_preambleEvent.Reset();
        m_frameEvent.Reset();
        m_enabled = true;
    }
    if (m_useRts == 1) {
        SetRts(true);
    }
    m_timer.Start();
    const bool written = Write(frame, length) == 1;
    if (written) {
        WaitTransmitted(length);
    }
    if (m_useRts == 1) {
        SetRts(false);
    }
    // The frame wait begins only after a preamble has come within `silence`. A failed write skips
    // both waits.
    const bool arrived = written && Waiter().Wait(m_preambleEvent, silence) &&
                         Waiter().Wait(m_frameEvent, kFrameTimeout);
    MutexLock lock(m_mutex);
    m_enabled = false;
    return arrived;
}

std::optional<HartIdentity> HartScanner::Identify(std::uint8_t polling,
                                                  std::chrono::milliseconds silence, int tries) {
    polling &= kPollingMask;
    std::vector<std::uint8_t> frame(kPreambles, 0xFF);
    const std::size_t delimiterAt = frame.size();
    // Delimiter 02, the address with the primary-master bit, command 0 and byte count 0. The check
    // byte XORs these four: polling 3 gives 02^83^00^00 = 81.
    frame.insert(frame.end(), {0x02, static_cast<std::uint8_t>(kPrimaryMaster | polling), 0, 0});
    std::uint8_t check = 0;
    for (std::size_t i = delimiterAt; i < frame.size(); ++i) {
        check ^= frame[i];
    }
    frame.push_back(check);
    {
        MutexLock lock(m_mutex);
        HartRxTarget target;
        target.pollingAddress = polling;
        m_receiver.Expect(target);
    }
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (trace::Enabled()) {
            trace::Frame("HART", trace::Dir::Tx, frame.data(), frame.size(),
                         "scan: command 0 to polling address " + std::to_string(polling));
        }
        const bool arrived = Try(frame.data(), static_cast<std::uint8_t>(frame.size()), silence);
        // The settle pause follows every try, the successful one too, before its reply is read.
        Waiter().Pause(kSettle);
        if (!arrived) {
            if (trace::Enabled()) {
                trace::Note("HART", "scan: polling address " + std::to_string(polling) +
                                        ": no reply within " + std::to_string(silence.count()) +
                                        " ms");
            }
            continue;
        }
        MutexLock lock(m_mutex);
        const std::uint8_t* reply = m_receiver.Frame();
        // 06, address, command, byte count, response code, device status, data.
        const std::size_t length = m_receiver.Length();
        // Seven bytes cover the delimiter through the device status plus the check byte. A long
        // frame, or a reply without both status bytes, counts as a failed try.
        if (m_receiver.LongFrame() || length < 7 || m_receiver.ByteCount() < 2) {
            continue;
        }
        const std::uint8_t responseCode = reply[4];
        if (responseCode != 0) {
            if (trace::Enabled()) {
                trace::Note("HART", "scan: polling address " + std::to_string(polling) +
                                        " answered with response code " +
                                        std::to_string(responseCode));
            }
            // A non-zero response code ends this address at once, with no further tries.
            return std::nullopt;
        }
        const std::size_t dataBytes = m_receiver.ByteCount() - 2u;
        // The data starts after the two status bytes. It is limited to the bytes that came before
        // the check byte.
        return DecodeHartIdentity(std::span(reply + 6, std::min(dataBytes, length - 7)), polling);
    }
    return std::nullopt;
}

}  // namespace t6420
