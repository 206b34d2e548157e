#pragma once
// A serial port held for this program alone, as the bus lines use it: line settings read back
// after they are set, low latency, whole writes, raw reads that wait for input through a waiter
// up to a deadline, purges and the modem lines; and for a bus with a receive thread, a blocking
// watch for input that a stop request ends, reads that return at once and the end of a
// transmission. One file per OS implements it; what a bus makes of the line (keying, its own
// checks of what the port took, its receive thread) stays with the bus.
//
// Threads: one operation at a time, except that WaitForInputOrStop, WaitForStop, QueuedInput and
// ReadNow may run on a receive thread while another thread writes, purges and keys; RequestStop
// may come from any thread. A bus that purges from one thread and reads from another serialises
// the two itself.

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
    // Both modem lines off once the settings are in, for a bus that keys the line itself (HART):
    // Windows would otherwise raise them with the settings, and a raised RTS keys a modem.
    bool dropModemLines = false;
    bool operator==(const LineFormat&) const = default;
};

enum class ModemLine { Rts, Dtr };

struct ReadResult {
    std::size_t count = 0;  // 0: nothing arrived before the deadline
    bool failed = false;    // the port failed (unplugged adapter, hung-up terminal)
    bool hungUp = false;    // with `failed`: the other end went away, no error of the system
    std::string why;        // with `failed`: "port hung up", or the system's reason
};

// How a watch for input ended.
enum class InputEvent {
    Stop,    // a stop was requested (it wins over pending input)
    Input,   // bytes may be queued
    HangUp,  // the port hung up or failed; watching it again would return at once for ever
};

// Whether the last written byte has left the line, as far as the driver tells.
enum class Transmitter {
    Empty,    // the UART's shift register is empty
    Sending,  // bytes are still on their way out
    Unknown,  // the driver does not say (pseudo-terminals, most USB adapters)
};

class SerialLine {
  public:
    virtual ~SerialLine() = default;

    // Sets the format raw (no echo, editing or flow control; reads return at once with what is
    // there) and returns what the port took, read back; the caller judges the rate. A
    // pseudo-terminal drops the parity bit, and the system may then report the whole setting as
    // refused (glibc's EINVAL, Wine's error 87): that is accepted as long as the data and stop
    // bits took. nullopt with a reason ("cannot set the line: ...") otherwise.
    // Refused means refused only when the port read back differs in more than the parity and
    // the data size.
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

    // Blocks until input is queued, a stop is requested or the port hangs up; never spins.
    virtual InputEvent WaitForInputOrStop() = 0;
    // Blocks until a stop is requested (a receive thread parks here after a hang-up).
    virtual void WaitForStop() = 0;
    // Ends the watches above, now and for every later call: the request stays for the life of
    // the line.
    virtual void RequestStop() = 0;
    // Bytes received and not read yet.
    virtual std::size_t QueuedInput() = 0;
    // Takes what is queued without waiting: the count (0 for nothing), or -1 when the port failed.
    virtual long ReadNow(std::span<std::uint8_t> into) = 0;
    // Asks the driver whether the transmitter is empty; returns at once.
    virtual Transmitter TransmitterState() = 0;
    // Blocks until the driver has sent what it was given, as far as it can tell (some drivers
    // only know that their own buffer is empty). False when the driver reports a failure.
    virtual bool Drain() = 0;
};

// What COM<port> stands for here: Linux the device it leads to (empty when none), Windows
// "\\.\COM<port>".
std::string SerialDevice(int port);

// Opens COM<port> for this program alone (ExclusivePort on Linux, an unshared handle on
// Windows). nullptr with a reason ("COM5 does not exist", "COM5 is in use by another program")
// when it does not open. Notes of the line's own go to the trace under `traceTag`.
std::unique_ptr<SerialLine> OpenSerialLine(int port, const std::string& traceTag,
                                           std::string* error);

// The same for a name as the Windows API takes it ("COM5", "\\.\COM12"); on Linux also a device
// path ("/dev/ttyUSB0"), which opens as it is. nullptr with a reason ("COM5 does not exist") when
// it does not open.
std::unique_ptr<SerialLine> OpenSerialDevice(const std::string& name, const std::string& traceTag,
                                             std::string* error);

// Linux only: the descriptor of a line these functions opened, for a library that writes to it
// itself (libmodbus); -1 for any other line. The line keeps it and closes it.
int SerialLineDescriptor(const SerialLine& line);

}  // namespace t6420::ports
