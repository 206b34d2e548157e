#pragma once
// Result codes of PB_C3Read and PB_C3Write. The callers only tell 0 from the rest; the codes
// tell tests and a debugging user what went wrong.

#include <cstdint>

namespace t6420::profibus {

inline constexpr std::uint8_t kPbOk = 0;
inline constexpr std::uint8_t kPbNotOpen = 1;        // no port open
inline constexpr std::uint8_t kPbBadArgument = 2;    // refused before anything was sent
inline constexpr std::uint8_t kPbTimeout = 3;        // silent slave, or the time-out ran out
inline constexpr std::uint8_t kPbLinkError = 4;      // damaged replies, or the port failed
inline constexpr std::uint8_t kPbNegative = 5;       // the slave refused: reply[0..2] tell why
inline constexpr std::uint8_t kPbProtocolError = 6;  // no connection, or a reply out of place

}  // namespace t6420::profibus
