#pragma once
// FDL telegrams as the simulated slave sees them: cut from the byte stream by the length their
// start delimiter gives, checked, and built for the replies. Written apart from the master's
// codec, so that a fault in one cannot hide behind the same fault in the other.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace t6420::sim::pb {

struct Frame {
    std::uint8_t da = 0;  // without the extension bit
    std::uint8_t sa = 0;
    std::uint8_t fc = 0;
    bool hasDsap = false;
    bool hasSsap = false;
    std::uint8_t dsap = 0;
    std::uint8_t ssap = 0;
    std::vector<std::uint8_t> data;  // after the SAP bytes
};

enum class Cut { NeedMore, Drop, Request, Other };

struct CutResult {
    Cut kind = Cut::NeedMore;
    std::size_t length = 0;  // bytes to take off the stream (Drop, Request, Other)
    Frame frame;             // with Request
};

// Request: an SD1, SD2 or SD3 telegram that checks out. Other: a token or a short
// acknowledgement, which a slave passes over. Drop: bytes that cannot start or be a telegram.
CutResult CutFrame(std::span<const std::uint8_t> stream);

// A reply without data (SD1): the FDL status reply or a status like RS.
std::vector<std::uint8_t> StatusReply(std::uint8_t master, std::uint8_t self, std::uint8_t fc);
// A data reply (SD2) from SAP `ssap` of `self` to SAP `dsap` of the master.
std::vector<std::uint8_t> DataReply(std::uint8_t master, std::uint8_t self, std::uint8_t fc,
                                    std::uint8_t dsap, std::uint8_t ssap,
                                    std::span<const std::uint8_t> data);
inline constexpr std::uint8_t kShortAck = 0xE5;

}  // namespace t6420::sim::pb
