// The logo access over HART: open and close of the line, the identity read (command 0) and
// the device-specific command 199 with a logo block or the display switch.

#include "hart/hart_logo.h"

#include <cstdio>
#include <cstring>

#include "hart/hart_core.h"
#include "ports/ports.h"

namespace {
constexpr std::uint8_t kCommandIdentity = 0;
constexpr std::uint8_t kCommandLogo = 199;
constexpr std::size_t kLogoBytes = 64;
}  // namespace

void HartSetMessageSink(t6420::IMessageSink* sink) {
    t6420::HartSetReportSink(sink);
}

int HartOpenPort(std::string portName) {
    // The dialog's rule, not the strict one of the port layer: leading capitals of "\\.\COM" are
    // stripped and a rest without digits opens COM0 ("com3" included).
    char name[32];
    std::snprintf(name, sizeof name, "COM%d", t6420::ports::PortNumberFromName(portName));
    return t6420::g_hartCore.Open(name);
}

void HartClosePort() {
    t6420::g_hartCore.Close();
}

int HartReadIdentity() {
    t6420::g_hartCore.SetRequest(nullptr, 0);
    return t6420::HartCommand(kCommandIdentity);
}

int HartWriteLogoBlock(std::uint16_t offset, const std::uint8_t* bytes) {
    std::uint8_t request[4 + kLogoBytes] = {0x04, 0x17, static_cast<std::uint8_t>(offset >> 8),
                                            static_cast<std::uint8_t>(offset & 0xFF)};
    std::memcpy(request + 4, bytes, kLogoBytes);
    t6420::g_hartCore.SetRequest(request, sizeof request);
    return t6420::HartCommand(kCommandLogo);
}

int HartWriteDisplay(std::uint8_t enable) {
    const std::uint8_t request[4] = {0x01, 0x44, 0x00, enable};
    t6420::g_hartCore.SetRequest(request, sizeof request);
    return t6420::HartCommand(kCommandLogo);
}
