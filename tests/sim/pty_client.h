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

namespace t6420::sim::test {

// Points the port layer at a fresh private folder for the test's lifetime.
class TempPortDirectory {
  public:
    TempPortDirectory() {
        if (const char* old = ::getenv("T6420_PORTS")) {
            m_old = old;
        }
        char pattern[] = "/tmp/t6420-simports-XXXXXX";
        if (::mkdtemp(pattern) != nullptr) {
            m_path = pattern;
            ::setenv("T6420_PORTS", pattern, 1);
        }
    }
    ~TempPortDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
        if (m_old) {
            ::setenv("T6420_PORTS", m_old->c_str(), 1);
        } else {
            ::unsetenv("T6420_PORTS");
        }
    }
    TempPortDirectory(const TempPortDirectory&) = delete;
    TempPortDirectory& operator=(const TempPortDirectory&) = delete;

    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
    std::optional<std::string> m_old;
};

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
        std::vector<std::uint8_t> got;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (got.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            pollfd fd{m_fd, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            std::uint8_t buffer[256];
            const ssize_t n = ::read(m_fd, buffer, std::min(sizeof buffer, count - got.size()));
            if (n > 0) {
                got.insert(got.end(), buffer, buffer + n);
                if (lastByteAt != nullptr) {
                    *lastByteAt = std::chrono::steady_clock::now();
                }
            }
        }
        return got;
    }

  private:
    int m_fd = -1;
};

// Polls `condition` until it holds or `timeout` passes.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace t6420::sim::test
