#pragma once
// Finding HART devices on a line: command 0 in a short frame to each polling address, with one
// try and a short wait for silence, so that a scan of 16 or 64 addresses takes seconds rather
// than the minutes the master's five tries and pauses would cost. The identity a device gives
// (manufacturer, device type, revision, device ID, hence the long address) is decoded here too.
//
// The scanner has a line of its own; it must not be open while g_hartCore holds the port.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/manual_reset_event.h"
#include "core/thread_annotations.h"
#include "hart/hart_receiver.h"
#include "hart/serial_port.h"

namespace t6420 {

struct HartIdentity {
    std::uint8_t pollingAddress = 0;
    std::uint8_t universalRevision = 0;  // 5, 6 or 7
    std::uint16_t manufacturer = 0;      // 8 bits before revision 7
    std::uint16_t deviceType = 0;        // revision 7: the expanded device type
    std::uint8_t deviceRevision = 0;
    std::uint32_t deviceId = 0;  // 24 bits
    std::array<std::uint8_t, 5> longAddress{};
};

// Command 0's data from the expansion code 254 on; nullopt when it is too short for its
// revision or of a revision other than 5, 6 or 7.
std::optional<HartIdentity> DecodeHartIdentity(std::span<const std::uint8_t> data,
                                               std::uint8_t pollingAddress);

// "0x001234" style hex of the long address: "26 81 00 12 34".
std::string HartLongAddressText(const std::array<std::uint8_t, 5>& address);

class HartScanner : public CSerialPort {
  public:
    explicit HartScanner(std::unique_ptr<ISerialBackend> backend = MakePlatformSerialBackend());
    // The receive thread calls OnReceive: it must end before this object does.
    ~HartScanner() override;

    void OnReceive(const std::uint8_t* data, std::uint32_t count) override EXCLUDES(m_mutex);

    // Command 0 to `polling` (0..63): up to `tries` tries, each waiting `silence` for the first
    // preamble and then up to 2 s for the whole reply. nullopt when nothing answered well (or
    // answered with a response code other than 0).
    std::optional<HartIdentity> Identify(std::uint8_t polling, std::chrono::milliseconds silence,
                                         int tries) EXCLUDES(m_mutex);

  private:
    bool Try(const std::uint8_t* frame, std::uint8_t length, std::chrono::milliseconds silence)
        EXCLUDES(m_mutex);

    Mutex m_mutex;
    CHartReceiver m_receiver GUARDED_BY(m_mutex);
    bool m_enabled GUARDED_BY(m_mutex) = false;
    ManualResetEvent m_preambleEvent;
    ManualResetEvent m_frameEvent;
};

}  // namespace t6420
