/*
 * Opens a pseudo-terminal and registers its slave device as COM<number> in a new temporary
 * directory, which T6420_PORTS then names; the previous value is restored on destruction. Tests
 * open the COM name through the code under test and talk through the master with Send and Receive.
 * A failed step leaves the object only partly set up instead of throwing, so callers check Ready
 * first.
 */
#pragma once
// A pseudo-terminal registered as a COM port, for tests of the serial line on POSIX.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "line_helpers.h"
#include "ports/ports.h"

namespace t6420::test {

// A pseudo-terminal whose slave side is registered as COM<number> in a port directory of its
// own; the test talks through the master side.
class PtyPort {
  public:
    explicit PtyPort(int number) : m_number(number) {
        char pattern[] = "/tmp/t6420-hart-test-XXXXXX";
        // The old value is saved before it is overwritten, so the destructor can put it back or
        // unset it.
        if (const char* old = getenv("T6420_PORTS")) {
            m_oldDir = old;
        }
        // mkdtemp fills in the XXXXXX in place. If it fails, the environment is left alone and
        // m_dir stays empty, which makes Ready false.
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
        // The environment is restored only when this object set it.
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
    // A copy would close the same master twice and remove the same directory twice.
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

    // Loops over partial writes. An error or a zero-byte write returns false even if part of the
    // bytes already went out.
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
            // The 50 ms poll lets the deadline be checked again. A read takes up to 256 bytes, so
            // the result can hold more than count.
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
    // -1 marks a master that is closed or never opened.
    int m_master = -1;
};

}  // namespace t6420::test
