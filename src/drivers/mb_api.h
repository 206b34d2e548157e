#pragma once
// The MODBUS driver library's four operations. They keep their one open port to themselves:
// reads and writes name no port. Results: open nonzero = open; read/write 0 = success, else a
// nonzero code (see MbCode) which callers do not tell apart but tests may.

#include <cstdint>

// Codes beyond the MODBUS exception codes 1..11.
enum MbCode : std::uint8_t {
    kMbOk = 0,
    kMbTimeout = 0xE0,      // no (complete) reply within the response time-out
    kMbCrcError = 0xE1,     // reply with a wrong CRC
    kMbBadReply = 0xE2,     // reply of the wrong slave, function or length
    kMbNotOpen = 0xE3,      // no port is open
    kMbBadArgument = 0xE4,  // refused before sending: odd byte count, unsupported function, size
    kMbIoError = 0xE5,      // the port failed (unplugged, closed by the peer)
};

// port: the number of COM<port>; baud: bit rate; parity 2 = even, dataBits 8, stopBits 0 = one,
// reserved 0, timeoutMs: the response time-out.
int OpenComPort(int port, int baud, int parity, int dataBits, int stopBits, int reserved,
                int timeoutMs);
int CloseComPort();

// Function 4: `quantity` input registers from `start`; reply gets them high byte first
// (2 x quantity bytes). status receives the same code as the result.
std::uint8_t Mb_Read(std::uint8_t address, std::uint8_t function, std::uint16_t start,
                     std::uint16_t quantity, std::uint8_t* reply, std::uint8_t* status);

// Function 16: `count` bytes paired into registers from `start`, first byte of a pair high.
std::uint8_t Mb_Write(std::uint8_t address, std::uint8_t function, std::uint16_t start,
                      const std::uint8_t* data, std::uint16_t count, std::uint8_t* reply,
                      std::uint8_t* status);

namespace t6420::modbus {
class IModbusMaster;
// The one master behind the functions above: the window's buses speak through it, so that what
// the window opens is what these functions read and write.
IModbusMaster& DriverLibraryMaster();
}  // namespace t6420::modbus
