// Error numbers in words: the same on both systems, where the Windows C library has none for the
// network numbers that libraries ported from POSIX (libmodbus) set.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "ports/error_text.h"

namespace t6420::ports {
namespace {

TEST(ErrnoText, NetworkNumbersHaveThePosixWords) {
    struct Case {
        int code;
        const char* words;
    };
    const Case cases[] = {
        {ECONNRESET, "Connection reset by peer"},
        {ECONNREFUSED, "Connection refused"},
        {ETIMEDOUT, "Connection timed out"},
        {EHOSTUNREACH, "No route to host"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrnoText(c.code), c.words) << c.code;
    }
}

}  // namespace
}  // namespace t6420::ports
