// t6420-logo: runs one command line. The commands are in logo_cli_commands.cpp,
// logo_cli_batch.cpp and logo_cli_convert.cpp, the arguments in logo_cli_options.cpp, the
// output in logo_cli_output.cpp.

#include "app/console/logo_cli.h"

#include <iostream>

#include "app/console/logo_cli_internal.h"
#include "core/trace.h"

namespace t6420::cli {

namespace {

// Whether the line asks for JSON, read before the rest is checked: a script that asked for it
// gets JSON even for an argument the parser refuses.
bool AsksForJson(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        // Arguments after "--" are not options, so a "--json" there does not count.
        if (arg == "--") {
            break;
        }
        if (arg == "--json") {
            return true;
        }
    }
    return false;
}

}  // namespace

// Reads batch jobs from standard input when the command is "batch -".
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool progress) {
    return Run(args, std::cin, out, err, progress);
}

int Run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err, bool progress) {
    Options options;
    std::string error;
    // A refused argument gets the message on err and, only when "--json" appears before any "--",
    // one failure object on out; the exit code is kExitUsage (2).
    if (!ParseArguments(args, &options, &error)) {
        err << "t6420-logo: " << error << "\nTry 't6420-logo --help'.\n";
        if (AsksForJson(args)) {
            out << FailureJson(error) << std::endl;
        }
        return kExitUsage;
    }
    // Help and Version return before any tracing or device work starts.
    if (options.command == Command::Help) {
        out << HelpText();
        return kExitOk;
    }
    if (options.command == Command::Version) {
        out << options::VersionText("t6420-logo");
        return kExitOk;
    }
    // On every return below, the trace stream is reset to nullptr, but only when this run attached
    // it; a trace already enabled before Run is left as it was.
    struct TraceScope {
        bool own = false;
        ~TraceScope() {
            if (own) {
                trace::SetStream(nullptr);
            }
        }
    } traceScope;
    // "--verbose" sends the trace to err. Otherwise the environment may open one, and this run
    // owns it only if that call succeeds and tracing is then enabled.
    if (options.verbose) {
        trace::SetStream(&err);
        traceScope.own = true;
    } else if (!trace::Enabled()) {
        traceScope.own = trace::OpenFromEnvironment() && trace::Enabled();
    }
    // The bar needs all three: `progress`, no "--quiet" and no "--json".
    std::ostream* bar = progress && !options.quiet && !options.json ? &err : nullptr;
    Printer printer(options, out, err);
    SetStopNoteScope({}, options.json);
    const Target& target = options.target;
    switch (options.command) {
        case Command::Identify: {
            // The report is printed before returning, and the exit code is the job's own code.
            const JobReport outcome = RunIdentify(target);
            printer.Report("identify", target, outcome);
            return outcome.code;
        }
        case Command::Download: {
            const JobReport outcome = RunDownload(target, options.file, options.displayOn, bar);
            printer.Report("download", target, outcome, options.file, options.displayOn);
            return outcome.code;
        }
        case Command::Display: {
            const JobReport outcome = RunDisplay(target, options.displayOn);
            printer.Report("display", target, outcome, {}, options.displayOn);
            return outcome.code;
        }
        case Command::Scan:
            return RunScan(options, printer, bar);
        case Command::Batch:
            return RunBatch(options, printer, in, bar);
        case Command::Convert:
            return RunConvert(options, out, err);
        case Command::Ports:
            return RunPorts(options, printer);
        // These were handled above. They are listed so that the switch names every command, and
        // they end with kExitOk.
        case Command::Help:
        case Command::Version:
            break;
    }
    return kExitOk;
}

}  // namespace t6420::cli
