#pragma once
// The PROFIBUS PA driver library's four operations: a DP-V1 class-2 master on the open COM
// port. Results: open nonzero = open; read/write 0 = success, else a nonzero code.

#include <cstdint>

// Runs the line, and the bus timing, at PB_LineRate(baud); the character format must be
// PROFIBUS's own (even parity "2", 8 data bits, one stop bit "0").
int PB_OpenComPort(int port, int baud, int parity, int dataBits, int stopBits, int reserved,
                   int timeoutMs);
int PB_CloseComPort();

// The bit rate PB_OpenComPort runs the line at when asked for `requestedBaud`: the rate named by
// T6420_PROFIBUS_BAUD when that is 9600, 19200, 45450 or 93750; else the requested rate when it
// is one of those PROFIBUS rates; else 45450, the DP side of the common DP/PA couplers (no
// PROFIBUS segment runs at the 38400 that the dialog's fixed list passes).
int PB_LineRate(int requestedBaud);

std::uint8_t PB_C3Read(std::uint8_t address, std::uint8_t slot, std::uint8_t index,
                       std::uint16_t length, std::uint8_t* reply, std::uint8_t* status);
std::uint8_t PB_C3Write(std::uint8_t address, std::uint8_t slot, std::uint8_t index,
                        const std::uint8_t* data, std::uint16_t length, std::uint8_t* reply,
                        std::uint8_t* status);

namespace t6420::profibus {
class IProfibusMaster;
// The one master behind the functions above: the window's buses speak through it.
IProfibusMaster& DriverLibraryMaster();
}  // namespace t6420::profibus
