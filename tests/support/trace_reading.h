#pragma once
// What the bus trace of a test tells about the drivers' state as it is written.

#include <cstddef>
#include <string>

namespace t6420::testing {

// Whether the trace's last line is a frame the tool sent: its driver then waits for the reply.
inline bool AwaitingReply(const std::string& trace) {
    const std::size_t end = trace.find_last_not_of('\n');
    if (end == std::string::npos) {
        return false;
    }
    const std::size_t newline = trace.rfind('\n', end);
    const std::size_t start = newline == std::string::npos ? 0 : newline + 1;
    return trace.substr(start, end + 1 - start).find(" > ") != std::string::npos;
}

// The frames the tool sent.
inline std::size_t RequestsSent(const std::string& trace) {
    std::size_t requests = 0;
    for (std::size_t at = trace.find(" > "); at != std::string::npos;
         at = trace.find(" > ", at + 1)) {
        ++requests;
    }
    return requests;
}

}  // namespace t6420::testing
