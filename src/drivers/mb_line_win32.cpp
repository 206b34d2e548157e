// The MODBUS line on Windows: libmodbus opens the port, sends, and reads the reply as well, since
// it keeps the port's handle to itself. What a reply cut short held therefore stays unseen. The
// wait for the first byte is libmodbus' response time-out, asked for in slices of the waiter's,
// so that the window paints between them; once a reply has begun, libmodbus reads it to its end.

// libmodbus brings winsock2.h, which must come before windows.h.
#include <modbus/modbus.h>

#include <windows.h>

#include <errno.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "core/text_win32.h"
#include "drivers/mb_line.h"

namespace t6420::modbus {

namespace {

// The frame length libmodbus reads for a confirmation, from its first bytes: a fixed size for
// the write functions' echoes, a byte count after the function for the reads, else a one-byte
// exception code. Only called on a frame libmodbus has read to its end.
std::size_t ConfirmationLength(const std::uint8_t* frame) {
    const std::uint8_t function = frame[1];
    switch (function) {
        case 5:
        case 6:
        case 15:
        case 16:
            return 8;  // address, function, start, quantity or value, CRC
        case 22:
            return 10;
        default:
            break;
    }
    if (function <= 4 || function == 17 || function == 23) {
        return 3 + std::size_t{frame[2]} + 2;
    }
    return 5;
}

// A time-out as libmodbus takes it.
struct TimeOut {
    std::uint32_t sec;
    std::uint32_t usec;
};

// At least a millisecond: libmodbus waits whole milliseconds on Windows, and a deadline already
// passed still gets its one look at the line.
TimeOut Split(std::chrono::microseconds t) {
    const auto us = std::max<std::int64_t>(t.count(), 1000);
    return {static_cast<std::uint32_t>(us / 1'000'000), static_cast<std::uint32_t>(us % 1'000'000)};
}

class Win32Line final : public Line {
  public:
    Win32Line(modbus_t* ctx, IWaiter* waiter) : m_ctx(ctx), m_waiter(waiter) {}
    ~Win32Line() override {
        modbus_close(m_ctx);
        modbus_free(m_ctx);
    }
    Win32Line(const Win32Line&) = delete;
    Win32Line& operator=(const Win32Line&) = delete;

    // libmodbus' flush purges the receive side only on Windows.
    void DiscardInput() override { modbus_flush(m_ctx); }

    bool Send(const Adu& request, std::string* why) override {
        SetLastError(ERROR_SUCCESS);
        const int written =
            modbus_send_raw_request(m_ctx, request.data(), static_cast<int>(request.size - 2));
        if (written != static_cast<int>(request.size)) {
            const DWORD code = GetLastError();
            *why = code != ERROR_SUCCESS ? win32::ErrorText(code)
                                         : std::to_string(written) + " of " +
                                               std::to_string(request.size) + " bytes written";
            return false;
        }
        return true;
    }

    LineReply Receive(const Adu& request, std::uint8_t* buffer, Clock::time_point firstByteBy,
                      std::chrono::milliseconds byteTimeout) override;

  private:
    IWaiter& Waiter() const { return m_waiter != nullptr ? *m_waiter : DefaultWaiter(); }

    modbus_t* m_ctx;
    IWaiter* m_waiter;
};

LineReply Win32Line::Receive(const Adu& request, std::uint8_t* buffer,
                             Clock::time_point firstByteBy, std::chrono::milliseconds byteTimeout) {
    LineReply reply;
    reply.partsShown = false;
    // libmodbus drops a frame of another slave before its CRC; it must know whom we asked.
    modbus_set_slave(m_ctx, request.Slave());
    const TimeOut perByte = Split(byteTimeout);
    modbus_set_byte_timeout(m_ctx, perByte.sec, perByte.usec);

    std::array<std::uint8_t, MODBUS_MAX_ADU_LENGTH> frame{};
    int rc = -1;
    int err = 0;
    Waiter().WaitUntil(firstByteBy, [&](Clock::duration atMost) {
        // Whole milliseconds, rounded up: libmodbus drops the rest, and the last slice must
        // reach the deadline.
        const TimeOut response = Split(std::chrono::ceil<std::chrono::milliseconds>(atMost));
        modbus_set_response_timeout(m_ctx, response.sec, response.usec);
        const auto start = Clock::now();
        errno = 0;
        rc = modbus_receive_confirmation(m_ctx, frame.data());
        err = errno;
        // Nothing came within the slice: look again. A time-out that took the byte time-out
        // ended inside a reply, whose bytes libmodbus has thrown away: that reply is lost.
        return rc >= 0 || err != ETIMEDOUT || Clock::now() - start >= byteTimeout;
    });
    // A whole frame: a good one (its length), one of another slave (0), or one whose CRC is
    // wrong; the caller judges all three from the bytes.
    std::size_t length = 0;
    if (rc > 0) {
        length = static_cast<std::size_t>(rc);
    } else if (rc == 0 || err == EMBBADCRC) {
        length = ConfirmationLength(frame.data());
    }
    if (length > 0) {
        reply.size = std::min(length, kMaxAdu);
        std::copy_n(frame.begin(), reply.size, buffer);
        reply.last = Waiter().Now();
        reply.end = LineReply::End::Frame;
        return reply;
    }
    if (err == ETIMEDOUT) {
        reply.end = LineReply::End::TimedOut;
    } else if (err == EMBBADDATA) {
        reply.end = LineReply::End::NoFrame;
    } else {
        reply.end = LineReply::End::Failed;
        reply.why = modbus_strerror(err);
    }
    return reply;
}

}  // namespace

std::unique_ptr<Line> OpenLine(const std::string& device, const LineSettings& settings,
                               std::string* why, IWaiter* waiter) {
    // The device namespace form, which reaches COM10 and above as well.
    modbus_t* ctx = modbus_new_rtu(device.c_str(), settings.baud, settings.parity,
                                   settings.dataBits, settings.stopBits);
    if (ctx == nullptr) {
        *why = std::string("modbus_new_rtu: ") + modbus_strerror(errno);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    if (modbus_connect(ctx) != 0) {
        // libmodbus leaves the system's code of the failed call.
        *why = "modbus_connect: " + win32::ErrorText(GetLastError());
        modbus_free(ctx);
        return nullptr;
    }
    // Opened without sharing: the system keeps every other program out while we hold it.
    return std::make_unique<Win32Line>(ctx, waiter);
}

}  // namespace t6420::modbus
