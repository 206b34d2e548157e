#pragma once
// Reading the numbers of command-line options and bus knobs: decimal, or hexadecimal with 0x.

#include <string>

namespace t6420::sim {

// True when the whole of `text` is one integer in [min, max]; `value` is left alone otherwise.
bool ParseKnobInteger(const std::string& text, long long min, long long max, long long* value);

}  // namespace t6420::sim
