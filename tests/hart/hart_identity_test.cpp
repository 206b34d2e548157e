// The command 0 reply read once for the download, identify and scan: what each revision's data
// tells, and what a reply cut after its first 12 bytes leaves unknown.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hart/hart_identity.h"

namespace t6420 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Revision 7 in full: the expanded device type E2A5 (its top bits set), device revision 3,
// device ID ABCDEF; bytes 12-16 (preambles, last variable, change counter, extended status),
// then manufacturer 6012, distributor 6012, profile 1.
const Bytes kRevision7 = {0xFE, 0xE2, 0xA5, 0x05, 0x07, 0x03, 0x01, 0x08, 0x00, 0xAB, 0xCD,
                          0xEF, 0x05, 0x00, 0x00, 0x00, 0x00, 0x60, 0x12, 0x60, 0x12, 0x01};
// Revision 5: manufacturer 26, device type 81, device ID 001234.
const Bytes kRevision5 = {0xFE, 0x26, 0x81, 0x05, 0x05, 0x01, 0x01, 0x08, 0x00, 0x00, 0x12, 0x34};

Bytes First(const Bytes& data, std::size_t n) {
    return Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
}

Bytes With(Bytes data, std::size_t at, std::uint8_t value) {
    data[at] = value;
    return data;
}

struct Expected {
    std::optional<std::uint16_t> manufacturer;
    std::uint16_t deviceType;
    std::uint8_t deviceRevision;
    std::uint32_t deviceId;
    const char* longAddress;  // as HartLongAddressText shows it
};

struct DecodeCase {
    const char* name;
    Bytes data;
    std::optional<Expected> expected;  // nullopt: refused
};

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, ReadsWhatTheRevisionCarriesAndNoMore) {
    const std::optional<HartIdentity> id = DecodeHartIdentity(GetParam().data);
    if (!GetParam().expected) {
        EXPECT_FALSE(id);
        return;
    }
    ASSERT_TRUE(id);
    const Expected& e = *GetParam().expected;
    EXPECT_EQ(id->universalRevision, GetParam().data[4]);
    EXPECT_EQ(id->manufacturer, e.manufacturer);
    EXPECT_EQ(id->deviceType, e.deviceType);
    EXPECT_EQ(id->deviceRevision, e.deviceRevision);
    EXPECT_EQ(id->deviceId, e.deviceId);
    EXPECT_EQ(HartLongAddressText(id->longAddress), e.longAddress);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Decode,
    ::testing::Values(
        DecodeCase{"Revision5", kRevision5, Expected{0x26, 0x81, 1, 0x001234, "26 81 00 12 34"}},
        // Revision 6 adds five bytes and keeps the 8-bit manufacturer and device type.
        DecodeCase{"Revision6", With(First(kRevision7, 17), 4, 6),
                   Expected{0xE2, 0xA5, 3, 0xABCDEF, "22 A5 AB CD EF"}},
        // The long address leaves the top bits of the expanded device type to the line's
        // master and burst bits.
        DecodeCase{"Revision7", kRevision7,
                   Expected{0x6012, 0xE2A5, 3, 0xABCDEF, "22 A5 AB CD EF"}},
        // Only the bytes every revision has: the manufacturer of revision 7 is not among them.
        DecodeCase{"Revision7InTwelveBytes", First(kRevision7, 12),
                   Expected{std::nullopt, 0xE2A5, 3, 0xABCDEF, "22 A5 AB CD EF"}},
        DecodeCase{"Revision7CutInsideTheManufacturer", First(kRevision7, 18),
                   Expected{std::nullopt, 0xE2A5, 3, 0xABCDEF, "22 A5 AB CD EF"}},
        DecodeCase{"Revision7ThroughTheManufacturer", First(kRevision7, 19),
                   Expected{0x6012, 0xE2A5, 3, 0xABCDEF, "22 A5 AB CD EF"}},
        DecodeCase{"DeviceIdCut", First(kRevision5, 11), std::nullopt},
        DecodeCase{"Empty", Bytes{}, std::nullopt},
        DecodeCase{"Revision4", With(kRevision5, 4, 4), std::nullopt},
        DecodeCase{"Revision8", With(kRevision7, 4, 8), std::nullopt}),
    [](const auto& named) { return std::string(named.param.name); });

}  // namespace
}  // namespace t6420
