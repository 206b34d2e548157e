// The command line's output: the progress bar on a terminal, a line of text or one JSON object
// per device or job.

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "app/console/logo_cli_internal.h"
#include "bus/facts.h"

namespace t6420::cli {

namespace {

// Uppercase hex after "0x", zero-padded to `digits`: Hex(0x2A, 4) gives "0x002A"; a wider value
// prints all its digits.
std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

}  // namespace

std::string TimeLeftText(std::chrono::steady_clock::time_point start, std::size_t blocks) {
    if (blocks == 0) {
        return "--";
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Divides before multiplying, in double, so neither the pace nor the remaining count is
    // truncated.
    const double rest =
        elapsed / static_cast<double>(blocks) * static_cast<double>(kBlockCount - blocks);
    char text[32];
    std::snprintf(text, sizeof text, "%.0f s", rest);
    return text;
}

// A report of zero blocks restarts the clock, so the time left measures the blocks' pace and not
// the time spent opening the line.
void ProgressBar::Block(std::size_t sent) {
    if (sent == 0) {
        m_start = std::chrono::steady_clock::now();  // the blocks' pace, not the open's
    }
    Draw(sent);
}

// With a null stream nothing is drawn; a newline is written only after something was drawn, and
// m_drawn is then cleared, so a download that never drew leaves no empty line and a second End
// adds none.
void ProgressBar::End(bool complete) {
    if (m_out == nullptr) {
        return;
    }
    if (complete) {
        Draw(kBlockCount);
    }
    if (m_drawn) {
        *m_out << "\n" << std::flush;
        m_drawn = false;
    }
}

// The '\r' returns to the start of the line so each draw overwrites the last; the fill is
// proportional, so half the blocks give 12 of the 24 marks.
void ProgressBar::Draw(std::size_t blocks) {
    if (m_out == nullptr) {
        return;
    }
    constexpr std::size_t kWidth = 24;
    std::string bar(kWidth * blocks / kBlockCount, '#');
    bar.resize(kWidth, '.');
    *m_out << "\r[" << bar << "] " << blocks << "/" << kBlockCount << " blocks, "
           << blocks * kBlockImageBytes << "/" << kImageBytes << " bytes, "
           << TimeLeftText(m_start, blocks) << " left " << std::flush;
    m_drawn = true;
}

// Joins the port with the bus's title and address word from its facts, then the number.
std::string Printer::Where(const Target& target) {
    return target.port + " " + bus::FactsOf(target.bus).title + " " +
           bus::FactsOf(target.bus).addressWord + " " + std::to_string(target.address);
}

// A HART identity is preferred to a plain device type; its device type takes 4 hex digits when the
// universal revision is 7 and 2 otherwise, and a missing manufacturer reads "unknown".
std::string Printer::IdentityText(const JobReport& o) {
    std::string text;
    if (o.hart) {
        const HartIdentity& h = *o.hart;
        const std::string maker = h.manufacturer ? Hex(*h.manufacturer, 2) : "unknown";
        text = "manufacturer " + maker + ", device type " +
               Hex(h.deviceType, h.universalRevision == 7 ? 4 : 2) + ", universal revision " +
               std::to_string(h.universalRevision) + ", device revision " +
               std::to_string(h.deviceRevision) + ", device ID " + Hex(h.deviceId, 6) +
               ", long address " + HartLongAddressText(h.longAddress);
    } else if (o.deviceType) {
        text = "device type " + std::to_string(*o.deviceType);
        if (o.items) {
            text += " (logo data " + Hex(o.items->logoData, 4) + ", display enable " +
                    Hex(o.items->displayEnable, 4) + ")";
        }
    }
    return text;
}

// Fields come in a fixed order and optional ones are left out when empty, absent or zero; with
// `range` the object stands for the whole scanned line, so from, to and "found":0 replace the
// address.
std::string Printer::Json(const std::string& command, const Target& target, const JobReport& o,
                          const std::string& logo, std::optional<bool> display,
                          std::optional<ScanRange> range, int line) const {
    std::ostringstream j;
    j << "{\"command\":" << JsonString(command);
    if (line > 0) {
        j << ",\"line\":" << line;
    }
    j << ",\"port\":" << JsonString(target.port)
      << ",\"bus\":" << JsonString(bus::FactsOf(target.bus).keyword);
    if (range) {
        j << ",\"from\":" << range->from << ",\"to\":" << range->to << ",\"found\":0";
    } else {
        j << ",\"address\":" << target.address;
    }
    // Once the line was opened the bit rate it ran at is shown; before that, the rate asked for.
    j << ",\"baud\":" << (o.lineRate > 0 ? o.lineRate : target.baud);
    if (!logo.empty()) {
        j << ",\"logo\":" << JsonString(logo);
    }
    if (display) {
        j << ",\"display\":" << JsonString(*display ? "on" : "off");
    }
    // "ok" is derived from the exit code alone, so the two always agree.
    j << ",\"ok\":" << (o.code == kExitOk ? "true" : "false") << ",\"exit\":" << o.code;
    if (!o.message.empty()) {
        j << ",\"message\":" << JsonString(o.message);
    }
    if (!o.reason.empty()) {
        j << ",\"reason\":" << JsonString(o.reason);
    }
    if (o.deviceType) {
        j << ",\"device_type\":" << *o.deviceType;
    }
    if (o.items) {
        j << ",\"logo_item\":" << o.items->logoData
          << ",\"display_item\":" << o.items->displayEnable;
    }
    if (o.hart) {
        if (o.hart->manufacturer) {
            j << ",\"manufacturer\":" << *o.hart->manufacturer;
        }
        j << ",\"device_type\":" << o.hart->deviceType
          << ",\"universal_revision\":" << int{o.hart->universalRevision}
          << ",\"device_revision\":" << int{o.hart->deviceRevision}
          << ",\"device_id\":" << o.hart->deviceId
          << ",\"long_address\":" << JsonString(HartLongAddressText(o.hart->longAddress));
    }
    // Written only when positive, with three decimals, e.g. 1.5 becomes "1.500".
    if (o.seconds > 0) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", o.seconds);
        j << ",\"seconds\":" << text;
    }
    j << "}";
    return j.str();
}

// In JSON mode every report, failed or not, goes to standard output as one line; in text mode
// failures go to standard error even under --quiet, which silences only successes; std::endl
// flushes each line, so a batch's results show as each job ends.
void Printer::Report(const std::string& command, const Target& target, const JobReport& o,
                     const std::string& logo, std::optional<bool> display, int line) {
    if (m_options.json) {
        m_out << Json(command, target, o, logo, display, {}, line) << std::endl;
        return;
    }
    if (o.code != kExitOk) {
        m_err << "t6420-logo: " << Where(target) << ": " << o.message;
        if (!o.reason.empty()) {
            m_err << " (" << o.reason << ")";
        }
        m_err << std::endl;
        return;
    }
    if (m_options.quiet) {
        return;
    }
    m_out << Where(target) << ": ";
    const std::string identity = IdentityText(o);
    // Identify prints the identity itself; other commands print their message and add the identity
    // in brackets only under --verbose.
    m_out << (command == "identify" ? identity : o.message);
    if (command != "identify" && !identity.empty() && m_options.verbose) {
        m_out << " [" << identity << "]";
    }
    m_out << std::endl;
}

namespace {

// The length of the UTF-8 sequence at `at`, or 0 where the bytes are none: overlong forms,
// surrogates and code points above U+10FFFF count as none.
std::size_t Utf8Length(const std::string& text, std::size_t at) {
    // The second byte's allowed range narrows for some leads: 0xE0 needs 0xA0 to 0xBF (no overlong
    // forms), 0xED needs 0x80 to 0x9F (no surrogates), 0xF0 needs 0x90 to 0xBF and 0xF4 needs 0x80
    // to 0x8F (nothing above U+10FFFF); 0xC0, 0xC1, 0xF5 and up, and a continuation byte as lead
    // give 0.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(at);
    std::size_t length = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The size check comes first so a sequence cut short at the end of the text is never read past
    // its end; e.g. C3 A9 gives 2, a lone C3 at the end gives 0.
    if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

}  // namespace

std::string JsonString(const std::string& text) {
    std::string json = "\"";
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) {
            if (const std::size_t length = Utf8Length(text, at); length > 0) {
                json.append(text, at, length);
                at += length - 1;
            } else {
                json += "\\ufffd";
            }
            continue;
        }
        switch (c) {
            case '"':
                json += "\\\"";
                break;
            case '\\':
                json += "\\\\";
                break;
            case '\n':
                json += "\\n";
                break;
            case '\r':
                json += "\\r";
                break;
            case '\t':
                json += "\\t";
                break;
            default:
                if (u < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
                    json += escaped;
                } else {
                    json += c;
                }
        }
    }
    return json + "\"";
}

// The object for a refused command line or an unreadable batch file: "ok" is always false and
// "exit" always kExitUsage; command and file appear only when non-empty, each followed by its
// comma, so the fixed tail closes the object correctly.
std::string FailureJson(const std::string& error, const std::string& command,
                        const std::string& file) {
    std::string json = "{";
    if (!command.empty()) {
        json += "\"command\":" + JsonString(command) + ",";
    }
    if (!file.empty()) {
        json += "\"file\":" + JsonString(file) + ",";
    }
    return json + "\"ok\":false,\"exit\":" + std::to_string(kExitUsage) +
           ",\"error\":" + JsonString(error) + "}";
}

}  // namespace t6420::cli
