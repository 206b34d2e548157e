#pragma once
// Test helpers for simulator clients that need no termios header (a client that sets its rate
// through termios2 cannot include <termios.h>): a private port directory and its COM entries,
// reads with a deadline, and polling for a condition.

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

// The names of the COM entries in a port directory.
inline std::set<std::string> ComEntries(const std::filesystem::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (entry.path().filename().string().starts_with("COM")) {
            names.insert(entry.path().filename().string());
        }
    }
    return names;
}

// Reads from `fd` until `count` bytes have come or the deadline passes; what came is returned.
inline std::vector<std::uint8_t> ReadWithDeadline(
    int fd, std::size_t count, std::chrono::milliseconds timeout,
    std::chrono::steady_clock::time_point* lastByteAt = nullptr) {
    std::vector<std::uint8_t> got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        std::uint8_t buffer[256];
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, count - got.size()));
        if (n > 0) {
            got.insert(got.end(), buffer, buffer + n);
            if (lastByteAt != nullptr) {
                *lastByteAt = std::chrono::steady_clock::now();
            }
        }
    }
    return got;
}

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
