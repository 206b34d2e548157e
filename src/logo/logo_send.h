#pragma once
// The download of a display image and the display switch over any bus, for every front end: the
// window maps what happens to its message boxes and progress bar, the command line to its
// progress lines, texts and exit codes. Nothing here shows anything or retries.

#include <cstdint>
#include <optional>
#include <span>

#include "bus/logo_bus.h"

namespace t6420 {

enum class SendStage { Identify, Block, Switch };

// What happens while a transfer runs, in order.
class ISendEvents {
  public:
    virtual ~ISendEvents() = default;
    // Before each of the twelve blocks, sent or not.
    virtual void BeforeBlock(std::size_t /*block*/) {}
    virtual void Identified(const bus::Identity& /*identity*/) {}
    // A step failed; for a probing bus's identity read the transfer then ends.
    virtual void StepFailed(SendStage /*stage*/, const bus::Outcome& /*outcome*/) {}
};

struct SendResult {
    std::optional<SendStage> failedAt;  // none: every step was taken
    bus::Outcome outcome;               // of the step that failed
    bus::Identity identity;             // of the identity read
    bool Ok() const { return !failedAt; }
};

// Identifies the device, then sends the twelve LogoBlocks in offset order, each built in `buffer`
// (at least 66 bytes). A bus whose identity read is a probe stops at once when it fails; another
// still steps through the blocks without sending them.
SendResult SendImage(bus::LogoBus& bus, std::uint8_t address, const DisplayImage& image,
                     std::span<std::uint8_t> buffer, ISendEvents& events);

// Identifies the device, then switches its logo display (`enable` 0 off, 1 on).
SendResult SwitchDisplay(bus::LogoBus& bus, std::uint8_t address, std::uint8_t enable,
                         ISendEvents& events);

// LogoBlock n: the block's offset, high byte first, then the 64 image bytes from it.
void BuildLogoBlock(const DisplayImage& image, std::size_t block, std::span<std::uint8_t> out);

}  // namespace t6420
