/*
 * Builds and parses FDL telegrams in the SD1, SD2, SD3, SD4 and SC formats. Encode first asks
 * EncodedSize whether the fields fit the chosen format and how many bytes they need. It then
 * writes the delimiter header, the counted bytes DA SA FC [DSAP] [SSAP] DU, their frame check and
 * the end delimiter. ParseTelegram works on a buffer that may still be growing: it leaves the
 * status untouched while bytes are missing, reports Invalid with a defect and a count of bytes as
 * soon as a header byte or the checksum is wrong, and reports Complete with the bytes used once a
 * whole telegram is there.
 */
#include "drivers/profibus/telegram.h"

#include <algorithm>
#include <array>

namespace t6420::profibus {
namespace {

// Gives 0, 1 or 2: the SAP bytes that sit between FC and the data unit.
std::size_t SapCount(const Telegram& t) {
    return (t.dsap ? 1U : 0U) + (t.ssap ? 1U : 0U);
}

// SD1, SD4 and SC carry neither SAPs nor data, so EncodedSize refuses them when this is false.
bool PlainHeader(const Telegram& t) {
    return !t.dsap && !t.ssap && t.du.empty();
}

// SD1 is SD DA SA FC FCS ED, 6 bytes; SD3 adds its fixed data unit. SD2 gives 0 because its length
// is read from its own header.
std::size_t FixedSize(std::uint8_t delimiter) {
    switch (delimiter) {
        case kSd1:
            return 6;
        case kSd3:
            return 6 + kSd3DataUnit;
        case kSd4:
            return 3;
        case kSc:
            return 1;
        default:
            return 0;
    }
}

// `used` is 1 when only the start is judged bad, and the whole telegram length when the frame had
// already been measured.
ParseResult Invalid(Defect defect, std::size_t used) {
    ParseResult r;
    r.status = ParseStatus::Invalid;
    r.defect = defect;
    r.used = used;
    return r;
}

// Reads DA SA FC [DSAP] [SSAP] DU from the counted bytes of an SD1/SD2/SD3 telegram.
bool SplitCounted(std::span<const std::uint8_t> counted, Telegram* t) {
    // The extension bit is cleared from both addresses; it only says whether a SAP byte follows
    // FC.
    t->da = counted[0] & ~kAddressExtension;
    t->sa = counted[1] & ~kAddressExtension;
    t->fc = counted[2];
    std::size_t pos = 3;
    if ((counted[0] & kAddressExtension) != 0) {
        // A set extension bit with no byte left for it fails, which the caller reports as
        // MissingSap. DSAP is read before SSAP, in the order Encode writes them.
        if (pos >= counted.size()) {
            return false;
        }
        t->dsap = counted[pos++];
    }
    if ((counted[1] & kAddressExtension) != 0) {
        if (pos >= counted.size()) {
            return false;
        }
        t->ssap = counted[pos++];
    }
    // Whatever follows the SAPs is the data unit; for SD1 it is empty.
    t->du.assign(counted.begin() + static_cast<std::ptrdiff_t>(pos), counted.end());
    return true;
}

}  // namespace

// The sum of the bytes modulo 256. For DA 2, SA 1, FC 73 the check byte is 76.
std::uint8_t FrameCheck(std::span<const std::uint8_t> bytes) {
    unsigned sum = 0;
    for (std::uint8_t b : bytes) {
        sum += b;
    }
    return static_cast<std::uint8_t>(sum & 0xFFU);
}

// Every format refuses station numbers above kMaxStation before its own rules are applied.
std::optional<std::size_t> EncodedSize(const Telegram& t) {
    if (t.da > kMaxStation || t.sa > kMaxStation) {
        return std::nullopt;
    }
    const std::size_t unit = SapCount(t) + t.du.size();
    switch (t.format) {
        case Format::Sd1:
            return PlainHeader(t) ? std::optional<std::size_t>{6} : std::nullopt;
        case Format::Sd2:
            // An SD2 needs at least one SAP or data byte. Its size is that unit plus DA SA FC plus
            // SD LE LEr SD FCS ED. With two SAPs and four data bytes that is 6 + 3 + 6 = 15.
            if (unit == 0 || unit > kMaxDataUnit) {
                return std::nullopt;
            }
            return unit + 3 + 6;
        case Format::Sd3:
            // The SAP bytes count inside SD3's fixed data unit, so SAPs plus data must add up to
            // exactly kSd3DataUnit.
            return unit == kSd3DataUnit ? std::optional<std::size_t>{6 + kSd3DataUnit}
                                        : std::nullopt;
        case Format::Sd4:
            // A token has no FC byte, so FC must be 0 for SD4 to be encodable.
            return PlainHeader(t) && t.fc == 0 ? std::optional<std::size_t>{3} : std::nullopt;
        case Format::Sc:
            return PlainHeader(t) && t.fc == 0 && t.da == 0 && t.sa == 0
                       ? std::optional<std::size_t>{1}
                       : std::nullopt;
    }
    // Reached only for a format value outside the enumeration.
    return std::nullopt;
}

std::size_t Encode(const Telegram& t, std::span<std::uint8_t> out) {
    const std::optional<std::size_t> size = EncodedSize(t);
    // Nothing is written when the telegram does not fit its format or `out` is too small; 0 means
    // failure.
    if (!size || *size > out.size()) {
        return 0;
    }
    std::size_t n = 0;
    auto put = [&](std::uint8_t b) { out[n++] = b; };
    // The extension bit is set on an address exactly when its SAP is present, which is what
    // SplitCounted reads back.
    const auto da = static_cast<std::uint8_t>(t.da | (t.dsap ? kAddressExtension : 0));
    const auto sa = static_cast<std::uint8_t>(t.sa | (t.ssap ? kAddressExtension : 0));
    switch (t.format) {
        case Format::Sc:
            put(kSc);
            return n;
        case Format::Sd4:
            put(kSd4);
            put(da);
            put(sa);
            return n;
        case Format::Sd1:
            put(kSd1);
            break;
        case Format::Sd3:
            put(kSd3);
            break;
        case Format::Sd2: {
            // LE counts DA SA FC, the SAPs and the data unit; two SAPs and four data bytes give 9,
            // and the parser then expects 9 + 6 = 15 bytes.
            const auto le = static_cast<std::uint8_t>(3 + SapCount(t) + t.du.size());
            put(kSd2);
            put(le);
            put(le);
            put(kSd2);
            break;
        }
    }
    // The frame check starts at DA, so SD2's LE, LEr and repeated SD are not summed.
    const std::size_t countedStart = n;
    put(da);
    put(sa);
    put(t.fc);
    if (t.dsap) {
        put(*t.dsap);
    }
    if (t.ssap) {
        put(*t.ssap);
    }
    for (std::uint8_t b : t.du) {
        put(b);
    }
    put(FrameCheck(out.subspan(countedStart, n - countedStart)));
    put(kEd);
    // Gives 0 if the bytes written ever differ from the size EncodedSize promised.
    return n == *size ? n : 0;
}

std::vector<std::uint8_t> Encode(const Telegram& telegram) {
    std::array<std::uint8_t, kMaxTelegram> buffer{};
    // A telegram that does not encode comes back as an empty vector.
    const std::size_t n = Encode(telegram, buffer);
    return {buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n)};
}

std::string_view DefectText(Defect defect) {
    switch (defect) {
        case Defect::None:
            return "no defect";
        case Defect::UnknownStartDelimiter:
            return "unknown start delimiter";
        case Defect::LengthMismatch:
            return "LE and LEr differ";
        case Defect::LengthOutOfRange:
            return "LE outside 4..249";
        case Defect::SecondDelimiter:
            return "SD2 not repeated after LEr";
        case Defect::MissingSap:
            return "address extension without its SAP byte";
        case Defect::FrameCheckMismatch:
            return "frame check sequence mismatch";
        case Defect::EndDelimiter:
            return "end delimiter missing";
    }
    return "unknown defect";
}

ParseResult ParseTelegram(std::span<const std::uint8_t> bytes) {
    ParseResult r;
    // An empty buffer leaves the result untouched: nothing to judge yet.
    if (bytes.empty()) {
        return r;
    }
    const std::uint8_t sd = bytes[0];
    if (sd == kSc) {
        r.status = ParseStatus::Complete;
        r.telegram.format = Format::Sc;
        r.used = 1;
        return r;
    }
    if (sd == kSd4) {
        // A token is three bytes; with fewer, more must arrive.
        if (bytes.size() < 3) {
            return r;
        }
        // A token names plain stations; an extension bit there has no SAP byte to go with.
        if (((bytes[1] | bytes[2]) & kAddressExtension) != 0) {
            return Invalid(Defect::MissingSap, 3);
        }
        r.status = ParseStatus::Complete;
        r.telegram.format = Format::Sd4;
        r.telegram.da = bytes[1];
        r.telegram.sa = bytes[2];
        r.used = 3;
        return r;
    }

    std::size_t total = 0;
    // SD1 and SD3 start their counted bytes right after the one delimiter. SD2 moves this to 4,
    // past SD LE LEr SD.
    std::size_t countedStart = 1;
    switch (sd) {
        case kSd1:
            r.telegram.format = Format::Sd1;
            total = FixedSize(sd);
            break;
        case kSd3:
            r.telegram.format = Format::Sd3;
            total = FixedSize(sd);
            break;
        case kSd2: {
            r.telegram.format = Format::Sd2;
            // Check each header byte as soon as it is there, so that a damaged length is
            // reported at once instead of waiting for bytes that will never come.
            if (bytes.size() >= 2 && (bytes[1] < kMinLe || bytes[1] > kMaxLe)) {
                return Invalid(Defect::LengthOutOfRange, 1);
            }
            if (bytes.size() >= 3 && bytes[2] != bytes[1]) {
                return Invalid(Defect::LengthMismatch, 1);
            }
            if (bytes.size() >= 4 && bytes[3] != kSd2) {
                return Invalid(Defect::SecondDelimiter, 1);
            }
            // The header is not complete yet, but every byte of it that has arrived is valid.
            if (bytes.size() < 4) {
                return r;
            }
            // LE counts only the counted bytes; the other six are the SD2 header, FCS and ED. LE 9
            // gives 15.
            total = static_cast<std::size_t>(bytes[1]) + 6;
            countedStart = 4;
            break;
        }
        default:
            return Invalid(Defect::UnknownStartDelimiter, 1);
    }
    if (bytes.size() < total) {
        return r;
    }
    const std::span<const std::uint8_t> counted =
        bytes.subspan(countedStart, total - 2 - countedStart);
    if (bytes[total - 2] != FrameCheck(counted)) {
        // Both the checksum and the end-delimiter defects report `total`, so the whole measured
        // frame is used up.
        return Invalid(Defect::FrameCheckMismatch, total);
    }
    if (bytes[total - 1] != kEd) {
        return Invalid(Defect::EndDelimiter, total);
    }
    if (!SplitCounted(counted, &r.telegram)) {
        return Invalid(Defect::MissingSap, total);
    }
    r.status = ParseStatus::Complete;
    // `used` may be less than the buffer; any bytes after it belong to whatever follows.
    r.used = total;
    return r;
}

}  // namespace t6420::profibus
