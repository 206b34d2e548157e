#pragma once
// A serial device server in front of the simulator's line, as plants reach RS-485 lines and HART
// modems: a raw TCP accepter (the line's bytes tunnelled unchanged) and an RFC 2217 accepter
// (telnet, with COM port control). Each client gets the line's pseudo-terminal opened for it,
// set to the instrument's rate and format, and closed again when it goes. One client at a time:
// another is told "Port's device already in use" and closed, as ser2net does; the busy knob does
// that to every client.
//
// The RFC 2217 side checks every setting it is sent against the instrument's line: a value that
// differs is not applied, and the answer carries the line's own value, so that a client sees at
// once that the instrument is not at its rate. What clients asked is kept for tests to read.
// Its telnet code is the simulator's own, not the tool's.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "sim/runner.h"
#include "sim/slave.h"

namespace t6420::sim {

// The instrument's character format on its line.
struct SimLineFormat {
    int baud = 9600;
    int dataBits = 8;
    int parity = 3;  // as RFC 2217 counts: 1 none, 2 odd, 3 even
    int stopBits = 1;
};

struct DeviceServerSettings {
    std::string bindAddress = "127.0.0.1";
    std::optional<std::uint16_t> rawPort;      // 0: the system picks
    std::optional<std::uint16_t> rfc2217Port;  // 0: the system picks
    bool busy = false;
    SimLineFormat line;
};

// The device server's knobs: raw-tcp PORT, rfc2217 PORT, device-server-bind ADDRESS,
// device-server-busy, device-server-format DPS (e.g. 8E1; by default MODBUS and PROFIBUS 8E1,
// HART 8O1). They are taken out of `knobs`; `baud` is the line's rate. nullopt and no error when
// none was given.
bool TakeDeviceServerKnobs(Knobs* knobs, Bus bus, int baud,
                           std::optional<DeviceServerSettings>* settings, std::string* error);

// What RFC 2217 clients asked and what the server made of it, since Start.
struct DeviceServerLog {
    std::optional<std::uint32_t> baud;  // the values last asked (0 asks for the current one)
    std::optional<int> dataBits;
    std::optional<int> parity;
    std::optional<int> stopBits;
    int purges = 0;
    int refusedSettings = 0;  // settings answered with the line's value instead of the one asked
    int clients = 0;          // connections served, both accepters
    int turnedAway = 0;       // connections told "Port's device already in use"
};

// The telnet side of one RFC 2217 client, pure: what the client sends in, the line data and the
// answers out.
class ComPortServer {
  public:
    ComPortServer(const SimLineFormat& line, DeviceServerLog* log) : m_line(line), m_log(log) {}
    // Takes the client's bytes: line data go to `toLine`, answers to `toClient`; `purge` is set
    // when the client asked to purge the line.
    void FromClient(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>* toLine,
                    std::vector<std::uint8_t>* toClient, bool* purge);
    // The line's bytes as they go to the client (0xFF doubled).
    static std::vector<std::uint8_t> ToClient(std::span<const std::uint8_t> bytes);

  private:
    enum class State { Data, Iac, Option, SbOption, SbData, SbIac };
    void Negotiate(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>* toClient);
    void Subcommand(std::vector<std::uint8_t>* toClient, bool* purge);
    std::uint32_t Check(std::uint32_t asked, std::uint32_t own);

    SimLineFormat m_line;
    DeviceServerLog* m_log;
    State m_state = State::Data;
    std::uint8_t m_verb = 0;
    std::uint8_t m_option = 0;
    std::vector<std::uint8_t> m_sub;  // the subnegotiation's bytes, bounded
    bool m_agreed[2][256] = {};       // [0] WILL, [1] DO: what this side has agreed to
};

class DeviceServer {
  public:
    DeviceServer();
    ~DeviceServer();  // stops
    DeviceServer(const DeviceServer&) = delete;
    DeviceServer& operator=(const DeviceServer&) = delete;

    // Listens on the accepters the settings name and starts serving; `linePath` gives the line's
    // pseudo-terminal at each connection (it changes when the runner renews it). On failure
    // nothing is left open and `error` says why.
    bool Start(const DeviceServerSettings& settings,
               std::function<std::filesystem::path()> linePath, std::string* error);
    void Stop();  // safe to call twice

    std::uint16_t rawPort() const { return m_rawPort; }          // 0 when not listening
    std::uint16_t rfc2217Port() const { return m_rfc2217Port; }  // 0 when not listening
    DeviceServerLog log() const;
    // Clients that have gone and freed the line, since Start.
    int clientsEnded() const { return m_clientsEnded.load(); }

    struct Sockets;  // the operating system's side

  private:
    void Run();
    void FromClient(Sockets& s);
    void FromLine(Sockets& s);
    void Accept(Sockets& s, bool telnet);

    DeviceServerSettings m_settings;
    std::function<std::filesystem::path()> m_linePath;
    std::unique_ptr<Sockets> m_sockets;
    std::thread m_thread;
    std::uint16_t m_rawPort = 0;
    std::uint16_t m_rfc2217Port = 0;
    mutable std::mutex m_logMutex;
    DeviceServerLog m_log;
    std::atomic<int> m_clientsEnded{0};
};

}  // namespace t6420::sim
