#pragma once
// Inside the port layer: host names of network addresses to socket addresses, alike on every
// system. What differs (Winsock's start, the resolver's words) is in each system's file.

#ifdef _WIN32
#include "ports/winsock_win32.h"
#else
#include "ports/sockets_posix.h"
#endif

#include <memory>
#include <string>

#include "ports/network_address.h"

namespace t6420::ports {

struct AddressesFree {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using Addresses = std::unique_ptr<addrinfo, AddressesFree>;
// The addresses `address` names for sockets of `socketType` (SOCK_STREAM, SOCK_DGRAM); none,
// with the resolver's reason in `why`, when the name has none.
Addresses ResolveAddress(const NetworkAddress& address, int socketType, std::string* why);

// Whether sockets can be made at all; Winsock's start on Windows (`why` says it did not).
bool SocketsReady(std::string* why);
// The resolver's words for a failure code of getaddrinfo.
std::string ResolverError(int code);

}  // namespace t6420::ports
