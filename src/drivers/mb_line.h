#pragma once
// Inside the MODBUS driver: the serial line under it, one for each OS. A line opens the port
// (Linux: the port layer's serial line; Windows: libmodbus), sends frames through libmodbus and
// collects the bytes of a reply up to the end of a frame; the driver keeps the silence between
// frames, judges the replies and writes the trace.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/waiter.h"
#include "drivers/modbus_rtu.h"
#include "drivers/modbus_timing.h"

namespace t6420::modbus {

struct LineSettings {
    int port = 0;     // COM<port>
    int baud = 0;     // bit/s, one libmodbus offers on both systems
    char parity = 0;  // 'N', 'E' or 'O'
    int dataBits = 8;
    int stopBits = 1;
};

// How listening for a reply ended.
struct LineReply {
    enum class End {
        Frame,     // the bytes make a frame as far as its length goes (judged by the caller)
        NoFrame,   // the buffer filled without a frame
        TimedOut,  // nothing, or too little, within the time-outs
        Failed,    // the port failed
    };
    End end = End::TimedOut;
    std::size_t size = 0;  // bytes in the caller's buffer
    // False where the line cannot show the bytes of an unfinished reply (Windows reads through
    // libmodbus, which keeps them): `size` is then 0 for a time-out.
    bool partsShown = true;
    Clock::time_point last{};  // when the last byte came
    std::string why;           // for Failed
};

class Line {
  public:
    virtual ~Line() = default;

    // Throws away what arrived since the last reply; output still leaving the line stays.
    virtual void DiscardInput() = 0;
    // Sends `request` as it is (CRC included). False with the system's reason on failure.
    virtual bool Send(const Adu& request, std::string* why) = 0;
    // Collects the reply to `request` into `buffer` (kMaxAdu bytes): the first byte by
    // `firstByteBy`, each further one within `byteTimeout` of the one before, up to the end of
    // the frame that its first bytes announce. The waits go through the line's waiter, whose
    // clock the times are on.
    virtual LineReply Receive(const Adu& request, std::uint8_t* buffer,
                              Clock::time_point firstByteBy,
                              std::chrono::milliseconds byteTimeout) = 0;
};

// Opens `device` (DeviceForPort's path) with the settings and takes it for this program alone.
// Every setting the line relies on is set, whatever a program before left on the port. nullptr
// with a reason for the trace ("cannot set the line: ...", "modbus_connect: ...") on failure. The
// line waits through `waiter`, or through DefaultWaiter() as it is at each wait when none is given.
std::unique_ptr<Line> OpenLine(const std::string& device, const LineSettings& settings,
                               std::string* why, IWaiter* waiter = nullptr);

}  // namespace t6420::modbus
