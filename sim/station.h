#pragma once
// Several lines in one process, as a production line's station has them: each line is a
// SimRunner of its own (its own pseudo-terminal, thread, pacing and pictures), and they start
// all or none. With several lines, each drawing goes to the console as one section under its
// line's "COM<N>:"; a single line draws as t6420-sim always has.

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sim/command_line.h"
#include "sim/device_server.h"
#include "sim/hart_ip_server.h"
#include "sim/modbus_tcp_server.h"
#include "sim/runner.h"
#include "sim/shared_console.h"

namespace t6420::sim {

enum class StationStart {
    Started,
    BadKnobs,  // a line's bus refused its knobs; no port was touched
    Failed,    // a line could not start (its COM taken, a picture that cannot be written, ...)
};

class Station {
  public:
    // Where the lines draw (those without --quiet) and where Say writes.
    explicit Station(std::ostream& console);
    ~Station();  // stops
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // Builds every line's instruments from its knobs before any port is touched, then starts
    // the lines in order. On failure no line runs (a COM entry already made is removed again)
    // and `error` names the line's COM (with several lines) and the reason.
    StationStart Start(const std::vector<SimCommandLine>& lines, std::string* error);
    // Stops every line and removes its COM entry. Safe to call twice.
    void Stop();

    std::size_t size() const { return m_runners.size(); }
    SimRunner& runner(std::size_t line) { return *m_runners.at(line); }
    // The HART-IP server of a line started with --hart-ip; null for the others.
    HartIpServer* hartIp(std::size_t line) { return m_hartIp.at(line).get(); }
    // The MODBUS TCP gateway of a line started with --modbus-tcp; null for the others.
    ModbusTcpServer* modbusTcp(std::size_t line) { return m_modbusTcp.at(line).get(); }
    // The device server of a line started with --raw-tcp or --rfc2217; null for the others.
    DeviceServer* deviceServer(std::size_t line) { return m_deviceServers.at(line).get(); }
    // The program's own text, never inside a drawing.
    void Say(const std::string& text) { m_console.Write(text); }

  private:
    SharedConsole m_console;
    std::vector<std::unique_ptr<std::ostream>> m_sections;      // one per drawn line, several lines
    std::vector<std::unique_ptr<SimRunner>> m_runners;          // stopped before the sections go
    std::vector<std::unique_ptr<HartIpServer>> m_hartIp;        // one per line, null without one
    std::vector<std::unique_ptr<ModbusTcpServer>> m_modbusTcp;  // the same
    std::vector<std::unique_ptr<DeviceServer>> m_deviceServers;  // the same
};

}  // namespace t6420::sim
