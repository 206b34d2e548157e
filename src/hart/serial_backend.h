#pragma once
// What the HART serial line needs of the operating system, as one narrow interface: the
// exclusive open of a device, line settings, purge, modem lines, writes, and, for the receive
// thread, a blocking wait for input or a stop request. The platform's backend is the port
// layer's serial line (ports/serial_line.h) under HART's names and codes; tests put an in-memory
// line behind the same interface.
//
// Threads: Open, Close, ApplyLine, Purge, SetModemLine, Write, TransmitterState and Drain run on
// the user-interface thread; WaitForInput, WaitForStop, QueuedInput and Read on the receive thread;
// RequestStop on either. CSerialPort's lock serialises Purge/Write against QueuedInput/Read.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ports/serial_line.h"

namespace t6420 {

// Line settings in the codes of the serial API: stopBits 0 = one, 1 = one and a half, 2 = two;
// parity 0 = none, 1 = odd, 2 = even, 3 = mark, 4 = space.
struct LineSettings {
    std::uint32_t baudRate = 0;
    std::uint8_t byteSize = 0;
    std::uint8_t stopBits = 0;
    std::uint8_t parity = 0;
};

using ports::InputEvent;
using ports::ModemLine;
using ports::Transmitter;

class ISerialBackend {
  public:
    virtual ~ISerialBackend() = default;

    // `deviceName` is a name as the Windows API takes it ("COM5", "\\.\COM12"). Opens the
    // device exclusively with reads that return at once, asks the driver for low latency where
    // it offers that, and creates a cleared stop signal.
    virtual bool Open(const std::string& deviceName) = 0;
    // Closes the device and the stop signal; nothing when closed.
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;

    // Raw line with the given character format, parity checked and bad bytes delivered as
    // received, no flow control, both modem lines dropped. False when the device refuses.
    virtual bool ApplyLine(const LineSettings& settings) = 0;
    // Discards both queues.
    virtual bool Purge() = 0;
    // False only on a real failure; a device without modem lines counts as success.
    virtual bool SetModemLine(ModemLine line, bool raised) = 0;
    // Hands all bytes to the driver; returns how many it took, or -1 on failure.
    virtual long Write(const std::uint8_t* data, std::size_t count) = 0;
    // Asks the driver whether the transmitter is empty; returns at once.
    virtual Transmitter TransmitterState() = 0;
    // Blocks until the driver has sent what it was given, as far as it can tell (some drivers
    // only know that their own buffer is empty). False when the driver reports a failure.
    virtual bool Drain() = 0;

    // Blocks until input, a stop request or a hang-up.
    virtual InputEvent WaitForInput() = 0;
    // Blocks until a stop request (used after a hang-up).
    virtual void WaitForStop() = 0;
    // Sets the stop signal; it stays set until Close.
    virtual void RequestStop() = 0;
    virtual std::size_t QueuedInput() = 0;
    // Returns at once with what is queued (0 for nothing), or -1 on failure.
    virtual long Read(std::uint8_t* buffer, std::size_t capacity) = 0;
};

// The backend of this platform.
std::unique_ptr<ISerialBackend> MakePlatformSerialBackend();

}  // namespace t6420
