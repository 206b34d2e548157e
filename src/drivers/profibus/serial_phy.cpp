#include "drivers/profibus/serial_phy.h"

#include <cstdlib>
#include <utility>

#include "ports/serial_line.h"

namespace t6420::profibus {
namespace {

class SerialPhy : public IPhy {
  public:
    SerialPhy(std::unique_ptr<ports::SerialLine> line, IWaiter* waiter)
        : m_line(std::move(line)), m_waiter(waiter) {}

    Clock::time_point Now() override { return Waiter().Now(); }
    void SleepUntil(Clock::time_point when) override { Waiter().SleepUntil(when); }
    bool Transmit(std::span<const std::uint8_t> telegram) override {
        return m_line->Write(telegram);
    }
    ReceiveResult Receive(std::span<std::uint8_t> into, Clock::time_point deadline) override {
        const ports::ReadResult got = m_line->ReadUntil(into, deadline, Waiter());
        return ReceiveResult{got.count, got.failed};
    }
    void DiscardInput() override { m_line->Purge(/*output=*/false); }

  private:
    IWaiter& Waiter() const { return m_waiter != nullptr ? *m_waiter : DefaultWaiter(); }

    std::unique_ptr<ports::SerialLine> m_line;
    IWaiter* m_waiter;
};

// 8E1, no flow control, a character with a parity error dropped; then the rate the port took
// must be within 3 % of `baud`, or the UARTs would not understand each other.
bool ConfigureLine(ports::SerialLine& line, int baud, std::string* error) {
    ports::LineFormat format;
    format.baud = baud;
    format.parity = ports::Parity::Even;
    format.dropBadCharacters = true;
    const std::optional<ports::LineFormat> took = line.Apply(format, error);
    if (!took) {
        return false;
    }
    // No parity read back: a pseudo-terminal keeps no parity bit, which is accepted.
    if (took->dataBits != 8 || took->stopBits != 1 ||
        (took->parity != ports::Parity::Even && took->parity != ports::Parity::None)) {
        *error = "the port does not take 8 data bits, even parity, 1 stop bit";
        return false;
    }
    if (std::labs(took->baud - baud) * 100 > 3L * baud) {
        *error = "the port cannot run at " + std::to_string(baud) + " baud (it set " +
                 std::to_string(took->baud) + ")";
        return false;
    }
    line.AskLowLatency();
    line.Purge(/*output=*/true);
    return true;
}

}  // namespace

SerialLine OpenSerialLine(int port, int baud, IWaiter* waiter) {
    SerialLine result;
    result.device = ports::SerialDevice(port);
    std::unique_ptr<ports::SerialLine> line = ports::OpenSerialLine(port, "PB", &result.error);
    if (line && ConfigureLine(*line, baud, &result.error)) {
        result.phy = std::make_unique<SerialPhy>(std::move(line), waiter);
    }
    return result;
}

}  // namespace t6420::profibus
