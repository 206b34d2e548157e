#pragma once
// An in-memory serial line for the HART master's tests. Two ways to feed input:
// - replies: a responder turns every written frame into reply bytes, which LineWaiter hands to
//   the receiver when the transaction starts to wait (so transactions run in virtual time and
//   deterministically, the receive thread being idle);
// - QueueInput: bytes for the real receive thread, read through QueuedInput/Read.

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/virtual_waiter.h"
#include "hart/hart_core.h"
#include "hart/serial_backend.h"

namespace t6420::test {

using Bytes = std::vector<std::uint8_t>;

class FakeLine {
  public:
    using Responder = std::function<Bytes(const Bytes& frame)>;

    std::unique_ptr<ISerialBackend> Backend();

    // Settings for the next calls.
    bool openFails = false;
    bool applyFails = false;
    bool writeFails = false;
    Responder responder;
    // What the driver says of its transmitter: Unknown (as on a pseudo-terminal), or Sending
    // for this many questions and then Empty.
    bool reportsTransmitter = false;
    int sendingAnswers = 0;

    // What the master did.
    std::vector<std::string> opened;
    std::vector<LineSettings> applied;
    std::vector<Bytes> written;
    std::vector<std::pair<ModemLine, bool>> modemLines;
    int purges = 0;
    int closes = 0;
    int drains = 0;
    int transmitterQuestions = 0;
    bool isOpen = false;
    // True from a write until RTS drops: the master is transmitting.
    bool keyed = false;

    // Replies waiting for the receiver; moved into `core` in one delivery.
    void DeliverTo(CHartCore& core) {
        Bytes bytes;
        bytes.swap(m_replies);
        if (!bytes.empty()) {
            core.OnReceive(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        }
    }

    // Input for the receive thread.
    void QueueInput(const Bytes& bytes) {
        {
            std::lock_guard lock(m_mutex);
            m_queue.insert(m_queue.end(), bytes.begin(), bytes.end());
        }
        m_changed.notify_all();
    }
    // Hangs up, with `lastBytes` still queued.
    void HangUp(const Bytes& lastBytes = {}) {
        {
            std::lock_guard lock(m_mutex);
            m_queue.insert(m_queue.end(), lastBytes.begin(), lastBytes.end());
            m_hungUp = true;
        }
        m_changed.notify_all();
    }
    int waitsForInput() const {
        std::lock_guard lock(m_mutex);
        return m_waitsForInput;
    }
    int waitsForStop() const {
        std::lock_guard lock(m_mutex);
        return m_waitsForStop;
    }
    std::size_t queued() const {
        std::lock_guard lock(m_mutex);
        return m_queue.size();
    }

  private:
    friend class FakeBackend;

    Bytes m_replies;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::uint8_t> m_queue;
    bool m_stop = false;
    bool m_hungUp = false;
    int m_waitsForInput = 0;
    int m_waitsForStop = 0;
};

class FakeBackend final : public ISerialBackend {
  public:
    explicit FakeBackend(FakeLine& line) : m_line(line) {}

    bool Open(const std::string& deviceName) override {
        m_line.opened.push_back(deviceName);
        if (m_line.openFails) {
            return false;
        }
        std::lock_guard lock(m_line.m_mutex);
        m_line.m_stop = false;
        m_line.m_hungUp = false;
        m_line.isOpen = true;
        return true;
    }
    void Close() override {
        if (m_line.isOpen) {
            ++m_line.closes;
        }
        m_line.isOpen = false;
    }
    bool IsOpen() const override { return m_line.isOpen; }
    bool ApplyLine(const LineSettings& settings) override {
        if (m_line.applyFails) {
            return false;
        }
        m_line.applied.push_back(settings);
        return true;
    }
    bool Purge() override {
        std::lock_guard lock(m_line.m_mutex);
        ++m_line.purges;
        m_line.m_queue.clear();
        return true;
    }
    bool SetModemLine(ModemLine line, bool raised) override {
        m_line.modemLines.emplace_back(line, raised);
        if (line == ModemLine::Rts && !raised) {
            m_line.keyed = false;
        }
        return true;
    }
    Transmitter TransmitterState() override {
        ++m_line.transmitterQuestions;
        if (!m_line.reportsTransmitter) {
            return Transmitter::Unknown;
        }
        if (m_line.sendingAnswers > 0) {
            --m_line.sendingAnswers;
            return Transmitter::Sending;
        }
        return Transmitter::Empty;
    }
    bool Drain() override {
        ++m_line.drains;
        return true;
    }
    long Write(const std::uint8_t* data, std::size_t count) override {
        if (m_line.writeFails) {
            return -1;
        }
        Bytes frame(data, data + count);
        m_line.written.push_back(frame);
        m_line.keyed = true;
        if (m_line.responder) {
            Bytes reply = m_line.responder(frame);
            m_line.m_replies.insert(m_line.m_replies.end(), reply.begin(), reply.end());
        }
        return static_cast<long>(count);
    }
    InputEvent WaitForInput() override {
        std::unique_lock lock(m_line.m_mutex);
        ++m_line.m_waitsForInput;
        m_line.m_changed.wait(
            lock, [this] { return m_line.m_stop || m_line.m_hungUp || !m_line.m_queue.empty(); });
        if (m_line.m_stop) {
            return InputEvent::Stop;
        }
        return m_line.m_hungUp ? InputEvent::HangUp : InputEvent::Input;
    }
    void WaitForStop() override {
        std::unique_lock lock(m_line.m_mutex);
        ++m_line.m_waitsForStop;
        m_line.m_changed.wait(lock, [this] { return m_line.m_stop; });
    }
    void RequestStop() override {
        {
            std::lock_guard lock(m_line.m_mutex);
            m_line.m_stop = true;
        }
        m_line.m_changed.notify_all();
    }
    std::size_t QueuedInput() override {
        std::lock_guard lock(m_line.m_mutex);
        return m_line.m_queue.size();
    }
    long Read(std::uint8_t* buffer, std::size_t capacity) override {
        std::lock_guard lock(m_line.m_mutex);
        std::size_t n = 0;
        while (n < capacity && !m_line.m_queue.empty()) {
            buffer[n++] = m_line.m_queue.front();
            m_line.m_queue.pop_front();
        }
        return static_cast<long>(n);
    }

  private:
    FakeLine& m_line;
};

inline std::unique_ptr<ISerialBackend> FakeLine::Backend() {
    return std::make_unique<FakeBackend>(*this);
}

// The few request fields a test sets without a transaction, and the receiver's events.
struct HartCoreAccess {
    static void SetFrame(CHartCore& core, std::uint8_t flags, std::uint8_t command) {
        core.m_frameFlags = flags;
        core.m_command = command;
    }
    static void SetPollingAddress(CHartCore& core, std::uint8_t address, std::uint8_t preambles) {
        core.m_pollingAddress = address;
        core.m_preambleCount = preambles;
    }
    static void SetLongAddress(CHartCore& core, const Bytes& address) {
        std::copy(address.begin(), address.end(), core.m_longAddress);
    }
    static void EnableReceiver(CHartCore& core) {
        MutexLock lock(core.m_rxMutex);
        core.m_rxEnabled = 1;
    }
    static bool ReceiverEnabled(CHartCore& core) {
        MutexLock lock(core.m_rxMutex);
        return core.m_rxEnabled != 0;
    }
    static CHartReceiver Receiver(CHartCore& core) {
        MutexLock lock(core.m_rxMutex);
        return core.m_receiver;
    }
    static bool PreambleEvent(const CHartCore& core) { return core.m_preambleEvent.IsSet(); }
    static bool FrameEvent(const CHartCore& core) { return core.m_frameEvent.IsSet(); }
};

// Virtual time in which the replies of a FakeLine reach the receiver as soon as the
// transaction waits for them.
class LineWaiter : public VirtualWaiter {
  public:
    LineWaiter(FakeLine& line, CHartCore& core) : m_line(line), m_core(core) {}
    bool Wait(ManualResetEvent& event, std::chrono::milliseconds timeout) override {
        m_line.DeliverTo(m_core);
        return VirtualWaiter::Wait(event, timeout);
    }
    // Pauses while a frame is on the line (the transmit-time wait) are kept apart from the
    // transaction's own pauses.
    void Pause(std::chrono::milliseconds duration) override {
        if (m_line.keyed) {
            transmitPauses.push_back(duration);
            Advance(duration);
            return;
        }
        VirtualWaiter::Pause(duration);
    }

    std::vector<std::chrono::milliseconds> transmitPauses;

  private:
    FakeLine& m_line;
    CHartCore& m_core;
};

// A high-resolution counter on the virtual clock that moves it on by a step at every reading,
// so that the transmit-time spin ends after the frame's line time of virtual time.
class VirtualCounter final : public IHighResCounter {
  public:
    explicit VirtualCounter(VirtualWaiter& waiter) : m_waiter(waiter) {}
    std::int64_t Read() override {
        m_waiter.Advance(std::chrono::microseconds(50));
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   m_waiter.Now().time_since_epoch())
            .count();
    }
    double Frequency() const override { return 1e9; }
    void SleepFor(std::chrono::nanoseconds duration) override { m_waiter.Advance(duration); }

  private:
    VirtualWaiter& m_waiter;
};

// A reply frame as a slave sends it: preambles, delimiter 06/86, address, command, byte count
// (the two status bytes included), response code, device status, data, check byte.
// A frame as it goes on the line: preambles, delimiter, address, command, byte count, data and
// the check byte (XOR from the delimiter on).
inline Bytes Frame(std::uint8_t delimiter, const Bytes& address, std::uint8_t command,
                   const Bytes& data, int preambles = 5) {
    Bytes body{delimiter};
    body.insert(body.end(), address.begin(), address.end());
    body.push_back(command);
    body.push_back(static_cast<std::uint8_t>(data.size()));
    body.insert(body.end(), data.begin(), data.end());
    std::uint8_t check = 0;
    for (std::uint8_t b : body) {
        check ^= b;
    }
    body.push_back(check);
    Bytes frame(static_cast<std::size_t>(preambles), 0xFF);
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

// A device's reply: the response code and device status lead its data.
inline Bytes ReplyFrame(const Bytes& address, std::uint8_t command, std::uint8_t responseCode,
                        std::uint8_t deviceStatus = 0, const Bytes& data = {}, int preambles = 5) {
    Bytes all{responseCode, deviceStatus};
    all.insert(all.end(), data.begin(), data.end());
    return Frame(address.size() == 5 ? 0x86 : 0x06, address, command, all, preambles);
}

// Command 0 reply data (after the status bytes) of revision `revision` for a long address
// made of bytes 1, 2, 9, 10, 11.
inline Bytes IdentityData(std::uint8_t revision, const std::uint8_t (&address)[5]) {
    Bytes data(12, 0);
    data[0] = 254;
    data[1] = address[0];
    data[2] = address[1];
    data[3] = 5;
    data[4] = revision;
    data[9] = address[2];
    data[10] = address[3];
    data[11] = address[4];
    return data;
}

}  // namespace t6420::test
