#pragma once
// A pseudo-terminal for a driver under test: the driver opens its slave side as a port, the test
// keeps the master side.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace t6420::testing {

// A new pseudo-terminal's master descriptor, its slave side's path in `slavePath`; -1 when none
// could be had.
inline int OpenPtyMaster(std::string* slavePath) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0) {
        if (master >= 0) {
            ::close(master);
        }
        return -1;
    }
    *slavePath = name;
    return master;
}

// Writes `bytes` on the master side and returns once `watch`, a descriptor of the test's own on
// the slave side, can read all of them: the line under test then has them, and a virtual clock
// never runs ahead of the kernel.
inline void Feed(int master, int watch, const std::vector<std::uint8_t>& bytes) {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int queued = 0;
    while (::ioctl(watch, FIONREAD, &queued) == 0 && queued < static_cast<int>(bytes.size()) &&
           std::chrono::steady_clock::now() < limit) {
        pollfd p{watch, POLLIN, 0};
        ::poll(&p, 1, 1);
    }
    ASSERT_EQ(queued, static_cast<int>(bytes.size()));
}

}  // namespace t6420::testing
