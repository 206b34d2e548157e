#pragma once
// A bus slave of the simulator: slave-side framing of its own (it shares no protocol code with
// the master, so a framing fault cannot hide by being made twice). The runner feeds it the
// bytes read from the pseudo-terminal and sends what it returns, paced at the line's rate.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/instrument.h"

namespace t6420::sim {

using Clock = std::chrono::steady_clock;

struct Reply {
    std::vector<std::uint8_t> bytes;
    std::chrono::milliseconds delay{0};  // silence before the first byte goes out
};

class ISlave {
  public:
    virtual ~ISlave() = default;
    // Bytes from the master as they arrived, with the time they were read.
    virtual void Receive(std::span<const std::uint8_t> bytes, Clock::time_point now) = 0;
    // Asked after every Receive and whenever the line has been quiet for IdleTick(): a reply to
    // send now, if one is due (RTU ends a frame on silence, so its reply comes from here).
    virtual std::optional<Reply> Poll(Clock::time_point now) = 0;
    virtual std::chrono::microseconds IdleTick() const = 0;
    // Bit rate at which replies are paced (11-bit characters) when pacing is on.
    virtual int Baud() const = 0;
};

// Fault knobs and settings of one bus, from the command line: "--name value" becomes
// {"name", "value"}, a lone "--flag" becomes {"flag", ""}.
using Knobs = std::map<std::string, std::string>;

// Each factory takes the knobs it knows and fails with a reason on anything else.
std::unique_ptr<ISlave> MakeModbusSlave(Instrument& instrument, const Knobs& knobs,
                                        std::string* error);
std::unique_ptr<ISlave> MakeHartSlave(Instrument& instrument, const Knobs& knobs,
                                      std::string* error);
std::unique_ptr<ISlave> MakeProfibusSlave(Instrument& instrument, const Knobs& knobs,
                                          std::string* error);

}  // namespace t6420::sim
