// What t6420-logo says when Ctrl+C ends it: the state the instrument may be in. The program runs
// as a user starts it, against a simulated instrument that takes its blocks at 1200 bit/s.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>

#include "ports/ports.h"
#include "sim/runner.h"
#include "sim/temp_ports.h"

// Passed to posix_spawn, so the program runs with the test's own environment.
extern char** environ;

namespace t6420::cli {
namespace {

// The program with its standard error on a pipe.
class Program {
  public:
    // args is taken by value so that arg.data() gives the writable char* that argv needs, and the
    // strings live until after the spawn. If pipe fails, both m_pid and m_err stay -1.
    explicit Program(std::vector<std::string> args) {
        int pipe[2];
        if (::pipe(pipe) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, pipe[1], STDERR_FILENO);
        ::posix_spawn_file_actions_addclose(&actions, pipe[0]);
        ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        // argv[0] is the program's path, as a shell would give it.
        args.insert(args.begin(), T6420_LOGO_PROGRAM);
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        // Standard error goes to the pipe's write end, the child gives up the read end, and
        // standard output goes to /dev/null.
        if (::posix_spawn(&m_pid, T6420_LOGO_PROGRAM, &actions, nullptr, argv.data(), environ) !=
            0) {
            // A failed spawn leaves m_pid at -1, which the tests' ASSERT_GT catches and which
            // keeps the destructor from killing anything.
            m_pid = -1;
        }
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
        // The parent closed its write end above, so a read returns 0 once the program has ended
        // instead of blocking.
        m_err = pipe[0];
    }
    ~Program() {
        // A test that fails early still leaves no program running that holds a port: it is killed
        // and reaped here.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            Wait();
        }
        ::close(m_err);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Reads standard error until `done` holds for what came, the program ends, or a generous
    // bound passes.
    bool ReadUntil(const std::function<bool(const std::string&)>& done) {
        // One deadline covers the whole call; each poll waits only for the time that is left of
        // it.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done(m_text)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd fd{m_err, POLLIN, 0};
            // A timeout or a poll error gives false, and so does a deadline that has already
            // passed.
            if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            char buffer[4096];
            const ssize_t n = ::read(m_err, buffer, sizeof buffer);
            if (n <= 0) {
                // End of file means that the program has ended, so what came so far decides the
                // result.
                return done(m_text);
            }
            // The text builds up over calls, so a later ReadUntil also sees what earlier calls
            // read.
            m_text.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
    int Wait() {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        // Reaped, so the destructor does not kill or wait for it again.
        m_pid = -1;
        return status;
    }
    pid_t Pid() const { return m_pid; }
    const std::string& Text() const { return m_text; }

  private:
    pid_t m_pid = -1;
    int m_err = -1;
    std::string m_text;
};

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // The search goes on from at + 1, so occurrences that overlap are all counted; Count("aaa",
    // "aa") is 2.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(CliStop, CtrlCInADownloadSaysWhatTheInstrumentHolds) {
    sim::test::TempPortDirectory portDirectory;
    sim::SimRunner runner;
    std::string error;
    ASSERT_TRUE(runner.StartDevices(sim::Bus::Modbus, 21, {1}, {{"baud", "1200"}}, {}, &error))
        << error;
    const std::string logo =
        (std::filesystem::path(T6420_SOURCE_DIR) / "samples/t6420-logo.bmp").string();
    Program program(
        {"download", logo, "--bus", "modbus", "--port", "COM21", "--baud", "1200", "--verbose"});
    ASSERT_GT(program.Pid(), 0);
    // The identity read and three blocks have gone out: the logo is in part on the instrument.
    ASSERT_TRUE(program.ReadUntil([](const std::string& text) {
        // Each frame sent shows as a "MODBUS >" line when --verbose is given.
        return Count(text, "MODBUS >") >= 4;
    })) << program.Text();
    ::kill(program.Pid(), SIGINT);
    ASSERT_TRUE(program.ReadUntil([](const std::string& text) {
        // The note must have its newline too, so that the regex below sees the whole line.
        return text.find("t6420-logo: stopped") != std::string::npos &&
               text.find('\n', text.find("t6420-logo: stopped")) != std::string::npos;
    })) << program.Text();
    const int status = program.Wait();
    // The program ended by SIGINT itself, which a shell reports as 128 + 2 = 130.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "the shell says 130";

    std::smatch m;
    const std::string& text = program.Text();
    ASSERT_TRUE(std::regex_search(
        text, m,
        std::regex(R"(t6420-logo: stopped after block (\d+) of 12: the instrument holds a )"
                   R"(partial logo\n)")))
        << text;
    // The blocks the instrument took: those before the note, and perhaps the one then on the way.
    const std::size_t said = std::stoul(m[1].str());
    const std::size_t taken = runner.instrument().blockLog().size();
    EXPECT_TRUE(taken == said || taken == said + 1) << said << " said, " << taken << " taken";
}

// A parallel batch stopped with a job running on each of two lines: a note for each line, each
// with the blocks its instrument took, and both ports free again.
TEST(CliStop, CtrlCInAParallelBatchSaysItForEveryLine) {
    sim::test::TempPortDirectory portDirectory;
    sim::SimRunner runners[2];
    // Both lines are Modbus at 1200 bit/s, as COM21 and COM22.
    const int coms[2] = {21, 22};
    std::string error;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(
            runners[i].StartDevices(sim::Bus::Modbus, coms[i], {1}, {{"baud", "1200"}}, {}, &error))
            << error;
    }
    const std::string logo =
        (std::filesystem::path(T6420_SOURCE_DIR) / "samples/t6420-logo.bmp").string();
    const std::filesystem::path batch = portDirectory.path() / "line.csv";
    // One row per line: port, bus, address, baud, logo; COM21 is job 1 and COM22 is job 2.
    std::ofstream(batch) << "COM21,modbus,1,1200," << logo << "\nCOM22,modbus,1,1200," << logo
                         << "\n";
    Program program({"batch", batch.string(), "--parallel"});
    ASSERT_GT(program.Pid(), 0);
    // Both instruments hold part of a logo.
    ASSERT_TRUE(sim::test::WaitFor(
        [&] {
            return runners[0].instrument().blockLog().size() >= 2 &&
                   runners[1].instrument().blockLog().size() >= 2;
        },
        std::chrono::seconds(60)));
    ::kill(program.Pid(), SIGINT);
    const std::regex note(R"(t6420-logo: stopped in job (\d) of 2 \(line \d, COM(\d+) MODBUS )"
                          R"(address 1\) after block (\d+) of 12: the instrument holds a partial )"
                          R"(logo\n)");
    // Waits until both notes have come; a note only counts when its line is complete.
    ASSERT_TRUE(program.ReadUntil([&](const std::string& text) {
        return std::distance(std::sregex_iterator(text.begin(), text.end(), note),
                             std::sregex_iterator()) == 2;
    })) << program.Text();
    const int status = program.Wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);

    const std::string& text = program.Text();
    std::set<std::string> said;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), note);
         it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        // The COM number picks the simulator, and with it the job number that the note must give.
        const std::size_t index = m[2].str() == "21" ? 0 : 1;
        EXPECT_EQ(m[1].str(), std::to_string(index + 1)) << "job and port agree";
        said.insert(m[2].str());
        const std::size_t blocks = std::stoul(m[3].str());
        const std::size_t taken = runners[index].instrument().blockLog().size();
        EXPECT_TRUE(taken == blocks || taken == blocks + 1)
            << "COM" << m[2].str() << ": " << blocks << " said, " << taken << " taken";
    }
    EXPECT_EQ(said, (std::set<std::string>{"21", "22"})) << text;
    for (const int com : coms) {
        // Each port can be opened again once the program has ended.
        EXPECT_TRUE(ports::TrialOpen("\\\\.\\COM" + std::to_string(com))) << "COM" << com;
    }
}

}  // namespace
}  // namespace t6420::cli
