// The HART-IP links on Windows: not built yet, so an address says so instead of failing later.

#include "hart/hart_ip_session.h"

namespace t6420::hartip {

std::unique_ptr<Link> OpenLink(const ports::NetworkAddress& /*address*/,
                               std::chrono::milliseconds /*timeout*/, IWaiter& /*waiter*/,
                               std::string* why) {
    *why = "HART-IP is not available in this Windows build yet";
    return nullptr;
}

}  // namespace t6420::hartip
