/*
 * Adds up the kernel and user time Windows reports for the calling thread and returns the sum in
 * milliseconds; if the query fails, the result is 0.0.
 */
#include <windows.h>

#include "thread_cpu.h"

namespace t6420::test {

double ThreadCpuMs() {
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) {
        return 0.0;
    }
    auto ms = [](const FILETIME& t) {  // in units of 100 ns
        const auto ticks =
            (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
        // Ten thousand ticks of 100 ns make one millisecond, so 25,000,000 ticks come out as 2500
        // ms.
        return static_cast<double>(ticks) / 10'000.0;
    };
    return ms(kernel) + ms(user);
}

}  // namespace t6420::test
