#pragma once
// Helpers for tests of the serial line on a real port: a port that records every delivery,
// the platform's backend with its waits counted, and a bounded real-time wait.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hart/serial_backend.h"
#include "hart/serial_port.h"

namespace t6420::test {

using Bytes = std::vector<std::uint8_t>;

// Records every delivery; a gate can hold the receive thread inside its first delivery.
class RecordingPort : public CSerialPort {
  public:
    using CSerialPort::CSerialPort;
    ~RecordingPort() override { Close(); }
    void OnReceive(const std::uint8_t* data, std::uint32_t count) override {
        std::unique_lock lock(mutex);
        chunks.emplace_back(data, data + count);
        changed.notify_all();
        changed.wait(lock, [this] { return !holdFirst || chunks.size() > 1 || released; });
    }
    std::vector<Bytes> Chunks() {
        std::lock_guard lock(mutex);
        return chunks;
    }
    Bytes Joined() {
        Bytes joined;
        for (const Bytes& c : Chunks()) {
            joined.insert(joined.end(), c.begin(), c.end());
        }
        return joined;
    }
    void Release() {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Bytes> chunks;
    bool holdFirst = false;
    bool released = false;
};

// The platform's backend with the receive thread's waits counted.
class CountingBackend final : public ISerialBackend {
  public:
    CountingBackend() : m_inner(MakePlatformSerialBackend()) {}

    bool Open(const std::string& name) override { return m_inner->Open(name); }
    void Close() override { m_inner->Close(); }
    bool IsOpen() const override { return m_inner->IsOpen(); }
    bool ApplyLine(const LineSettings& settings) override { return m_inner->ApplyLine(settings); }
    bool Purge() override { return m_inner->Purge(); }
    bool SetModemLine(ModemLine line, bool raised) override {
        return m_inner->SetModemLine(line, raised);
    }
    long Write(const std::uint8_t* data, std::size_t count) override {
        return m_inner->Write(data, count);
    }
    Transmitter TransmitterState() override { return m_inner->TransmitterState(); }
    bool Drain() override { return m_inner->Drain(); }
    InputEvent WaitForInput() override {
        ++inputWaits;
        return m_inner->WaitForInput();
    }
    void WaitForStop() override {
        ++stopWaits;
        m_inner->WaitForStop();
    }
    void RequestStop() override { m_inner->RequestStop(); }
    std::size_t QueuedInput() override { return m_inner->QueuedInput(); }
    long Read(std::uint8_t* buffer, std::size_t capacity) override {
        return m_inner->Read(buffer, capacity);
    }

    std::atomic<int> inputWaits{0};
    std::atomic<int> stopWaits{0};

  private:
    std::unique_ptr<ISerialBackend> m_inner;
};

// Waits up to 10 s of real time for `pred`; generous for a loaded machine.
inline bool Eventually(const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

}  // namespace t6420::test
