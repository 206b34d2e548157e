// The MODBUS line on Linux: libmodbus opens and sets up the tty and sends; the reply is read
// from its descriptor here, so that the bytes of a reply cut short can be shown in the trace
// (libmodbus shows them only through its debug print).

#include <errno.h>
#include <modbus/modbus.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "drivers/mb_line.h"
#include "ports/ports.h"

namespace t6420::modbus {

namespace {

class PosixLine final : public Line {
  public:
    PosixLine(modbus_t* ctx, IWaiter* waiter)
        : m_ctx(ctx), m_fd(modbus_get_socket(ctx)), m_waiter(waiter) {}
    ~PosixLine() override {
        if (m_locked) {
            ports::UnlockExclusive(m_fd);
        }
        modbus_close(m_ctx);
        modbus_free(m_ctx);
    }
    PosixLine(const PosixLine&) = delete;
    PosixLine& operator=(const PosixLine&) = delete;

    bool Lock(std::string* why) {
        m_locked = ports::LockExclusive(m_fd, why);
        return m_locked;
    }

    void DiscardInput() override { ::tcflush(m_fd, TCIFLUSH); }

    bool Send(const Adu& request, std::string* why) override {
        // libmodbus appends the CRC again, the same two bytes.
        const int written =
            modbus_send_raw_request(m_ctx, request.data(), static_cast<int>(request.size - 2));
        if (written != static_cast<int>(request.size)) {
            *why = std::strerror(errno);
            return false;
        }
        return true;
    }

    LineReply Receive(const Adu& request, std::uint8_t* buffer, Clock::time_point firstByteBy,
                      std::chrono::milliseconds byteTimeout) override;

  private:
    enum class Wait { Byte, TimedOut, HungUp, Failed };
    Wait WaitForByte(Clock::time_point deadline) const;
    IWaiter& Waiter() const { return m_waiter != nullptr ? *m_waiter : DefaultWaiter(); }

    modbus_t* m_ctx;
    int m_fd;
    IWaiter* m_waiter;
    bool m_locked = false;
};

PosixLine::Wait PosixLine::WaitForByte(Clock::time_point deadline) const {
    const int flags = ports::WaitForInput(m_fd, deadline, Waiter());
    if (flags < 0) {
        return Wait::Failed;
    }
    if (flags == 0) {
        return Wait::TimedOut;
    }
    // A hang-up without data: the device went away (an unplugged adapter).
    return (flags & POLLIN) != 0 ? Wait::Byte : Wait::HungUp;
}

LineReply PosixLine::Receive(const Adu& request, std::uint8_t* buffer,
                             Clock::time_point firstByteBy, std::chrono::milliseconds byteTimeout) {
    LineReply reply;
    auto deadline = firstByteBy;
    for (;;) {
        const Wait wait = WaitForByte(deadline);
        if (wait == Wait::TimedOut) {
            reply.end = LineReply::End::TimedOut;
            return reply;
        }
        if (wait != Wait::Byte) {
            reply.end = LineReply::End::Failed;
            reply.why = wait == Wait::HungUp ? "port hung up" : std::strerror(errno);
            return reply;
        }
        const ssize_t got = ::read(m_fd, buffer + reply.size, kMaxAdu - reply.size);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (got <= 0) {
            reply.end = LineReply::End::Failed;
            reply.why = got == 0 ? "port hung up" : std::strerror(errno);
            return reply;
        }
        reply.size += static_cast<std::size_t>(got);
        reply.last = Waiter().Now();
        deadline = reply.last + byteTimeout;
        if (ScanReply(buffer, reply.size, request.Function()).scan != ReplyScan::Incomplete) {
            reply.end = LineReply::End::Frame;
            return reply;
        }
        if (reply.size == kMaxAdu) {
            reply.end = LineReply::End::NoFrame;
            return reply;
        }
    }
}

}  // namespace

std::unique_ptr<Line> OpenLine(const std::string& device, const LineSettings& settings,
                               std::string* why, IWaiter* waiter) {
    modbus_t* ctx = modbus_new_rtu(device.c_str(), settings.baud, settings.parity,
                                   settings.dataBits, settings.stopBits);
    if (ctx == nullptr) {
        *why = std::string("modbus_new_rtu: ") + std::strerror(errno);
        return nullptr;
    }
    if (modbus_connect(ctx) != 0) {
        *why = std::string("modbus_connect: ") + modbus_strerror(errno);
        modbus_free(ctx);
        return nullptr;
    }
    auto line = std::make_unique<PosixLine>(ctx, waiter);
    // libmodbus opens with O_EXCL, which does nothing on a tty: take the hold ourselves.
    if (!line->Lock(why)) {
        return nullptr;
    }
    return line;
}

}  // namespace t6420::modbus
