#pragma once
// The words for a C library error number, alike on every system. The Windows C library has no
// words for the network numbers that libraries ported from POSIX set (ECONNRESET,
// ECONNREFUSED, ...), and a Winsock code in errno is no C library number at all.

#include <string>

namespace t6420::ports {

std::string ErrnoText(int code);

}  // namespace t6420::ports
