// The held descriptors in a fixed table of atomics, so that a signal handler can read it without
// a lock or an allocation, and the handlers that clear their flags before the process ends.

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "ports/holds.h"
#include "ports/release_on_signal.h"

namespace t6420::ports {

namespace {

// Each bus holds at most one port; the rest is room for tests and spare.
constexpr std::size_t kMaxHolds = 32;

// A slot holds (pid << 32) | (fd + 1), 0 when free. The pid keeps a forked child, which inherits
// the table and the descriptors, from clearing its parent's flags when it ends.
using Slot = std::atomic<std::uint64_t>;
static_assert(Slot::is_always_lock_free, "a signal handler reads the table");

std::array<Slot, kMaxHolds> g_holds{};

std::uint64_t SlotValue(int fd) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(::getpid())) << 32) |
           static_cast<std::uint32_t>(fd + 1);
}

constexpr std::array<int, 4> kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void OnEndingSignal(int signal) {
    const int savedErrno = errno;
    ReleaseHeldPorts();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigemptyset(&dfl.sa_mask);
    ::sigaction(signal, &dfl, nullptr);
    // Blocked until this handler returns, then delivered with the default action.
    ::raise(signal);
    errno = savedErrno;
}

void ReleaseAtExit() {
    ReleaseHeldPorts();
}

}  // namespace

bool RememberHold(int fd) noexcept {
    if (fd < 0) {
        return false;
    }
    const std::uint64_t value = SlotValue(fd);
    for (Slot& slot : g_holds) {
        std::uint64_t expected = 0;
        if (slot.compare_exchange_strong(expected, value)) {
            return true;
        }
    }
    return false;
}

void ForgetHold(int fd) noexcept {
    if (fd < 0) {
        return;
    }
    const std::uint64_t value = SlotValue(fd);
    for (Slot& slot : g_holds) {
        std::uint64_t expected = value;
        if (slot.compare_exchange_strong(expected, 0)) {
            return;
        }
    }
}

void ReleaseHeldPorts() noexcept {
    const auto pid = static_cast<std::uint32_t>(::getpid());
    for (const Slot& slot : g_holds) {
        const std::uint64_t value = slot.load();
        if (value != 0 && static_cast<std::uint32_t>(value >> 32) == pid) {
            const int fd = static_cast<int>(static_cast<std::uint32_t>(value)) - 1;
            ::ioctl(fd, TIOCNXCL);
        }
    }
}

bool ReleasePortsOnExit(std::string* error) {
    static std::mutex mutex;
    static bool atExitDone = false;
    const std::lock_guard<std::mutex> lock(mutex);
    if (!atExitDone) {
        if (std::atexit(ReleaseAtExit) != 0) {
            if (error != nullptr) {
                *error = "cannot register the release at exit";
            }
            return false;
        }
        atExitDone = true;
    }
    // A reader that goes away (`t6420-logo ... | head -1`) would otherwise end the program by
    // SIGPIPE in the middle of a write; ignored, the write fails instead and the program ends
    // through its own paths, which close the port.
    if (::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
        if (error != nullptr) {
            *error = std::string("cannot ignore SIGPIPE: ") + std::strerror(errno);
        }
        return false;
    }
    for (int signal : kEndingSignals) {
        struct sigaction previous {};
        if (::sigaction(signal, nullptr, &previous) != 0) {
            if (error != nullptr) {
                *error = std::string("cannot read the action of ") + ::strsignal(signal) + ": " +
                         std::strerror(errno);
            }
            return false;
        }
        // nohup and the like ask for the signal to be ignored; a handler would end the program.
        if (previous.sa_handler == SIG_IGN || previous.sa_handler == OnEndingSignal) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = OnEndingSignal;
        ::sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        if (::sigaction(signal, &action, nullptr) != 0) {
            if (error != nullptr) {
                *error = std::string("cannot handle ") + ::strsignal(signal) + ": " +
                         std::strerror(errno);
            }
            return false;
        }
    }
    return true;
}

}  // namespace t6420::ports
