#include "sim/knob_values.h"

#include "core/options.h"

namespace t6420::sim {

bool ParseKnobInteger(const std::string& text, long long min, long long max, long long* value) {
    // The command lines' own reading of a number, so that a knob takes what an option takes.
    long long parsed = 0;
    if (!options::ReadInteger(text, &parsed) || parsed < min || parsed > max) {
        return false;
    }
    *value = parsed;
    return true;
}

}  // namespace t6420::sim
