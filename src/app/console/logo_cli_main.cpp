// t6420-logo: the command line over the logo, driver and HART layers. See logo_cli.h.

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/console/logo_cli.h"
#include "ports/release_on_signal.h"

int main(int argc, char** argv) {
    // Ctrl+C in the middle of a download must not leave the port's exclusive flag set.
    std::string why;
    if (!t6420::ports::ReleasePortsOnExit(&why)) {
        std::cerr << "t6420-logo: " << why << "\n";
    }
    // After the ports' release, so that the note is said first and the release still runs.
    if (!t6420::cli::SayStopNoteOnInterrupt(&why)) {
        std::cerr << "t6420-logo: " << why << "\n";
    }
    const std::vector<std::string> args(argv + 1, argv + argc);
    const int code =
        t6420::cli::Run(args, std::cout, std::cerr, t6420::cli::StandardErrorIsTerminal());
    // SIGPIPE is ignored, so a reader that went away (`| head`) shows as a failed write. The job
    // still ran to its end (stopping a download half-way would leave a partial logo); the lost
    // output is reported by the status.
    std::cout.flush();
    const bool outputLost =
        !std::cout || !std::cerr || std::ferror(stdout) != 0 || std::ferror(stderr) != 0;
    return code == t6420::cli::kExitOk && outputLost ? t6420::cli::kExitOutput : code;
}
