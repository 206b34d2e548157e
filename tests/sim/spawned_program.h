#pragma once
// A program run as a user runs it, for tests that talk to it while it runs.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace t6420::sim::test {

// A program started as a user starts it, with its standard output and error on one pipe that
// the test reads with a deadline. It is killed if the test ends first.
class SpawnedProgram {
  public:
    SpawnedProgram(const std::string& path, std::vector<std::string> args) {
        int pipe[2];
        if (::pipe(pipe) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
        ::posix_spawn_file_actions_adddup2(&actions, pipe[1], STDERR_FILENO);
        ::posix_spawn_file_actions_addclose(&actions, pipe[0]);
        args.insert(args.begin(), path);
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        if (::posix_spawn(&m_pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
            m_pid = -1;
        }
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
        m_out = pipe[0];
    }
    ~SpawnedProgram() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            Wait();
        }
        ::close(m_out);
    }
    SpawnedProgram(const SpawnedProgram&) = delete;
    SpawnedProgram& operator=(const SpawnedProgram&) = delete;

    // Reads its output until it says `what`; false when it ends first or a generous bound
    // passes.
    bool ReadUntil(const std::string& what) {
        const auto end = std::chrono::steady_clock::now() + kPatience;
        while (m_text.find(what) == std::string::npos) {
            if (!ReadMore(end)) {
                return false;
            }
        }
        return true;
    }
    // Reads the rest of its output, then waits for it to end; its wait status.
    int Finish() {
        const auto end = std::chrono::steady_clock::now() + kPatience;
        while (ReadMore(end)) {
        }
        return Wait();
    }
    pid_t Pid() const { return m_pid; }
    const std::string& Text() const { return m_text; }

  private:
    static constexpr std::chrono::seconds kPatience{60};

    // False at the end of the output, or at `end`.
    bool ReadMore(std::chrono::steady_clock::time_point end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd fd{m_out, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char buffer[4096];
        const ssize_t n = ::read(m_out, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        m_text.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    int Wait() {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return status;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_text;
};

}  // namespace t6420::sim::test
