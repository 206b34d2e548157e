/*
 * Turns raw FDL telegram bytes into one line of trace text. DescribeTelegram runs ParseTelegram
 * and reports an incomplete or invalid result on its own; otherwise it names the format, the
 * addresses and the function code through DescribeFunctionCode. When either SAP byte is present,
 * it hands the data unit to DescribePdu, which reads the first byte as the DP-V1 function and
 * decodes that service's fields. The helpers in the unnamed namespace map codes to fixed names and
 * return nullptr where no name exists, and their callers then print the raw number. No state is
 * kept between calls.
 */
#include "drivers/profibus/telegram_text.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "drivers/profibus/msac2_pdu.h"
#include "drivers/profibus/telegram.h"

namespace t6420::profibus {
namespace {

// These are first-byte function values that ServiceName and DescribePdu recognise alongside the
// ones from msac2_pdu.h. kFcRequestBit is FC bit 6: it is set in a request and clear in a
// response.
constexpr std::uint8_t kFnIdle = 0x48;
constexpr std::uint8_t kFnTransport = 0x51;
constexpr std::uint8_t kFcRequestBit = 0x40;

// Gives two uppercase hex digits, zero padded, so 0x5 becomes "05". The four-char buffer holds
// both digits and the terminator.
std::string HexByte(std::uint8_t b) {
    std::array<char, 4> text{};
    std::snprintf(text.data(), text.size(), "%02X", b);
    return text.data();
}

// Reads a big-endian value from pdu[at] and pdu[at + 1], so the caller must already have checked
// that both bytes exist. For example, bytes 0x01 0x2C give 300.
unsigned Be16(std::span<const std::uint8_t> pdu, std::size_t at) {
    return (static_cast<unsigned>(pdu[at]) << 8) | pdu[at + 1];
}

// Names the low nibble of a request FC. Nibbles without a name (1, 2, 8, 0xA, 0xB) give nullptr,
// and DescribeFunctionCode then prints "request" and the hex digit.
const char* RequestName(std::uint8_t function) {
    switch (function) {
        case 0x0:
            return "time event";
        case 0x3:
            return "SDA low";
        case 0x4:
            return "SDN low";
        case 0x5:
            return "SDA high";
        case 0x6:
            return "SDN high";
        case 0x7:
            return "MSRD";
        case 0x9:
            return "FDL status";
        case 0xC:
            return "SRD low";
        case 0xD:
            return "SRD high";
        case 0xE:
            return "ident";
        case 0xF:
            return "LSAP status";
        default:
            return nullptr;
    }
}

// Names the low nibble of a response FC. A nullptr makes DescribeFunctionCode print "response" and
// the hex digit instead.
const char* ResponseName(std::uint8_t status) {
    switch (status) {
        case 0x0:
            return "OK";
        case 0x1:
            return "UE user error";
        case 0x2:
            return "RR no resources";
        case 0x3:
            return "RS service not activated";
        case 0x8:
            return "DL";
        case 0x9:
            return "NR no data";
        case 0xA:
            return "DH";
        case 0xC:
            return "RDL request not accepted";
        case 0xD:
            return "RDH request not accepted";
        default:
            return nullptr;
    }
}

// FC bits 4 and 5 give the station type, and the 0x3 mask keeps the index inside the four names.
// For example, FC 0x28 gives (0x28 >> 4) & 3 = 2, "master ready".
const char* StationType(std::uint8_t fc) {
    static constexpr std::array<const char*, 4> kTypes{"slave", "master not ready", "master ready",
                                                       "master in ring"};
    return kTypes[(fc >> 4) & 0x3];
}

// Picks the table by the instance that raised the abort (0 FDL, 1 MSAC_C2). The reason is masked
// to its low nibble, so it always indexes within 16 entries. Empty entries, and any other
// instance, give nullptr, and then only the number is printed.
const char* AbortReason(unsigned instance, unsigned reason) {
    if (instance == 1) {  // MSAC_C2
        static constexpr std::array<const char*, 16> kReasons{nullptr,
                                                              "SE sequence error",
                                                              "FE invalid request",
                                                              "TO connection time-out",
                                                              "RE invalid response",
                                                              "IV invalid service",
                                                              "STO Send_Timeout too small",
                                                              "IA invalid additional address",
                                                              "OC waiting for FDL reply",
                                                              nullptr,
                                                              nullptr,
                                                              nullptr,
                                                              nullptr,
                                                              nullptr,
                                                              nullptr,
                                                              "RES resource"};
        return kReasons[reason & 0xF];
    }
    if (instance == 0) {  // FDL
        static constexpr std::array<const char*, 16> kReasons{nullptr,
                                                              "UE user error",
                                                              "RR no resources",
                                                              "RS service not activated",
                                                              nullptr,
                                                              nullptr,
                                                              nullptr,
                                                              nullptr,
                                                              nullptr,
                                                              "NR no response data",
                                                              "DH",
                                                              "LR",
                                                              "RDL",
                                                              "RDH",
                                                              "DS master not in ring",
                                                              "NA no response"};
        return kReasons[reason & 0xF];
    }
    return nullptr;
}

// The high nibble picks the class (0xA, 0xB, 0xC) and the low nibble the entry. For example, 0xB6
// gives "B6 (access: access denied)". 0xA4 falls on an empty entry of a known class and gives "A4
// (application: user specific)". Any other class prints only the hex byte.
std::string ErrorCode1(std::uint8_t code) {
    const unsigned cls = code >> 4;
    const unsigned detail = code & 0xF;
    static constexpr std::array<const char*, 16> kApplication{
        "read error", "write error", "module failure",   nullptr,        nullptr, nullptr,
        nullptr,      nullptr,       "version conflict", "not supported"};
    static constexpr std::array<const char*, 16> kAccess{
        "invalid index",     "write length error", "invalid slot",  "type conflict",
        "invalid area",      "state conflict",     "access denied", "invalid range",
        "invalid parameter", "invalid type"};
    static constexpr std::array<const char*, 16> kResource{"read constraint", "write constraint",
                                                           "busy", "unavailable"};
    const char* what = nullptr;
    const char* kind = nullptr;
    switch (cls) {
        case 0xA:
            kind = "application";
            what = kApplication[detail];
            break;
        case 0xB:
            kind = "access";
            what = kAccess[detail];
            break;
        case 0xC:
            kind = "resource";
            what = kResource[detail];
            break;
        default:
            break;
    }
    std::string text = HexByte(code);
    if (kind != nullptr) {
        text += std::string(" (") + kind + ": " + (what != nullptr ? what : "user specific") + ")";
    }
    return text;
}

// DescribePdu calls this with kFnNegative cleared to decide whether a byte with that bit set is a
// negative response. A byte whose service is unknown falls through to the generic switch instead.
const char* ServiceName(std::uint8_t function) {
    switch (function) {
        case kFnInitiate:
            return "Initiate";
        case kFnRead:
            return "Read";
        case kFnWrite:
            return "Write";
        case kFnTransport:
            return "Data transport";
        case kFnAbort:
            return "Abort";
        case kFnIdle:
            return "Idle";
        default:
            return nullptr;
    }
}

// Used when a PDU is shorter than its service's fields, or not the exact size the service
// requires.
std::string Malformed(std::span<const std::uint8_t> pdu, const char* what) {
    return std::string(what) + " PDU of " + std::to_string(pdu.size()) + " bytes, malformed";
}

}  // namespace

// With FC bit 6 set this is a request: the low nibble names the service and bits 4 and 5 are FCV
// and FCB, so 0x5C gives "SRD low FCV 1 FCB 0". Otherwise it is a response: the nibble is the
// status and bits 4 and 5 the station type, so 0x08 gives "DL slave".
std::string DescribeFunctionCode(std::uint8_t fc) {
    const std::uint8_t function = fc & 0x0F;
    if ((fc & kFcRequestBit) != 0) {
        const char* name = RequestName(function);
        std::string text = name != nullptr ? name : "request " + HexByte(function);
        text += " FCV " + std::to_string((fc >> 4) & 1) + " FCB " + std::to_string((fc >> 5) & 1);
        return text;
    }
    const char* name = ResponseName(function);
    return std::string(name != nullptr ? name : "response " + HexByte(function)) + " " +
           StationType(fc);
}

// An empty unit means a poll from a master or no data from a slave. In the switch below, each
// service checks the PDU size before reading any of its fields.
std::string DescribePdu(std::span<const std::uint8_t> pdu, bool request) {
    if (pdu.empty()) {
        return request ? "poll" : "no data";
    }
    const std::uint8_t fn = pdu[0];
    if ((fn & kFnNegative) != 0 && ServiceName(fn & ~kFnNegative) != nullptr) {
        const char* service = ServiceName(fn & ~kFnNegative);
        if (pdu.size() != kNegativeSize) {
            return Malformed(pdu, service);
        }
        // Only 0x80, 0xFE and 0xFF get a label after the hex value of the decode byte.
        std::string decode = HexByte(pdu[1]);
        if (pdu[1] == 0x80) {
            decode += " DP-V1";
        } else if (pdu[1] == 0xFE) {
            decode += " FMS";
        } else if (pdu[1] == 0xFF) {
            decode += " HART";
        }
        return std::string(service) + " negative: decode " + decode + ", code 1 " +
               ErrorCode1(pdu[2]) + ", code 2 " + HexByte(pdu[3]);
    }
    switch (fn) {
        case kFnInitiate:
            if (request) {
                if (pdu.size() < 6) {
                    return Malformed(pdu, "Initiate.req");
                }
                // Bytes 4 and 5 hold Send_Timeout in big-endian order, counted in 10 ms units. For
                // example, 0x00 0x64 is 100, shown as 1000 ms.
                return "Initiate.req Send_Timeout " + std::to_string(Be16(pdu, 4) * 10) + " ms";
            }
            // The response is checked only against its minimum size, so any longer tail is left
            // undecoded.
            if (pdu.size() < kInitiateResponseHead) {
                return Malformed(pdu, "Initiate.res");
            }
            return "Initiate.res max data " + std::to_string(pdu[1]);
        case kFnResourceManager:
            // The PDU must be exactly 4 bytes: the server SAP at byte 1, then the minimum
            // Send_Timeout in big-endian order at bytes 2 and 3, in 10 ms units.
            if (pdu.size() != 4) {
                return Malformed(pdu, "RM");
            }
            return "RM server SAP " + std::to_string(pdu[1]) + ", min Send_Timeout " +
                   std::to_string(Be16(pdu, 2) * 10) + " ms";
        case kFnRead:
        case kFnWrite: {
            const char* service = fn == kFnRead ? "Read" : "Write";
            if (pdu.size() < 4) {
                return Malformed(pdu, service);
            }
            // Read responses and Write requests carry data; the other two carry only the 4-byte
            // head. A Read.res with length 2 is expected to be 6 bytes. If it has 5, ", 1 data
            // bytes" is appended. A 4-byte Write.res matches and adds nothing.
            const bool carriesData = (fn == kFnRead) != request;
            std::string text = std::string(service) + (request ? ".req" : ".res") + " slot " +
                               std::to_string(pdu[1]) + " index " + std::to_string(pdu[2]) +
                               " length " + std::to_string(pdu[3]);
            const std::size_t expected = 4U + (carriesData ? pdu[3] : 0U);
            if (pdu.size() != expected) {
                // This cannot underflow, because sizes below 4 returned Malformed above.
                text += ", " + std::to_string(pdu.size() - 4) + " data bytes";
            }
            return text;
        }
        case kFnAbort: {
            if (pdu.size() < 3) {
                return Malformed(pdu, "Abort");
            }
            static constexpr std::array<const char*, 4> kSubnets{"none", "local", "remote", "?"};
            static constexpr std::array<const char*, 4> kInstances{"FDL", "MSAC_C2", "user", "?"};
            // Byte 2 packs the instance in bits 4 and 5 and the reason in the low nibble, so 0x13
            // gives MSAC_C2, reason 3, "TO connection time-out". The subnet byte is clamped to 3,
            // so any value above 2 prints "?".
            const unsigned instance = (pdu[2] >> 4) & 0x3;
            const unsigned reason = pdu[2] & 0xF;
            const char* why = AbortReason(instance, reason);
            return std::string("Abort subnet ") + kSubnets[std::min<unsigned>(pdu[1], 3)] + ", " +
                   kInstances[instance] + " reason " + std::to_string(reason) +
                   (why != nullptr ? std::string(" ") + why : std::string());
        }
        case kFnIdle:
            return request ? "Idle.req" : "Idle.res";
        case kFnTransport:
            return std::string("Data transport") + (request ? ".req" : ".res") + " " +
                   std::to_string(pdu.size()) + " bytes";
        default:
            return "PDU " + HexByte(fn) + ", " + std::to_string(pdu.size()) + " bytes";
    }
}

std::string DescribeTelegram(std::span<const std::uint8_t> bytes) {
    // An incomplete result reports the whole input length, because the parser consumed none of it.
    const ParseResult parsed = ParseTelegram(bytes);
    if (parsed.status == ParseStatus::Incomplete) {
        return "incomplete telegram of " + std::to_string(bytes.size()) + " bytes";
    }
    if (parsed.status == ParseStatus::Invalid) {
        return "invalid telegram: " + std::string(DefectText(parsed.defect));
    }
    const Telegram& t = parsed.telegram;
    std::string text;
    switch (t.format) {
        case Format::Sc:
            text = "SC short acknowledgement";
            break;
        case Format::Sd4:
            text = "SD4 token DA " + std::to_string(t.da) + " SA " + std::to_string(t.sa);
            break;
        case Format::Sd1:
        case Format::Sd2:
        case Format::Sd3: {
            text = t.format == Format::Sd1 ? "SD1" : t.format == Format::Sd2 ? "SD2" : "SD3";
            text += " DA " + std::to_string(t.da) + " SA " + std::to_string(t.sa) + " FC " +
                    HexByte(t.fc) + " " + DescribeFunctionCode(t.fc);
            if (t.dsap) {
                text += " DSAP " + std::to_string(*t.dsap);
            }
            if (t.ssap) {
                text += " SSAP " + std::to_string(*t.ssap);
            }
            // Only SAP traffic carries DP-V1 PDUs; a default-SAP unit is cyclic data.
            if (t.dsap || t.ssap) {
                // The request bit of FC tells DescribePdu whether a master or a slave sent the
                // unit, which decides how Initiate, Read and Write are read.
                text += ": " + DescribePdu(t.du, (t.fc & kFcRequestBit) != 0);
            } else if (!t.du.empty()) {
                text += ", " + std::to_string(t.du.size()) + " data bytes";
            }
            break;
        }
    }
    // Bytes after the first complete telegram are only counted, not parsed. A buffer holding two
    // telegrams therefore describes just the first.
    if (parsed.used < bytes.size()) {
        text += ", then " + std::to_string(bytes.size() - parsed.used) + " stray bytes";
    }
    return text;
}

}  // namespace t6420::profibus
