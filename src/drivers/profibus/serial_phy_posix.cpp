#include "drivers/profibus/serial_phy.h"

// termios2 lives in the kernel's header, which cannot meet glibc's <termios.h> in one unit.
#include <asm/termbits.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "ports/ports.h"

namespace t6420::profibus {
namespace {

// Raw, non-blocking reads on a port held by ExclusivePort, waiting for input through the
// waiter.
class SerialPhy : public IPhy {
  public:
    SerialPhy(ports::ExclusivePort port, IWaiter* waiter)
        : m_port(std::move(port)), m_fd(m_port.Fd()), m_waiter(waiter) {}

    Clock::time_point Now() override { return Waiter().Now(); }
    void SleepUntil(Clock::time_point when) override { Waiter().SleepUntil(when); }
    bool Transmit(std::span<const std::uint8_t> telegram) override;
    ReceiveResult Receive(std::span<std::uint8_t> into, Clock::time_point deadline) override;
    void DiscardInput() override;

  private:
    IWaiter& Waiter() const { return m_waiter != nullptr ? *m_waiter : DefaultWaiter(); }

    ports::ExclusivePort m_port;
    int m_fd;
    IWaiter* m_waiter;
};

// Ask the driver to hand received bytes over at once (an FTDI chip otherwise holds them up to
// 16 ms). Pseudo-terminals and many drivers do not know the call; that is fine.
void AskLowLatency(int fd) {
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) == 0) {
        serial.flags |= ASYNC_LOW_LATENCY;
        (void)ioctl(fd, TIOCSSERIAL, &serial);
    }
}

// termios2 with BOTHER: the kernel makes any rate the UART's divisor reaches.
bool ConfigureLine(int fd, int baud, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error != nullptr) {
            *error = why;
        }
        return false;
    };
    termios2 tio{};
    if (ioctl(fd, TCGETS2, &tio) != 0) {
        return fail(std::string("cannot read the line settings: ") + std::strerror(errno));
    }
    tio.c_iflag = IGNBRK | INPCK | IGNPAR;  // a character with a parity error is dropped
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    tio.c_cflag = CS8 | PARENB | CREAD | CLOCAL | BOTHER;  // input rate follows the output rate
    tio.c_ispeed = static_cast<speed_t>(baud);
    tio.c_ospeed = static_cast<speed_t>(baud);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (ioctl(fd, TCSETS2, &tio) != 0) {
        return fail(std::string("cannot set the line: ") + std::strerror(errno));
    }
    termios2 back{};
    if (ioctl(fd, TCGETS2, &back) != 0) {
        return fail(std::string("cannot read the line settings: ") + std::strerror(errno));
    }
    if ((back.c_cflag & CSIZE) != CS8 || (back.c_cflag & (PARODD | CSTOPB)) != 0) {
        return fail("the port does not take 8 data bits, even parity, 1 stop bit");
    }
    const long got = static_cast<long>(back.c_ospeed);
    if (std::labs(got - baud) * 100 > 3L * baud) {
        return fail("the port cannot run at " + std::to_string(baud) + " baud (it set " +
                    std::to_string(got) + ")");
    }
    AskLowLatency(fd);
    (void)ioctl(fd, TCFLSH, TCIOFLUSH);
    return true;
}

}  // namespace

SerialLine OpenSerialLine(int port, int baud, IWaiter* waiter) {
    SerialLine line;
    const std::optional<std::filesystem::path> device = ports::DeviceForPort(port);
    if (!device) {
        line.error = "COM" + std::to_string(port) + " does not exist";
        return line;
    }
    line.device = device->string();
    ports::ExclusivePort held = ports::ExclusivePort::Open(*device, &line.error);
    if (held.IsOpen() && ConfigureLine(held.Fd(), baud, &line.error)) {
        line.phy = std::make_unique<SerialPhy>(std::move(held), waiter);
    }
    return line;
}

bool SerialPhy::Transmit(std::span<const std::uint8_t> telegram) {
    std::size_t done = 0;
    while (done < telegram.size()) {
        const ssize_t n = write(m_fd, telegram.data() + done, telegram.size() - done);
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

ReceiveResult SerialPhy::Receive(std::span<std::uint8_t> into, Clock::time_point deadline) {
    ReceiveResult result;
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
            result.ioError = true;
            return result;
        }
        if (Waiter().Now() >= deadline) {
            return result;
        }
        const int flags = ports::WaitForInput(m_fd, deadline, Waiter());
        if (flags < 0) {
            result.ioError = true;
            return result;
        }
        hungUp = (flags & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    }
}

void SerialPhy::DiscardInput() {
    (void)ioctl(m_fd, TCFLSH, TCIFLUSH);
}

}  // namespace t6420::profibus
