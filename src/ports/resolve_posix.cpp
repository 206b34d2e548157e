// The resolver's part that is Linux's own.

#include <netdb.h>

#include "ports/resolve.h"

namespace t6420::ports {

bool SocketsReady(std::string* /*why*/) {
    return true;
}

std::string ResolverError(int code) {
    return ::gai_strerror(code);
}

}  // namespace t6420::ports
