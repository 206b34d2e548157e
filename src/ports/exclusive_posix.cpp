// Exclusive opens, the nearest thing to a Windows open without sharing. Four marks tell a
// holder: the kernel's TIOCEXCL flag (refuses other opens, except root's), a flock on the device
// (pyserial's and our own), for root, who gets past TIOCEXCL, reading the flag back, and for a
// program that uses none of these, its descriptor seen in /proc.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "core/trace.h"
#include "ports/holders.h"
#include "ports/holds.h"
#include "ports/port_table.h"
#include "ports/ports.h"

namespace t6420::ports {

namespace {

namespace fs = std::filesystem;

// What a refusal is about: the text for the caller's error and, for the trace, the port name
// and the device where they are known.
struct Subject {
    std::string what;  // "/dev/ttyUSB0", or "The port" for a descriptor of someone else's
    std::string comName;
    fs::path device;
    int fd = -1;
    PortProbe* probe = nullptr;  // receives what a trial open's refusal found
};

// "COM5 = /dev/ttyUSB0" as far as it is known; only built when the trace is on.
std::string TraceLabel(const Subject& s) {
    fs::path device = s.device;
    if (device.empty() && s.fd >= 0) {
        std::error_code ec;
        device = fs::read_symlink("/proc/self/fd/" + std::to_string(s.fd), ec);
    }
    std::string comName = s.comName;
    if (comName.empty() && !device.empty()) {
        if (const auto table = ListPorts(DefaultRoots())) {
            const auto it = std::find_if(table->begin(), table->end(),
                                         [&](const PortEntry& e) { return e.device == device; });
            if (it != table->end()) {
                comName = ComEntryName(it->number);
            }
        }
    }
    if (device.empty()) {
        return comName.empty() ? "descriptor " + std::to_string(s.fd) : comName;
    }
    return comName.empty() ? device.string() : comName + " = " + device.string();
}

// Sets the caller's error and says why in the trace.
void Refuse(const Subject& s, std::string errorText, const std::string& reason,
            std::string* error) {
    if (trace::Enabled()) {
        trace::Note("PORT", TraceLabel(s) + ": " + reason);
    }
    if (s.probe != nullptr) {
        s.probe->state = PortProbe::State::Unavailable;
        s.probe->reason = reason;
    }
    if (error != nullptr) {
        *error = std::move(errorText);
    }
}

// After a refusal: the port was refused because somebody holds it, not for what it is.
void MarkHeld(const Subject& s, std::optional<int> pid = std::nullopt) {
    if (s.probe == nullptr) {
        return;
    }
    s.probe->state = PortProbe::State::Held;
    if (pid) {
        s.probe->holderPid = pid;
        s.probe->holderName = ProcessName("/proc", *pid);
    }
}

std::string BusyText(const std::string& what) {
    return what + " is in use by another program";
}

std::string NotSerialText(const std::string& what) {
    return what + " is not a serial port";
}

int OpenDevice(const fs::path& device) {
    int fd;
    do {
        fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

std::string OpenErrorText(const fs::path& device, int err) {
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

// False when another process has the device open, where /proc shows it.
bool NotHeldElsewhere(const struct stat& st, const Subject& s, std::string* error) {
    const std::optional<TerminalHolder> holder = HolderOf(KeyOfDevice(st.st_rdev, st.st_dev));
    if (!holder) {
        return true;
    }
    const std::string process = DescribeProcess("/proc", holder->pid);
    Refuse(s, BusyText(s.what) + " (process " + process + ")", "held by process " + process, error);
    MarkHeld(s, holder->pid);
    return false;
}

// A device that sysfs files under another class than tty (/dev/null is "mem"). Pseudo-terminals
// have no entry there, and a device without one is not judged here: the open tells.
bool KnownNotTerminal(const struct stat& st) {
    const std::string entry = "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
                              std::to_string(minor(st.st_rdev));
    std::error_code ec;
    const std::string target = fs::read_symlink(entry, ec).string();
    return !ec && target.find("/tty/") == std::string::npos;
}

// Checked before the open where the path names a device, so that a port in another program's
// hands does not even see its modem lines raised by our open. A device that is no terminal is
// refused for that, not for whoever else has it open (every shell holds /dev/null), and is not
// opened: opening some devices does something (a watchdog starts counting).
bool NotHeldBeforeOpen(const Subject& s, std::string* error) {
    struct stat st {};
    if (::stat(s.device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
        return true;  // the open tells what is wrong
    }
    if (KnownNotTerminal(st)) {
        Refuse(s, NotSerialText(s.what), "not a terminal", error);
        return false;
    }
    return NotHeldElsewhere(st, s, error);
}

enum class Mark { LockOnly, LockAndFlag };

// The holds on an open descriptor, in order; on failure nothing of them is left behind.
bool Hold(int fd, Mark mark, bool askProc, const Subject& s, std::string* error) {
    if (::isatty(fd) == 0) {
        Refuse(s, NotSerialText(s.what), "not a terminal", error);
        return false;
    }
    if (ExclusiveFlagSet(fd)) {
        Refuse(s, BusyText(s.what), "TIOCEXCL set by another holder", error);
        MarkHeld(s);
        return false;
    }
    if (!TakeLock(fd)) {
        const int err = errno;
        if (err == EWOULDBLOCK) {
            Refuse(s, BusyText(s.what), "locked by another program", error);
            MarkHeld(s);
        } else {
            Refuse(s, "Cannot lock " + s.what + ": " + std::strerror(err),
                   std::string("flock: ") + std::strerror(err), error);
        }
        return false;
    }
    if (askProc) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && !NotHeldElsewhere(st, s, error)) {
            ::flock(fd, LOCK_UN);
            return false;
        }
    }
    if (mark == Mark::LockOnly) {
        return true;
    }
    // Remembered before the flag is set, so that a signal in between still clears it.
    RememberHold(fd);
    if (::ioctl(fd, TIOCEXCL) != 0) {
        const int err = errno;
        ForgetHold(fd);
        ::flock(fd, LOCK_UN);
        Refuse(s, "Cannot open " + s.what + " exclusively: " + std::strerror(err),
               std::string("TIOCEXCL: ") + std::strerror(err), error);
        return false;
    }
    return true;
}

// The shared steps of a real and a trial open; the descriptor, or -1 with the reason given.
int OpenAndHold(const Subject& s, Mark mark, std::string* error) {
    if (!NotHeldBeforeOpen(s, error)) {
        return -1;
    }
    const int fd = OpenDevice(s.device);
    if (fd < 0) {
        const int err = errno;
        Refuse(s, OpenErrorText(s.device, err), std::string("open: ") + std::strerror(err), error);
        if (err == EBUSY) {
            MarkHeld(s);  // the exclusive flag of another holder
        }
        return -1;
    }
    if (!Hold(fd, mark, false, s, error)) {
        ::close(fd);
        return -1;
    }
    return fd;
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

ExclusivePort ExclusivePort::Open(const fs::path& device, std::string* error) {
    ExclusivePort port;
    port.m_fd = OpenAndHold(Subject{device.string(), {}, device, -1}, Mark::LockAndFlag, error);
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
    const Subject s{"The port", {}, {}, fd};
    if (fd < 0) {
        Refuse(s, "The port is not open", "not open", error);
        return false;
    }
    return Hold(fd, Mark::LockAndFlag, true, s, error);
}

void UnlockExclusive(int fd) {
    if (fd < 0) {
        return;
    }
    // The flag outlives the descriptor on a pseudo-terminal and would lock others out.
    ::ioctl(fd, TIOCNXCL);
    ForgetHold(fd);
    ::flock(fd, LOCK_UN);
}

PortProbe ProbePort(const std::string& probePath) {
    PortProbe probe;
    const std::optional<int> number = ParseComName(probePath);
    const std::string comName = number ? "COM" + std::to_string(*number) : probePath;
    const std::optional<fs::path> device = DeviceForName(probePath);
    if (!device) {
        Refuse(Subject{probePath, comName, {}, -1, &probe}, {}, "no such port", nullptr);
        return probe;
    }
    // The same tests a real open makes, without setting the flag: for the moment it were set,
    // another program's open would fail for no reason of its own.
    const int fd = OpenAndHold(Subject{device->string(), comName, *device, -1, &probe},
                               Mark::LockOnly, nullptr);
    if (fd >= 0) {
        ::flock(fd, LOCK_UN);
        ::close(fd);
    }
    return probe;
}

}  // namespace t6420::ports
