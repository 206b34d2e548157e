// Exclusive opens, the nearest thing to a Windows open without sharing. Three marks tell a
// holder: the kernel's TIOCEXCL flag (refuses other opens, except root's), a flock on the device
// (pyserial's and our own), and for root, who gets past TIOCEXCL, reading the flag back.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "ports/ports.h"

namespace t6420::ports {

namespace {

void SetError(std::string* error, std::string text) {
    if (error != nullptr) {
        *error = std::move(text);
    }
}

std::string BusyText(const std::string& what) {
    return what + " is in use by another program";
}

int OpenDevice(const std::filesystem::path& device) {
    int fd;
    do {
        fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

std::string OpenErrorText(const std::filesystem::path& device, int err) {
    switch (err) {
        case EBUSY:
            return BusyText(device.string());
        case ENOENT:
        case ENXIO:
        case ENODEV:
            return device.string() + " does not exist";
        case EACCES:
        case EPERM:
            return "No permission to open " + device.string();
        default:
            return "Cannot open " + device.string() + ": " + std::strerror(err);
    }
}

// Set by another holder; root's open gets past it, so root must ask.
bool ExclusiveFlagSet(int fd) {
    int flag = 0;
    return ::ioctl(fd, TIOCGEXCL, &flag) == 0 && flag != 0;
}

bool TakeLock(int fd) {
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

enum class Mark { LockOnly, LockAndFlag };

// The holds on an open descriptor, in order; on failure nothing of them is left behind.
bool Hold(int fd, Mark mark, const std::string& what, std::string* error) {
    if (::isatty(fd) == 0) {
        SetError(error, what + " is not a serial port");
        return false;
    }
    if (ExclusiveFlagSet(fd)) {
        SetError(error, BusyText(what));
        return false;
    }
    if (!TakeLock(fd)) {
        const int err = errno;
        SetError(error, err == EWOULDBLOCK ? BusyText(what)
                                           : "Cannot lock " + what + ": " + std::strerror(err));
        return false;
    }
    if (mark == Mark::LockAndFlag && ::ioctl(fd, TIOCEXCL) != 0) {
        const int err = errno;
        ::flock(fd, LOCK_UN);
        SetError(error, "Cannot open " + what + " exclusively: " + std::strerror(err));
        return false;
    }
    return true;
}

}  // namespace

ExclusivePort::ExclusivePort(ExclusivePort&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)) {}

ExclusivePort& ExclusivePort::operator=(ExclusivePort&& other) noexcept {
    if (this != &other) {
        Close();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

ExclusivePort::~ExclusivePort() {
    Close();
}

ExclusivePort ExclusivePort::Open(const std::filesystem::path& device, std::string* error) {
    ExclusivePort port;
    const int fd = OpenDevice(device);
    if (fd < 0) {
        SetError(error, OpenErrorText(device, errno));
        return port;
    }
    if (!Hold(fd, Mark::LockAndFlag, device.string(), error)) {
        ::close(fd);
        return port;
    }
    port.m_fd = fd;
    return port;
}

void ExclusivePort::Close() {
    if (m_fd < 0) {
        return;
    }
    UnlockExclusive(m_fd);
    ::close(m_fd);
    m_fd = -1;
}

bool LockExclusive(int fd, std::string* error) {
    if (fd < 0) {
        SetError(error, "The port is not open");
        return false;
    }
    return Hold(fd, Mark::LockAndFlag, "The port", error);
}

void UnlockExclusive(int fd) {
    if (fd < 0) {
        return;
    }
    // The flag outlives the descriptor on a pseudo-terminal and would lock others out.
    ::ioctl(fd, TIOCNXCL);
    ::flock(fd, LOCK_UN);
}

bool TrialOpen(const std::string& probePath) {
    const std::optional<std::filesystem::path> device = DeviceForName(probePath);
    if (!device) {
        return false;
    }
    const int fd = OpenDevice(*device);
    if (fd < 0) {
        return false;
    }
    // The same tests a real open makes, without setting the flag: for the moment it were set,
    // another program's open would fail for no reason of its own.
    const bool free = Hold(fd, Mark::LockOnly, device->string(), nullptr);
    if (free) {
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    return free;
}

}  // namespace t6420::ports
