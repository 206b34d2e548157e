#include "app/console/logo_cli.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/trace.h"
#include "drivers/mb_api.h"
#include "drivers/profibus/codes.h"
#include "drivers/profibus_driver.h"
#include "drivers/profibus_scan.h"
#include "hart/hart_core.h"
#include "hart/hart_logo.h"
#include "logo/logo_file.h"
#include "logo/logo_transfer.h"
#include "ports/ports.h"

namespace t6420::cli {

namespace {

using Clock = std::chrono::steady_clock;

// The window's open parameters: even parity, 8 data bits, one stop bit, 1.5 s response time.
constexpr int kOpenParity = 2;
constexpr int kOpenDataBits = 8;
constexpr int kOpenStopBits = 0;
constexpr int kOpenReserved = 0;
constexpr int kOpenTimeoutMs = 1500;
constexpr const char* kMsgOpenFailed = "Error: Open Serial port failure !";
constexpr const char* kMsgHartNotResponding = "Error -- Slave device not responding!(C0)";
constexpr const char* kMsgDownloadDisplayOff =
    "Logo file is downloaded successful,and display is off.";
// Scans wait this long at each silent address unless --timeout says otherwise: MODBUS well
// above a reply's line time at 9600, HART above a modem's turn-around and the first preamble.
constexpr int kScanTimeoutModbusMs = 100;
constexpr int kScanTimeoutHartMs = 300;

bool Fail(std::string* error, std::string text) {
    *error = std::move(text);
    return false;
}

bool ParseInt(const std::string& text, long long min, long long max, int* value) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || n < min || n > max) {
        return false;
    }
    *value = static_cast<int>(n);
    return true;
}

std::optional<BusProtocol> ParseBusName(const std::string& name) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "modbus") {
        return BusProtocol::Modbus;
    }
    if (lower == "hart") {
        return BusProtocol::Hart;
    }
    if (lower == "profibus" || lower == "profibus-pa" || lower == "pa") {
        return BusProtocol::ProfibusPa;
    }
    return std::nullopt;
}

const char* BusTitle(BusProtocol bus) {
    switch (bus) {
        case BusProtocol::Hart:
            return "HART";
        case BusProtocol::ProfibusPa:
            return "PROFIBUS PA";
        case BusProtocol::Modbus:
            break;
    }
    return "MODBUS";
}

const char* AddressWord(BusProtocol bus) {
    switch (bus) {
        case BusProtocol::Hart:
            return "polling address";
        case BusProtocol::ProfibusPa:
            return "station";
        case BusProtocol::Modbus:
            break;
    }
    return "address";
}

int MaxAddress(BusProtocol bus) {
    switch (bus) {
        case BusProtocol::Hart:
            return 63;
        case BusProtocol::ProfibusPa:
            return 126;
        case BusProtocol::Modbus:
            break;
    }
    return 247;
}

// PROFIBUS station 0 is this master's own.
int MinAddress(BusProtocol bus) {
    return bus == BusProtocol::Hart ? 0 : 1;
}

bool ParseOnOff(const std::string& text, bool* on) {
    if (text == "on" || text == "ON" || text == "1") {
        *on = true;
        return true;
    }
    if (text == "off" || text == "OFF" || text == "0") {
        *on = false;
        return true;
    }
    return false;
}

std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// The COM number a --port stands for: "COM5" (any form the port layer takes), or a device path
// that the port list names.
std::optional<int> PortNumber(const std::string& port) {
    if (auto number = ports::ParseComName(port)) {
        return number;
    }
    if (port.empty() || port[0] != '/') {
        return std::nullopt;
    }
    std::error_code ec;
    const auto wanted = std::filesystem::weakly_canonical(port, ec);
    for (int n = 1; n <= 255; ++n) {
        const auto device = ports::DeviceForPort(n);
        if (device && (*device == port ||
                       (!ec && std::filesystem::weakly_canonical(*device, ec) == wanted))) {
            return n;
        }
    }
    return std::nullopt;
}

std::string PortWhy(const std::string& port) {
    const std::optional<int> number = PortNumber(port);
    if (!number) {
        return port + " is no serial port of this machine";
    }
    const std::string name = "COM" + std::to_string(*number);
    const std::string device = ports::DescribePort(name);
    if (device.empty()) {
        return name + " does not exist";
    }
    // The port layer's own reason, asked again now: which process holds it, or what the system
    // refused.
    if (const std::optional<std::string> refusal = ports::TrialOpenRefusal("\\\\.\\" + name)) {
        return name + " (" + device + "): " + *refusal;
    }
    // Free again: held for a moment, or its settings were refused; the trace has said which.
    return name + " (" + device + ") could not be opened and set up (--verbose tells why)";
}

std::string ModbusReason(std::uint8_t status, int timeoutMs) {
    switch (status) {
        case kMbOk:
            return {};
        case kMbTimeout:
            return "no reply within " + std::to_string(timeoutMs) + " ms";
        case kMbCrcError:
            return "the reply has a wrong CRC";
        case kMbBadReply:
            return "the reply is of another slave, function or length";
        case kMbNotOpen:
            return "the port is not open";
        case kMbBadArgument:
            return "the request was refused before sending";
        case kMbIoError:
            return "the port failed";
        default:
            break;
    }
    static const char* const kNames[] = {"",
                                         "illegal function",
                                         "illegal data address",
                                         "illegal data value",
                                         "slave device failure",
                                         "acknowledge",
                                         "slave device busy",
                                         "",
                                         "memory parity error",
                                         "",
                                         "gateway path unavailable",
                                         "gateway target failed to respond"};
    std::string text = "exception " + std::to_string(status);
    if (status < std::size(kNames) && kNames[status][0] != '\0') {
        text += std::string(" (") + kNames[status] + ")";
    }
    return text;
}

std::string ProfibusReason(std::uint8_t status) {
    switch (status) {
        case profibus::kPbOk:
            return {};
        case profibus::kPbNotOpen:
            return "the port is not open";
        case profibus::kPbBadArgument:
            return "the request was refused before sending";
        case profibus::kPbTimeout:
            return "the station is silent";
        case profibus::kPbLinkError:
            return "damaged replies, or the port failed";
        case profibus::kPbNegative:
            return "the station refused the request";
        case profibus::kPbProtocolError:
            return "no connection, or a reply out of place";
        default:
            return "code " + std::to_string(status);
    }
}

// The logo and display procedures' window: messages are kept for the report, the progress bar
// is drawn on a terminal.
class CliView : public ITransferView {
  public:
    CliView(std::string logoPath, std::ostream* bar) : m_path(std::move(logoPath)), m_bar(bar) {}

    void ShowMessage(const std::string& text, const std::string& /*caption*/,
                     MessageIcon icon) override {
        messages.push_back(text);
        if (icon == MessageIcon::Error && firstError.empty()) {
            firstError = text;
        }
    }
    void UpdateData(bool /*fromControls*/) override {}
    std::string LogoPath() override { return m_path; }
    void SetProgressRange(int low, int high) override {
        m_low = low;
        m_high = high;
    }
    void SetProgressStep(int /*step*/) override {}
    void SetProgressPos(int pos) override { m_pos = pos; }
    void StepProgress() override {
        ++m_pos;
        if (m_pos == 1) {
            m_start = Clock::now();
        }
        Draw();
    }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}

    // Leaves the bar on its line: full when every block was taken, else where it stopped.
    void EndBar(bool complete) {
        if (m_bar == nullptr) {
            return;
        }
        if (complete) {
            m_pos = 2 + static_cast<int>(kBlockCount);
            Draw();
        }
        if (m_drawn) {
            *m_bar << "\n" << std::flush;
            m_drawn = false;
        }
    }

    std::vector<std::string> messages;
    std::string firstError;

  private:
    // Blocks sent, bytes, time left: the first step is the file, one step before each block.
    void Draw() {
        if (m_bar == nullptr || m_high <= m_low) {
            return;
        }
        const int blocks = std::clamp(m_pos - 2, 0, static_cast<int>(kBlockCount));
        constexpr int kWidth = 24;
        const int filled = kWidth * blocks / static_cast<int>(kBlockCount);
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.resize(kWidth, '.');
        std::string left = "--";
        if (blocks > 0) {
            const double elapsed = std::chrono::duration<double>(Clock::now() - m_start).count();
            const double rest = elapsed / blocks * (static_cast<int>(kBlockCount) - blocks);
            char text[32];
            std::snprintf(text, sizeof text, "%.0f s", rest);
            left = text;
        }
        *m_bar << "\r[" << bar << "] " << blocks << "/" << kBlockCount << " blocks, "
               << blocks * static_cast<int>(kBlockImageBytes) << "/" << kImageBytes << " bytes, "
               << left << " left " << std::flush;
        m_drawn = true;
    }

    std::string m_path;
    std::ostream* m_bar;
    int m_low = 0;
    int m_high = 0;
    int m_pos = 0;
    bool m_drawn = false;
    Clock::time_point m_start{};
};

// One bus open on one port for as long as it lives; every bus is closed at the end, whichever
// path the job took.
class BusSession {
  public:
    explicit BusSession(const Target& target) : m_target(target) {}
    ~BusSession() { Close(); }
    BusSession(const BusSession&) = delete;
    BusSession& operator=(const BusSession&) = delete;

    bool Open(int timeoutMs) {
        const std::optional<int> number = PortNumber(m_target.port);
        if (!number) {
            return false;
        }
        switch (m_target.bus) {
            case BusProtocol::Hart:
                g_hartCore.SetPollingAddress(static_cast<std::uint8_t>(m_target.address));
                m_open = ::HartOpenPort("COM" + std::to_string(*number)) == 1;
                break;
            case BusProtocol::ProfibusPa:
                m_open = ::PB_OpenComPort(*number, m_target.baud, kOpenParity, kOpenDataBits,
                                          kOpenStopBits, kOpenReserved, timeoutMs) != 0;
                break;
            case BusProtocol::Modbus:
                m_open = ::OpenComPort(*number, m_target.baud, kOpenParity, kOpenDataBits,
                                       kOpenStopBits, kOpenReserved, timeoutMs) != 0;
                break;
        }
        return m_open;
    }

    void Close() {
        if (!m_open) {
            return;
        }
        switch (m_target.bus) {
            case BusProtocol::Hart:
                ::HartClosePort();
                g_hartCore.SetPollingAddress(0);
                break;
            case BusProtocol::ProfibusPa:
                ::PB_CloseComPort();
                break;
            case BusProtocol::Modbus:
                ::CloseComPort();
                break;
        }
        m_open = false;
    }

  private:
    Target m_target;
    bool m_open = false;
};

// What one device job came to.
struct Outcome {
    ExitCode code = kExitOk;
    std::string message;  // the window's text where the outcome is the same
    std::string reason;   // why, where the message does not say
    std::optional<std::uint16_t> deviceType;
    std::optional<LogoTarget> items;
    std::optional<HartIdentity> hart;
    double seconds = 0;
};

Outcome Failure(ExitCode code, std::string message, std::string reason) {
    Outcome outcome;
    outcome.code = code;
    outcome.message = std::move(message);
    outcome.reason = std::move(reason);
    return outcome;
}

std::string BusStatusReason(const Target& target, const TransferMembers& members,
                            const CliView& view) {
    switch (target.bus) {
        case BusProtocol::Modbus:
            return ModbusReason(members.m_status, kOpenTimeoutMs);
        case BusProtocol::ProfibusPa:
            return ProfibusReason(members.m_status);
        case BusProtocol::Hart:
            break;
    }
    // The HART master has said why in its message.
    for (const std::string& text : view.messages) {
        if (text.starts_with("Error --") || text.starts_with("Warning --")) {
            return text;
        }
    }
    return {};
}

class HartSinkScope {
  public:
    explicit HartSinkScope(IMessageSink* sink) { HartSetMessageSink(sink); }
    ~HartSinkScope() { HartSetMessageSink(nullptr); }
    HartSinkScope(const HartSinkScope&) = delete;
    HartSinkScope& operator=(const HartSinkScope&) = delete;
};

Outcome PortFailure(const Target& target) {
    return Failure(kExitPort, kMsgOpenFailed, PortWhy(target.port));
}

Outcome RunDownload(const Target& target, const std::string& logo, bool displayOn,
                    std::ostream* bar) {
    const auto start = Clock::now();
    auto finish = [&](Outcome outcome) {
        outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return outcome;
    };
    TransferMembers members;
    CliView view(logo, bar);
    HartSinkScope sink(&view);
    // The file is checked before the port is touched: a bad file needs no device.
    if (LoadLogoFile(logo, members, view) != 1) {
        return finish(Failure(kExitLogoFile, view.firstError, {}));
    }
    view.messages.clear();
    view.firstError.clear();
    BusSession session(target);
    if (!session.Open(kOpenTimeoutMs)) {
        return finish(PortFailure(target));
    }
    members.m_portOpen = 1;
    members.m_protocol = static_cast<int>(target.bus);
    members.m_deviceAddress = static_cast<std::uint8_t>(target.address);
    DeviceLink link;
    LogoTransfer transfer(members, view, link);
    view.SetProgressRange(0, kProgressEnd);
    view.SetProgressPos(0);
    const int downloaded = transfer.DownloadProcedure();
    view.EndBar(downloaded == 1);
    if (downloaded != 1) {
        Outcome outcome =
            Failure(kExitDevice, view.firstError.empty() ? kMsgDownloadFailure : view.firstError,
                    BusStatusReason(target, members, view));
        if (outcome.reason == outcome.message) {
            outcome.reason.clear();
        }
        return finish(outcome);
    }
    Outcome outcome;
    if (members.m_deviceType != 0 || target.bus != BusProtocol::Hart) {
        outcome.deviceType = members.m_deviceType;
    }
    members.m_displayEnable = displayOn ? 1 : 0;
    members.m_announceDisplay = 0;  // the final message speaks for the switch
    view.firstError.clear();
    if (transfer.DisplaySwitch() == 1) {
        outcome.message = displayOn ? kMsgDownloadDisplayOn : kMsgDownloadDisplayOff;
        return finish(outcome);
    }
    outcome.code = kExitDisplay;
    outcome.message = displayOn ? kMsgDownloadDisplayNotOn : kMsgCloseDisplayFailure;
    outcome.reason = BusStatusReason(target, members, view);
    if (outcome.reason.empty() || outcome.reason == outcome.message) {
        outcome.reason = view.firstError == outcome.message ? std::string{} : view.firstError;
    }
    return finish(outcome);
}

Outcome RunDisplay(const Target& target, bool on) {
    TransferMembers members;
    CliView view({}, nullptr);
    HartSinkScope sink(&view);
    BusSession session(target);
    if (!session.Open(kOpenTimeoutMs)) {
        return PortFailure(target);
    }
    members.m_portOpen = 1;
    members.m_protocol = static_cast<int>(target.bus);
    members.m_deviceAddress = static_cast<std::uint8_t>(target.address);
    members.m_displayEnable = on ? 1 : 0;
    DeviceLink link;
    LogoTransfer transfer(members, view, link);
    if (transfer.DisplaySwitch() == 1) {
        Outcome outcome;
        outcome.message = view.messages.empty() ? std::string{} : view.messages.back();
        // The window's texts carry a leading space; a line of output does not need it.
        outcome.message.erase(0, outcome.message.find_first_not_of(' '));
        return outcome;
    }
    Outcome outcome = Failure(kExitDevice, view.firstError, BusStatusReason(target, members, view));
    if (outcome.reason == outcome.message) {
        outcome.reason.clear();
    }
    return outcome;
}

std::optional<int> ComNumberOrNull(const Target& target) {
    return PortNumber(target.port);
}

Outcome RunIdentify(const Target& target) {
    if (target.bus == BusProtocol::Hart) {
        const std::optional<int> number = ComNumberOrNull(target);
        CHartCore core;
        if (!number || core.Open("COM" + std::to_string(*number)) != 1) {
            return PortFailure(target);
        }
        Outcome outcome;
        outcome.hart = HartIdentify(core, static_cast<std::uint8_t>(target.address), HartTiming{});
        if (!outcome.hart) {
            outcome.code = kExitDevice;
            outcome.message = HartErrorMessage(core, 0).value_or(kMsgHartNotResponding);
        }
        return outcome;
    }
    TransferMembers members;
    CliView view({}, nullptr);
    BusSession session(target);
    if (!session.Open(kOpenTimeoutMs)) {
        return PortFailure(target);
    }
    members.m_protocol = static_cast<int>(target.bus);
    members.m_deviceAddress = static_cast<std::uint8_t>(target.address);
    DeviceLink link;
    LogoTransfer transfer(members, view, link);
    const int probed =
        target.bus == BusProtocol::Modbus ? transfer.ModbusProbe() : transfer.ProfibusProbe();
    if (probed != 1) {
        return Failure(kExitDevice, kMsgDeviceConnection, BusStatusReason(target, members, view));
    }
    Outcome outcome;
    outcome.deviceType = members.m_deviceType;
    outcome.items = members.m_target;
    return outcome;
}

// Output of one device or job, as text or as one JSON object on a line.
class Printer {
  public:
    Printer(const Options& options, std::ostream& out, std::ostream& err)
        : m_options(options), m_out(out), m_err(err) {}

    static std::string Where(const Target& target) {
        return target.port + " " + BusTitle(target.bus) + " " + AddressWord(target.bus) + " " +
               std::to_string(target.address);
    }

    static std::string IdentityText(const Outcome& o) {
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

    std::string Json(const std::string& command, const Target& target, const Outcome& o,
                     const std::string& logo, std::optional<bool> display) const {
        std::ostringstream j;
        j << "{\"command\":" << JsonString(command) << ",\"port\":" << JsonString(target.port)
          << ",\"bus\":" << JsonString(BusKeyword(target.bus)) << ",\"address\":" << target.address
          << ",\"baud\":" << target.baud;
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

    void Report(const std::string& command, const Target& target, const Outcome& o,
                const std::string& logo = {}, std::optional<bool> display = {}) {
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

    std::ostream& out() { return m_out; }
    std::ostream& err() { return m_err; }

  private:
    const Options& m_options;
    std::ostream& m_out;
    std::ostream& m_err;
};

int RunScan(const Options& options, Printer& printer) {
    const Target& target = options.target;
    const BusProtocol bus = target.bus;
    int from = options.from.value_or(bus == BusProtocol::Modbus ? 1
                                     : bus == BusProtocol::Hart ? 0
                                                                : 1);
    int to =
        options.to.value_or(bus == BusProtocol::Hart ? (options.all ? 63 : 15) : MaxAddress(bus));
    const auto start = Clock::now();
    std::vector<Outcome> found;
    std::vector<int> addresses;
    if (bus == BusProtocol::ProfibusPa) {
        const std::optional<int> number = PortNumber(target.port);
        std::vector<PbStation> stations;
        std::string why;
        if (!number) {
            Outcome o = PortFailure(target);
            printer.Report("scan", target, o);
            return o.code;
        }
        if (!PB_ScanStations(*number, target.baud, from, to, &stations, &why)) {
            Outcome o = Failure(kExitPort, kMsgOpenFailed, why);
            printer.Report("scan", target, o);
            return o.code;
        }
        for (const PbStation& station : stations) {
            Outcome o;
            o.message = PbStationType(station.fc);
            found.push_back(o);
            addresses.push_back(station.address);
        }
    } else if (bus == BusProtocol::Hart) {
        const std::optional<int> number = PortNumber(target.port);
        CHartCore core;
        if (!number || core.Open("COM" + std::to_string(*number)) != 1) {
            Outcome o = PortFailure(target);
            printer.Report("scan", target, o);
            return o.code;
        }
        const auto timing = HartTiming::ForScan(
            std::chrono::milliseconds{options.timeoutMs.value_or(kScanTimeoutHartMs)});
        for (int a = from; a <= to; ++a) {
            if (auto identity = HartIdentify(core, static_cast<std::uint8_t>(a), timing)) {
                Outcome o;
                o.hart = identity;
                found.push_back(o);
                addresses.push_back(a);
            }
        }
    } else {
        const int timeoutMs = options.timeoutMs.value_or(kScanTimeoutModbusMs);
        BusSession session(target);
        if (!session.Open(timeoutMs)) {
            Outcome o = PortFailure(target);
            printer.Report("scan", target, o);
            return o.code;
        }
        for (int a = from; a <= to; ++a) {
            std::array<std::uint8_t, 2 * kMbDeviceTypeQuantity> reply{};
            std::uint8_t status = 0;
            const std::uint8_t code =
                Mb_Read(static_cast<std::uint8_t>(a), kMbReadInputRegisters, kMbDeviceTypeStart,
                        kMbDeviceTypeQuantity, reply.data(), &status);
            // An exception is an answer too: a device sits there, though it refuses the read.
            if (code == kMbOk || (code >= 1 && code <= 11)) {
                Outcome o;
                if (code == kMbOk) {
                    o.deviceType = static_cast<std::uint16_t>(reply[2] << 8 | reply[3]);
                } else {
                    o.reason = ModbusReason(code, timeoutMs);
                }
                found.push_back(o);
                addresses.push_back(a);
            }
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (std::size_t i = 0; i < found.size(); ++i) {
        Target at = target;
        at.address = addresses[i];
        Outcome& o = found[i];
        if (options.json) {
            printer.Report("scan", at, o);
        } else if (!options.quiet) {
            std::string text = Printer::IdentityText(o);
            if (text.empty()) {
                text = o.message.empty() ? o.reason : o.message;
            }
            printer.out() << Printer::Where(at) << ": " << text << std::endl;
        }
    }
    if (!options.json && !options.quiet) {
        char text[64];
        std::snprintf(text, sizeof text, " in %.1f s", seconds);
        printer.out() << found.size() << (found.size() == 1 ? " device answers" : " devices answer")
                      << " (" << AddressWord(bus) << " " << from << " to " << to << text << ")"
                      << std::endl;
    }
    if (found.empty()) {
        if (!options.json) {
            printer.err() << "t6420-logo: " << target.port << " " << BusTitle(bus) << ": "
                          << kMsgDeviceConnection << " (nothing answers at " << AddressWord(bus)
                          << " " << from << " to " << to << ")" << std::endl;
        }
        return kExitDevice;
    }
    return kExitOk;
}

int RunBatch(const Options& options, Printer& printer, std::ostream* bar) {
    std::ifstream file(options.file, std::ios::binary);
    if (!file) {
        printer.err() << "t6420-logo: cannot read the batch file " << options.file << std::endl;
        return kExitUsage;
    }
    std::ostringstream text;
    text << file.rdbuf();
    std::vector<BatchJob> jobs;
    std::string error;
    const std::string folder = std::filesystem::path(options.file).parent_path().string();
    if (!ParseBatch(text.str(), folder, &jobs, &error)) {
        printer.err() << "t6420-logo: " << options.file << ": " << error << std::endl;
        return kExitUsage;
    }
    struct Row {
        const BatchJob* job;
        Outcome outcome;
    };
    std::vector<Row> rows;
    int result = kExitOk;
    for (const BatchJob& job : jobs) {
        if (!options.quiet && !options.json && bar != nullptr) {
            *bar << "[" << rows.size() + 1 << "/" << jobs.size() << "] "
                 << Printer::Where(job.target) << std::endl;
        }
        Outcome outcome = RunDownload(job.target, job.logo, job.displayOn, bar);
        printer.Report("download", job.target, outcome, job.logo, job.displayOn);
        if (outcome.code != kExitOk && result == kExitOk) {
            result = outcome.code;
        }
        rows.push_back({&job, outcome});
        if (outcome.code != kExitOk && options.stopOnError) {
            break;
        }
    }
    if (!options.json) {
        std::ostream& out = printer.out();
        int ok = 0;
        out << "\n  # line port         bus         address result\n";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row& row = rows[i];
            char head[80];
            std::snprintf(head, sizeof head, "%3zu %4d %-12s %-11s %7d ", i + 1, row.job->line,
                          row.job->target.port.c_str(), BusTitle(row.job->target.bus),
                          row.job->target.address);
            out << head;
            if (row.outcome.code == kExitOk) {
                ++ok;
                out << "ok\n";
            } else {
                out << "failed (exit " << row.outcome.code << "): " << row.outcome.message;
                if (!row.outcome.reason.empty()) {
                    out << " (" << row.outcome.reason << ")";
                }
                out << "\n";
            }
        }
        const std::size_t skipped = jobs.size() - rows.size();
        out << ok << " succeeded, " << rows.size() - static_cast<std::size_t>(ok) << " failed";
        if (skipped > 0) {
            out << ", " << skipped << " not run (--stop-on-error)";
        }
        out << std::endl;
    }
    return result;
}

}  // namespace

int DefaultAddress(BusProtocol bus) {
    switch (bus) {
        case BusProtocol::Hart:
            return 0;
        case BusProtocol::ProfibusPa:
            return 126;
        case BusProtocol::Modbus:
            break;
    }
    return 1;
}

int DefaultBaud(BusProtocol bus) {
    switch (bus) {
        case BusProtocol::Hart:
            return 1200;
        case BusProtocol::ProfibusPa:
            return 38400;
        case BusProtocol::Modbus:
            break;
    }
    return 9600;
}

const char* BusKeyword(BusProtocol bus) {
    switch (bus) {
        case BusProtocol::Hart:
            return "hart";
        case BusProtocol::ProfibusPa:
            return "profibus";
        case BusProtocol::Modbus:
            break;
    }
    return "modbus";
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

bool ParseArguments(const std::vector<std::string>& args, Options* out, std::string* error) {
    Options o;
    std::optional<std::string> command;
    std::vector<std::string> operands;
    std::optional<BusProtocol> bus;
    std::optional<int> address;
    std::optional<int> baud;
    std::optional<std::string> display;
    bool portGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            out->command = Command::Help;
            return true;
        }
        if (!arg.starts_with("--")) {
            if (!command) {
                command = arg;
            } else {
                operands.push_back(arg);
            }
            continue;
        }
        std::string name = arg.substr(2);
        std::optional<std::string> value;
        if (const auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        const bool flag = name == "json" || name == "quiet" || name == "verbose" || name == "all" ||
                          name == "stop-on-error";
        if (flag) {
            if (value) {
                return Fail(error, "--" + name + " takes no value");
            }
        } else if (!value) {
            if (i + 1 >= args.size()) {
                return Fail(error, "--" + name + " needs a value");
            }
            value = args[++i];
        }
        if (name == "bus") {
            bus = ParseBusName(*value);
            if (!bus) {
                return Fail(error, "--bus takes modbus, hart or profibus, not '" + *value + "'");
            }
        } else if (name == "port") {
            o.target.port = *value;
            portGiven = true;
        } else if (name == "address") {
            int n = 0;
            if (!ParseInt(*value, 0, 255, &n)) {
                return Fail(error, "--address needs a number, not '" + *value + "'");
            }
            address = n;
        } else if (name == "baud") {
            int n = 0;
            if (!ParseInt(*value, 50, 4'000'000, &n)) {
                return Fail(error, "--baud needs a bit rate, not '" + *value + "'");
            }
            baud = n;
        } else if (name == "display") {
            display = *value;
        } else if (name == "from" || name == "to") {
            int n = 0;
            if (!ParseInt(*value, 0, 255, &n)) {
                return Fail(error, "--" + name + " needs an address, not '" + *value + "'");
            }
            (name == "from" ? o.from : o.to) = n;
        } else if (name == "timeout") {
            int n = 0;
            if (!ParseInt(*value, 1, 60'000, &n)) {
                return Fail(error,
                            "--timeout needs milliseconds from 1 to 60000, not '" + *value + "'");
            }
            o.timeoutMs = n;
        } else if (name == "json") {
            o.json = true;
        } else if (name == "quiet") {
            o.quiet = true;
        } else if (name == "verbose") {
            o.verbose = true;
        } else if (name == "all") {
            o.all = true;
        } else if (name == "stop-on-error") {
            o.stopOnError = true;
        } else {
            return Fail(error, "unknown option --" + name);
        }
    }
    if (!command) {
        return Fail(error, "a command is missing: identify, download, display, scan or batch");
    }
    auto operandCount = [&](std::size_t n, const char* what) {
        if (operands.size() != n) {
            return Fail(error, *command + " takes " + what);
        }
        return true;
    };
    auto onlyFor = [&](bool given, const char* option, Command allowed) {
        if (given && o.command != allowed) {
            return Fail(error, std::string(option) + " does not go with " + *command);
        }
        return true;
    };
    if (*command == "identify") {
        o.command = Command::Identify;
        if (!operandCount(0, "no operand")) {
            return false;
        }
    } else if (*command == "download") {
        o.command = Command::Download;
        if (!operandCount(1, "one logo file: download FILE.bmp")) {
            return false;
        }
        o.file = operands[0];
        if (display && !ParseOnOff(*display, &o.displayOn)) {
            return Fail(error, "--display takes on or off, not '" + *display + "'");
        }
    } else if (*command == "display") {
        o.command = Command::Display;
        if (!operandCount(1, "on or off: display on|off") ||
            !ParseOnOff(operands[0], &o.displayOn)) {
            return Fail(error, "display takes on or off");
        }
    } else if (*command == "scan") {
        o.command = Command::Scan;
        if (!operandCount(0, "no operand")) {
            return false;
        }
    } else if (*command == "batch") {
        o.command = Command::Batch;
        if (!operandCount(1, "one CSV file: batch FILE.csv")) {
            return false;
        }
        o.file = operands[0];
    } else {
        return Fail(error, "unknown command '" + *command +
                               "' (identify, download, display, scan or batch)");
    }
    if (!onlyFor(display.has_value(), "--display", Command::Download) ||
        !onlyFor(o.from.has_value(), "--from", Command::Scan) ||
        !onlyFor(o.to.has_value(), "--to", Command::Scan) ||
        !onlyFor(o.timeoutMs.has_value(), "--timeout", Command::Scan) ||
        !onlyFor(o.all, "--all", Command::Scan) ||
        !onlyFor(o.stopOnError, "--stop-on-error", Command::Batch)) {
        return false;
    }
    if (o.quiet && o.verbose) {
        return Fail(error, "--quiet and --verbose exclude each other");
    }
    if (o.command == Command::Batch) {
        if (bus || portGiven || address || baud) {
            return Fail(error, "batch takes the port, bus, address and baud from its file");
        }
        *out = std::move(o);
        return true;
    }
    if (!bus) {
        return Fail(error, "--bus is missing (modbus, hart or profibus)");
    }
    if (!portGiven || o.target.port.empty()) {
        return Fail(error, "--port is missing (COMn or a device such as /dev/ttyUSB0)");
    }
    o.target.bus = *bus;
    o.target.address = address.value_or(DefaultAddress(*bus));
    o.target.baud = baud.value_or(DefaultBaud(*bus));
    const int low = MinAddress(*bus);
    const int high = MaxAddress(*bus);
    auto inRange = [&](int a) { return a >= low && a <= high; };
    if (!inRange(o.target.address)) {
        return Fail(error, "--address " + std::to_string(o.target.address) + " is outside " +
                               std::to_string(low) + " to " + std::to_string(high) + " for " +
                               BusTitle(*bus));
    }
    if (o.command == Command::Scan) {
        if (*bus == BusProtocol::ProfibusPa && o.from == 0) {
            return Fail(error, "--from 0: station 0 is this master's own address");
        }
        if ((o.from && !inRange(*o.from)) || (o.to && !inRange(*o.to)) ||
            o.from.value_or(low) > o.to.value_or(high)) {
            return Fail(error, "--from and --to must name a range within " + std::to_string(low) +
                                   " to " + std::to_string(high) + " for " + BusTitle(*bus));
        }
        if (o.all && *bus != BusProtocol::Hart) {
            return Fail(error, "--all is for HART (polling addresses 0 to 63)");
        }
        if (o.timeoutMs && *bus == BusProtocol::ProfibusPa) {
            return Fail(error, "--timeout is for MODBUS and HART; PROFIBUS waits one slot time");
        }
    }
    *out = std::move(o);
    return true;
}

bool ParseBatch(const std::string& text, const std::string& folder, std::vector<BatchJob>* jobs,
                std::string* error) {
    std::vector<BatchJob> parsed;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    auto fail = [&](const std::string& why) {
        return Fail(error, "line " + std::to_string(number) + ": " + why);
    };
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') {
            continue;
        }
        std::vector<std::string> fields;
        std::size_t from = 0;
        while (true) {
            const std::size_t comma = line.find(',', from);
            std::string field = line.substr(from, comma - from);
            const auto b = field.find_first_not_of(" \t");
            const auto e = field.find_last_not_of(" \t");
            fields.push_back(b == std::string::npos ? std::string{} : field.substr(b, e - b + 1));
            if (comma == std::string::npos) {
                break;
            }
            from = comma + 1;
        }
        if (parsed.empty() && fields[0] == "port") {
            continue;  // the header
        }
        if (fields.size() < 5 || fields.size() > 6) {
            return fail("expected port,bus,address,baud,logo[,display], got " +
                        std::to_string(fields.size()) + " fields");
        }
        BatchJob job;
        job.line = number;
        job.target.port = fields[0];
        const std::optional<BusProtocol> bus = ParseBusName(fields[1]);
        if (job.target.port.empty()) {
            return fail("the port is missing");
        }
        if (!bus) {
            return fail("the bus must be modbus, hart or profibus, not '" + fields[1] + "'");
        }
        job.target.bus = *bus;
        job.target.address = DefaultAddress(*bus);
        if (!fields[2].empty() &&
            !ParseInt(fields[2], MinAddress(*bus), MaxAddress(*bus), &job.target.address)) {
            return fail("address '" + fields[2] + "' is outside " +
                        std::to_string(MinAddress(*bus)) + " to " +
                        std::to_string(MaxAddress(*bus)));
        }
        job.target.baud = DefaultBaud(*bus);
        if (!fields[3].empty() && !ParseInt(fields[3], 50, 4'000'000, &job.target.baud)) {
            return fail("baud '" + fields[3] + "' is no bit rate");
        }
        if (fields[4].empty()) {
            return fail("the logo file is missing");
        }
        const std::filesystem::path logo(fields[4]);
        job.logo = logo.is_absolute() || folder.empty() ? logo.string() : (folder / logo).string();
        if (fields.size() == 6 && !fields[5].empty() && !ParseOnOff(fields[5], &job.displayOn)) {
            return fail("display must be on or off, not '" + fields[5] + "'");
        }
        parsed.push_back(std::move(job));
    }
    if (parsed.empty()) {
        return Fail(error, "no jobs");
    }
    *jobs = std::move(parsed);
    return true;
}

std::string HelpText() {
    return R"(Usage: t6420-logo COMMAND --bus modbus|hart|profibus --port PORT [options]

Downloads a 128 x 48 logo into T6420 field instruments, switches their logo display, reads
their identity and finds them on a line, over MODBUS RTU, HART or PROFIBUS PA.

Commands:
  identify                  print the device type (HART: manufacturer, device type,
                            revisions, device ID and long address)
  download FILE.bmp         send the logo, then switch the display (on unless --display off)
  display on|off            switch the logo display
  scan                      list the devices that answer on the line
  batch FILE.csv            run the download jobs of a CSV file, one after another

Options:
  --bus BUS                 modbus, hart or profibus (required but for batch)
  --port PORT               COMn, or a device such as /dev/ttyUSB0 (required but for batch)
  --address N               device address; defaults: MODBUS 1, HART polling address 0,
                            PROFIBUS PA station 126
  --baud R                  bit rate; defaults: MODBUS 9600, HART 1200, PROFIBUS PA 38400
  --display on|off          download: the display state after the logo (default on)
  --from A                  scan: first address (MODBUS 1, HART 0, PROFIBUS 1)
  --to B                    scan: last address (MODBUS 247, HART 15, PROFIBUS 126)
  --all                     scan: HART polling addresses 0 to 63
  --timeout MS              scan: wait per silent address (MODBUS 100, HART 300)
  --stop-on-error           batch: stop at the first failed job
  --json                    one JSON object per device or job on standard output
  --quiet                   print nothing but errors
  --verbose                 write the bus trace to standard error
  --help, -h                this text

A batch file has one job a line: port,bus,address,baud,logo[,display]. Empty address, baud
or display take the defaults; a header line starting with "port" and lines starting with
'#' are skipped; a relative logo path is taken from the batch file's folder.

Exit status:
  0  success
  2  a bad argument, or a batch file that cannot be read
  3  the port cannot be opened
  4  the device does not answer or refuses
  5  the logo file fails a check
  6  the logo was downloaded but the display switch failed
A batch ends with the status of its first failed job.
)";
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool progress) {
    Options options;
    std::string error;
    if (!ParseArguments(args, &options, &error)) {
        err << "t6420-logo: " << error << "\nTry 't6420-logo --help'.\n";
        return kExitUsage;
    }
    if (options.command == Command::Help) {
        out << HelpText();
        return kExitOk;
    }
    struct TraceScope {
        bool own = false;
        ~TraceScope() {
            if (own) {
                trace::SetStream(nullptr);
            }
        }
    } traceScope;
    if (options.verbose) {
        trace::SetStream(&err);
        traceScope.own = true;
    } else if (!trace::Enabled()) {
        traceScope.own = trace::OpenFromEnvironment() && trace::Enabled();
    }
    std::ostream* bar = progress && !options.quiet && !options.json ? &err : nullptr;
    Printer printer(options, out, err);
    const Target& target = options.target;
    switch (options.command) {
        case Command::Identify: {
            const Outcome outcome = RunIdentify(target);
            printer.Report("identify", target, outcome);
            return outcome.code;
        }
        case Command::Download: {
            const Outcome outcome = RunDownload(target, options.file, options.displayOn, bar);
            printer.Report("download", target, outcome, options.file, options.displayOn);
            return outcome.code;
        }
        case Command::Display: {
            const Outcome outcome = RunDisplay(target, options.displayOn);
            printer.Report("display", target, outcome, {}, options.displayOn);
            return outcome.code;
        }
        case Command::Scan:
            return RunScan(options, printer);
        case Command::Batch:
            return RunBatch(options, printer, bar);
        case Command::Help:
            break;
    }
    return kExitOk;
}

}  // namespace t6420::cli
