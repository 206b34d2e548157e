// t6420-sim: a simulated T6420 on a pseudo-terminal registered as COM<n>.

#include <pthread.h>
#include <signal.h>

#include <iostream>
#include <string>
#include <vector>

#include "sim/command_line.h"
#include "sim/runner.h"

namespace {

constexpr int kBadArguments = 2;

}  // namespace

int main(int argc, char** argv) {
    using namespace t6420::sim;
    const std::vector<std::string> args(argv + 1, argv + argc);
    SimCommandLine cl;
    std::string error;
    if (!ParseCommandLine(args, &cl, &error)) {
        std::cerr << "t6420-sim: " << error << "\nTry 't6420-sim --help'.\n";
        return kBadArguments;
    }
    if (cl.help) {
        std::cout << HelpText();
        return 0;
    }
    if (cl.version) {
        std::cout << t6420::options::VersionText("t6420-sim");
        return 0;
    }
    if (!cl.note.empty()) {
        std::cerr << "t6420-sim: " << cl.note << '\n';
    }

    // The signals that end the program are taken by sigwait below; block them before the line
    // thread starts so that it inherits the mask and never sees them.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGINT);
    sigaddset(&endSignals, SIGTERM);
    sigaddset(&endSignals, SIGHUP);
    sigaddset(&endSignals, SIGQUIT);
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);
    // A closed console must not end the program before it has removed its port.
    signal(SIGPIPE, SIG_IGN);

    SimRunner runner;
    RunnerOptions options;
    options.pacing = cl.pacing;
    options.picture = cl.picture;
    options.console = cl.quiet ? nullptr : &std::cout;
    if (cl.addresses.empty()) {
        auto slave = MakeSlave(cl.bus, runner.instrument(), cl.knobs, &error);
        if (!slave) {
            std::cerr << "t6420-sim: " << error << "\nTry 't6420-sim --help'.\n";
            return kBadArguments;
        }
        if (!runner.Start(std::move(slave), cl.com, options, &error)) {
            std::cerr << "t6420-sim: " << error << '\n';
            return 1;
        }
        std::cout << "t6420-sim: " << BusName(cl.bus) << " instrument registered as COM" << cl.com
                  << " (" << runner.slavePath().string() << "), " << cl.baud << " baud"
                  << (cl.pacing ? " paced" : ", no pacing") << "; display pictures go to "
                  << cl.picture.string() << ". Ctrl+C ends." << std::endl;
    } else {
        if (!runner.StartDevices(cl.bus, cl.com, cl.addresses, cl.knobs, options, &error)) {
            std::cerr << "t6420-sim: " << error << "\nTry 't6420-sim --help'.\n";
            return 1;
        }
        std::cout << "t6420-sim: " << cl.addresses.size() << ' ' << BusName(cl.bus)
                  << " instruments registered as COM" << cl.com << " ("
                  << runner.slavePath().string() << "), " << cl.baud << " baud"
                  << (cl.pacing ? " paced" : ", no pacing") << ", at addresses";
        for (std::size_t i = 0; i < cl.addresses.size(); ++i) {
            std::cout << (i == 0 ? " " : ", ") << cl.addresses[i];
        }
        std::cout << "; display pictures go to "
                  << DevicePicture(cl.picture, cl.addresses.front()).string() << " and so on."
                  << " Ctrl+C ends." << std::endl;
    }

    int received = 0;
    while (sigwait(&endSignals, &received) != 0) {
    }
    runner.Stop();
    std::cout << "t6420-sim: COM" << cl.com << " removed." << std::endl;
    return 0;
}
