// The MODBUS line on Linux: the port layer's serial line opens the port, sets it up and reads the
// reply, so that the bytes of a reply cut short can be shown in the trace (libmodbus shows them
// only through its debug print); libmodbus sends on the line's descriptor.
//
// libmodbus' own open cannot be used: its tcsetattr goes through glibc, which reports EINVAL
// when the port reads back unchanged and unlike the request. A pseudo-terminal drops the parity
// bit, so a port left as the setting it asks for minus parity (8N1 with INPCK, which libmodbus
// sets for even parity) refused every open. The line's own settings take the port as it comes.

#include <errno.h>
#include <modbus/modbus.h>

#include <cstring>

#include "drivers/mb_line.h"
#include "drivers/mb_receive.h"
#include "ports/serial_line.h"

namespace t6420::modbus {

namespace {

ports::Parity ParityOf(char parity) {
    return parity == 'E'   ? ports::Parity::Even
           : parity == 'O' ? ports::Parity::Odd
                           : ports::Parity::None;
}

class PosixLine final : public Line {
  public:
    PosixLine(std::unique_ptr<ports::SerialLine> line, modbus_t* ctx, IWaiter* waiter)
        : m_line(std::move(line)), m_ctx(ctx), m_waiter(waiter) {}
    // libmodbus never opened the descriptor: it must not close it or set it back.
    ~PosixLine() override { modbus_free(m_ctx); }
    PosixLine(const PosixLine&) = delete;
    PosixLine& operator=(const PosixLine&) = delete;

    void DiscardInput() override { m_line->Purge(/*output=*/false); }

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
                      std::chrono::milliseconds byteTimeout) override {
        return ReceiveReply(*m_line, Waiter(), request, buffer, firstByteBy, byteTimeout);
    }

  private:
    IWaiter& Waiter() const { return m_waiter != nullptr ? *m_waiter : DefaultWaiter(); }

    std::unique_ptr<ports::SerialLine> m_line;
    modbus_t* m_ctx;
    IWaiter* m_waiter;
};

}  // namespace

std::unique_ptr<Line> OpenLine(const std::string& device, const LineSettings& settings,
                               std::string* why, IWaiter* waiter) {
    std::unique_ptr<ports::SerialLine> line = ports::OpenSerialDevice(device, "MB", why);
    if (!line) {
        return nullptr;
    }
    ports::LineFormat format;
    format.baud = settings.baud;
    format.dataBits = settings.dataBits;
    format.parity = ParityOf(settings.parity);
    format.stopBits = settings.stopBits;
    if (!line->Apply(format, why)) {
        return nullptr;
    }
    line->AskLowLatency();
    modbus_t* ctx = modbus_new_rtu(device.c_str(), settings.baud, settings.parity,
                                   settings.dataBits, settings.stopBits);
    if (ctx == nullptr) {
        *why = std::string("modbus_new_rtu: ") + std::strerror(errno);
        return nullptr;
    }
    modbus_set_socket(ctx, ports::SerialLineDescriptor(*line));
    return std::make_unique<PosixLine>(std::move(line), ctx, waiter);
}

}  // namespace t6420::modbus
