// What t6420-logo says of a port it cannot have (the holder, as the port layer sees it, or why
// the name is no port), and ports in the ways people reach them: through a pipe that closes
// early, and through a network serial bridge.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/console/logo_cli.h"
#include "ports/ports.h"
#include "shell_command.h"
#include "sim/runner.h"
#include "sim/temp_ports.h"
#include "support/child_process.h"

namespace t6420::cli {
namespace {

TEST(CliPort, APortHeldByAnotherProgramNamesTheHolder) {
    sim::test::TempPortDirectory portDirectory;
    sim::SimRunner runner;
    sim::RunnerOptions options;
    options.pacing = false;
    std::string error;
    ASSERT_TRUE(runner.StartDevices(sim::Bus::Modbus, 21, {1}, {}, options, &error)) << error;
    const std::string device = runner.slavePath().string();

    // A terminal program's plain open: no lock, no exclusive flag.
    testing::ChildProcess holder(
        [&device] { return ::open(device.c_str(), O_RDWR | O_NOCTTY) >= 0; });
    ASSERT_TRUE(holder.Ready());
    std::ostringstream out;
    std::ostringstream err;
    const int code = cli::Run(
        {"display", "on", "--bus", "modbus", "--port", "COM21", "--address", "1"}, out, err, false);
    const int status = holder.Finish();

    EXPECT_EQ(code, kExitPort);
    EXPECT_NE(err.str().find("Error: Open Serial port failure ! (COM21 (" + device +
                             "): held by process " + std::to_string(holder.Pid())),
              std::string::npos)
        << err.str();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(runner.instrument().displayOn()) << "nothing reached the instrument";
}

using namespace std::chrono_literals;

// Generous: only a machine that is badly stuck takes this long.
constexpr auto kPatience = 10000ms;

std::string SampleLogo() {
    return std::string(T6420_SAMPLES_DIR) + "/t6420-logo.bmp";
}

// A reason that names the fault: not a holder for what is no terminal, and the port directory's
// trouble rather than "does not exist".
TEST(CliPort, ReasonsFitTheFault) {
    struct Case {
        const char* title;
        std::string port;
        std::function<void(const std::filesystem::path& dir)> arrange;
        std::function<std::string(const std::string& dir)> reason;  // a part of standard error
    };
    const Case cases[] = {
        {"a path that is no port", "/dev/null", [](const auto&) {},
         [](const std::string&) { return "(/dev/null is no serial port of this machine)"; }},
        {"a port that leads to no terminal", "COM5",
         [](const std::filesystem::path& dir) {
             std::filesystem::create_symlink("/dev/null", dir / "COM5");
         },
         [](const std::string&) { return "(COM5 (/dev/null): not a terminal)"; }},
        {"a port directory others may write to", "COM5",
         [](const std::filesystem::path& dir) {
             std::filesystem::create_symlink("/dev/null", dir / "COM5");
             ::chmod(dir.c_str(), 0777);
         },
         [](const std::string& dir) {
             return "(COM5 cannot be found: the port directory " + dir +
                    " is writable by everybody; make it yours alone: chmod go-w " + dir + ")";
         }},
    };
    for (const Case& c : cases) {
        sim::test::TempPortDirectory portDirectory;
        c.arrange(portDirectory.path());
        std::ostringstream out;
        std::ostringstream err;
        const int code =
            cli::Run({"identify", "--bus", "modbus", "--port", c.port}, out, err, false);
        EXPECT_EQ(code, kExitPort) << c.title;
        EXPECT_NE(err.str().find(c.reason(portDirectory.path().string())), std::string::npos)
            << c.title << ": " << err.str();
    }
}

// The status of the first program of a shell pipeline, and what the pipeline printed.
struct Pipeline {
    int firstStatus = -1;
    std::string out;
};

Pipeline RunPipeline(const std::string& pipeline) {
    Pipeline result;
    result.out = test::RunShell("bash -c '" + pipeline + "; echo \"status ${PIPESTATUS[0]}\"'").out;
    const std::size_t at = result.out.rfind("status ");
    if (at != std::string::npos) {
        result.firstStatus = std::atoi(result.out.c_str() + at + 7);
    }
    return result;
}

// A reader that stops early (`| head -1`) closes the pipe while the download still writes its
// trace. The program must not be ended by SIGPIPE with the port held: a killed holder leaves the
// exclusive flag set on the simulator's pseudo-terminal.
TEST(CliPort, AReaderThatGoesAwayLeavesThePortFree) {
    struct Case {
        const char* title;
        std::string tail;  // what follows the program in the pipeline
    };
    const Case cases[] = {
        {"head -1 of the trace", " --verbose 2>&1 | head -1"},
        {"standard output closed at once", " --verbose 2>&1 | true"},
    };
    for (const Case& c : cases) {
        sim::test::TempPortDirectory portDirectory;
        sim::SimRunner runner;
        sim::RunnerOptions options;  // paced: the trace goes on after the reader has gone
        std::string error;
        ASSERT_TRUE(runner.Start(sim::Bus::Modbus, 23, {}, options, &error)) << error;
        const Pipeline run = RunPipeline(std::string(T6420_LOGO_PROGRAM) + " download " +
                                         SampleLogo() + " --bus modbus --port COM23" + c.tail);
        EXPECT_GT(runner.bytesReceived(), 0u) << c.title << ": never reached the port\n" << run.out;
        EXPECT_EQ(run.firstStatus, kExitOutput) << c.title << ": the lost output goes unsaid";
        EXPECT_EQ(runner.instrument().blockLog().size(), 12u) << c.title << ": a partial logo";
        EXPECT_TRUE(sim::test::WaitFor(
            [&] { return ports::ExclusivePort::Open(runner.slavePath()).IsOpen(); }, kPatience))
            << c.title << ": the port stays held";
        EXPECT_EQ(runner.renewals(), 0u) << c.title << ": released by the program, not replaced";
    }
}

// A network serial bridge: socat makes a pseudo-terminal, holds both of its ends, and carries
// the bytes to the device server (here over a socket to another socat on the simulator's port, or
// to the simulator's port at once). It provides the port; it is no holder of it.
TEST(CliPort, APortBridgedBySocatDownloads) {
    ASSERT_EQ(std::system("command -v socat >/dev/null"), 0)
        << "socat is missing: scripts/install-deps installs it";
    struct Case {
        const char* title;
        bool overTcp;
    };
    for (const Case& c : {Case{"pty to the simulator's pty", false},
                          Case{"pty over a socket, as to a device server", true}}) {
        sim::test::TempPortDirectory portDirectory;
        sim::SimRunner runner;
        sim::RunnerOptions options;
        options.pacing = false;
        std::string error;
        ASSERT_TRUE(runner.Start(sim::Bus::Modbus, 24, {}, options, &error)) << error;
        const std::string device = runner.slavePath().string() + ",raw,echo=0";
        const std::filesystem::path link = portDirectory.path() / "COM25";
        // A socket of the test's own folder: a TCP port number could be taken by anything else.
        const std::string socket = (portDirectory.path() / "server.sock").string();
        std::vector<std::vector<std::string>> bridges;
        if (c.overTcp) {
            bridges.push_back({"socat", "unix-listen:" + socket, device});
            bridges.push_back({"socat", "pty,link=" + link.string() + ",raw,echo=0",
                               "unix-connect:" + socket + ",retry=50,interval=0.1"});
        } else {
            bridges.push_back({"socat", "pty,link=" + link.string() + ",raw,echo=0", device});
        }
        std::vector<pid_t> pids;
        for (const auto& argv : bridges) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                std::vector<char*> args;
                for (const std::string& a : argv) {
                    args.push_back(const_cast<char*>(a.c_str()));
                }
                args.push_back(nullptr);
                ::execvp(args[0], args.data());
                ::_exit(127);
            }
            pids.push_back(pid);
        }
        EXPECT_TRUE(sim::test::WaitFor([&] { return std::filesystem::exists(link); }, kPatience))
            << c.title << ": socat made no port";
        std::ostringstream out;
        std::ostringstream err;
        const int code = cli::Run({"download", SampleLogo(), "--bus", "modbus", "--port", "COM25"},
                                  out, err, false);
        EXPECT_EQ(code, kExitOk) << c.title << ": " << err.str();
        EXPECT_EQ(runner.instrument().blockLog().size(), 12u) << c.title;
        for (const pid_t pid : pids) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    }
}

}  // namespace
}  // namespace t6420::cli
