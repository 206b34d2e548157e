#pragma once
// The HART master's serial line: one COM port with a HART modem at 1200 baud 8-O-1, a receive
// thread that hands every received byte in arrival order to the virtual OnReceive, writes of
// request frames, and transmit timing on a high-resolution clock so that the sender can drop
// RTS (n + 2/3) character times after the start of a frame, and not before the driver's
// transmitter is empty where the driver tells. Results are 1 for success and 0 for failure;
// the line shows no messages.
//
// Threads: Open, Close, Write, SetRts, TransmitTimeMs and WaitTransmitted run on the
// user-interface thread; ReceiveThreadProc, ReadAvailable and OnReceive on the receive thread.
// m_lock is held by Open from the name formatting to the purge, by Write around purge and
// write, and by ReadAvailable around each queue query and each read, never during OnReceive.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/thread_annotations.h"
#include "core/waiter.h"
#include "hart/hr_timer.h"
#include "hart/serial_backend.h"

namespace t6420 {

class CSerialPort {
  public:
    explicit CSerialPort(std::unique_ptr<ISerialBackend> backend = MakePlatformSerialBackend());
    // Stops the receive thread and closes the port: a std::thread must not outlive its object.
    virtual ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // Hook for received bytes, called on the receive thread in chunks of at most 4096.
    virtual void OnReceive(const std::uint8_t* data, std::uint32_t count);
    virtual int SetLineParameters(std::uint32_t baudRate, std::uint8_t byteSize,
                                  std::uint8_t stopBits, std::uint8_t parity);

    int Open(const std::string& portName) EXCLUDES(m_lock);
    void Close();
    int Write(const std::uint8_t* data, unsigned count) EXCLUDES(m_lock);
    void SetRts(bool raised);
    double TransmitTimeMs(unsigned count) const;
    // Returns on the first clock reading beyond TransmitTimeMs(count) after m_timer's start, and
    // then once the driver's transmitter is empty. Most of the wait passes in the waiter's
    // pauses, so the window paints and the thread does not burn the CPU.
    void WaitTransmitted(unsigned count);

    // Turns "COM12" into the device name "\\.\COM12" (ports 9 and up) or "COM3"; a name
    // without "COM" goes through unchanged. Longer results are cut to 31 characters.
    static void FormatPortName(const std::string& portName, char (&out)[32]);

    bool IsOpen() const { return m_port->IsOpen(); }
    // For tests and the program's set-up, while the line is closed.
    void SetBackend(std::unique_ptr<ISerialBackend> backend);
    void SetWaiter(IWaiter* waiter) { m_waiter = waiter; }

    int m_useRts = 1;
    int m_useDtr = 1;
    std::atomic<int> m_threadRunning{0};
    CHRTimer m_timer;

  protected:
    IWaiter& Waiter() const { return m_waiter ? *m_waiter : DefaultWaiter(); }

  private:
    static void ReceiveThreadProc(CSerialPort* port);
    void ReadAvailable() EXCLUDES(m_lock);
    // The queue operations that must not overlap: a write's purge never cuts into a read.
    bool PurgeLocked() REQUIRES(m_lock) { return m_port->Purge(); }
    std::size_t QueuedInputLocked() REQUIRES(m_lock) { return m_port->QueuedInput(); }
    long ReadLocked(std::uint8_t* buffer, std::size_t capacity) REQUIRES(m_lock) {
        return m_port->Read(buffer, capacity);
    }
    long WriteLocked(const std::uint8_t* data, std::size_t count) REQUIRES(m_lock) {
        return m_port->Write(data, count);
    }
    void StopReceiveThread();
    void WaitDrained(double target);

    std::unique_ptr<ISerialBackend> m_port;
    std::thread m_receiveThread;
    // Set by the receive thread once it has purged the port at its start: Open returns only
    // then, so that purge cannot discard the first request written after Open.
    ManualResetEvent m_threadStarted;
    // The settings SetLineParameters applied: a pseudo-terminal drops the parity bit, so
    // reading them back from the device would give the wrong character length.
    std::optional<LineSettings> m_line;
    IWaiter* m_waiter = nullptr;
    Mutex m_lock;
};

}  // namespace t6420
