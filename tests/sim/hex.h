/*
 * Converts between byte vectors and the spaced hex text tests use for frames. Hex reads upper or
 * lower case; ToHex writes two upper-case digits per byte, so ToHex(Hex("d8 0c")) gives "D8 0C".
 */
#pragma once
// Frames in tests are written the way a line analyser shows them: "01 04 80 00 00 08 D8 0C".

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace t6420::sim::test {

inline std::vector<std::uint8_t> Hex(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    std::string digits;
    for (char c : text) {
        if (c == ' ') {
            continue;
        }
        digits += c;
        // Spaces are skipped wherever they fall, so each two digits make one byte: "D80C" and "D8
        // 0C" both give 0xD8, 0x0C.
        if (digits.size() == 2) {
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits, nullptr, 16)));
            digits.clear();
        }
    }
    if (!digits.empty()) {
        throw std::invalid_argument("odd number of hex digits");
    }
    return bytes;
}

inline std::string ToHex(const std::vector<std::uint8_t>& bytes) {
    static const char* kDigits = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t b : bytes) {
        // A space goes before every byte but the first, so the text has no leading or trailing
        // space.
        if (!text.empty()) {
            text += ' ';
        }
        text += kDigits[b >> 4];
        text += kDigits[b & 0xF];
    }
    return text;
}

}  // namespace t6420::sim::test
