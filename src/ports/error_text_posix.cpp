// The words for an error number on Linux: the C library's own.

#include <cstring>

#include "ports/error_text.h"

namespace t6420::ports {

std::string ErrnoText(int code) {
    return std::strerror(code);
}

}  // namespace t6420::ports
