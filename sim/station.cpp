/*
 * Starts a station's lines all or none. Every line's knobs are first tried on a scratch
 * instrument. Each line then gets a runner, an optional console section, and optional HART-IP,
 * MODBUS TCP and device servers that act on the runner's instrument. The server vectors get one
 * slot per started line, null when unused, so an index means the same line in each vector. Stop
 * tears down the servers before the runners, and the sections last.
 */
#include "sim/station.h"

namespace t6420::sim {

namespace {

// The knobs of each device of a line, as the runner gives them (StartDevices adds a HART
// device's id on top): the bus's factory refuses a bad one with its reason.
bool CheckKnobs(const SimCommandLine& line, std::string* error) {
    // With addresses 2 and 3, for example, two knob sets are checked, differing only in the bus's
    // address knob.
    std::vector<Knobs> devices;
    if (line.addresses.empty()) {
        devices.push_back(line.knobs);
    }
    for (int address : line.addresses) {
        Knobs own = line.knobs;
        own[AddressKnob(line.bus)] = std::to_string(address);
        devices.push_back(std::move(own));
    }
    for (const Knobs& knobs : devices) {
        // This is a throwaway instrument: only the factory's verdict counts here.
        Instrument scratch;
        if (!MakeSlave(line.bus, scratch, knobs, error)) {
            return false;
        }
    }
    return true;
}

}  // namespace

Station::Station(std::ostream& console) : m_console(console) {}

Station::~Station() {
    Stop();
}

StationStart Station::Start(const std::vector<SimCommandLine>& lines, std::string* error) {
    // A second Start first drops whatever an earlier one left running.
    Stop();
    const bool several = lines.size() > 1;
    // A reason that does not begin with the line's COM gets it in front, once there are several.
    auto fail = [&](StationStart result, const SimCommandLine& line, const std::string& reason) {
        const std::string com = "COM" + std::to_string(line.com);
        // With several lines, a reason "busy" on COM5 becomes "COM5: busy". "COM5: busy" or "COM5
        // busy" stays as it is.
        const bool named = reason.starts_with(com + " ") || reason.starts_with(com + ":");
        *error = several && !named ? com + ": " + reason : reason;
        // Undoes every line already started, so a failure leaves nothing running.
        Stop();
        return result;
    };
    for (const SimCommandLine& line : lines) {
        std::string reason;
        if (!CheckKnobs(line, &reason)) {
            return fail(StationStart::BadKnobs, line, reason);
        }
    }
    for (const SimCommandLine& line : lines) {
        RunnerOptions options;
        options.pacing = line.pacing;
        options.picture = line.picture;
        if (!line.quiet) {
            // Quiet lines get no section. With a single line the heading is empty, so its drawings
            // carry no heading line.
            m_sections.push_back(
                m_console.Section(several ? "COM" + std::to_string(line.com) + ":" : ""));
            options.console = m_sections.back().get();
        }
        m_runners.push_back(std::make_unique<SimRunner>());
        SimRunner& runner = *m_runners.back();
        std::string reason;
        const bool started = line.addresses.empty()
                                 ? runner.Start(line.bus, line.com, line.knobs, options, &reason)
                                 : runner.StartDevices(line.bus, line.com, line.addresses,
                                                       line.knobs, options, &reason);
        if (!started) {
            return fail(StationStart::Failed, line, reason);
        }
        // A slot is made even without a server, keeping this vector's indexes aligned with
        // m_runners.
        m_hartIp.emplace_back();
        if (line.hartIp) {
            // Its own HART slave, acting on the line's (first) instrument.
            m_hartIp.back() = std::make_unique<HartIpServer>();
            if (!m_hartIp.back()->Start(*line.hartIp, line.knobs, &runner.instrument(), &reason)) {
                return fail(StationStart::Failed, line, reason);
            }
        }
        m_modbusTcp.emplace_back();
        if (line.modbusTcp) {
            ModbusTcpSettings settings = *line.modbusTcp;
            settings.pacing = line.pacing;
            m_modbusTcp.back() = std::make_unique<ModbusTcpServer>();
            if (!m_modbusTcp.back()->Start(settings, line.knobs, &runner.instrument(), &reason)) {
                return fail(StationStart::Failed, line, reason);
            }
        }
        m_deviceServers.emplace_back();
        if (line.deviceServer) {
            m_deviceServers.back() = std::make_unique<DeviceServer>();
            if (!m_deviceServers.back()->Start(
                    *line.deviceServer, [&runner] { return runner.slavePath(); }, &reason)) {
                return fail(StationStart::Failed, line, reason);
            }
        }
    }
    return StationStart::Started;
}

void Station::Stop() {
    m_hartIp.clear();  // before the instruments they act on
    m_modbusTcp.clear();
    m_deviceServers.clear();
    // Runners stop before the sections are cleared, since their drawings write into those streams.
    for (const auto& runner : m_runners) {
        runner->Stop();
    }
    m_runners.clear();
    m_sections.clear();
}

}  // namespace t6420::sim
