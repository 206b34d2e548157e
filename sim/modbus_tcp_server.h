#pragma once
// The MODBUS TCP gateway on its socket: TCP on one port of 127.0.0.1 (another address only by
// the modbus-tcp-bind knob), served by a thread of its own in front of a ModbusTcpGateway.
// Requests are served one at a time, as the one master of a serial line serves them: a paced
// reply holds every connection. A late reply (the late knob) is held back while the gateway
// serves on, and then goes to its connection if that is still open.

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "sim/modbus_tcp_gateway.h"

namespace t6420::sim {

class ModbusTcpServer {
  public:
    ModbusTcpServer();
    ~ModbusTcpServer();  // stops
    ModbusTcpServer(const ModbusTcpServer&) = delete;
    ModbusTcpServer& operator=(const ModbusTcpServer&) = delete;

    // Binds the socket and starts serving; `knobs` are the instrument's MODBUS knobs, and
    // `shared` the instrument to act on (null: one of its own). On failure nothing is left open
    // and `error` says why.
    bool Start(const ModbusTcpSettings& settings, const Knobs& knobs, Instrument* shared,
               std::string* error);
    // Closes every connection and the socket and ends the thread. Safe to call twice.
    void Stop();

    // The port it listens on; 0 when not running.
    std::uint16_t port() const { return m_port; }
    ModbusTcpGateway& gateway() { return *m_gateway; }

    struct Sockets;  // the operating system's side

  private:
    void Run();

    std::unique_ptr<ModbusTcpGateway> m_gateway;
    std::unique_ptr<Sockets> m_sockets;
    std::thread m_thread;
    std::uint16_t m_port = 0;
};

}  // namespace t6420::sim
