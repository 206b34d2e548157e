#include "sim/knob_values.h"

#include <charconv>

namespace t6420::sim {

bool ParseKnobInteger(const std::string& text, long long min, long long max, long long* value) {
    const char* first = text.data();
    const char* last = text.data() + text.size();
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        first += 2;
        base = 16;
    }
    if (first == last) {
        return false;
    }
    long long parsed = 0;
    const auto [end, ec] = std::from_chars(first, last, parsed, base);
    if (ec != std::errc{} || end != last || parsed < min || parsed > max) {
        return false;
    }
    *value = parsed;
    return true;
}

}  // namespace t6420::sim
