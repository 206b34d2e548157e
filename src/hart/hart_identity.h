#pragma once
// What a device tells of itself in its command 0 reply, read in one place for the master's
// download, identify and scan alike. Pure: bytes in, identity out.
//
// Data bytes after the two status bytes: 0 the expansion code (254), 1 and 2 the manufacturer
// and the device type (universal revision 7: the expanded device type), 4 the universal
// revision, 5 the device revision, 9 to 11 the device ID. Revision 6 adds bytes 12 to 16,
// revision 7 also bytes 17 to 21, among them the 16-bit manufacturer in 17 and 18. A reply may
// stop after the first 12 bytes whatever revision it names: it is taken, and what those bytes
// do not hold is reported as unknown, not guessed.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace t6420 {

struct HartIdentity {
    std::uint8_t universalRevision = 0;  // 5, 6 or 7
    // 8 bits (data byte 1) before revision 7; revision 7: data bytes 17 and 18, unknown when
    // the reply stops before them.
    std::optional<std::uint16_t> manufacturer;
    std::uint16_t deviceType = 0;  // revision 7: the expanded device type
    std::uint8_t deviceRevision = 0;
    std::uint32_t deviceId = 0;  // 24 bits
    // Data bytes 1, 2, 9, 10 and 11 as received. The first still holds whatever the device
    // left in its top two bits; on the line they carry the master and burst bits instead.
    std::array<std::uint8_t, 5> longAddress{};
};

// Command 0's data from the expansion code on (the status bytes left off). nullopt when fewer
// than 12 bytes came or the universal revision is not 5, 6 or 7.
std::optional<HartIdentity> DecodeHartIdentity(std::span<const std::uint8_t> data);

// The long address as it goes on the line, master and burst bits off: "26 81 00 12 34".
std::string HartLongAddressText(const std::array<std::uint8_t, 5>& address);

}  // namespace t6420
