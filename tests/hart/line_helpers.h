#pragma once
// Helpers for tests of the serial line's receive thread: a port that records every delivery,
// a bounded real-time wait, and a pseudo-terminal registered as a COM port.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hart/serial_port.h"
#include "ports/ports.h"

namespace t6420::test {

using Bytes = std::vector<std::uint8_t>;

// Records every delivery; a gate can hold the receive thread inside its first delivery.
class RecordingPort : public CSerialPort {
  public:
    using CSerialPort::CSerialPort;
    ~RecordingPort() override { Close(); }
    void OnReceive(const std::uint8_t* data, std::uint32_t count) override {
        std::unique_lock lock(mutex);
        chunks.emplace_back(data, data + count);
        changed.notify_all();
        changed.wait(lock, [this] { return !holdFirst || chunks.size() > 1 || released; });
    }
    std::vector<Bytes> Chunks() {
        std::lock_guard lock(mutex);
        return chunks;
    }
    Bytes Joined() {
        Bytes joined;
        for (const Bytes& c : Chunks()) {
            joined.insert(joined.end(), c.begin(), c.end());
        }
        return joined;
    }
    void Release() {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Bytes> chunks;
    bool holdFirst = false;
    bool released = false;
};

// Waits up to 10 s of real time for `pred`; generous for a loaded machine.
inline bool Eventually(const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

// A pseudo-terminal whose slave side is registered as COM<number> in a port directory of its
// own; the test talks through the master side.
class PtyPort {
  public:
    explicit PtyPort(int number) : m_number(number) {
        char pattern[] = "/tmp/t6420-hart-test-XXXXXX";
        if (const char* old = getenv("T6420_PORTS")) {
            m_oldDir = old;
        }
        if (mkdtemp(pattern) != nullptr) {
            m_dir = pattern;
            setenv("T6420_PORTS", m_dir.c_str(), 1);
        }
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128] = {};
        if (m_master >= 0 && grantpt(m_master) == 0 && unlockpt(m_master) == 0 &&
            ptsname_r(m_master, name, sizeof name) == 0) {
            m_slave = name;
            ports::RegisterPort(number, m_slave);
        }
    }
    ~PtyPort() {
        CloseMaster();
        if (!m_dir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_dir, ignored);
            if (m_oldDir.empty()) {
                unsetenv("T6420_PORTS");
            } else {
                setenv("T6420_PORTS", m_oldDir.c_str(), 1);
            }
        }
    }
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    bool Ready() const { return m_master >= 0 && !m_slave.empty() && !m_dir.empty(); }
    const std::string& SlavePath() const { return m_slave; }
    std::string ComName() const { return "COM" + std::to_string(m_number); }
    int Master() const { return m_master; }
    void CloseMaster() {
        if (m_master >= 0) {
            ::close(m_master);
            m_master = -1;
        }
    }

    bool Send(const Bytes& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Reads until `count` bytes came or 5 s passed.
    Bytes Receive(std::size_t count) {
        Bytes got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (got.size() < count && std::chrono::steady_clock::now() < end) {
            pollfd in{m_master, POLLIN, 0};
            if (::poll(&in, 1, 50) > 0 && (in.revents & POLLIN) != 0) {
                std::uint8_t buffer[256];
                const ssize_t n = ::read(m_master, buffer, sizeof buffer);
                if (n > 0) {
                    got.insert(got.end(), buffer, buffer + n);
                }
            }
        }
        return got;
    }

  private:
    int m_number;
    std::string m_oldDir;
    std::string m_dir;
    std::string m_slave;
    int m_master = -1;
};

}  // namespace t6420::test
