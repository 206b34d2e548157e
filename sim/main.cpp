// t6420-sim: simulated T6420s on pseudo-terminals registered as COM<n>, one line or several.

#include <pthread.h>
#include <signal.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/station.h"
#include "sim/station_command_line.h"

namespace {

// Exit status for a command line or knob that cannot be taken; a start that fails for another
// reason exits with 1.
constexpr int kBadArguments = 2;

using namespace t6420::sim;

// What a line says once it runs.
std::string Registered(const SimCommandLine& line, const SimRunner& runner) {
    std::ostringstream text;
    text << "t6420-sim: ";
    // With no address list the line carries one instrument and its picture path is printed as
    // given; otherwise the printed picture path is built from the first address.
    if (line.addresses.empty()) {
        text << BusName(line.bus) << " instrument registered as COM" << line.com << " ("
             << runner.slavePath().string() << "), " << line.baud << " baud"
             << (line.pacing ? " paced" : ", no pacing") << "; display pictures go to "
             << line.picture.string() << ".";
    } else {
        text << line.addresses.size() << ' ' << BusName(line.bus)
             << " instruments registered as COM" << line.com << " (" << runner.slavePath().string()
             << "), " << line.baud << " baud" << (line.pacing ? " paced" : ", no pacing")
             << ", at addresses";
        for (std::size_t i = 0; i < line.addresses.size(); ++i) {
            text << (i == 0 ? " " : ", ") << line.addresses[i];
        }
        text << "; display pictures go to "
             << DevicePicture(line.picture, line.addresses.front()).string() << " and so on.";
    }
    return text.str();
}

}  // namespace

int main(int argc, char** argv) {
    // The program name is left out of the arguments.
    const std::vector<std::string> args(argv + 1, argv + argc);
    StationCommandLine cl;
    std::string error;
    if (!ParseStationCommandLine(args, &cl, &error)) {
        std::cerr << "t6420-sim: " << error << "\nTry 't6420-sim --help'.\n";
        return kBadArguments;
    }
    // Help and version end the program before any port is opened.
    if (cl.help) {
        std::cout << HelpText();
        return 0;
    }
    if (cl.version) {
        std::cout << t6420::options::VersionText("t6420-sim");
        return 0;
    }
    for (const SimCommandLine& line : cl.lines) {
        // A line's note is printed but does not stop the start.
        if (!line.note.empty()) {
            std::cerr << "t6420-sim: " << line.note << '\n';
        }
    }

    // The signals that end the program are taken by sigwait below; block them before the line
    // threads start so that they inherit the mask and never see them.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGINT);
    sigaddset(&endSignals, SIGTERM);
    sigaddset(&endSignals, SIGHUP);
    sigaddset(&endSignals, SIGQUIT);
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);
    // A closed console must not end the program before it has removed its ports.
    signal(SIGPIPE, SIG_IGN);

    Station station(std::cout);
    switch (station.Start(cl.lines, &error)) {
        case StationStart::Started:
            break;
        case StationStart::BadKnobs:
            // Knob errors get the same exit status and hint as a bad command line.
            std::cerr << "t6420-sim: " << error << "\nTry 't6420-sim --help'.\n";
            return kBadArguments;
        case StationStart::Failed:
            std::cerr << "t6420-sim: " << error << '\n';
            return 1;
    }
    // One status line per command line, in the order given; only the last one tells how to end the
    // program.
    for (std::size_t i = 0; i < cl.lines.size(); ++i) {
        const bool last = i + 1 == cl.lines.size();
        std::string serves = Registered(cl.lines[i], station.runner(i));
        // Each network server is reported only when its accessor returns non-null for this line.
        if (const HartIpServer* server = station.hartIp(i)) {
            serves += " HART-IP on " + cl.lines[i].hartIp->bindAddress + ":" +
                      std::to_string(server->port()) + " (TCP and UDP).";
        }
        if (const ModbusTcpServer* server = station.modbusTcp(i)) {
            serves += " MODBUS TCP on " + cl.lines[i].modbusTcp->bindAddress + ":" +
                      std::to_string(server->port()) + ".";
        }
        if (const DeviceServer* server = station.deviceServer(i)) {
            const std::string& at = cl.lines[i].deviceServer->bindAddress;
            // A zero port is left out of the message.
            if (server->rawPort() != 0) {
                serves += " Raw TCP on " + at + ":" + std::to_string(server->rawPort()) + ".";
            }
            if (server->rfc2217Port() != 0) {
                serves += " RFC 2217 on " + at + ":" + std::to_string(server->rfc2217Port()) + ".";
            }
        }
        station.Say(serves + (last ? " Ctrl+C ends.\n" : "\n"));
    }

    int received = 0;
    // sigwait returns nonzero on failure, so the loop waits again until one of the blocked end
    // signals arrives.
    while (sigwait(&endSignals, &received) != 0) {
    }
    // The removal messages are printed only after Stop returns.
    station.Stop();
    for (const SimCommandLine& line : cl.lines) {
        // std::endl flushes each line, so the messages appear even when output goes to a pipe.
        std::cout << "t6420-sim: COM" << line.com << " removed." << std::endl;
    }
    return 0;
}
