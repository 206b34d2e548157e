/*
 * Builds the MSAC_C2 request PDUs as byte vectors and parses the two replies the client reads by
 * shape: the resource manager's reply and a refusal. Sixteen-bit fields go high byte first.
 */
#include "drivers/profibus/msac2_pdu.h"

namespace t6420::profibus {
namespace {

constexpr std::uint8_t kFeatureReadWrite = 0x01;  // Features_Supported_1 bit 0
constexpr std::uint8_t kAddressTypeNone = 0x00;
constexpr std::uint8_t kAddressLengthNone = 0x02;

}  // namespace

// The timeout goes out high byte first: 100 = 0x0064 gives bytes 0x00, 0x64.
std::vector<std::uint8_t> InitiateRequest(std::uint16_t sendTimeout) {
    return {
        kFnInitiate,
        0x00,
        0x00,
        0x00,  // reserved
        static_cast<std::uint8_t>(sendTimeout >> 8),
        static_cast<std::uint8_t>(sendTimeout & 0xFF),
        kFeatureReadWrite,
        0x00,  // Features_Supported
        0x00,
        0x00,  // Profile_Features_Supported
        0x00,
        0x00,  // Profile_Ident_Number
        kAddressTypeNone,
        kAddressLengthNone,  // S_Type, S_Len
        kAddressTypeNone,
        kAddressLengthNone,  // D_Type, D_Len
        0x00,
        0x00,  // S_Addr: API, SCL
        0x00,
        0x00,  // D_Addr: API, SCL
    };
}

std::vector<std::uint8_t> ReadRequest(std::uint8_t slot, std::uint8_t index, std::uint8_t length) {
    return {kFnRead, slot, index, length};
}

std::vector<std::uint8_t> WriteRequest(std::uint8_t slot, std::uint8_t index,
                                       std::span<const std::uint8_t> data) {
    // Callers limit the data to 1..240 bytes, so its size fits the Length byte.
    std::vector<std::uint8_t> pdu{kFnWrite, slot, index, static_cast<std::uint8_t>(data.size())};
    pdu.insert(pdu.end(), data.begin(), data.end());
    return pdu;
}

std::vector<std::uint8_t> AbortRequest(std::uint8_t instanceReason) {
    return {kFnAbort, kAbortSubnetLocal, instanceReason};
}

// Example: 56 05 00 0A gives Server_SAP 5 and a minimum Send_Timeout of 10.
std::optional<ResourceManagerReply> ParseResourceManager(std::span<const std::uint8_t> pdu) {
    // Server_SAP is a connection SAP, 0..48; 49 and above are the RM and service SAPs.
    if (pdu.size() != 4 || pdu[0] != kFnResourceManager || pdu[1] >= kSapResourceManager) {
        return std::nullopt;
    }
    return ResourceManagerReply{pdu[1], static_cast<std::uint16_t>((pdu[2] << 8) | pdu[3])};
}

std::optional<NegativeResponse> ParseNegative(std::span<const std::uint8_t> pdu,
                                              std::uint8_t function) {
    // Example: a Read refusal must start with 0x5E | 0x80 = 0xDE.
    if (pdu.size() != kNegativeSize || pdu[0] != (function | kFnNegative)) {
        return std::nullopt;
    }
    return NegativeResponse{pdu[1], pdu[2], pdu[3]};
}

}  // namespace t6420::profibus
