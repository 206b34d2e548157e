#pragma once
// The simulator's HART-IP (version 1) server, without its sockets: the sessions' rules and the
// instruments behind them. Like every slave of the simulator it has its own framing and shares
// no code with the tool's HART-IP client, so that a framing fault cannot hide by being made
// twice.
//
// Messages: an 8-byte header (version 1, message type, message id, status, sequence number,
// byte count of the whole message; big-endian), then the body. A byte count under 8 or above
// kHartIpMaxMessage ends a TCP connection at once (the stream is out of step) and drops a datagram.
// - Session initiate (body: master type, inactivity timer in ms) opens the session; a timer
//   outside [minInactivity, 3600000] is set to the nearest end and answered with status 8. The
//   refuse knob answers it with its status and opens nothing.
// - Keep-alive and session close are answered with an empty body; every message from the
//   client restarts the inactivity timer, and a session idle for longer is closed.
// - A token-passing PDU carries a HART frame without preambles: it goes, with preambles, to the
//   instrument's own HART slave, and the slave's reply (its ACK frame, preambles stripped) is
//   the response body, with its delays; a burst frame the slave sends first goes out as a
//   publish message, other talkers' frames are dropped, and a silent slave leaves the PDU
//   unanswered. Command 77 (to any address: the server is the I/O system) reaches the
//   sub-device at the knob's card and channel; its reply data are response code, device status,
//   card, channel, then the sub-device's reply without its check byte. An unknown card or
//   channel gets response code 2, data too short for the wrapped frame code 5.
// - Anything before a session, or a request of another id, gets a NAK with status 2 (TCP: the
//   connection then ends when nothing opened a session).
// Every response echoes its request's message id and sequence number. Publish messages carry
// the server's own sequence counter.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/instrument.h"
#include "sim/slave.h"

namespace t6420::sim {

struct HartIpSettings {
    // The knobs' own address and port; the port 0 lets the system pick one (tests).
    std::string bindAddress = "127.0.0.1";
    std::uint16_t port = 0;
    std::chrono::milliseconds minInactivity{1000};
    std::chrono::milliseconds publishEvery{0};  // 0: no publish messages
    std::optional<std::uint8_t> nakStatus;      // every token-passing PDU gets a NAK with it
    std::optional<std::uint8_t> errorStatus;    // ... or a response with this status, no body
    std::optional<std::uint8_t> refuseStatus;   // every session initiate is refused with it
    std::uint8_t subCard = 1;
    std::uint8_t subChannel = 3;
};

// The HART-IP knobs: hart-ip-bind ADDRESS, hart-ip-publish MS, hart-ip-nak CODE,
// hart-ip-error CODE, hart-ip-refuse [CODE] (default 15: no session free), hart-ip-sub-device
// CARD:CHANNEL, hart-ip-min-inactivity MS. They are taken out of `knobs`; the rest are the HART
// slave's. Any address but 127.0.0.1 needs hart-ip-bind.
bool TakeHartIpKnobs(Knobs* knobs, HartIpSettings* settings, std::string* error);

inline constexpr std::size_t kHartIpHeader = 8;
// The longest HART frame (5 address bytes, 3 expansion bytes, 255 data bytes) after a header.
inline constexpr std::size_t kHartIpMaxMessage = kHartIpHeader + 267;

class HartIpGateway {
  public:
    // What a client's session is; one per TCP connection, one per UDP peer.
    struct Session {
        bool open = false;
        std::chrono::milliseconds inactivity{0};
        Clock::time_point lastHeard{};
    };
    struct Output {
        std::vector<std::vector<std::uint8_t>> messages;  // in order
        bool endConnection = false;                       // TCP: close after sending them
    };

    // The instrument gets the HART knobs; the sub-device the same with the next device id. With
    // `shared` (thread-safe, as every Instrument is) the instrument is that one, a serial line's
    // say; else one of the gateway's own.
    static std::unique_ptr<HartIpGateway> Make(const HartIpSettings& settings, const Knobs& knobs,
                                               Instrument* shared, std::string* error);

    // How the slave's reply delays pass; false when the server is stopping.
    using Wait = std::function<bool(std::chrono::milliseconds)>;
    // One whole message (ParseLength said how long) from the client of `session`.
    Output Handle(Session& session, const std::vector<std::uint8_t>& message, Clock::time_point now,
                  const Wait& wait);
    // 0: the front of `bytes` is not a header yet; nullopt: a byte count no message can have.
    static std::optional<std::size_t> ParseLength(const std::vector<std::uint8_t>& bytes);
    // When the session's inactivity timer runs out (a client with no session yet is held to the
    // shortest timer the server grants, from its connect).
    static Clock::time_point Expiry(const Session& session) {
        return session.lastHeard + session.inactivity;
    }
    // A publish message of the instrument, with the next publish sequence number.
    std::vector<std::uint8_t> Publish();

    Instrument& instrument() { return *m_shared; }
    Instrument& subDevice() { return m_subInstrument; }
    const HartIpSettings& settings() const { return m_settings; }

  private:
    explicit HartIpGateway(const HartIpSettings& settings) : m_settings(settings) {}
    void TokenPassing(const std::vector<std::uint8_t>& header,
                      const std::vector<std::uint8_t>& frame, Clock::time_point now,
                      const Wait& wait, Output* out);
    // The I/O system's answer to command 77: the sub-device's reply wrapped; empty when the
    // sub-device said nothing.
    std::vector<std::uint8_t> Command77(const std::vector<std::uint8_t>& frame,
                                        Clock::time_point now, const Wait& wait);
    // Feeds `frame` (with preambles) to `slave` and returns its frames without preambles, each
    // after its delay; nullopt when the wait was cut short.
    std::optional<std::vector<std::vector<std::uint8_t>>> Ask(
        ISlave& slave, const std::vector<std::uint8_t>& frame, Clock::time_point now,
        const Wait& wait);

    HartIpSettings m_settings;
    Instrument m_instrument;
    Instrument* m_shared = &m_instrument;
    Instrument m_subInstrument;
    std::unique_ptr<ISlave> m_slave;
    std::unique_ptr<ISlave> m_subSlave;
    std::vector<std::uint8_t> m_longAddress;
    std::uint16_t m_publishSequence = 0;
};

}  // namespace t6420::sim
