/*
 * Reads and clears the client's line rate through the kernel's termios2 on the master side, and
 * decides when that rate is too far from the instrument's for bytes to survive.
 */
#include "sim/runner_line_rate.h"

// termios2 lives in the kernel's header, which cannot meet glibc's <termios.h> in one unit.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstdlib>

namespace t6420::sim {

int ClientRate(int masterFd) {
    termios2 tio{};
    if (::ioctl(masterFd, TCGETS2, &tio) != 0) {
        return 0;
    }
    return static_cast<int>(tio.c_ospeed);
}

bool ClearClientRate(int masterFd) {
    termios2 tio{};
    if (::ioctl(masterFd, TCGETS2, &tio) != 0) {
        return false;
    }
    // Both the output and the input speed fields (the latter shifted by IBSHIFT) are emptied
    // before B0 marks "no rate".
    tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= B0;
    tio.c_ispeed = 0;
    tio.c_ospeed = 0;
    return ::ioctl(masterFd, TCSETS2, &tio) == 0;
}

bool RatesAgree(int clientRate, int lineRate) {
    if (clientRate <= 0 || lineRate <= 0) {
        return true;
    }
    return std::labs(static_cast<long>(clientRate) - lineRate) * 100 <=
           static_cast<long>(kRateTolerancePercent) * lineRate;
}

void Garble(std::span<std::uint8_t> bytes) {
    std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
}

}  // namespace t6420::sim
