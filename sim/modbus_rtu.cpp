/*
 * Pure functions with no state: the frame check is computed bit by bit, and both timings come from
 * the baud rate by integer arithmetic.
 */
#include "sim/modbus_rtu.h"

namespace t6420::sim {

std::uint16_t ModbusCrc(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            const bool lsb = (crc & 1u) != 0;
            crc = static_cast<std::uint16_t>(crc >> 1);
            if (lsb) {
                crc ^= 0xA001;
            }
        }
    }
    return crc;
}

void AppendModbusCrc(std::vector<std::uint8_t>& frame) {
    const std::uint16_t crc = ModbusCrc(frame);
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
}

bool ModbusCrcMatches(std::span<const std::uint8_t> frame) {
    // Fewer than three bytes cannot hold a body of at least one byte plus the two CRC bytes.
    if (frame.size() < 3) {
        return false;
    }
    const std::size_t body = frame.size() - 2;
    const std::uint16_t crc = ModbusCrc(frame.first(body));
    return frame[body] == (crc & 0xFF) && frame[body + 1] == (crc >> 8);
}

std::chrono::nanoseconds CharacterTime(int baud) {
    if (baud <= 0) {
        return std::chrono::nanoseconds{0};
    }
    // At 9600 baud one character lasts 11e9 / 9600 = 1145833 ns, truncated.
    return std::chrono::nanoseconds{11'000'000'000LL / baud};
}

std::chrono::microseconds RtuFrameGap(int baud) {
    // A zero or negative rate also gets the fixed gap, which keeps the division below from
    // dividing by zero.
    if (baud > 19200 || baud <= 0) {
        return std::chrono::microseconds{1750};
    }
    // 3.5 x 11 bits, rounded up to the next microsecond.
    const long long bitsTimesMillion = 38'500'000LL;
    // At 9600 baud, (38500000 + 9599) / 9600 = 4011 us; at 19200 it is 2006 us.
    return std::chrono::microseconds{(bitsTimesMillion + baud - 1) / baud};
}

}  // namespace t6420::sim
