#pragma once
// The FDL master side: sends request telegrams from station 0 and takes the replies, with the
// frame count bit kept per responder, bus idle and slot time from the line's rate, and the
// retries of a request whose reply is missing or damaged. The MSAC_C2 client above decides
// what a reply means; this layer owns every retry on the line.
//
// No token passing: the tool is the only master of its segment and talks only to slaves,
// which never need the token. A DP/PA coupler does not even forward tokens to the PA side,
// and a lone master's token-to-self and gap polls would only add traffic between our requests.
// Station 0 is the address PROFIBUS sets aside for service and diagnosis tools.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "drivers/profibus/phy.h"
#include "drivers/profibus/telegram.h"
#include "drivers/profibus/timing.h"

namespace t6420::profibus {

// Request functions (FC bits 3..0).
enum class FdlFunction : std::uint8_t {
    FdlStatus = 0x09,
    SrdLow = 0x0C,
    SrdHigh = 0x0D,
};

// Reply status (FC bits 3..0 of a response).
inline constexpr std::uint8_t kStatusOk = 0x0;
inline constexpr std::uint8_t kStatusUserError = 0x1;     // UE
inline constexpr std::uint8_t kStatusNoResource = 0x2;    // RR
inline constexpr std::uint8_t kStatusNotActivated = 0x3;  // RS: SAP not enabled
inline constexpr std::uint8_t kStatusDataLow = 0x8;       // DL
inline constexpr std::uint8_t kStatusNoData = 0x9;        // NR
inline constexpr std::uint8_t kStatusDataHigh = 0xA;      // DH
inline constexpr std::uint8_t kFcRequest = 0x40;
inline constexpr std::uint8_t kFcFcb = 0x20;
inline constexpr std::uint8_t kFcFcv = 0x10;

inline constexpr std::uint8_t kMasterStation = 0;

struct FdlRequest {
    std::uint8_t station = 0;
    FdlFunction function = FdlFunction::SrdLow;
    std::optional<std::uint8_t> dsap;
    std::optional<std::uint8_t> ssap;
    std::span<const std::uint8_t> du;
};

enum class LinkResult : std::uint8_t {
    Ok,
    NoReply,  // silence after every try
    Garbled,  // the last try got a damaged or foreign reply
    IoError,  // the port failed
    Expired,  // the caller's deadline came first
};

struct LinkCounters {
    int requests = 0;     // exchanges asked for
    int transmitted = 0;  // telegrams sent, repeats included
    int repeats = 0;      // repeats after a missing or damaged reply
};

class FdlMaster {
  public:
    FdlMaster(IPhy& phy, int baud);

    // Sends the request and returns its reply in `reply` (an SC, or a response telegram from
    // the station to us with the SAPs mirrored). `maxTries` limits the tries below the usual
    // 1 + retries. Any failure marks the station non-operational, so that its next action frame
    // starts the frame count again (FCV 0, FCB 1).
    LinkResult Exchange(const FdlRequest& request, Telegram* reply, Clock::time_point deadline,
                        int maxTries = 0);

    int Baud() const { return m_baud; }
    const LinkTiming& Timing() const { return m_timing; }
    const LinkCounters& Counters() const { return m_counters; }

  private:
    struct Station {
        bool operational = false;
        bool fcb = false;  // FCB of the last action frame sent
    };
    enum class Try : std::uint8_t { Reply, Silence, Damaged, Failed, OutOfTime };

    Try SendAndReceive(std::span<const std::uint8_t> bytes, const FdlRequest& request,
                       Telegram* reply, Clock::time_point deadline);
    // Until the line has carried nothing for the idle time, late bytes counted: nullopt, or
    // why the request cannot go out.
    std::optional<Try> WaitForQuietLine(Clock::time_point deadline);
    void Drain(Clock::time_point deadline);
    bool Matches(const FdlRequest& request, const Telegram& reply) const;

    IPhy& m_phy;
    int m_baud;
    LinkTiming m_timing;
    Clock::time_point m_quietSince{};  // the line has carried nothing since then
    std::array<Station, kMaxStation + 1> m_stations{};
    LinkCounters m_counters;
};

}  // namespace t6420::profibus
