#pragma once
// MODBUS RTU framing facts the simulated slave needs: the frame check and the silence that ends
// a frame. Kept apart from the register logic so that tests pin them on their own.

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

namespace t6420::sim {

// CRC-16 of MODBUS RTU: reflected polynomial 0xA001, initial value 0xFFFF, no final XOR.
std::uint16_t ModbusCrc(std::span<const std::uint8_t> bytes);

// Appends the CRC of `frame`; its low byte goes first on the line (MODBUS over serial line
// v1.02, 2.5.1.2), unlike every other 16-bit field of a frame.
void AppendModbusCrc(std::vector<std::uint8_t>& frame);

// True when the last two bytes are the CRC of the bytes before them.
bool ModbusCrcMatches(std::span<const std::uint8_t> frame);

// Silence that ends a frame: 3.5 characters of 11 bits, fixed at 1750 us above 19200 baud,
// where the character time would be too short for a PC's timers to keep (v1.02, 2.5.1.1).
std::chrono::microseconds RtuFrameGap(int baud);

// One 11-bit character (start, 8 data, parity or second stop, stop) on the line.
std::chrono::nanoseconds CharacterTime(int baud);

}  // namespace t6420::sim
