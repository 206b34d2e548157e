#pragma once
// A serial port held for this program alone, as the bus lines use it: line settings read back
// after they are set, low latency, whole writes, raw reads that wait for input through a waiter
// up to a deadline, purges and the modem lines. One file per OS implements it; what a bus makes
// of the line (keying, its own checks of what the port took) stays with the bus.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/waiter.h"

namespace t6420::ports {

enum class Parity { None, Odd, Even, Mark, Space };

// The character format and rate of a line.
struct LineFormat {
    long baud = 9600;  // any rate: the driver makes what its divisor reaches
    int dataBits = 8;
    Parity parity = Parity::None;
    int stopBits = 1;  // 1 or 2
    // A character with a parity error, and a break, is dropped instead of handed over.
    bool dropBadCharacters = false;
    bool operator==(const LineFormat&) const = default;
};

enum class ModemLine { Rts, Dtr };

struct ReadResult {
    std::size_t count = 0;  // 0: nothing arrived before the deadline
    bool failed = false;    // the port failed (unplugged adapter, hung-up terminal)
};

class SerialLine {
  public:
    virtual ~SerialLine() = default;

    // Sets the format raw (no echo, editing or flow control; reads return at once with what is
    // there) and returns what the port took, read back; the caller judges the rate. A
    // pseudo-terminal drops the parity bit, and the system may then report the whole setting as
    // refused (glibc's EINVAL, Wine's error 87): that is accepted as long as the data and stop
    // bits took. nullopt with a reason ("cannot set the line: ...") otherwise.
    virtual std::optional<LineFormat> Apply(const LineFormat& format, std::string* error) = 0;
    // Asks the driver to hand received bytes over at once (an FTDI chip otherwise holds them up
    // to 16 ms). A driver that does not know the call is left as it is.
    virtual void AskLowLatency() = 0;
    // Hands all of `bytes` to the line. False when the port failed or stopped taking bytes for
    // a second.
    virtual bool Write(std::span<const std::uint8_t> bytes) = 0;
    // Waits through `waiter` until at least one byte is there or `deadline` passes, then takes
    // what is there. A deadline already passed still takes what is there.
    virtual ReadResult ReadUntil(std::span<std::uint8_t> into,
                                 std::chrono::steady_clock::time_point deadline,
                                 IWaiter& waiter) = 0;
    // Drops what was received and not read yet; with `output`, also what is still to be sent.
    virtual void Purge(bool output) = 0;
    // Raises or lowers RTS or DTR. A port without modem lines (a pseudo-terminal, Wine's) has
    // nothing to switch, which counts as done.
    virtual bool SetModemLine(ModemLine line, bool raised) = 0;
};

// What COM<port> stands for here: Linux the device it leads to (empty when none), Windows
// "\\.\COM<port>".
std::string SerialDevice(int port);

// Opens COM<port> for this program alone (ExclusivePort on Linux, an unshared handle on
// Windows). nullptr with a reason ("COM5 does not exist", "COM5 is in use by another program")
// when it does not open. Notes of the line's own go to the trace under `traceTag`.
std::unique_ptr<SerialLine> OpenSerialLine(int port, const std::string& traceTag,
                                           std::string* error);

}  // namespace t6420::ports
