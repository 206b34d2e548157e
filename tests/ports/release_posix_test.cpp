// A port held when the process ends is released however it ends: a tty's exclusive flag
// outlives its holder for as long as anything else keeps the tty open (here the pseudo-
// terminal's master), and the port would then stay refused.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "ports/ports.h"
#include "ports/release_on_signal.h"
#include "pty.h"
#include "support/child_process.h"

namespace t6420::ports {
namespace {

using t6420::testing::ChildProcess;
using testing::ExclusiveFlag;
using testing::Pty;

enum class HoldBy { ExclusiveOpen, LockOnForeignDescriptor };

// Takes the hold in a child as the buses do: through ExclusivePort (HART, PROFIBUS) or on a
// descriptor someone else opened (libmodbus).
bool HoldInChild(const std::filesystem::path& device, HoldBy how) {
    if (!ReleasePortsOnExit()) {
        return false;
    }
    if (how == HoldBy::ExclusiveOpen) {
        // Never closed: the child ends with it open.
        static ExclusivePort* port = new ExclusivePort(ExclusivePort::Open(device));
        return port->IsOpen();
    }
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    return fd >= 0 && LockExclusive(fd);
}

TEST(ReleaseOnExit, AHeldPortIsFreeAfterTheHolderEnds) {
    struct Case {
        const char* title;
        HoldBy how;
        int signal;  // 0: a normal exit without closing
    };
    const Case cases[] = {
        {"exit with an exclusive open", HoldBy::ExclusiveOpen, 0},
        {"exit with libmodbus' descriptor", HoldBy::LockOnForeignDescriptor, 0},
        {"SIGTERM", HoldBy::ExclusiveOpen, SIGTERM},
        {"SIGINT on libmodbus' descriptor", HoldBy::LockOnForeignDescriptor, SIGINT},
        {"SIGHUP", HoldBy::ExclusiveOpen, SIGHUP},
        {"SIGQUIT on libmodbus' descriptor", HoldBy::LockOnForeignDescriptor, SIGQUIT},
    };
    for (const Case& c : cases) {
        Pty pty;
        ASSERT_FALSE(pty.Path().empty());
        const std::filesystem::path device = pty.Path();
        ChildProcess child([&] { return HoldInChild(device, c.how); });
        ASSERT_TRUE(child.Ready()) << c.title;
        EXPECT_FALSE(ExclusivePort::Open(device).IsOpen()) << c.title << ": held while it lives";

        const int status = c.signal == 0 ? child.Finish() : child.Signal(c.signal);
        if (c.signal == 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.title;
        } else {
            // It still ends as the signal ends it, so its parent sees why.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << c.title;
        }
        EXPECT_EQ(ExclusiveFlag(device), 0) << c.title;
        EXPECT_TRUE(ExclusivePort::Open(device).IsOpen()) << c.title;
    }
}

// A forked child inherits the table and the descriptors; its end must not release its parent's
// port, which the parent still holds.
TEST(ReleaseOnExit, AForkedChildLeavesItsParentsHoldAlone) {
    Pty pty;
    const std::filesystem::path device = pty.Path();
    ChildProcess holder([&] {
        if (!HoldInChild(device, HoldBy::ExclusiveOpen)) {
            return false;
        }
        ChildProcess grandchild([] { return true; });
        return grandchild.Ready() && WIFEXITED(grandchild.Finish()) &&
               ExclusiveFlag(device) == (::geteuid() == 0 ? 1 : -1);
    });
    EXPECT_TRUE(holder.Ready()) << "the grandchild's exit cleared the flag";
    holder.Finish();
}

// An ignored signal stays ignored; SIGPIPE is ignored from then on, so that a reader that goes
// away makes a write fail instead of ending the program with its port held.
TEST(ReleaseOnExit, AnIgnoredSignalStaysIgnoredAndSigpipeIsIgnored) {
    ChildProcess child([] {
        ::signal(SIGHUP, SIG_IGN);
        struct sigaction hup {};
        struct sigaction term {};
        struct sigaction pipe {};
        return ReleasePortsOnExit() && ::sigaction(SIGHUP, nullptr, &hup) == 0 &&
               hup.sa_handler == SIG_IGN && ::sigaction(SIGTERM, nullptr, &term) == 0 &&
               term.sa_handler != SIG_DFL && ::sigaction(SIGPIPE, nullptr, &pipe) == 0 &&
               pipe.sa_handler == SIG_IGN;
    });
    EXPECT_TRUE(child.Ready());
    child.Finish();
}

}  // namespace
}  // namespace t6420::ports
