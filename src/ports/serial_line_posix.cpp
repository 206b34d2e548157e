// The serial line on Linux: termios2 for the settings (BOTHER reaches any rate the UART's
// divisor makes), TIOCSSERIAL for low latency, non-blocking reads that wait for input through
// the waiter, TIOCMBIS/TIOCMBIC for the modem lines.

// termios2 lives in the kernel's header, which cannot meet glibc's <termios.h> in one unit.
#include <asm/termbits.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/trace.h"
#include "ports/ports.h"
#include "ports/serial_line.h"

namespace t6420::ports {
namespace {

std::string Failed(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool SizeFlags(int dataBits, tcflag_t* flags) {
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    if (dataBits < 5 || dataBits > 8) {
        return false;
    }
    *flags = kSizes[dataBits - 5];
    return true;
}

tcflag_t ParityFlags(Parity parity) {
    switch (parity) {
        case Parity::Odd:
            return PARENB | PARODD;
        case Parity::Even:
            return PARENB;
        case Parity::Mark:  // the parity bit always 1
            return PARENB | PARODD | CMSPAR;
        case Parity::Space:  // the parity bit always 0
            return PARENB | CMSPAR;
        case Parity::None:
            break;
    }
    return 0;
}

LineFormat FormatOf(const termios2& tio) {
    LineFormat format;
    format.baud = static_cast<long>(tio.c_ospeed);
    format.dataBits = 5 + static_cast<int>((tio.c_cflag & CSIZE) / CS6);
    const tcflag_t parity = tio.c_cflag & (PARENB | PARODD | CMSPAR);
    for (const Parity p : {Parity::Odd, Parity::Even, Parity::Mark, Parity::Space}) {
        if (parity == ParityFlags(p)) {
            format.parity = p;
        }
    }
    format.stopBits = (tio.c_cflag & CSTOPB) != 0 ? 2 : 1;
    format.dropBadCharacters = (tio.c_iflag & INPCK) != 0;
    return format;
}

class PosixSerialLine final : public SerialLine {
  public:
    PosixSerialLine(ExclusivePort port, std::string traceTag)
        : m_port(std::move(port)), m_fd(m_port.Fd()), m_tag(std::move(traceTag)) {}

    std::optional<LineFormat> Apply(const LineFormat& format, std::string* error) override;
    void AskLowLatency() override;
    bool Write(std::span<const std::uint8_t> bytes) override;
    ReadResult ReadUntil(std::span<std::uint8_t> into,
                         std::chrono::steady_clock::time_point deadline, IWaiter& waiter) override;
    void Purge(bool output) override { (void)ioctl(m_fd, TCFLSH, output ? TCIOFLUSH : TCIFLUSH); }
    bool SetModemLine(ModemLine line, bool raised) override;

  private:
    ExclusivePort m_port;
    int m_fd;
    std::string m_tag;
};

std::optional<LineFormat> PosixSerialLine::Apply(const LineFormat& format, std::string* error) {
    termios2 tio{};
    tcflag_t size = 0;
    if (!SizeFlags(format.dataBits, &size) || (format.stopBits != 1 && format.stopBits != 2) ||
        format.baud <= 0) {
        *error = "cannot set the line: no such format";
        return std::nullopt;
    }
    if (ioctl(m_fd, TCGETS2, &tio) != 0) {
        *error = Failed("cannot read the line settings");
        return std::nullopt;
    }
    tio.c_iflag = format.dropBadCharacters ? IGNBRK | INPCK | IGNPAR : 0;
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    // CLOCAL: the carrier-detect line does not gate us; the input rate follows the output rate.
    tio.c_cflag = size | ParityFlags(format.parity) | (format.stopBits == 2 ? CSTOPB : 0) | CREAD |
                  CLOCAL | BOTHER;
    tio.c_ispeed = static_cast<speed_t>(format.baud);
    tio.c_ospeed = static_cast<speed_t>(format.baud);
    tio.c_cc[VMIN] = 0;  // reads return at once with what is queued
    tio.c_cc[VTIME] = 0;
    const bool set = ioctl(m_fd, TCSETS2, &tio) == 0;
    const int setError = errno;
    termios2 back{};
    if (ioctl(m_fd, TCGETS2, &back) != 0) {
        *error = Failed("cannot read the line settings");
        return std::nullopt;
    }
    const LineFormat took = FormatOf(back);
    if (!set) {
        // A pseudo-terminal keeps no parity bit; what it took otherwise counts.
        if (setError != EINVAL || took.dataBits != format.dataBits ||
            took.stopBits != format.stopBits) {
            *error = std::string("cannot set the line: ") + std::strerror(setError);
            return std::nullopt;
        }
        if (trace::Enabled()) {
            trace::Note(m_tag, std::string("the port refused part of the settings (") +
                                   std::strerror(setError) + "); reading back what it took");
        }
    }
    return took;
}

void PosixSerialLine::AskLowLatency() {
    serial_struct serial{};
    if (ioctl(m_fd, TIOCGSERIAL, &serial) == 0) {
        serial.flags |= ASYNC_LOW_LATENCY;
        (void)ioctl(m_fd, TIOCSSERIAL, &serial);
    }
}

bool PosixSerialLine::Write(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(m_fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            // Only a full output queue does this; wait for room a little, not for ever.
            pollfd p{m_fd, POLLOUT, 0};
            if (poll(&p, 1, 1000) <= 0 || (p.revents & (POLLERR | POLLHUP)) != 0) {
                return false;
            }
            continue;
        }
        return false;
    }
    return true;
}

ReadResult PosixSerialLine::ReadUntil(std::span<std::uint8_t> into,
                                      std::chrono::steady_clock::time_point deadline,
                                      IWaiter& waiter) {
    ReadResult result;
    if (into.empty()) {
        return result;
    }
    bool hungUp = false;
    for (;;) {
        // With VMIN = VTIME = 0 a read returns 0 when nothing is there; a hang-up shows in
        // poll's flags, and is reported once the bytes that came before it have been taken.
        const ssize_t n = read(m_fd, into.data(), into.size());
        if (n > 0) {
            result.count = static_cast<std::size_t>(n);
            return result;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if ((n < 0 && errno != EAGAIN) || hungUp) {
            result.failed = true;
            return result;
        }
        if (waiter.Now() >= deadline) {
            return result;
        }
        const int flags = WaitForInput(m_fd, deadline, waiter);
        if (flags < 0) {
            result.failed = true;
            return result;
        }
        hungUp = (flags & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    }
}

bool PosixSerialLine::SetModemLine(ModemLine line, bool raised) {
    int bits = line == ModemLine::Rts ? TIOCM_RTS : TIOCM_DTR;
    if (ioctl(m_fd, raised ? TIOCMBIS : TIOCMBIC, &bits) == 0) {
        return true;
    }
    // A pseudo-terminal or an adapter without modem lines: there is nothing to switch.
    return errno == ENOTTY || errno == EINVAL;
}

}  // namespace

std::string SerialDevice(int port) {
    const std::optional<std::filesystem::path> device = DeviceForPort(port);
    return device ? device->string() : std::string();
}

std::unique_ptr<SerialLine> OpenSerialLine(int port, const std::string& traceTag,
                                           std::string* error) {
    const std::optional<std::filesystem::path> device = DeviceForPort(port);
    if (!device) {
        *error = "COM" + std::to_string(port) + " does not exist";
        return nullptr;
    }
    ExclusivePort held = ExclusivePort::Open(*device, error);
    if (!held.IsOpen()) {
        return nullptr;
    }
    return std::make_unique<PosixSerialLine>(std::move(held), traceTag);
}

}  // namespace t6420::ports
