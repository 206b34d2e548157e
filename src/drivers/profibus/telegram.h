#pragma once
// FDL telegrams (the data link layer of PROFIBUS on RS-485): the five formats, their builder
// and a parser that tells an incomplete telegram, an invalid one (with the reason) and a
// complete one (with the number of bytes it took) apart. Pure functions, no I/O.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace t6420::profibus {

// Delimiters. They differ pairwise in at least four bits, so one flipped bit never turns one
// into another.
inline constexpr std::uint8_t kSd1 = 0x10;  // fixed length, no data unit
inline constexpr std::uint8_t kSd2 = 0x68;  // variable length
inline constexpr std::uint8_t kSd3 = 0xA2;  // fixed length, 8-byte data unit
inline constexpr std::uint8_t kSd4 = 0xDC;  // token
inline constexpr std::uint8_t kSc = 0xE5;   // short acknowledgement
inline constexpr std::uint8_t kEd = 0x16;   // end delimiter

// Bit 7 of DA (SA) announces a DSAP (SSAP) byte after FC.
inline constexpr std::uint8_t kAddressExtension = 0x80;
inline constexpr std::uint8_t kMaxStation = 127;

// LE counts DA, SA, FC, the SAP bytes and the data unit; the standard allows 4..249, so a
// data unit (SAP bytes included) holds at most 246 bytes and a telegram takes at most 255.
inline constexpr std::size_t kMinLe = 4;
inline constexpr std::size_t kMaxLe = 249;
inline constexpr std::size_t kMaxDataUnit = kMaxLe - 3;
inline constexpr std::size_t kMaxTelegram = kMaxLe + 6;
inline constexpr std::size_t kSd3DataUnit = 8;

enum class Format : std::uint8_t { Sd1, Sd2, Sd3, Sd4, Sc };

struct Telegram {
    Format format = Format::Sd1;
    std::uint8_t da = 0;  // station address 0..127, without the extension bit
    std::uint8_t sa = 0;
    std::uint8_t fc = 0;               // not carried by SD4 and SC: 0 there
    std::optional<std::uint8_t> dsap;  // the SAP bytes as sent
    std::optional<std::uint8_t> ssap;
    std::vector<std::uint8_t> du;  // the data unit after the SAP bytes

    bool operator==(const Telegram&) const = default;
};

// Size of the encoded telegram, or nullopt when the fields do not fit the format (a data unit
// in SD1/SD4/SC, SD3 without exactly 8 bytes of SAPs and data, an address above 127, ...).
std::optional<std::size_t> EncodedSize(const Telegram& telegram);

// Writes the telegram into `out` and returns its size; 0 when it is not encodable or `out` is
// too small.
std::size_t Encode(const Telegram& telegram, std::span<std::uint8_t> out);
std::vector<std::uint8_t> Encode(const Telegram& telegram);  // empty when not encodable

// Arithmetic sum modulo 256 of the bytes from DA to the end of the data unit.
std::uint8_t FrameCheck(std::span<const std::uint8_t> bytes);

enum class ParseStatus : std::uint8_t { Incomplete, Invalid, Complete };

enum class Defect : std::uint8_t {
    None,
    UnknownStartDelimiter,
    LengthMismatch,      // SD2: LE and LEr differ
    LengthOutOfRange,    // SD2: LE outside 4..249
    SecondDelimiter,     // SD2: the fourth byte is not SD2 again
    MissingSap,          // an extension bit announces a SAP byte the telegram has no room for
    FrameCheckMismatch,  // FCS is not the sum of the counted bytes
    EndDelimiter,        // the byte after FCS is not ED
};

std::string_view DefectText(Defect defect);

struct ParseResult {
    ParseStatus status = ParseStatus::Incomplete;
    Defect defect = Defect::None;
    Telegram telegram;
    // Complete: the telegram's size. Invalid: the bytes to drop (the whole telegram when its
    // length was known, else the first byte). Incomplete: 0.
    std::size_t used = 0;
};

// Parses the telegram at the start of `bytes`; trailing bytes are left alone.
ParseResult ParseTelegram(std::span<const std::uint8_t> bytes);

}  // namespace t6420::profibus
