#pragma once
// A program of the Windows build run under Wine as a child process, with a time-out, its
// console output kept in a file for the failure message; and a COM port of the build's Wine
// prefix mapped to a pseudo-terminal for the length of a test.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace t6420::testing {

struct WineResult {
    bool started = false;
    bool timedOut = false;
    int exitCode = -1;  // the program's, when it ended by itself
    std::string output;
};

// Runs `wine <command>` in `prefix` (WINEDEBUG=-all) with `env` added ("NAME=value"), and
// waits for its end at most `limit`; beyond that its process group is killed. A `launcher`
// goes before "wine": xvfb-run for a program that opens windows.
inline WineResult RunUnderWine(const std::filesystem::path& prefix,
                               const std::vector<std::string>& command,
                               const std::vector<std::string>& env, std::chrono::milliseconds limit,
                               const std::filesystem::path& outputFile,
                               const std::vector<std::string>& launcher = {}) {
    WineResult result;
    std::vector<std::string> argText = launcher;
    argText.push_back("wine");
    argText.insert(argText.end(), command.begin(), command.end());
    std::vector<std::string> envText{"WINEPREFIX=" + prefix.string(), "WINEDEBUG=-all"};
    envText.insert(envText.end(), env.begin(), env.end());
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool overridden = false;
        for (const std::string& own : envText) {
            overridden = overridden || own.starts_with(name);
        }
        if (!overridden) {
            envText.push_back(entry);
        }
    }
    auto pointers = [](std::vector<std::string>& texts) {
        std::vector<char*> p;
        for (std::string& t : texts) {
            p.push_back(t.data());
        }
        p.push_back(nullptr);
        return p;
    };
    std::vector<char*> argv = pointers(argText);
    std::vector<char*> envp = pointers(envText);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_init(&attr);
    // A group of its own, so that a time-out ends Wine's helper processes with it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (spawned != 0) {
        result.output = argText[0] + " did not start: " + std::to_string(spawned);
        return result;
    }
    result.started = true;

    // The child's end as an event: a pidfd turns readable when it exits.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        int ready;
        while ((ready = ::poll(&p, 1, static_cast<int>(limit.count()))) < 0 && errno == EINTR) {
        }
        ::close(pidfd);
        result.timedOut = ready == 0;
    }
    if (result.timedOut) {
        ::kill(-pid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    std::ifstream in(outputFile);
    std::ostringstream text;
    text << in.rdbuf();
    result.output = text.str();
    return result;
}

// "Z:\work\main\samples\t6420-logo.bmp": Wine's drive Z: is the Linux root.
inline std::string WindowsPath(const std::filesystem::path& linuxPath) {
    std::string text = "Z:" + std::filesystem::absolute(linuxPath).string();
    for (char& c : text) {
        if (c == '/') {
            c = '\\';
        }
    }
    return text;
}

// COM<number> of a Wine prefix standing for `device` while the object lives: the link Wine
// opens the port through. The serial device map, from which the program lists its ports, is
// volatile in Wine and made when its server starts; ComListing() adds the entry inside the run.
class WineComPort {
  public:
    WineComPort(const std::filesystem::path& prefix, int number,
                const std::filesystem::path& device)
        : m_link(prefix / "dosdevices" / ("com" + std::to_string(number))), m_number(number) {
        std::error_code ec;
        std::filesystem::remove(m_link, ec);
        std::filesystem::create_symlink(device, m_link, ec);
        m_made = !ec;
    }
    ~WineComPort() {
        std::error_code ec;
        std::filesystem::remove(m_link, ec);
    }
    WineComPort(const WineComPort&) = delete;
    WineComPort& operator=(const WineComPort&) = delete;

    bool made() const { return m_made; }
    // "cmd /c reg add ... && <program>": Wine's own numbering, \Device\Serial<n-1> = COM<n>.
    std::vector<std::string> ComListing() const {
        return {"reg",
                "add",
                "HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM",
                "/v",
                "\\Device\\Serial" + std::to_string(m_number - 1),
                "/t",
                "REG_SZ",
                "/d",
                "COM" + std::to_string(m_number),
                "/f",
                "&&"};
    }

    // "cmd /c", the listing, then the program with its arguments: a run on this port.
    std::vector<std::string> Command(const std::string& program,
                                     const std::vector<std::string>& args) const {
        std::vector<std::string> command{"cmd", "/c"};
        for (const std::string& word : ComListing()) {
            command.push_back(word);
        }
        command.push_back(program);
        command.insert(command.end(), args.begin(), args.end());
        return command;
    }

  private:
    std::filesystem::path m_link;
    int m_number;
    bool m_made = false;
};

}  // namespace t6420::testing
