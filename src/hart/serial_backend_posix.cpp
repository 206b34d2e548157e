// The serial line on POSIX: termios for the line settings, TIOCMBIS/TIOCMBIC for the modem
// lines, tcflush for the purge, TIOCSERGETLSR and tcdrain for the end of a transmission,
// TIOCSSERIAL for low latency, and poll() on the port and an eventfd for the receive thread.

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/trace.h"
#include "hart/serial_backend.h"
#include "ports/ports.h"

namespace t6420 {

namespace {

bool SpeedFor(std::uint32_t baudRate, speed_t* speed) {
    struct Entry {
        std::uint32_t baud;
        speed_t speed;
    };
    static constexpr Entry kSpeeds[] = {
        {300, B300},     {600, B600},       {1200, B1200},     {2400, B2400},
        {4800, B4800},   {9600, B9600},     {19200, B19200},   {38400, B38400},
        {57600, B57600}, {115200, B115200}, {230400, B230400},
    };
    for (const Entry& entry : kSpeeds) {
        if (entry.baud == baudRate) {
            *speed = entry.speed;
            return true;
        }
    }
    return false;
}

bool CharacterSizeFor(std::uint8_t byteSize, tcflag_t* flags) {
    switch (byteSize) {
        case 5:
            *flags = CS5;
            return true;
        case 6:
            *flags = CS6;
            return true;
        case 7:
            *flags = CS7;
            return true;
        case 8:
            *flags = CS8;
            return true;
        default:
            return false;
    }
}

bool ParityFor(std::uint8_t parity, tcflag_t* flags) {
    switch (parity) {
        case 0:
            *flags = 0;
            return true;
        case 1:
            *flags = PARENB | PARODD;
            return true;
        case 2:
            *flags = PARENB;
            return true;
        case 3:  // mark: the parity bit always 1
            *flags = PARENB | PARODD | CMSPAR;
            return true;
        case 4:  // space: the parity bit always 0
            *flags = PARENB | CMSPAR;
            return true;
        default:
            return false;
    }
}

// A pseudo-terminal forces CS8 and clears PARENB, and glibc's tcsetattr then reports EINVAL
// although everything else took. Such a result is accepted.
bool SameExceptParity(const termios& wanted, const termios& got) {
    const tcflag_t ignored = PARENB | CSIZE;
    if ((wanted.c_cflag & ~ignored) != (got.c_cflag & ~ignored) || wanted.c_iflag != got.c_iflag ||
        wanted.c_oflag != got.c_oflag || wanted.c_lflag != got.c_lflag ||
        wanted.c_cc[VMIN] != got.c_cc[VMIN] || wanted.c_cc[VTIME] != got.c_cc[VTIME]) {
        return false;
    }
    return cfgetispeed(&wanted) == cfgetispeed(&got) && cfgetospeed(&wanted) == cfgetospeed(&got);
}

class PosixSerialBackend final : public ISerialBackend {
  public:
    ~PosixSerialBackend() override { Close(); }

    bool Open(const std::string& deviceName) override {
        Close();
        const auto device = ports::DeviceForName(deviceName);
        if (!device) {
            if (trace::Enabled()) {
                trace::Note("HART", deviceName + ": open: no such port");
            }
            return false;
        }
        std::string error;
        ports::ExclusivePort port = ports::ExclusivePort::Open(*device, &error);
        if (!port.IsOpen()) {
            if (trace::Enabled()) {
                trace::Note("HART", deviceName + " = " + device->string() + ": open: " + error);
            }
            return false;
        }
        const int stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (stop < 0) {
            if (trace::Enabled()) {
                trace::Note("HART", deviceName + ": eventfd: " + std::strerror(errno));
            }
            return false;
        }
        AskForLowLatency(port.Fd(), deviceName);
        m_port = std::move(port);
        m_stop = stop;
        return true;
    }

    void Close() override {
        if (m_stop >= 0) {
            ::close(m_stop);
            m_stop = -1;
        }
        m_port.Close();
    }

    bool IsOpen() const override { return m_port.IsOpen(); }

    bool ApplyLine(const LineSettings& settings) override {
        termios tio{};
        if (tcgetattr(Fd(), &tio) != 0) {
            return false;
        }
        speed_t speed = B0;
        tcflag_t size = 0;
        tcflag_t parity = 0;
        if (!SpeedFor(settings.baudRate, &speed) || !CharacterSizeFor(settings.byteSize, &size) ||
            !ParityFor(settings.parity, &parity)) {
            return false;
        }
        // Raw: no line editing, echo, signals or output processing; no software flow control.
        // The UART sends and strips the parity bit (PARENB below). INPCK stays off: with it,
        // the kernel would hand over a byte with a parity error as 0x00 (or drop or mark it);
        // without it the byte arrives as received and the frame's check byte judges it.
        tio.c_iflag = 0;
        tio.c_oflag = 0;
        tio.c_lflag = 0;
        // No hardware flow control; CLOCAL: the modem's carrier-detect line does not gate us.
        // One and a half stop bits do not exist in termios: they become two.
        tio.c_cflag = CREAD | CLOCAL | size | parity | (settings.stopBits != 0 ? CSTOPB : 0);
        tio.c_cc[VMIN] = 0;  // reads return at once with what is queued
        tio.c_cc[VTIME] = 0;
        cfsetispeed(&tio, speed);
        cfsetospeed(&tio, speed);
        if (tcsetattr(Fd(), TCSANOW, &tio) != 0) {
            const int err = errno;
            termios got{};
            if (err != EINVAL || tcgetattr(Fd(), &got) != 0 || !SameExceptParity(tio, got)) {
                if (trace::Enabled()) {
                    trace::Note("HART",
                                std::string("line settings refused: ") + std::strerror(err));
                }
                return false;
            }
        }
        // As the line settings leave them: both lines off until the program raises them.
        return SetModemLine(ModemLine::Rts, false) && SetModemLine(ModemLine::Dtr, false);
    }

    bool Purge() override { return IsOpen() && tcflush(Fd(), TCIOFLUSH) == 0; }

    bool SetModemLine(ModemLine line, bool raised) override {
        int bits = line == ModemLine::Rts ? TIOCM_RTS : TIOCM_DTR;
        if (ioctl(Fd(), raised ? TIOCMBIS : TIOCMBIC, &bits) == 0) {
            return true;
        }
        // A pseudo-terminal or an adapter without modem lines: there is nothing to switch.
        return errno == ENOTTY || errno == EINVAL;
    }

    long Write(const std::uint8_t* data, std::size_t count) override {
        // The port is non-blocking. A UART without flow control always drains, so a full
        // queue waits for room; the bound keeps a wedged driver from hanging the caller.
        constexpr auto kStall = std::chrono::seconds(10);
        std::size_t done = 0;
        auto lastProgress = std::chrono::steady_clock::now();
        while (done < count) {
            const ssize_t n = ::write(Fd(), data + done, count - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                lastProgress = std::chrono::steady_clock::now();
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                return done > 0 ? static_cast<long>(done) : -1;
            }
            if (std::chrono::steady_clock::now() - lastProgress > kStall) {
                break;
            }
            pollfd out{Fd(), POLLOUT, 0};
            ::poll(&out, 1, 100);
        }
        return static_cast<long>(done);
    }

    Transmitter TransmitterState() override {
        int lsr = 0;
        if (ioctl(Fd(), TIOCSERGETLSR, &lsr) != 0) {
            return Transmitter::Unknown;  // ENOTTY on pseudo-terminals and most USB adapters
        }
        return (lsr & TIOCSER_TEMT) != 0 ? Transmitter::Empty : Transmitter::Sending;
    }

    bool Drain() override {
        while (tcdrain(Fd()) != 0) {
            if (errno != EINTR) {
                return false;
            }
        }
        return true;
    }

    InputEvent WaitForInput() override {
        pollfd fds[2] = {{m_stop, POLLIN, 0}, {Fd(), POLLIN, 0}};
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

    void WaitForStop() override {
        pollfd stop{m_stop, POLLIN, 0};
        while (::poll(&stop, 1, -1) < 0 && errno == EINTR) {
        }
    }

    void RequestStop() override {
        if (m_stop >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(m_stop, &one, sizeof one);
        }
    }

    std::size_t QueuedInput() override {
        int queued = 0;
        if (ioctl(Fd(), FIONREAD, &queued) != 0 || queued < 0) {
            return 0;
        }
        return static_cast<std::size_t>(queued);
    }

    long Read(std::uint8_t* buffer, std::size_t capacity) override {
        for (;;) {
            const ssize_t n = ::read(Fd(), buffer, capacity);
            if (n >= 0) {
                return static_cast<long>(n);
            }
            if (errno == EINTR) {
                continue;
            }
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        }
    }

  private:
    int Fd() const { return m_port.Fd(); }

    // An FTDI adapter otherwise holds received bytes for up to 16 ms before it hands them on,
    // and serial drivers may defer the hand-over to a work queue. Drivers without the setting
    // (pseudo-terminals, many USB adapters) answer ENOTTY or EINVAL: the line works without.
    static void AskForLowLatency(int fd, const std::string& deviceName) {
        serial_struct serial{};
        if (ioctl(fd, TIOCGSERIAL, &serial) == 0) {
            if ((serial.flags & ASYNC_LOW_LATENCY) != 0) {
                return;
            }
            serial.flags |= ASYNC_LOW_LATENCY;
            if (ioctl(fd, TIOCSSERIAL, &serial) == 0) {
                return;
            }
        }
        if (errno != ENOTTY && errno != EINVAL && trace::Enabled()) {
            trace::Note("HART", deviceName + ": low-latency mode: " + std::strerror(errno));
        }
    }

    ports::ExclusivePort m_port;
    int m_stop = -1;
};

}  // namespace

std::unique_ptr<ISerialBackend> MakePlatformSerialBackend() {
    return std::make_unique<PosixSerialBackend>();
}

}  // namespace t6420
