// The Windows build has no TCP line yet: HART through a device server is refused with that
// reason.

#include "hart/serial_backend_network.h"

namespace t6420 {

std::unique_ptr<ports::SerialLine> OpenNetworkLine(const std::string& text, std::string* error) {
    *error = text + ": a device server is not reached from the Windows build yet";
    return nullptr;
}

}  // namespace t6420
