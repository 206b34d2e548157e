// The serial line on Linux: termios2 for the settings (BOTHER reaches any rate the UART's
// divisor makes, the usual rates keep their codes), TIOCSSERIAL for low latency, non-blocking reads
// that wait for input through the waiter, TIOCMBIS/TIOCMBIC for the modem lines, TIOCSERGETLSR and
// TCSBRK for the end of a transmission, and poll() on the port and an eventfd for a receive
// thread's watch.

// termios2 lives in the kernel's header, which cannot meet glibc's <termios.h> in one unit.
#include <asm/termbits.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/trace.h"
#include "ports/descriptor_io_posix.h"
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

// The rates with a code of their own. A rate set by its code reads back the same through the
// C library (cfgetospeed) for any program after us; BOTHER carries the others.
struct RateCode {
    long baud;
    tcflag_t code;
};
constexpr RateCode kRateCodes[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

tcflag_t RateFlags(long baud) {
    for (const RateCode& rate : kRateCodes) {
        if (rate.baud == baud) {
            return rate.code;
        }
    }
    return BOTHER;
}

long RateOf(const termios2& tio) {
    const tcflag_t code = tio.c_cflag & CBAUD;
    for (const RateCode& rate : kRateCodes) {
        if (rate.code == code) {
            return rate.baud;
        }
    }
    return static_cast<long>(tio.c_ospeed);
}

LineFormat FormatOf(const termios2& tio) {
    LineFormat format;
    format.baud = RateOf(tio);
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

// A pseudo-terminal forces CS8 and clears PARENB; a driver may show the rate by its code or as
// BOTHER. Anything else that reads back otherwise was not taken.
bool SameExceptParity(const termios2& wanted, const termios2& got) {
    const tcflag_t ignored = PARENB | CSIZE | CBAUD | CIBAUD;
    return (wanted.c_cflag & ~ignored) == (got.c_cflag & ~ignored) &&
           wanted.c_iflag == got.c_iflag && wanted.c_oflag == got.c_oflag &&
           wanted.c_lflag == got.c_lflag && wanted.c_cc[VMIN] == got.c_cc[VMIN] &&
           wanted.c_cc[VTIME] == got.c_cc[VTIME] && RateOf(wanted) == RateOf(got);
}

class PosixSerialLine final : public SerialLine {
  public:
    PosixSerialLine(ExclusivePort port, int stop, std::string traceTag)
        : m_port(std::move(port)), m_fd(m_port.Fd()), m_stop(stop), m_tag(std::move(traceTag)) {}
    ~PosixSerialLine() override { ::close(m_stop); }
    PosixSerialLine(const PosixSerialLine&) = delete;
    PosixSerialLine& operator=(const PosixSerialLine&) = delete;

    int Fd() const { return m_fd; }

    std::optional<LineFormat> Apply(const LineFormat& format, std::string* error) override;
    void AskLowLatency() override;
    bool Write(std::span<const std::uint8_t> bytes) override;
    ReadResult ReadUntil(std::span<std::uint8_t> into,
                         std::chrono::steady_clock::time_point deadline, IWaiter& waiter) override;
    void Purge(bool output) override { (void)ioctl(m_fd, TCFLSH, output ? TCIOFLUSH : TCIFLUSH); }
    bool SetModemLine(ModemLine line, bool raised) override;
    InputEvent WaitForInputOrStop() override;
    void WaitForStop() override;
    void RequestStop() override;
    std::size_t QueuedInput() override;
    long ReadNow(std::span<std::uint8_t> into) override;
    Transmitter TransmitterState() override;
    bool Drain() override;

  private:
    ExclusivePort m_port;
    int m_fd;
    int m_stop;  // an eventfd, readable once a stop was requested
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
                  CLOCAL | RateFlags(format.baud);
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
        if (setError != EINVAL || !SameExceptParity(tio, back)) {
            *error = std::string("cannot set the line: ") + std::strerror(setError);
            return std::nullopt;
        }
        if (trace::Enabled()) {
            trace::Note(m_tag, std::string("the port refused part of the settings (") +
                                   std::strerror(setError) + "); reading back what it took");
        }
    }
    if (format.dropModemLines &&
        (!SetModemLine(ModemLine::Rts, false) || !SetModemLine(ModemLine::Dtr, false))) {
        *error = Failed("cannot switch the modem lines");
        return std::nullopt;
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
    return PutAll(m_fd, bytes, [this](std::span<const std::uint8_t> rest) {
        return write(m_fd, rest.data(), rest.size());
    });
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
        if (n < 0 && errno != EAGAIN) {
            result.failed = true;
            result.why = std::strerror(errno);
            return result;
        }
        if (hungUp) {
            result.failed = true;
            result.hungUp = true;
            result.why = "port hung up";
            return result;
        }
        if (waiter.Now() >= deadline) {
            return result;
        }
        const int flags = WaitForInput(m_fd, deadline, waiter);
        if (flags < 0) {
            result.failed = true;
            result.why = std::strerror(errno);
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

InputEvent PosixSerialLine::WaitForInputOrStop() {
    pollfd fds[2] = {{m_stop, POLLIN, 0}, {m_fd, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return InputEvent::HangUp;
        }
        if (fds[0].revents != 0) {
            return InputEvent::Stop;
        }
        if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            return InputEvent::HangUp;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            return InputEvent::Input;
        }
    }
}

void PosixSerialLine::WaitForStop() {
    pollfd stop{m_stop, POLLIN, 0};
    while (::poll(&stop, 1, -1) < 0 && errno == EINTR) {
    }
}

void PosixSerialLine::RequestStop() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_stop, &one, sizeof one);
}

std::size_t PosixSerialLine::QueuedInput() {
    int queued = 0;
    if (ioctl(m_fd, FIONREAD, &queued) != 0 || queued < 0) {
        return 0;
    }
    return static_cast<std::size_t>(queued);
}

long PosixSerialLine::ReadNow(std::span<std::uint8_t> into) {
    for (;;) {
        const ssize_t n = ::read(m_fd, into.data(), into.size());
        if (n >= 0) {
            return static_cast<long>(n);
        }
        if (errno != EINTR) {
            return errno == EAGAIN ? 0 : -1;
        }
    }
}

Transmitter PosixSerialLine::TransmitterState() {
    int lsr = 0;
    if (ioctl(m_fd, TIOCSERGETLSR, &lsr) != 0) {
        return Transmitter::Unknown;  // ENOTTY on pseudo-terminals and most USB adapters
    }
    return (lsr & TIOCSER_TEMT) != 0 ? Transmitter::Empty : Transmitter::Sending;
}

bool PosixSerialLine::Drain() {
    // tcdrain: TCSBRK with a non-zero argument waits for the output to go and sends no break.
    while (ioctl(m_fd, TCSBRK, 1) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

std::unique_ptr<SerialLine> OpenDevice(const std::string& name, const std::filesystem::path& device,
                                       const std::string& traceTag, std::string* error) {
    ExclusivePort held = ExclusivePort::Open(device, error);
    if (!held.IsOpen()) {
        return nullptr;
    }
    const int stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop < 0) {
        *error = Failed(name + ": cannot make the stop signal");
        return nullptr;
    }
    return std::make_unique<PosixSerialLine>(std::move(held), stop, traceTag);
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
    return OpenDevice("COM" + std::to_string(port), *device, traceTag, error);
}

std::unique_ptr<SerialLine> OpenSerialDevice(const std::string& name, const std::string& traceTag,
                                             std::string* error) {
    if (!name.empty() && name.front() == '/') {
        return OpenDevice(name, name, traceTag, error);
    }
    const std::optional<std::filesystem::path> device = DeviceForName(name);
    if (!device) {
        *error = name + " does not exist";
        return nullptr;
    }
    return OpenDevice(name, *device, traceTag, error);
}

int SerialLineDescriptor(const SerialLine& line) {
    const auto* posix = dynamic_cast<const PosixSerialLine*>(&line);
    return posix != nullptr ? posix->Fd() : -1;
}

}  // namespace t6420::ports
