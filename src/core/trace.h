#pragma once
// The opt-in bus trace: one line per frame or failure, for diagnosing a real line. Off unless
// the program opens it (T6420_TRACE=FILE, or - for standard error); when off, nothing is
// formatted and nothing is written, so callers test Enabled() before building a summary.
//
// A line: seconds since the trace opened (monotonic), the bus, the direction, then either the
// bytes in hex and " | " and a decoded summary, or a free text (a failure's reason, a retry).
//
//     0.104513 MODBUS > 01 04 80 00 00 08 D8 0C | read input registers, slave 1, 0x8000 x 8
//     0.162020 PORT   ! COM5 = /dev/ttyUSB0: open: Permission denied

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace t6420::trace {

enum class Dir {
    Tx,    // ">": sent by the tool
    Rx,    // "<": received from the line
    Note,  // "!": a failure's reason, a retry, a dropped frame
};

// Cheap enough to call on every byte path.
bool Enabled();

// Opens the trace named by T6420_TRACE, if set: "-" is standard error, anything else a file
// appended to. Returns false (and says why on standard error) when the file cannot be opened.
bool OpenFromEnvironment();
// Tests write into a stream of their own; nullptr closes the trace.
void SetStream(std::ostream* stream);
void Close();

void Frame(std::string_view bus, Dir dir, const std::uint8_t* data, std::size_t size,
           std::string_view summary);
void Note(std::string_view bus, std::string_view text);

// "01 04 80 00": what the trace shows of a frame, reusable in summaries and tests.
std::string Hex(const std::uint8_t* data, std::size_t size);

}  // namespace t6420::trace
