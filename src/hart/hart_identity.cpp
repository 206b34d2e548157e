#include "hart/hart_identity.h"

#include <cstdio>

namespace t6420 {

namespace {
// Every revision's reply carries at least these: through the device ID.
constexpr std::size_t kCommonBytes = 12;
// Revision 7's 16-bit manufacturer, data bytes 17 and 18.
constexpr std::size_t kManufacturer7At = 17;
// The first long-address byte without the master (0x80) and burst (0x40) bits.
constexpr std::uint8_t kAddressMask = 0x3F;
}  // namespace

std::optional<HartIdentity> DecodeHartIdentity(std::span<const std::uint8_t> data) {
    if (data.size() < kCommonBytes) {
        return std::nullopt;
    }
    HartIdentity id;
    id.universalRevision = data[4];
    if (id.universalRevision < 5 || id.universalRevision > 7) {
        return std::nullopt;
    }
    id.deviceRevision = data[5];
    id.deviceId = static_cast<std::uint32_t>(data[9] << 16 | data[10] << 8 | data[11]);
    if (id.universalRevision == 7) {
        id.deviceType = static_cast<std::uint16_t>(data[1] << 8 | data[2]);
        if (data.size() >= kManufacturer7At + 2) {
            id.manufacturer = static_cast<std::uint16_t>(data[kManufacturer7At] << 8 |
                                                         data[kManufacturer7At + 1]);
        }
    } else {
        id.manufacturer = data[1];
        id.deviceType = data[2];
    }
    id.longAddress = {data[1], data[2], data[9], data[10], data[11]};
    return id;
}

std::string HartLongAddressText(const std::array<std::uint8_t, 5>& address) {
    char text[32];
    std::snprintf(text, sizeof text, "%02X %02X %02X %02X %02X", address[0] & kAddressMask,
                  address[1], address[2], address[3], address[4]);
    return text;
}

}  // namespace t6420
