// The logo access over HART: open and close of the line, the identity read (command 0) and
// the device-specific command 199 with a logo block or the display switch.

#include "hart/hart_logo.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "hart/hart_core.h"

namespace {
constexpr std::uint8_t kCommandIdentity = 0;
constexpr std::uint8_t kCommandLogo = 199;
constexpr std::size_t kLogoBytes = 64;
}  // namespace

void HartSetMessageSink(t6420::IMessageSink* sink) {
    t6420::HartSetReportSink(sink);
}

int HartOpenPort(std::string portName) {
    // Every leading character of "\\.\COM" goes, in any order and number (capitals only).
    const std::size_t rest = portName.find_first_not_of("\\.COM");
    long long number = 0;
    if (rest != std::string::npos) {
        for (std::size_t i = rest; i < portName.size() && portName[i] >= '0' && portName[i] <= '9';
             ++i) {
            // An absurdly long number names no port; keep it from overflowing.
            number = std::min<long long>(number * 10 + (portName[i] - '0'), INT_MAX);
        }
    }
    char name[32];
    std::snprintf(name, sizeof name, "COM%d", static_cast<int>(number));
    return t6420::g_hartCore.Open(name);
}

void HartClosePort() {
    t6420::g_hartCore.Close();
}

int HartReadIdentity() {
    t6420::g_hartCore.m_requestLength = 0;
    return t6420::HartCommand(kCommandIdentity);
}

int HartWriteLogoBlock(std::uint16_t offset, const std::uint8_t* bytes) {
    t6420::CHartCore& core = t6420::g_hartCore;
    core.m_requestData[0] = 0x04;
    core.m_requestData[1] = 0x17;
    core.m_requestData[2] = static_cast<std::uint8_t>(offset >> 8);
    core.m_requestData[3] = static_cast<std::uint8_t>(offset & 0xFF);
    std::memcpy(core.m_requestData + 4, bytes, kLogoBytes);
    core.m_requestLength = 4 + kLogoBytes;
    return t6420::HartCommand(kCommandLogo);
}

int HartWriteDisplay(std::uint8_t enable) {
    t6420::CHartCore& core = t6420::g_hartCore;
    core.m_requestData[0] = 0x01;
    core.m_requestData[1] = 0x44;
    core.m_requestData[2] = 0x00;
    core.m_requestData[3] = enable;
    core.m_requestLength = 4;
    return t6420::HartCommand(kCommandLogo);
}
