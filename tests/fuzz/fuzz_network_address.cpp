// Feeds arbitrary text to the network address reader: it must give an address or a reason,
// never both or neither, and an address it gives must read back unchanged from its written form.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ports/network_address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string why;
    const auto parsed = t6420::ports::ParseNetworkAddress(text, &why);
    if (parsed.has_value() == !why.empty()) {
        std::abort();
    }
    if (!parsed) {
        return 0;
    }
    if (!t6420::ports::LooksLikeNetworkAddress(text) || parsed->port == 0 || parsed->host.empty()) {
        std::abort();
    }
    const std::string written = t6420::ports::FormatNetworkAddress(*parsed);
    std::string again;
    if (t6420::ports::ParseNetworkAddress(written, &again) != parsed) {
        std::abort();
    }
    return 0;
}
