#pragma once
// Telegrams in words, for the bus trace: the FDL header (SD, DA, SA, FC with its request or
// response kind and frame count bits, the SAPs) and the DP-V1 PDU it carries. Pure functions;
// the trace calls them only when it is on.

#include <cstdint>
#include <span>
#include <string>

namespace t6420::profibus {

// "SD2 DA 126 SA 0 SRD low FCV 1 FCB 0 DSAP 48 SSAP 50: Read slot 0 index 91 length 2".
// Incomplete and damaged bytes say so, with the parser's reason.
std::string DescribeTelegram(std::span<const std::uint8_t> bytes);

// The function code alone: "SRD low FCV 1 FCB 0", "DL slave".
std::string DescribeFunctionCode(std::uint8_t fc);

// A DP-V1 PDU; `request` tells a master's PDU from a slave's (Initiate and Read look alike).
std::string DescribePdu(std::span<const std::uint8_t> pdu, bool request);

}  // namespace t6420::profibus
