#include "hart/serial_port.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "core/trace.h"
#include "ports/network_address.h"

namespace t6420 {

namespace {
constexpr std::size_t kReadChunk = 4096;
constexpr std::chrono::milliseconds kOpenPause{200};
// The waiter's pauses may oversleep by a few ms on a loaded machine; a plain sleep by a
// fraction of one. The last stretch is spun.
constexpr double kPaintMarginMs = 4.0;
constexpr double kSpinMs = 1.5;
// How long after the line time an adapter that reports its transmitter may take to empty it.
constexpr double kDrainLimitMs = 500.0;
}  // namespace

CSerialPort::CSerialPort(std::unique_ptr<ISerialBackend> backend) : m_port(std::move(backend)) {}

CSerialPort::~CSerialPort() {
    Close();
}

void CSerialPort::OnReceive(const std::uint8_t*, std::uint32_t) {}

void CSerialPort::SetBackend(std::unique_ptr<ISerialBackend> backend) {
    Close();
    m_port = std::move(backend);
}

void CSerialPort::FormatPortName(const std::string& portName, char (&out)[32]) {
    std::memset(out, 0, sizeof out);
    std::string upper = portName;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const std::size_t at = upper.find("COM");
    if (at == std::string::npos) {
        std::snprintf(out, sizeof out, "%s", portName.c_str());
        return;
    }
    // Decimal conversion as strtol does it: white space, a sign, digits; 0 without digits.
    long number = std::strtol(portName.c_str() + at + 3, nullptr, 10);
    number = std::clamp<long>(number, INT_MIN, INT_MAX);
    const int n = static_cast<int>(number);
    // Windows reaches ports from 9 up only through the device namespace.
    std::snprintf(out, sizeof out, n >= 9 ? "\\\\.\\COM%d" : "COM%d", n);
}

int CSerialPort::SetLineParameters(std::uint32_t baudRate, std::uint8_t byteSize,
                                   std::uint8_t stopBits, std::uint8_t parity) {
    const LineSettings settings{baudRate, byteSize, stopBits, parity};
    if (!m_port->IsOpen() || !m_port->ApplyLine(settings)) {
        return 0;
    }
    m_line = settings;
    return 1;
}

int CSerialPort::Open(const std::string& portName) {
    if (m_port->IsOpen()) {
        Close();
    }
    StopReceiveThread();

    int result = 0;
    {
        MutexLock lock(m_lock);
        // A network address goes to the backend whole: it is no COM name to format.
        char deviceName[32];
        FormatPortName(portName, deviceName);
        const std::string device =
            ports::LooksLikeNetworkAddress(portName) ? portName : std::string(deviceName);
        Waiter().Pause(kOpenPause);
        if (m_port->Open(device)) {
            if (SetLineParameters(1200, 8, 0, 1) != 0 && PurgeLocked()) {
                result = 1;
            } else {
                // A port that cannot be configured is of no use, and keeping it would lock
                // every other program out of it until the next open.
                m_port->Close();
                m_line.reset();
            }
        }
    }
    if (result == 0) {
        return 0;
    }

    if (m_useRts == 1) {
        m_port->SetModemLine(ModemLine::Rts, false);
    }
    if (m_useDtr == 1) {
        m_port->SetModemLine(ModemLine::Dtr, true);
    }
    m_threadStarted.Reset();
    try {
        m_receiveThread = std::thread(&CSerialPort::ReceiveThreadProc, this);
    } catch (const std::system_error&) {
        // Without a receive thread nothing would ever be received: report the open as failed.
        m_port->Close();
        m_line.reset();
        return 0;
    }
    while (!m_threadStarted.WaitFor(std::chrono::seconds(1))) {
    }
    return 1;
}

void CSerialPort::StopReceiveThread() {
    if (!m_receiveThread.joinable()) {
        return;
    }
    // The stop signal stays set until Close, so a thread that has not reached its wait yet
    // still sees it; the join settles the case of a thread that has not started at all.
    m_port->RequestStop();
    m_receiveThread.join();
}

void CSerialPort::Close() {
    StopReceiveThread();
    m_port->Close();
    m_line.reset();
}

void CSerialPort::ReceiveThreadProc(CSerialPort* port) {
    int expected = 0;
    if (!port->m_threadRunning.compare_exchange_strong(expected, 1)) {
        port->m_threadStarted.Set();
        return;
    }
    {
        MutexLock lock(port->m_lock);
        if (port->m_port->IsOpen()) {
            port->PurgeLocked();
        }
    }
    port->m_threadStarted.Set();
    for (;;) {
        const InputEvent event = port->m_port->WaitForInput();
        if (event == InputEvent::Stop) {
            break;
        }
        // Bytes queued before a hang-up are still delivered.
        port->ReadAvailable();
        if (event == InputEvent::HangUp) {
            // A hung-up device reports ready for ever: stop reading until Close instead of
            // spinning on it.
            port->m_port->WaitForStop();
            break;
        }
    }
    port->m_threadRunning = 0;
}

void CSerialPort::ReadAvailable() {
    std::uint8_t buffer[kReadChunk];
    std::size_t queued = 0;
    {
        MutexLock lock(m_lock);
        queued = QueuedInputLocked();
    }
    while (queued != 0) {
        long count = 0;
        {
            MutexLock lock(m_lock);
            count = ReadLocked(buffer, std::min(queued, kReadChunk));
        }
        if (count <= 0) {
            return;  // a failed or empty read: the next wait tells what happened
        }
        OnReceive(buffer, static_cast<std::uint32_t>(count));
        MutexLock lock(m_lock);
        queued = QueuedInputLocked();
    }
}

int CSerialPort::Write(const std::uint8_t* data, unsigned count) {
    MutexLock lock(m_lock);
    if (!m_port->IsOpen()) {
        return 0;
    }
    // Input that has not been read yet belongs to an earlier exchange.
    PurgeLocked();
    const long written = WriteLocked(data, count);
    return written >= 0 && static_cast<unsigned long>(written) == count ? 1 : 0;
}

void CSerialPort::SetRts(bool raised) {
    if (m_port->IsOpen()) {
        m_port->SetModemLine(ModemLine::Rts, raised);
    }
}

double CSerialPort::TransmitTimeMs(unsigned count) const {
    if (!m_port->IsOpen() || !m_line || m_line->baudRate == 0) {
        return 0.0;
    }
    const double bitTime = 1000.0 / static_cast<double>(m_line->baudRate);
    double stopBits = 1.5;
    if (m_line->stopBits == 0) {
        stopBits = 1.0;
    } else if (m_line->stopBits == 2) {
        stopBits = 2.0;
    }
    const double frameBits =
        1.0 + static_cast<double>(m_line->byteSize) + (m_line->parity != 0 ? 1.0 : 0.0) + stopBits;
    return frameBits * bitTime * static_cast<double>(count) + bitTime * (2.0 * (frameBits / 3.0));
}

void CSerialPort::WaitTransmitted(unsigned count) {
    const double target = TransmitTimeMs(count);
    if (!(m_timer.m_frequency > 0.0)) {
        return;  // no high-resolution counter: nothing to measure the line time with
    }
    // RTS must drop within a few bit times after the frame, but a frame lasts up to 0.76 s:
    // the waiter's pauses (the window paints) until a few ms before the end, short sleeps
    // after that, and a spin over the last 1.5 ms only. Every reading is tested against the
    // target, so the wait ends on the first one beyond it and never before.
    for (;;) {
        const double left = target - m_timer.ElapsedMs();
        if (left < 0.0) {
            break;
        }
        if (left >= kPaintMarginMs + 1.0) {
            Waiter().Pause(std::chrono::milliseconds(static_cast<long>(left - kPaintMarginMs)));
        } else if (left > kSpinMs) {
            m_timer.SleepMs(left - kSpinMs);
        }
    }
    WaitDrained(target);
}

void CSerialPort::WaitDrained(double target) {
    if (!m_port->IsOpen()) {
        return;
    }
    // An adapter with a buffer of its own may still be sending when the line time is over.
    switch (m_port->TransmitterState()) {
        case Transmitter::Empty:
            return;
        case Transmitter::Unknown:
            m_port->Drain();
            return;
        case Transmitter::Sending:
            break;
    }
    // The driver tells when the last stop bit has gone: ask again every half millisecond, for
    // a bounded time, since a wedged adapter must not hold the transmitter keyed for ever.
    double elapsed = m_timer.ElapsedMs();
    while (elapsed < target + kDrainLimitMs && m_port->TransmitterState() == Transmitter::Sending) {
        m_timer.SleepMs(0.5);
        elapsed = m_timer.ElapsedMs();
    }
    if (trace::Enabled()) {
        char text[96];
        std::snprintf(text, sizeof text, "transmitter empty %.1f ms after the line time%s",
                      elapsed - target, elapsed < target + kDrainLimitMs ? "" : " (gave up)");
        trace::Note("HART", text);
    }
}

}  // namespace t6420
