#pragma once
// The shared vocabulary of the logo transfer.

#include <array>
#include <cstddef>
#include <cstdint>

namespace t6420 {

// Equal to the index of the "Protocol type" list; any other value acts as Modbus.
enum class BusProtocol : int { Modbus = 0, Hart = 1, ProfibusPa = 2 };

inline BusProtocol ToBusProtocol(int index) {
    switch (index) {
        case 1:
            return BusProtocol::Hart;
        case 2:
            return BusProtocol::ProfibusPa;
        default:
            return BusProtocol::Modbus;
    }
}

inline constexpr std::size_t kLogoWidth = 128;
inline constexpr std::size_t kLogoHeight = 48;
inline constexpr std::size_t kImageBytes = 768;  // 6 pages x 128 columns
inline constexpr std::size_t kBlockImageBytes = 64;
inline constexpr std::size_t kBlockCount = kImageBytes / kBlockImageBytes;  // 12
inline constexpr std::size_t kLogoBlockBytes = 2 + kBlockImageBytes;        // 66

// The logo as the instrument takes it: byte 128 p + x holds column x of rows 8p..8p+7, bit k for
// row 8p + k, a 1 bit for a pixel of palette index 0.
using DisplayImage = std::array<std::uint8_t, kImageBytes>;

// The device items that take the display switch and the logo data: MODBUS register addresses
// or PROFIBUS PA indices (slot 1 and slot 3).
struct LogoTarget {
    std::uint16_t displayEnable = 0;
    std::uint16_t logoData = 0;
    friend bool operator==(const LogoTarget&, const LogoTarget&) = default;
};

}  // namespace t6420
