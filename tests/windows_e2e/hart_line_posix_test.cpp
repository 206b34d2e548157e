// The Windows build's serial-line tests under Wine, over a real COM port: a pseudo-terminal
// mapped to a Wine COM port of the Windows build tree's prefix, whose other end this test keeps
// echoing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace t6420 {
namespace {

namespace fs = std::filesystem;

// Sends back every byte that the Windows side writes, until told to stop. While the Windows
// side has the port closed the master reports a hang-up: wait for the next open.
class Echo {
  public:
    explicit Echo(int master) : m_master(master), m_thread([this] { Run(); }) {}
    ~Echo() {
        m_stop = true;
        m_thread.join();
    }
    Echo(const Echo&) = delete;
    Echo& operator=(const Echo&) = delete;

  private:
    void Run() {
        std::uint8_t buffer[4096];
        while (!m_stop) {
            pollfd in{m_master, POLLIN, 0};
            if (::poll(&in, 1, 20) <= 0) {
                continue;
            }
            if ((in.revents & POLLIN) == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            for (ssize_t done = 0; n > 0 && done < n && !m_stop;) {
                const ssize_t w = ::write(m_master, buffer + done, static_cast<size_t>(n - done));
                if (w > 0) {
                    done += w;
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        }
    }

    int m_master;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(WineComPort, WindowsLineTestsPassOverAPseudoTerminal) {
    const fs::path build = T6420_WINDOWS_BUILD;
    const fs::path exe = build / "tests" / "t6420_hart_tests.exe";
    const fs::path prefix = build / "wine";
    ASSERT_TRUE(fs::exists(exe)) << exe;
    ASSERT_TRUE(fs::exists(prefix / "dosdevices")) << prefix;

    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    char slave[128] = {};
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    ASSERT_EQ(ptsname_r(master, slave, sizeof slave), 0);
    // A number of its own per run, so that runs in parallel do not meet; never COM1, which
    // Wine gives the console.
    const int number = 100 + static_cast<int>(getpid() % 150);
    const fs::path link = prefix / "dosdevices" / ("com" + std::to_string(number));
    std::error_code ignored;
    fs::remove(link, ignored);
    fs::create_symlink(slave, link);
    const fs::path output =
        fs::temp_directory_path() / ("t6420-wine-com-" + std::to_string(getpid()) + ".txt");

    // Everything the child needs is made before the fork: it only redirects and executes.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("WINEPREFIX=", 0) != 0 && entry.rfind("WINEDEBUG=", 0) != 0 &&
            entry.rfind("T6420_TEST_COM=", 0) != 0) {
            env.push_back(entry);
        }
    }
    env.push_back("WINEPREFIX=" + prefix.string());
    env.push_back("WINEDEBUG=-all");
    env.push_back("T6420_TEST_COM=COM" + std::to_string(number));
    std::vector<char*> envp;
    for (std::string& entry : env) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    const std::string exePath = exe.string();
    char wine[] = "wine";
    char filter[] = "--gtest_filter=ComPort.*:EchoPort*";
    char* argv[] = {wine, const_cast<char*>(exePath.c_str()), filter, nullptr};
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);

    int status = -1;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(out, 1);
        dup2(out, 2);
        execvpe("wine", argv, envp.data());
        _exit(127);
    }
    ::close(out);
    {
        Echo echo(master);
        // Wine's first start in a prefix takes a few seconds; the tests a few more.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        while (waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                ADD_FAILURE() << "the Windows tests did not end within 3 minutes";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    fs::remove(link, ignored);
    const std::string text = ReadAll(output);
    fs::remove(output, ignored);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    // Every case ran: none was skipped for want of the port.
    EXPECT_NE(text.find("[  PASSED  ] 7 tests"), std::string::npos) << text;
    EXPECT_EQ(text.find("SKIPPED"), std::string::npos) << text;

    // What the open left on the line, as the kernel keeps it after the close: 1200 baud, 8
    // data bits with odd parity (the terminal drops PARENB itself), one stop bit, no flow
    // control, raw.
    termios tio{};
    ASSERT_EQ(tcgetattr(master, &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), B1200);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_NE(tio.c_cflag & PARODD, 0u);
    EXPECT_EQ(tio.c_cflag & (CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    ::close(master);
}

}  // namespace
}  // namespace t6420
