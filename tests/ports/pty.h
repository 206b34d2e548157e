#pragma once
// Pseudo-terminals and plain descriptors for the port tests.

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>

namespace t6420::ports::testing {

// A pseudo-terminal whose slave side nobody holds, as the simulator leaves it: only the master
// is kept open (it keeps the slave alive). A slave kept open here would be inherited by forked
// children, and another process holding a port makes it busy.
class Pty {
  public:
    Pty() {
        char name[128] = {};
        int slave = -1;
        if (::openpty(&m_master, &slave, name, nullptr, nullptr) == 0) {
            m_path = name;
            ::close(slave);
        }
    }
    ~Pty() {
        if (m_master >= 0) {
            ::close(m_master);
        }
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

  private:
    int m_master = -1;
    std::filesystem::path m_path;
};

// A plain descriptor on a device, without any mark, closed at the end of the scope.
class Fd {
  public:
    explicit Fd(const std::filesystem::path& path)
        : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
    ~Fd() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }

  private:
    int m_fd;
};

// The device's TIOCEXCL flag as a fresh open sees it: -1 when that open is refused (EBUSY for
// anyone but root).
inline int ExclusiveFlag(const std::filesystem::path& path) {
    Fd fd(path);
    int flag = -1;
    if (fd.Get() < 0 || ::ioctl(fd.Get(), TIOCGEXCL, &flag) != 0) {
        return -1;
    }
    return flag;
}

}  // namespace t6420::ports::testing
