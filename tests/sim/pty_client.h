#pragma once
// A bare client on the simulator's pseudo-terminal for tests: a temporary port directory, a raw
// open of the registered COM port, and reads with a deadline.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ports/ports.h"
#include "temp_ports.h"

namespace t6420::sim::test {

class PtyClient {
  public:
    explicit PtyClient(const std::filesystem::path& device) {
        m_fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd >= 0) {
            termios tio{};
            ::tcgetattr(m_fd, &tio);
            ::cfmakeraw(&tio);
            ::tcsetattr(m_fd, TCSANOW, &tio);
        }
    }
    ~PtyClient() { Close(); }
    PtyClient(const PtyClient&) = delete;
    PtyClient& operator=(const PtyClient&) = delete;

    bool ok() const { return m_fd >= 0; }
    void Close() {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

    bool Write(const std::vector<std::uint8_t>& bytes) {
        return ::write(m_fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

    // Reads until `count` bytes have come or the deadline passes; what came is returned.
    std::vector<std::uint8_t> Read(std::size_t count, std::chrono::milliseconds timeout,
                                   std::chrono::steady_clock::time_point* lastByteAt = nullptr) {
        return ReadWithDeadline(m_fd, count, timeout, lastByteAt);
    }

  private:
    int m_fd = -1;
};

}  // namespace t6420::sim::test
