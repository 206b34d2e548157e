#pragma once
// MODBUS RTU frames as they are on the line: the two requests the driver sends, how far a reply
// has come, whether it answers the request, and a one-line summary for the bus trace. Pure: no
// port, no clock.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace t6420::modbus {

constexpr std::uint8_t kReadInputRegisters = 4;
constexpr std::uint8_t kWriteMultipleRegisters = 16;
constexpr std::uint8_t kExceptionBit = 0x80;
constexpr std::uint8_t kBroadcast = 0;
// Slave addresses 248..255 are reserved by the protocol.
constexpr std::uint8_t kMaxSlave = 247;
// The protocol's own limits for one request (a 253-byte PDU).
constexpr std::uint16_t kMaxReadRegisters = 125;
constexpr std::uint16_t kMaxWriteRegisters = 123;
// Address, 253-byte PDU, CRC.
constexpr std::size_t kMaxAdu = 256;

// CRC-16/MODBUS (polynomial 0xA001 reflected, start 0xFFFF); on the line low byte first.
std::uint16_t Crc16(const std::uint8_t* data, std::size_t size);

// One frame, CRC included.
struct Adu {
    std::array<std::uint8_t, kMaxAdu> bytes{};
    std::size_t size = 0;

    const std::uint8_t* data() const { return bytes.data(); }
    std::uint8_t Slave() const { return bytes[0]; }
    std::uint8_t Function() const { return bytes[1]; }
};

// Requests; size 0 when the arguments exceed the protocol's limits.
Adu ReadInputRegistersRequest(std::uint8_t slave, std::uint16_t start, std::uint16_t quantity);
// `count` bytes, paired into registers, first byte of a pair high; count must be even.
Adu WriteMultipleRegistersRequest(std::uint8_t slave, std::uint16_t start, const std::uint8_t* data,
                                  std::uint16_t count);

// How far the bytes received so far have come towards a reply to a request of `function`.
enum class ReplyScan {
    Incomplete,  // wait for more bytes
    Complete,    // `length` bytes make the frame
    Invalid,     // no reply to such a request can start like this
};
struct ReplyProgress {
    ReplyScan scan = ReplyScan::Incomplete;
    std::size_t length = 0;
};
ReplyProgress ScanReply(const std::uint8_t* bytes, std::size_t size, std::uint8_t function);

// Judges a complete reply to `request` as the caller's result code (see MbCode): 0, the
// device's exception code 1..11, kMbCrcError or kMbBadReply. When `why` is given it receives
// the reason for anything but 0.
std::uint8_t CheckReply(const Adu& request, const std::uint8_t* reply, std::size_t size,
                        std::string* why = nullptr);

// "illegal data address" for 2; "unknown" outside 1..11.
const char* ExceptionName(std::uint8_t code);

// The trace's decoded summary of a request or of a reply.
std::string SummarizeRequest(const std::uint8_t* frame, std::size_t size);
std::string SummarizeReply(const std::uint8_t* frame, std::size_t size);

}  // namespace t6420::modbus
