#pragma once
// DP-V1 class-2 (MSAC_C2) protocol data units as the master builds and reads them. 16-bit
// fields are big-endian.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace t6420::profibus {

inline constexpr std::uint8_t kSapResourceManager = 49;  // slave: takes the Initiate
inline constexpr std::uint8_t kSapClass2Master = 50;     // master: source of every request

inline constexpr std::uint8_t kFnResourceManager = 0x56;
inline constexpr std::uint8_t kFnInitiate = 0x57;
inline constexpr std::uint8_t kFnAbort = 0x58;
inline constexpr std::uint8_t kFnRead = 0x5E;
inline constexpr std::uint8_t kFnWrite = 0x5F;
inline constexpr std::uint8_t kFnNegative = 0x80;  // or-ed into the function of a refusal

// A record holds at most 240 data bytes (DP-V1 PDU of 4 header bytes + 240 = LE 249 with SAPs).
inline constexpr std::size_t kMaxRecord = 240;
inline constexpr std::size_t kNegativeSize = 4;
inline constexpr std::size_t kInitiateResponseHead = 12;

// Send_Timeout asked for in the Initiate, in 10 ms: the slave drops the connection when the
// master stays silent that long (twice that after a response). One second covers the gaps of
// one command (a probe and twelve blocks back to back); between commands the connection may
// lapse, and the next request then initiates again.
inline constexpr std::uint16_t kSendTimeout = 100;

// Abort: subnet "local" and instance | reason (bits 5..4 instance, 3..0 reason).
inline constexpr std::uint8_t kAbortSubnetLocal = 0x01;
inline constexpr std::uint8_t kAbortUserClose = 0x20;          // instance user, reason 0
inline constexpr std::uint8_t kAbortConnectionTimeout = 0x13;  // instance MSAC_C2, reason TO

struct NegativeResponse {
    std::uint8_t errorDecode = 0;
    std::uint8_t errorCode1 = 0;
    std::uint8_t errorCode2 = 0;
    bool operator==(const NegativeResponse&) const = default;
};

struct ResourceManagerReply {
    std::uint8_t serverSap = 0;
    std::uint16_t minSendTimeout = 0;
};

// Initiate without network addresses (S_Type/D_Type 0, two address bytes each: API, SCL).
std::vector<std::uint8_t> InitiateRequest(std::uint16_t sendTimeout);
std::vector<std::uint8_t> ReadRequest(std::uint8_t slot, std::uint8_t index, std::uint8_t length);
std::vector<std::uint8_t> WriteRequest(std::uint8_t slot, std::uint8_t index,
                                       std::span<const std::uint8_t> data);
std::vector<std::uint8_t> AbortRequest(std::uint8_t instanceReason);

std::optional<ResourceManagerReply> ParseResourceManager(std::span<const std::uint8_t> pdu);
// A refusal of `function`: exactly 4 bytes, the first `function | 0x80`.
std::optional<NegativeResponse> ParseNegative(std::span<const std::uint8_t> pdu,
                                              std::uint8_t function);

}  // namespace t6420::profibus
