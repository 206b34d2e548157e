#pragma once
// Reading the numbers of command-line options and bus knobs: decimal, or hexadecimal with 0x.

#include <string>

#include "sim/slave.h"

namespace t6420::sim {

// True when the whole of `text` is one integer in [min, max]; `value` is left alone otherwise.
bool ParseKnobInteger(const std::string& text, long long min, long long max, long long* value);

// Reads every knob into a fresh Settings with `parseOne(name, value, &settings, error)`; the
// caller's settings change only when all of them were taken.
template <typename Settings, typename ParseOne>
bool ParseAllKnobs(const Knobs& knobs, Settings* settings, std::string* error, ParseOne parseOne) {
    Settings parsed;
    for (const auto& [name, value] : knobs) {
        if (!parseOne(name, value, &parsed, error)) {
            return false;
        }
    }
    *settings = parsed;
    return true;
}

}  // namespace t6420::sim
