#pragma once
// The simulator's MODBUS TCP gateway, without its sockets: it takes MODBUS TCP requests, passes
// each as an RTU frame to its own MODBUS slave acting on the line's instrument, and answers with
// the slave's reply, as a TCP/RTU gateway in front of a serial line does. Like every slave of
// the simulator it frames on its own and shares no code with the tool's master.
//
// Messages: the MBAP header (transaction id, protocol id 0, length of unit id + PDU, unit id;
// big-endian), then the PDU. A protocol id other than 0, or a length under 2 or above 254 (a
// unit id and the largest PDU, 253 bytes), is no message: the connection ends, since the stream
// is out of step.
// - The unit id is the slave address on the line. A reply echoes the request's transaction id,
//   protocol id and unit id.
// - The slave's silence, or a reply with a wrong CRC, is answered with exception 0x0B (the
//   target failed to respond) once the gateway's own wait for it has passed.
// - Paced (the line's pacing), a reply comes after the request's and the reply's time on the
//   serial line and the silence between them, as through a real gateway.
// - Broadcasts (unit 0) are passed on and never answered.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/instrument.h"
#include "sim/slave.h"

namespace t6420::sim {

struct ModbusTcpSettings {
    std::string bindAddress = "127.0.0.1";
    std::uint16_t port = 0;  // 0 lets the system pick one (tests)
    bool pacing = true;
    bool noPath = false;                  // every request gets exception 0x0A
    bool targetFails = false;             // every request gets exception 0x0B
    std::optional<long> lateRequest;      // the reply to this request (0: the first) comes late ...
    std::chrono::milliseconds lateBy{0};  // ... by this much
    std::optional<long> closeAt;          // the connection closes instead of answering this request
    std::optional<long> garbageAt;        // this request is answered with bytes that are no message
};

// The knobs: modbus-tcp PORT, modbus-tcp-bind ADDRESS, modbus-tcp-no-path,
// modbus-tcp-target-fails, modbus-tcp-late K:MS, modbus-tcp-close K, modbus-tcp-garbage K. They
// are taken out of `knobs` (all of them, or none on a refusal); the rest are the MODBUS slave's.
// Any address but 127.0.0.1 needs modbus-tcp-bind.
bool TakeModbusTcpKnobs(Knobs* knobs, ModbusTcpSettings* settings, std::string* error);

inline constexpr std::size_t kMbapHeader = 7;
// The unit id and the largest PDU (MODBUS Messaging on TCP/IP, 4.1).
inline constexpr std::size_t kMaxMbapLength = 1 + 253;

class ModbusTcpGateway {
  public:
    // What to do with one request.
    struct Answer {
        enum class Kind { Reply, None, Close };
        Kind kind = Kind::None;
        std::vector<std::uint8_t> bytes;     // Reply: what goes back
        std::chrono::milliseconds delay{0};  // how long the line behind took
        bool late = false;  // the reply is held back by the late knob; the gateway goes on
    };

    // The slave gets the MODBUS knobs and acts on `shared`, the line's instrument (thread-safe,
    // as every Instrument is); with none, on one of the gateway's own.
    static std::unique_ptr<ModbusTcpGateway> Make(const ModbusTcpSettings& settings,
                                                  const Knobs& knobs, Instrument* shared,
                                                  std::string* error);

    // The whole length of the message at the front of `bytes`: 0 when the header is not all
    // there yet; nullopt when the header is no MBAP header.
    static std::optional<std::size_t> ParseLength(std::span<const std::uint8_t> bytes);
    // One whole message (ParseLength said how long).
    Answer Handle(std::span<const std::uint8_t> message, Clock::time_point now);

    Instrument& instrument() { return *m_shared; }
    const ModbusTcpSettings& settings() const { return m_settings; }
    // Requests handled so far; read from any thread.
    long requests() const { return m_requests.load(); }

  private:
    explicit ModbusTcpGateway(const ModbusTcpSettings& settings) : m_settings(settings) {}
    // The slave's reply to `frame` (an RTU frame), CRC checked and taken off; empty for none.
    std::vector<std::uint8_t> AskSlave(const std::vector<std::uint8_t>& frame,
                                       Clock::time_point now);

    ModbusTcpSettings m_settings;
    Instrument m_instrument;
    Instrument* m_shared = &m_instrument;
    std::unique_ptr<ISlave> m_slave;
    std::atomic<long> m_requests{0};
};

}  // namespace t6420::sim
