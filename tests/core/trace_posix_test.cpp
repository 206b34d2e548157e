/*
 * Tests the trace: SetStream points it at a stream and turns it on, Close turns it off, and
 * OpenFromEnvironment opens the file named by T6420_TRACE for appending and fails for a path that
 * cannot be written. Each Frame or Note call writes one line. The line holds seconds with six
 * decimals, then the bus padded to six columns, then '>' for Tx, '<' for Rx or '!' for a note,
 * then the bytes in hex and " | summary" only when the summary is non-empty. The tests also check
 * that concurrent callers never interleave within a line.
 */
#include "core/trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace t6420;

struct TraceTest : ::testing::Test {
    std::ostringstream out;
    // Closing after every test keeps the trace from writing to this fixture's `out` once the
    // fixture is destroyed.
    void TearDown() override { trace::Close(); }
};

TEST_F(TraceTest, ClosedTraceWritesNothingAndReportsOff) {
    trace::SetStream(&out);
    trace::Close();
    EXPECT_FALSE(trace::Enabled());
    const std::uint8_t bytes[] = {1, 2};
    trace::Frame("MODBUS", trace::Dir::Tx, bytes, 2, "x");
    trace::Note("PORT", "y");
    EXPECT_TRUE(out.str().empty());
}

TEST_F(TraceTest, FrameAndNoteLinesCarryTimeBusDirectionBytesAndSummary) {
    trace::SetStream(&out);
    ASSERT_TRUE(trace::Enabled());
    const std::uint8_t bytes[] = {0x01, 0x04, 0x80, 0xFF};
    trace::Frame("MODBUS", trace::Dir::Tx, bytes, sizeof bytes, "read");
    // Only the first byte is written, and the empty summary leaves out the " | " part, so line2
    // ends right after "01".
    trace::Frame("HART", trace::Dir::Rx, bytes, 1, "");
    trace::Note("PORT", "COM5 = /dev/ttyUSB0: open: Permission denied");
    const std::regex line1(R"(^\d+\.\d{6} MODBUS > 01 04 80 FF \| read\n)");
    const std::regex line2(R"(^\d+\.\d{6} HART   < 01\n)");
    const std::regex line3(
        R"(^\d+\.\d{6} PORT   ! COM5 = /dev/ttyUSB0: open: Permission denied\n$)");
    std::istringstream in(out.str());
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) {
        // getline drops the newline; putting it back lets each regex check that the line really
        // ended with one.
        lines.push_back(l + "\n");
    }
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(std::regex_search(lines[0], line1)) << lines[0];
    EXPECT_TRUE(std::regex_search(lines[1], line2)) << lines[1];
    EXPECT_TRUE(std::regex_search(lines[2], line3)) << lines[2];
}

TEST_F(TraceTest, EnvironmentChoosesAFileAndAppends) {
    char name[] = "/tmp/t6420-trace-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    { std::ofstream(name) << "earlier\n"; }
    ::setenv("T6420_TRACE", name, 1);
    ASSERT_TRUE(trace::OpenFromEnvironment());
    trace::Note("HART", "retry 2");
    trace::Close();
    ::unsetenv("T6420_TRACE");
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    // rfind with position 0 is 0 only when the file still begins with the earlier text, so the
    // trace appended rather than truncated.
    EXPECT_EQ(text.str().rfind("earlier\n", 0), 0u);
    EXPECT_NE(text.str().find("HART   ! retry 2\n"), std::string::npos);
    std::remove(name);
}

TEST_F(TraceTest, UnwritableFileIsRefusedAndLeavesTheTraceOff) {
    ::setenv("T6420_TRACE", "/nonexistent-dir/trace.txt", 1);
    EXPECT_FALSE(trace::OpenFromEnvironment());
    ::unsetenv("T6420_TRACE");
    EXPECT_FALSE(trace::Enabled());
}

TEST_F(TraceTest, LinesFromTwoThreadsStayWhole) {
    trace::SetStream(&out);
    const std::uint8_t bytes[16] = {};
    auto writer = [&](const char* bus) {
        for (int i = 0; i < 500; ++i) {
            trace::Frame(bus, trace::Dir::Rx, bytes, sizeof bytes, "frame");
        }
    };
    std::thread a(writer, "HART");
    std::thread b(writer, "PB");
    a.join();
    b.join();
    std::istringstream in(out.str());
    // Sixteen zero bytes print as fifteen "00 " and a final "00"; \s+ covers the different padding
    // after HART and PB.
    const std::regex whole(R"(^\d+\.\d{6} (HART|PB)\s+< (00 ){15}00 \| frame$)");
    int count = 0;
    for (std::string l; std::getline(in, l); ++count) {
        ASSERT_TRUE(std::regex_match(l, whole)) << l;
    }
    // Two threads of 500 frames each; a torn line would fail the match or change the count.
    EXPECT_EQ(count, 1000);
}

}  // namespace
