// The HART line's backend on every system: the port layer's serial line, with HART's names, its
// codes for the line settings and its notes in the trace.

#include <memory>
#include <string>
#include <utility>

#include "core/trace.h"
#include "hart/serial_backend.h"
#include "hart/serial_backend_network.h"
#include "ports/network_address.h"

namespace t6420 {

namespace {

// Why this thread's last network open failed (see TakeNetworkOpenError).
thread_local std::string t_networkError;

void Note(const std::string& text) {
    if (trace::Enabled()) {
        trace::Note("HART", text);
    }
}

ports::Parity ParityOf(std::uint8_t code) {
    static constexpr ports::Parity kParities[] = {ports::Parity::None, ports::Parity::Odd,
                                                  ports::Parity::Even, ports::Parity::Mark,
                                                  ports::Parity::Space};
    return kParities[code];
}

class LineBackend final : public ISerialBackend {
  public:
    bool Open(const std::string& deviceName) override {
        Close();
        std::string error;
        m_network = ports::LooksLikeNetworkAddress(deviceName);
        m_line = m_network ? OpenNetworkLine(deviceName, &error)
                           : ports::OpenSerialDevice(deviceName, "HART", &error);
        if (m_network) {
            t_networkError = m_line ? std::string() : error;
        }
        if (!m_line) {
            Note(deviceName + ": open: " + error);
            return false;
        }
        m_name = deviceName;
        m_line->AskLowLatency();
        return true;
    }

    void Close() override { m_line.reset(); }
    bool IsOpen() const override { return m_line != nullptr; }

    bool ApplyLine(const LineSettings& settings) override {
        if (!m_line || settings.parity > 4 || settings.stopBits > 2) {
            return false;
        }
        ports::LineFormat format;
        format.baud = static_cast<long>(settings.baudRate);
        format.dataBits = settings.byteSize;
        format.parity = ParityOf(settings.parity);
        // One and a half stop bits exist on Windows only; elsewhere they become two.
        format.stopBits = settings.stopBits == 0 ? 1 : 2;
        // A byte with a parity error arrives as received: the frame's check byte judges it.
        format.dropBadCharacters = false;
        // Both lines off until the program raises them: RTS keys the modem.
        format.dropModemLines = true;
        std::string error;
        if (!m_line->Apply(format, &error)) {
            Note(m_name + ": " + error);
            return false;
        }
        return true;
    }

    bool Purge() override {
        if (!m_line) {
            return false;
        }
        m_line->Purge(/*output=*/true);
        return true;
    }

    bool SetModemLine(ModemLine line, bool raised) override {
        // Over a network RTS is never switched: carrier timing within a few bit times cannot
        // survive it, so the device server's modem keys its own carrier.
        return m_line && (m_network || m_line->SetModemLine(line, raised));
    }

    long Write(const std::uint8_t* data, std::size_t count) override {
        if (!m_line || !m_line->Write({data, count})) {
            Note(m_name + ": write failed");
            return -1;
        }
        return static_cast<long>(count);
    }

    Transmitter TransmitterState() override {
        return m_line ? m_line->TransmitterState() : Transmitter::Unknown;
    }
    bool Drain() override { return m_line && m_line->Drain(); }

    InputEvent WaitForInput() override {
        return m_line ? m_line->WaitForInputOrStop() : InputEvent::HangUp;
    }
    void WaitForStop() override {
        if (m_line) {
            m_line->WaitForStop();
        }
    }
    void RequestStop() override {
        if (m_line) {
            m_line->RequestStop();
        }
    }
    std::size_t QueuedInput() override { return m_line ? m_line->QueuedInput() : 0; }
    long Read(std::uint8_t* buffer, std::size_t capacity) override {
        return m_line ? m_line->ReadNow({buffer, capacity}) : -1;
    }

  private:
    std::unique_ptr<ports::SerialLine> m_line;
    std::string m_name;
    bool m_network = false;  // a device server's line (socket:// or rfc2217://)
};

}  // namespace

std::string TakeNetworkOpenError() {
    return std::exchange(t_networkError, {});
}

std::unique_ptr<ISerialBackend> MakePlatformSerialBackend() {
    return std::make_unique<LineBackend>();
}

}  // namespace t6420
