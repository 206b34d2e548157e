#pragma once
// A pseudo-terminal for a driver under test: the driver opens its slave side as a port, the test
// keeps the master side.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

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

}  // namespace t6420::testing
