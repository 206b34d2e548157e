// The MODBUS driver on a pseudo-terminal against a small RTU slave of the test's own, which
// answers at once and notes when each request's first byte arrives: the silence the driver keeps
// between frames, and what the bus trace shows.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/trace.h"
#include "drivers/mb_api.h"
#include "drivers/modbus_rtu.h"
#include "drivers/modbus_timing.h"
#include "ports/ports.h"
#include "support/sim_port.h"

namespace {

using namespace std::chrono_literals;
using t6420::modbus::Clock;
using t6420::modbus::Crc16;
using t6420::modbus::LineTime;
using t6420::modbus::SilentInterval;

constexpr int kCom = 41;
constexpr int kTimeoutMs = 300;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// One request as the slave saw it.
struct Seen {
    std::vector<std::uint8_t> request;
    Clock::time_point firstByte;
    Clock::time_point replied{};  // after the last reply byte was written; unset if none
};

// An RTU slave on the master side of a pseudo-terminal. It answers function 4 with registers
// 0x1000 + i and echoes function 16; or answers with `exception`, as slave `replyAs`, with a
// wrong CRC, with only the first `truncateTo` bytes, or not at all when `silent`.
class RtuPeer {
  public:
    RtuPeer() {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0) {
            m_slavePath = ::ptsname(m_master);
        }
    }
    ~RtuPeer() {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        if (m_master >= 0) {
            ::close(m_master);
        }
    }
    RtuPeer(const RtuPeer&) = delete;
    RtuPeer& operator=(const RtuPeer&) = delete;

    const std::string& SlavePath() const { return m_slavePath; }
    int Master() const { return m_master; }
    // Only once the driver holds the slave side: before that the master reads as hung up.
    void Start() {
        m_thread = std::thread([this] { Run(); });
    }

    std::vector<Seen> WaitFor(std::size_t requests) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, 5s, [&] { return m_seen.size() >= requests; });
        return m_seen;
    }

    std::atomic<std::uint8_t> exception{0};
    std::atomic<std::size_t> truncateTo{0};
    std::atomic<std::uint8_t> replyAs{0};
    std::atomic<bool> badCrc{false};
    std::atomic<bool> silent{false};

  private:
    static std::size_t RequestLength(const std::vector<std::uint8_t>& bytes) {
        if (bytes.size() < 2) {
            return 0;
        }
        if (bytes[1] == t6420::modbus::kWriteMultipleRegisters) {
            return bytes.size() < 7 ? 0 : 9 + bytes[6];
        }
        return 8;
    }

    std::vector<std::uint8_t> ReplyTo(const std::vector<std::uint8_t>& request) const {
        std::vector<std::uint8_t> reply = {replyAs != 0 ? replyAs.load() : request[0], request[1]};
        if (exception != 0) {
            reply[1] |= 0x80;
            reply.push_back(exception);
        } else if (request[1] == t6420::modbus::kReadInputRegisters) {
            const int quantity = request[5];
            reply.push_back(static_cast<std::uint8_t>(2 * quantity));
            for (int i = 0; i < quantity; ++i) {
                reply.push_back(0x10);
                reply.push_back(static_cast<std::uint8_t>(i));
            }
        } else {
            reply.insert(reply.end(), request.begin() + 2, request.begin() + 6);
        }
        const std::uint16_t crc = Crc16(reply.data(), reply.size());
        reply.push_back(static_cast<std::uint8_t>(crc & 0xFF));
        reply.push_back(static_cast<std::uint8_t>(crc >> 8));
        if (badCrc) {
            reply.back() ^= 0x01;
        }
        if (truncateTo != 0) {
            reply.resize(truncateTo);
        }
        return reply;
    }

    void Run() {
        std::vector<std::uint8_t> pending;
        Clock::time_point firstByte;
        while (!m_stop) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) {
                continue;
            }
            if ((p.revents & POLLIN) == 0) {
                return;  // the driver closed the port
            }
            std::array<std::uint8_t, 512> chunk{};
            const ssize_t got = ::read(m_master, chunk.data(), chunk.size());
            const auto now = Clock::now();
            if (got <= 0) {
                return;
            }
            if (pending.empty()) {
                firstByte = now;
            }
            pending.insert(pending.end(), chunk.begin(), chunk.begin() + got);
            // Without a silence two requests arrive as one run of bytes: take them apart.
            for (std::size_t length = RequestLength(pending);
                 length != 0 && pending.size() >= length; length = RequestLength(pending)) {
                Seen seen{{pending.begin(), pending.begin() + static_cast<long>(length)},
                          firstByte};
                pending.erase(pending.begin(), pending.begin() + static_cast<long>(length));
                firstByte = now;
                if (!Answer(seen)) {
                    return;
                }
            }
        }
    }

    bool Answer(Seen& seen) {
        if (seen.request[0] != t6420::modbus::kBroadcast && !silent) {
            const auto reply = ReplyTo(seen.request);
            if (::write(m_master, reply.data(), reply.size()) !=
                static_cast<ssize_t>(reply.size())) {
                return false;
            }
            seen.replied = Clock::now();
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.push_back(std::move(seen));
        m_changed.notify_all();
        return true;
    }

    int m_master = -1;
    std::string m_slavePath;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Seen> m_seen;
};

class ModbusLineTest : public ::testing::Test {
  protected:
    void Open(int baud) {
        ASSERT_FALSE(peer.SlavePath().empty());
        std::string error;
        ASSERT_TRUE(t6420::ports::RegisterPort(kCom, peer.SlavePath(), &error)) << error;
        ASSERT_EQ(OpenComPort(kCom, baud, 2, 8, 0, 0, kTimeoutMs), 1);
        peer.Start();
    }
    void TearDown() override {
        CloseComPort();
        t6420::trace::Close();
    }
    std::uint8_t Read() { return Mb_Read(1, 4, 0x8000, 8, reply.data(), &status); }
    std::uint8_t Write(std::uint8_t address) {
        const std::array<std::uint8_t, 2> on{0x00, 0x01};
        return Mb_Write(address, 16, 0x0141, on.data(), 2, reply.data(), &status);
    }

    t6420::testing::ScopedPortDirectory ports;
    RtuPeer peer;
    std::array<std::uint8_t, 256> reply{};
    std::uint8_t status = 0xAA;
};

class SilentIntervalTest : public ModbusLineTest, public ::testing::WithParamInterface<int> {};

// Measured where a slave would see it: from its last reply byte to the next request's first.
TEST_P(SilentIntervalTest, TheNextRequestWaitsThreeAndAHalfCharactersAfterAReply) {
    const int baud = GetParam();
    Open(baud);
    ASSERT_EQ(Read(), 0);
    ASSERT_EQ(Write(1), 0);
    ASSERT_EQ(Read(), 0);
    const auto seen = peer.WaitFor(3);
    ASSERT_EQ(seen.size(), 3U);
    for (std::size_t i = 1; i < seen.size(); ++i) {
        const auto gap = seen[i].firstByte - seen[i - 1].replied;
        std::printf("%d bit/s: silence after reply %zu: %.3f ms (at least %.3f ms)\n", baud, i,
                    Ms(gap), Ms(SilentInterval(baud)));
        EXPECT_GE(gap, SilentInterval(baud)) << "after reply " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, SilentIntervalTest, ::testing::Values(9600, 38400),
                         [](const auto& param) { return std::to_string(param.param); });

// Nobody answers a broadcast: the silence starts when its last byte has left the line.
TEST_F(ModbusLineTest, AfterABroadcastTheNextRequestWaitsForItsLineTimeAndTheSilence) {
    Open(9600);
    std::array<std::uint8_t, 66> block{};
    // The bytes reach the slave no earlier than this; the slave's own clock may note them late.
    const auto arrival = Clock::now();
    ASSERT_EQ(Mb_Write(0, 16, 0x0416, block.data(), 66, reply.data(), &status), 0);
    ASSERT_EQ(Read(), 0);
    const auto seen = peer.WaitFor(2);
    ASSERT_EQ(seen.size(), 2U);
    ASSERT_EQ(seen[0].request.size(), 75U);
    const auto needed = LineTime(9600, 75) + SilentInterval(9600);
    const auto gap = seen[1].firstByte - std::min(arrival, seen[0].firstByte);
    std::printf("after a 75-byte broadcast: %.3f ms (at least %.3f ms)\n", Ms(gap), Ms(needed));
    EXPECT_GE(gap, needed);
}

// A failed exchange ends when the driver gives up; the next request still keeps the silence.
TEST_F(ModbusLineTest, AfterATimeOutTheNextRequestStillWaitsTheSilence) {
    Open(9600);
    peer.silent = true;
    const auto began = Clock::now();
    ASSERT_EQ(Read(), kMbTimeout);
    const auto gaveUp = Clock::now();
    EXPECT_GE(gaveUp - began, std::chrono::milliseconds(kTimeoutMs));
    peer.silent = false;
    ASSERT_EQ(Read(), 0);
    const auto seen = peer.WaitFor(2);
    ASSERT_EQ(seen.size(), 2U);
    EXPECT_GE(seen[1].firstByte - gaveUp, SilentInterval(9600));
}

// The open link has an owner: a program that ends without closing it still leaves the port free.
// The tty's exclusive flag would otherwise outlive the program while the other side stays open.
TEST_F(ModbusLineTest, APortLeftOpenAtExitIsFreeForTheNextProgram) {
    std::string error;
    ASSERT_TRUE(t6420::ports::RegisterPort(kCom, peer.SlavePath(), &error)) << error;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::exit(OpenComPort(kCom, 9600, 2, 8, 0, 0, kTimeoutMs) == 1 ? 0 : 1);
    }
    int wstatus = 0;
    ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
    ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << "the child could not open";
    EXPECT_TRUE(t6420::ports::ExclusivePort::Open(peer.SlavePath(), &error).IsOpen()) << error;
    EXPECT_EQ(OpenComPort(kCom, 9600, 2, 8, 0, 0, kTimeoutMs), 1);
}

// Settings another program left on the port. The open sets every one the line relies on: the
// rate, the character format, raw input and output, no flow control. INPCK on 8N1 is what the
// line itself asks for at even parity, minus the parity bit a pseudo-terminal drops: glibc's
// tcsetattr reports that as EINVAL ("Invalid argument"), and libmodbus' open gave up on it.
struct LeftoverCase {
    const char* name;
    tcflag_t iflag;
    tcflag_t cflag;
    tcflag_t lflag;
    speed_t speed;
};

class LeftoverSettingsTest : public ModbusLineTest,
                             public ::testing::WithParamInterface<LeftoverCase> {};

TEST_P(LeftoverSettingsTest, DoNotKeepThePortFromOpeningOrTheRepliesFromComingIn) {
    const LeftoverCase& left = GetParam();
    ASSERT_FALSE(peer.SlavePath().empty());
    {
        const int other = ::open(peer.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(other, 0);
        termios tio{};
        ASSERT_EQ(::tcgetattr(other, &tio), 0);
        tio.c_iflag = left.iflag;
        tio.c_oflag = 0;
        tio.c_cflag = CS8 | CREAD | CLOCAL | left.cflag;
        tio.c_lflag = left.lflag;
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        ::cfsetispeed(&tio, left.speed);
        ::cfsetospeed(&tio, left.speed);
        ASSERT_EQ(::tcsetattr(other, TCSANOW, &tio), 0);
        ::close(other);
    }
    Open(9600);
    ASSERT_EQ(Read(), 0);
    EXPECT_EQ(reply[0], 0x10);
    EXPECT_EQ(reply[15], 7);
    termios now{};
    ASSERT_EQ(::tcgetattr(peer.Master(), &now), 0);  // the master side shows the slave's
    EXPECT_EQ(::cfgetospeed(&now), static_cast<speed_t>(B9600));
    EXPECT_EQ(now.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(now.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u);
    EXPECT_EQ(now.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(now.c_oflag & OPOST, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Leftovers, LeftoverSettingsTest,
    ::testing::Values(LeftoverCase{"ParityCheckOn8N1", INPCK, 0, 0, B9600},
                      LeftoverCase{"HardwareFlowControl", 0, CRTSCTS, 0, B9600},
                      LeftoverCase{"SoftwareFlowControl", IXON | IXOFF, 0, 0, B9600},
                      // a terminal's own: lines edited and echoed, CR turned into LF
                      LeftoverCase{"CanonicalWithEcho", ICRNL, 0, ICANON | ECHO | ISIG, B9600},
                      LeftoverCase{"OtherRate", 0, 0, 0, B1200}),
    [](const auto& param) { return std::string(param.param.name); });

// Replies the slave gets wrong: each is told apart, and the driver stays usable.
struct BadReplyCase {
    const char* name;
    std::uint8_t exception;
    std::uint8_t replyAs;
    bool badCrc;
    std::size_t truncateTo;
    std::uint8_t code;
};

class BadReplyTest : public ModbusLineTest, public ::testing::WithParamInterface<BadReplyCase> {};

TEST_P(BadReplyTest, GetsItsOwnCodeAndTheNextExchangeWorks) {
    Open(38400);
    const BadReplyCase& bad = GetParam();
    peer.exception = bad.exception;
    peer.replyAs = bad.replyAs;
    peer.badCrc = bad.badCrc;
    peer.truncateTo = bad.truncateTo;
    EXPECT_EQ(Read(), bad.code);
    EXPECT_EQ(status, bad.code);
    peer.exception = 0;
    peer.replyAs = 0;
    peer.badCrc = false;
    peer.truncateTo = 0;
    EXPECT_EQ(Read(), 0);
    EXPECT_EQ(reply[0], 0x10);
    EXPECT_EQ(reply[15], 7);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, BadReplyTest,
    ::testing::Values(BadReplyCase{"Exception", 2, 0, false, 0, 2},
                      // not a code of the protocol: the reply is wrong, not the request
                      BadReplyCase{"UnknownException", 0x30, 0, false, 0, kMbBadReply},
                      BadReplyCase{"OtherSlave", 0, 9, false, 0, kMbBadReply},
                      BadReplyCase{"BadCrc", 0, 0, true, 0, kMbCrcError},
                      // the byte count promises 16 registers bytes that never come
                      BadReplyCase{"CutShort", 0, 0, false, 3, kMbTimeout}),
    [](const auto& param) { return std::string(param.param.name); });

class ModbusTraceTest : public ModbusLineTest {
  protected:
    void SetUp() override { t6420::trace::SetStream(&out); }
    bool Has(const std::string& text) const { return out.str().find(text) != std::string::npos; }

    std::ostringstream out;
};

TEST_F(ModbusTraceTest, ShowsEachFrameAsOnTheLineWithItsMeaning) {
    Open(38400);
    ASSERT_EQ(Read(), 0);
    ASSERT_EQ(Write(1), 0);
    peer.exception = 2;
    ASSERT_EQ(Read(), 2);
    const std::string trace = out.str();
    EXPECT_TRUE(
        Has("MODBUS > 01 04 80 00 00 08 D8 0C | read input registers, slave 1, "
            "0x8000 x 8\n"))
        << trace;
    EXPECT_TRUE(Has("MODBUS < 01 04 10 10 00 10 01 10 02 10 03 10 04 10 05 10 06 10 07 ")) << trace;
    EXPECT_TRUE(Has(" | read input registers reply, slave 1, 16 bytes\n")) << trace;
    EXPECT_TRUE(
        Has("MODBUS > 01 10 01 41 00 01 02 00 01 78 41 | write multiple registers, "
            "slave 1, 0x0141 x 1, 2 bytes\n"))
        << trace;
    EXPECT_TRUE(
        Has("MODBUS < 01 10 01 41 00 01 50 21 | write multiple registers reply, slave 1, "
            "0x0141 x 1\n"))
        << trace;
    EXPECT_TRUE(
        Has("MODBUS < 01 84 02 C2 C1 | exception 2 (illegal data address) to read input "
            "registers, slave 1\n"))
        << trace;
}

TEST_F(ModbusTraceTest, SaysWhyAnExchangeFailed) {
    Open(38400);
    peer.silent = true;
    ASSERT_EQ(Read(), kMbTimeout);
    EXPECT_TRUE(Has("MODBUS ! time-out after 3")) << out.str();
    EXPECT_TRUE(Has(" ms, nothing received\n")) << out.str();
    peer.silent = false;
    peer.truncateTo = 3;
    ASSERT_EQ(Read(), kMbTimeout);
    EXPECT_TRUE(Has(" ms, 3 bytes received: 01 04 10\n")) << out.str();
    peer.truncateTo = 0;
    peer.badCrc = true;
    ASSERT_EQ(Read(), kMbCrcError);
    EXPECT_TRUE(Has("MODBUS ! CRC error: received ")) << out.str();
    peer.badCrc = false;
    peer.replyAs = 9;
    ASSERT_EQ(Read(), kMbBadReply);
    EXPECT_TRUE(Has("MODBUS ! wrong slave: reply from slave 9, request to slave 1\n")) << out.str();
}

TEST_F(ModbusTraceTest, SaysWhyAPortDidNotOpen) {
    EXPECT_EQ(OpenComPort(kCom, 9600, 2, 8, 0, 0, kTimeoutMs), 0);
    EXPECT_TRUE(Has("MODBUS ! COM41: no such port\n")) << out.str();
    std::string error;
    ASSERT_TRUE(t6420::ports::RegisterPort(kCom, "/nonexistent/tty", &error)) << error;
    EXPECT_EQ(OpenComPort(kCom, 9600, 2, 8, 0, 0, kTimeoutMs), 0);
    EXPECT_TRUE(Has("MODBUS ! COM41 = /nonexistent/tty: open: No such file or directory\n"))
        << out.str();
}

// The reason is the trial open's own, found at the refusal, not guessed by a second open later.
TEST_F(ModbusTraceTest, SaysWhyAHeldPortWasRefused) {
    ASSERT_FALSE(peer.SlavePath().empty());
    std::string error;
    ASSERT_TRUE(t6420::ports::RegisterPort(kCom, peer.SlavePath(), &error)) << error;
    auto holder = t6420::ports::ExclusivePort::Open(peer.SlavePath(), &error);
    ASSERT_TRUE(holder.IsOpen()) << error;
    const auto refusal = t6420::ports::TrialOpenRefusal("\\\\.\\COM41");
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(OpenComPort(kCom, 9600, 2, 8, 0, 0, kTimeoutMs), 0);
    EXPECT_TRUE(Has("MODBUS ! COM41 = " + peer.SlavePath() + ": " + *refusal + "\n")) << out.str();
    holder.Close();
    EXPECT_FALSE(t6420::ports::TrialOpenRefusal("\\\\.\\COM41").has_value());
}

}  // namespace
