#pragma once
// The HART-IP server on its sockets: TCP and UDP on one port of 127.0.0.1 (another address only
// by the hart-ip-bind knob), served by a thread of its own in front of a HartIpGateway. A TCP
// connection is one session; over UDP each peer address is one, and the server answers from the
// port it was sent to. Sessions end by session close, by their inactivity timer, or (TCP) when
// the client goes; a publish message goes to every open session every publishEvery. Requests
// are served one at a time, as the one master of a loop serves them: an instrument's reply delay
// holds every session.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "sim/hart_ip_gateway.h"

namespace t6420::sim {

class HartIpServer {
  public:
    HartIpServer();
    ~HartIpServer();  // stops
    HartIpServer(const HartIpServer&) = delete;
    HartIpServer& operator=(const HartIpServer&) = delete;

    // Binds both sockets and starts serving; `knobs` are the instrument's HART knobs, and
    // `shared` the instrument to act on (null: one of its own). On failure nothing is left open
    // and `error` says why.
    bool Start(const HartIpSettings& settings, const Knobs& knobs, Instrument* shared,
               std::string* error);
    // Closes every session and socket and ends the thread. Safe to call twice.
    void Stop();

    // The port TCP and UDP listen on; 0 when not running.
    std::uint16_t port() const { return m_port; }
    HartIpGateway& gateway() { return *m_gateway; }
    // Sessions that the inactivity timer ended, since Start.
    std::uint64_t sessionsTimedOut() const { return m_timedOut.load(); }

    struct Sockets;  // the operating system's side

  private:
    void Run();

    std::unique_ptr<HartIpGateway> m_gateway;
    std::unique_ptr<Sockets> m_sockets;
    std::thread m_thread;
    std::uint16_t m_port = 0;
    std::atomic<std::uint64_t> m_timedOut{0};
};

}  // namespace t6420::sim
