// Host names of network addresses to socket addresses.

#include "ports/resolve.h"

namespace t6420::ports {

Addresses ResolveAddress(const NetworkAddress& address, int socketType, std::string* why) {
    if (!SocketsReady(why)) {
        return nullptr;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = socketType;
    // A bracketed host is an IPv6 literal, never a name to look up.
    hints.ai_flags = AI_NUMERICSERV | (address.ipv6 ? AI_NUMERICHOST : 0);
    addrinfo* found = nullptr;
    const int rc =
        ::getaddrinfo(address.host.c_str(), std::to_string(address.port).c_str(), &hints, &found);
    if (rc != 0) {
        *why = ResolverError(rc);
        return nullptr;
    }
    return Addresses(found);
}

}  // namespace t6420::ports
