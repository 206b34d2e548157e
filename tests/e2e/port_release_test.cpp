// Ports and other processes, end to end: a tool that ends with its MODBUS port open (normally,
// or by a signal, even in the middle of a download) leaves the port free for the next start, and
// a port that another program holds open without a lock is not used.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/trace.h"
#include "ports/release_on_signal.h"
#include "support/child_process.h"
#include "support/dialog_rig.h"
#include "support/sim_dialog.h"
#include "support/sim_port.h"

namespace t6420 {
namespace {

using testing::ChildProcess;
using testing::DialogRig;

constexpr int kCom = 7;
const std::string kPort = "COM7";

// The tool as a user leaves it: MODBUS open on the simulator. The dialog is never destroyed,
// so nothing closes the port on the way out but what the program installed.
DialogRig*& TheTool() {
    static DialogRig* rig = nullptr;
    return rig;
}

bool OpenModbusAsTheTool() {
    if (!ports::ReleasePortsOnExit()) {
        return false;
    }
    DialogRig*& rig = TheTool();
    rig = new DialogRig;
    rig->ChooseProtocol(0);
    if (!rig->ChoosePort(kPort)) {
        return false;
    }
    rig->dlg.OnOpenCom();
    rig->SetLogoPath(testing::SampleLogo());
    return rig->dlg.m_portOpen == 1;
}

// Waits until the simulator has taken `bytes` from the line; false after the deadline.
bool WaitForBytes(const sim::SimRunner& runner, std::uint64_t bytes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (runner.bytesReceived() < bytes) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Waits until the simulator has seen the tool go (more hang-ups than `before`): what was still
// coming off the paced line is then dropped, and cannot run into the next tool's first frame.
bool WaitForHangUp(const sim::SimRunner& runner, std::uint64_t before) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (runner.hangUps() <= before) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A pseudo-terminal keeps the line settings of a client that ended without restoring them, and
// it drops PARENB: libmodbus' next 8E1 connect then changes nothing, and glibc's tcsetattr
// reports EINVAL for it although nothing is wrong with the port. A real port has no such trap.
// Leave the line without a rate, as the simulator leaves it once it sees the client gone.
void ResetPseudoTerminal(const std::filesystem::path& device) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::cfsetspeed(&tio, B0);
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    ::close(fd);
}

// After the other tool has gone, a new one lists the port, opens it and works over it.
void ExpectTheNextStartUsesThePort(sim::SimRunner& runner, const std::string& title) {
    // The trace tells why, should the port be refused.
    std::ostringstream log;
    trace::SetStream(&log);
    DialogRig next;
    next.ChooseProtocol(0);
    const bool listed = next.ChoosePort(kPort);
    if (listed) {
        next.dlg.OnOpenCom();
    }
    trace::SetStream(nullptr);
    ASSERT_TRUE(listed) << title << ": not listed\n" << log.str();
    EXPECT_EQ(next.MessageTexts(), std::vector<std::string>{"Open Serial port successful."})
        << title << "\n"
        << log.str();
    next.ChooseDisplay(1);
    EXPECT_TRUE(runner.instrument().displayOn()) << title;
}

TEST(PortRelease, AToolEndingWithItsPortOpenLeavesItFree) {
    struct Case {
        const char* title;
        int signal;        // 0: it ends normally, without "Close COM"
        bool midDownload;  // the signal comes while a download blocks the tool
    };
    const Case cases[] = {
        {"normal end", 0, false},
        {"SIGTERM while open", SIGTERM, false},
        {"SIGTERM in the middle of a download", SIGTERM, true},
        {"SIGHUP in the middle of a download", SIGHUP, true},
    };
    // Past the probe and a few of the twelve 75-byte block requests.
    constexpr std::uint64_t kSomeBlocks = 300;
    for (const Case& c : cases) {
        testing::ScopedPortDirectory ports;
        sim::SimRunner runner;
        {
            // The tool is forked before the simulator's thread exists: a fork copies no thread,
            // and a lock that thread held at that moment (the sanitizers' allocator) would stay
            // taken in the copy. It waits for the word that the simulator runs.
            int go[2];
            ASSERT_EQ(::pipe(go), 0);
            std::function<void()> download;
            if (c.midDownload) {
                download = [] { TheTool()->dlg.OnDownload(); };
            }
            ChildProcess tool(
                [&go] {
                    ::close(go[1]);
                    char word = 0;
                    return ::read(go[0], &word, 1) == 1 && OpenModbusAsTheTool();
                },
                download);
            ::close(go[0]);
            // Paced at 9600 bit/s a download lasts about a second: time to come in between.
            testing::StartSim(runner, sim::Bus::Modbus, kCom, {}, c.midDownload);
            const char word = 'g';
            const bool told = ::write(go[1], &word, 1) == 1;
            ::close(go[1]);
            ASSERT_TRUE(told && tool.Ready()) << c.title;
            DialogRig other;
            EXPECT_FALSE(other.ChoosePort(kPort)) << c.title << ": listed while the tool holds it";
            int status = 0;
            if (c.signal == 0) {
                status = tool.Finish();
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.title;
            } else {
                if (c.midDownload) {
                    ASSERT_TRUE(WaitForBytes(runner, kSomeBlocks)) << c.title;
                    EXPECT_LT(runner.instrument().blockLog().size(), 12u) << c.title;
                }
                const std::uint64_t hangUps = runner.hangUps();
                status = tool.Signal(c.signal);
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << c.title;
                if (c.midDownload) {
                    ASSERT_TRUE(WaitForHangUp(runner, hangUps)) << c.title;
                }
            }
        }
        ResetPseudoTerminal(runner.slavePath());
        ExpectTheNextStartUsesThePort(runner, c.title);
    }
}

TEST(PortRelease, APortOpenInAnotherProgramWithoutALockIsNotUsed) {
    testing::ScopedPortDirectory ports;
    sim::SimRunner runner;
    testing::StartSim(runner, sim::Bus::Modbus, kCom);
    DialogRig rig;  // listed the port before the other program came
    ASSERT_TRUE(rig.ChoosePort(kPort));
    {
        const std::filesystem::path device = runner.slavePath();
        ChildProcess terminal([&device] {
            return ::open(device.c_str(), O_RDWR | O_NOCTTY) >= 0;  // as a terminal program
        });
        ASSERT_TRUE(terminal.Ready());
        for (int protocol : {0, 1, 2}) {
            rig.ChooseProtocol(protocol);
            rig.view.messages.clear();
            rig.dlg.OnOpenCom();
            EXPECT_EQ(rig.MessageTexts(),
                      std::vector<std::string>{"Error: Open Serial port failure !"})
                << "protocol " << protocol;
            EXPECT_EQ(rig.dlg.m_portOpen, 0);
        }
        DialogRig later;
        EXPECT_FALSE(later.ChoosePort(kPort)) << "a held port is not listed";
        terminal.Finish();
    }
    EXPECT_EQ(runner.bytesReceived(), 0u) << "nothing was sent to the other program's port";
    ExpectTheNextStartUsesThePort(runner, "after the other program");
}

}  // namespace
}  // namespace t6420
