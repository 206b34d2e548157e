// The program's HART logo access: open and close of the line, the identity read and command 199,
// on the one master g_hartCore. A failed step shows the master's message.

#include "hart/hart_logo.h"

#include <cstdio>

#include "hart/hart_access.h"
#include "hart/hart_core.h"
#include "ports/ports.h"

namespace {

t6420::HartLogoAccess& Access() {
    static t6420::HartLogoAccess access(t6420::g_hartCore);
    return access;
}

t6420::IMessageSink* g_sink = nullptr;

int Report(const t6420::HartStep& step) {
    if (!step.ok && step.message && g_sink != nullptr) {
        g_sink->ShowMessage(*step.message, t6420::kAppName, t6420::MessageIcon::Error);
    }
    return step.ok ? 1 : 0;
}

}  // namespace

void HartSetMessageSink(t6420::IMessageSink* sink) {
    g_sink = sink;
    t6420::HartSetReportSink(sink);
}

int HartOpenPort(std::string portName) {
    // The dialog's rule, not the strict one of the port layer: leading capitals of "\\.\COM" are
    // stripped and a rest without digits opens COM0 ("com3" included).
    char name[32];
    std::snprintf(name, sizeof name, "COM%d", t6420::ports::PortNumberFromName(portName));
    return Access().Open(name);
}

void HartClosePort() {
    Access().Close();
}

int HartReadIdentity() {
    return Report(Access().ReadIdentity());
}

int HartWriteLogoBlock(std::uint16_t offset, const std::uint8_t* bytes) {
    return Report(Access().WriteLogoBlock(offset, bytes));
}

int HartWriteDisplay(std::uint8_t enable) {
    return Report(Access().WriteDisplay(enable));
}
