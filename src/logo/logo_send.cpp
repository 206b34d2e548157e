/*
 * Runs a logo transfer over a LogoBus without showing anything. Both sequences read the device's
 * identity first; its target, or a default LogoTarget when none came back, addresses every later
 * write. Each step is reported to ISendEvents as it happens. The SendResult names the first failed
 * stage with its outcome, and always carries the identity that was read.
 */
#include "logo/logo_send.h"

#include <algorithm>

#include "bus/facts.h"

namespace t6420 {

namespace {

// Puts together a failed result: the stage, the bus outcome of that step, and the identity read at
// the start.
SendResult FailedAt(SendStage stage, bus::Outcome outcome, bus::Identity identity) {
    SendResult result;
    result.failedAt = stage;
    result.outcome = std::move(outcome);
    result.identity = std::move(identity);
    return result;
}

// The identity read failed. Not FailedAt(stage, identity.outcome, std::move(identity)): the
// arguments may be evaluated in any order, and the outcome copied from a moved-from identity.
SendResult IdentityFailed(bus::Identity identity) {
    // The outcome is copied into its own local before the identity is moved, so the copy is
    // complete whatever the order in which arguments are evaluated.
    bus::Outcome outcome = identity.outcome;
    return FailedAt(SendStage::Identify, std::move(outcome), std::move(identity));
}

}  // namespace

// The offset is block times kBlockImageBytes, written high byte first into out[0] and out[1], with
// the image bytes after it. With 64-byte blocks, block 3 has offset 192, so out[0] is 0x00 and
// out[1] is 0xC0. `out` must hold 2 + kBlockImageBytes bytes.
void BuildLogoBlock(const DisplayImage& image, std::size_t block, std::span<std::uint8_t> out) {
    const std::size_t offset = block * kBlockImageBytes;
    out[0] = static_cast<std::uint8_t>(offset >> 8);
    out[1] = static_cast<std::uint8_t>(offset & 0xFF);
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset), kBlockImageBytes,
                out.begin() + 2);
}

SendResult SendImage(bus::LogoBus& bus, std::uint8_t address, const DisplayImage& image,
                     std::span<std::uint8_t> buffer, ISendEvents& events) {
    bus::Identity identity = bus.Identify(address);
    const bool identified = identity.outcome.Ok();
    if (identified) {
        events.Identified(identity);
    } else {
        events.StepFailed(SendStage::Identify, identity.outcome);
        if (bus.Facts().identityIsProbe) {
            return IdentityFailed(std::move(identity));
        }
    }
    const LogoTarget target = identity.target.value_or(LogoTarget{});
    // A fixed-size view of the caller's buffer; the buffer must be at least kLogoBlockBytes long.
    const auto block = buffer.first<kLogoBlockBytes>();
    for (std::size_t n = 0; n < kBlockCount; ++n) {
        events.BeforeBlock(n);
        // On a bus that does not probe, a failed identity read still fires BeforeBlock for every
        // block, so the progress bar runs to its end; the Identify failure is returned only after
        // the loop.
        if (!identified) {
            continue;  // the bar still runs through its steps
        }
        BuildLogoBlock(image, n, block);
        bus::Outcome written = bus.WriteLogoBlock(address, target, block);
        if (!written.Ok()) {
            events.StepFailed(SendStage::Block, written);
            return FailedAt(SendStage::Block, std::move(written), std::move(identity));
        }
    }
    if (!identified) {
        return IdentityFailed(std::move(identity));
    }
    SendResult result;
    result.identity = std::move(identity);
    return result;
}

SendResult SwitchDisplay(bus::LogoBus& bus, std::uint8_t address, std::uint8_t enable,
                         ISendEvents& events) {
    bus::Identity identity = bus.Identify(address);
    if (!identity.outcome.Ok()) {
        events.StepFailed(SendStage::Identify, identity.outcome);
        return IdentityFailed(std::move(identity));
    }
    events.Identified(identity);
    bus::Outcome switched =
        bus.SwitchDisplay(address, identity.target.value_or(LogoTarget{}), enable);
    if (!switched.Ok()) {
        events.StepFailed(SendStage::Switch, switched);
        return FailedAt(SendStage::Switch, std::move(switched), std::move(identity));
    }
    SendResult result;
    result.identity = std::move(identity);
    return result;
}

}  // namespace t6420
