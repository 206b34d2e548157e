// The command line's output: the progress bar on a terminal, a line of text or one JSON object
// per device or job.

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "app/console/logo_cli_internal.h"
#include "bus/facts.h"

namespace t6420::cli {

namespace {

std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

}  // namespace

void ProgressBar::Block(std::size_t sent) {
    Draw(sent);
}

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

void ProgressBar::Draw(std::size_t blocks) {
    if (m_out == nullptr) {
        return;
    }
    constexpr std::size_t kWidth = 24;
    std::string bar(kWidth * blocks / kBlockCount, '#');
    bar.resize(kWidth, '.');
    std::string left = "--";
    if (blocks > 0) {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
        const double rest =
            elapsed / static_cast<double>(blocks) * static_cast<double>(kBlockCount - blocks);
        char text[32];
        std::snprintf(text, sizeof text, "%.0f s", rest);
        left = text;
    }
    *m_out << "\r[" << bar << "] " << blocks << "/" << kBlockCount << " blocks, "
           << blocks * kBlockImageBytes << "/" << kImageBytes << " bytes, " << left << " left "
           << std::flush;
    m_drawn = true;
}

std::string Printer::Where(const Target& target) {
    return target.port + " " + bus::FactsOf(target.bus).title + " " +
           bus::FactsOf(target.bus).addressWord + " " + std::to_string(target.address);
}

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

std::string Printer::Json(const std::string& command, const Target& target, const JobReport& o,
                          const std::string& logo, std::optional<bool> display) const {
    std::ostringstream j;
    j << "{\"command\":" << JsonString(command) << ",\"port\":" << JsonString(target.port)
      << ",\"bus\":" << JsonString(bus::FactsOf(target.bus).keyword)
      << ",\"address\":" << target.address << ",\"baud\":" << target.baud;
    if (!logo.empty()) {
        j << ",\"logo\":" << JsonString(logo);
    }
    if (display) {
        j << ",\"display\":" << JsonString(*display ? "on" : "off");
    }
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
    if (o.seconds > 0) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", o.seconds);
        j << ",\"seconds\":" << text;
    }
    j << "}";
    return j.str();
}

void Printer::Report(const std::string& command, const Target& target, const JobReport& o,
                     const std::string& logo, std::optional<bool> display) {
    if (m_options.json) {
        m_out << Json(command, target, o, logo, display) << std::endl;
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
    m_out << (command == "identify" ? identity : o.message);
    if (command != "identify" && !identity.empty() && m_options.verbose) {
        m_out << " [" << identity << "]";
    }
    m_out << std::endl;
}

std::string JsonString(const std::string& text) {
    std::string json = "\"";
    for (const char c : text) {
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
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    json += escaped;
                } else {
                    json += c;
                }
        }
    }
    return json + "\"";
}

}  // namespace t6420::cli
