#pragma once
// ser2net in front of a serial device (the simulator's pseudo-terminal), as a plant's serial
// device server: a raw accepter (TCP_NODELAY, no character delay) or a telnet(rfc2217) one, a
// child process on a free port of 127.0.0.1, ended when the object goes. For tests and
// benchmarks on Linux.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace t6420::testing {

class Ser2net {
  public:
    // The program, or an empty path when it is not installed.
    static std::filesystem::path Program() {
        for (const char* path : {"/usr/sbin/ser2net", "/usr/bin/ser2net"}) {
            if (std::filesystem::exists(path)) {
                return path;
            }
        }
        return {};
    }

    enum class Accepter { Raw, Rfc2217 };

    // Starts ser2net for `device` at `baud` (8 data bits, no parity, one stop bit) on a raw
    // accepter; port() is 0 when it did not come up.
    Ser2net(const std::filesystem::path& device, int baud)
        : Ser2net(device, std::to_string(baud) + "n81", Accepter::Raw) {}

    // The same with the connector's `format` as ser2net writes it ("19200e81"): the line's
    // setting until an RFC 2217 client sets another.
    Ser2net(const std::filesystem::path& device, const std::string& format, Accepter accepter) {
        const std::filesystem::path program = Program();
        const std::uint16_t port = FreePort();
        if (program.empty() || port == 0) {
            return;
        }
        m_config =
            std::filesystem::temp_directory_path() /
            ("t6420-ser2net-" + std::to_string(::getpid()) + "-" + std::to_string(port) + ".yaml");
        std::ofstream(m_config) << "connection: &line\n"
                                << "  accepter: "
                                << (accepter == Accepter::Rfc2217 ? "telnet(rfc2217),tcp,"
                                                                  : "tcp(nodelay),")
                                << "127.0.0.1," << port << "\n"
                                << "  connector: serialdev," << device.string() << "," << format
                                << ",local\n"
                                << "  options:\n    chardelay: false\n";
        // -u: no UUCP lock files in /var/lock.
        std::vector<std::string> args = {program.string(), "-n", "-d", "-u", "-c",
                                         m_config.string()};
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (::posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            m_pid = 0;
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!Listening(port) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds{10});
        }
        m_port = Listening(port) ? port : 0;
    }
    ~Ser2net() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (!m_config.empty()) {
            std::error_code ec;
            std::filesystem::remove(m_config, ec);
        }
    }
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    std::uint16_t port() const { return m_port; }

  private:
    // A port of 127.0.0.1 that nothing listens on now: ser2net takes no port 0.
    static std::uint16_t FreePort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        std::uint16_t port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
        }
        ::close(fd);
        return port;
    }

    // Whether something listens on 127.0.0.1:`port`, from the kernel's table: a trial connect
    // would be a client to a server that serves one at a time.
    static bool Listening(std::uint16_t port) {
        std::ifstream table("/proc/net/tcp");
        std::string line;
        char wanted[16];
        std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (local == wanted && state == "0A") {
                return true;
            }
        }
        return false;
    }

    pid_t m_pid = 0;
    std::filesystem::path m_config;
    std::uint16_t m_port = 0;
};

}  // namespace t6420::testing
