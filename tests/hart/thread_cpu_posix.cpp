/*
 * Reads the calling thread's CPU clock and turns its seconds and nanoseconds into one millisecond
 * count.
 */
#include <time.h>

#include "thread_cpu.h"

namespace t6420::test {

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

}  // namespace t6420::test
