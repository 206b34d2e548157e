// The runner over a real pseudo-terminal: registration as COM<n>, replies, pictures, a client
// that leaves, pacing, and a stop that leaves nothing behind.

#include "sim/runner.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "hex.h"
#include "png_reader.h"
#include "pty_client.h"
#include "sim/display_output.h"
#include "sim/modbus_rtu.h"
#include "sim/picture.h"

namespace t6420::sim {
namespace {

using namespace std::chrono_literals;
using test::Hex;
using test::PtyClient;
using test::WaitFor;

const auto kProbe = Hex("01 04 80 00 00 08 D8 0C");
const auto kProbeReply = Hex("01 04 10 64 20 03 CA 00 01 01 00 00 01 00 00 00 00 00 00 00 2E");
// Generous: only a machine that is badly stuck takes this long.
constexpr auto kPatience = 5000ms;

std::vector<std::uint8_t> BlockRequest(int n) {
    std::vector<std::uint8_t> f{0x01,
                                0x10,
                                0x04,
                                0x16,
                                0x00,
                                0x21,
                                0x42,
                                static_cast<std::uint8_t>((64 * n) >> 8),
                                static_cast<std::uint8_t>((64 * n) & 0xFF)};
    for (int i = 0; i < 64; ++i) {
        f.push_back(static_cast<std::uint8_t>(n * 64 + i));
    }
    AppendModbusCrc(f);
    return f;
}

bool EntryExists(const test::TempPortDirectory& ports, int number) {
    std::error_code ec;
    return std::filesystem::is_symlink(ports.path() / ("COM" + std::to_string(number)), ec);
}

class RunnerTest : public ::testing::Test {
  protected:
    void StartModbus(int com, const Knobs& knobs = {}, RunnerOptions options = {}) {
        std::string error;
        ASSERT_TRUE(runner.Start(Bus::Modbus, com, knobs, options, &error)) << error;
        ASSERT_TRUE(runner.running());
    }

    // The client's view: the device the port layer gives for the COM number.
    std::filesystem::path Device(int com) {
        const auto device = ports::DeviceForPort(com);
        return device ? *device : std::filesystem::path{};
    }

    test::TempPortDirectory ports;  // outlives the runner
    SimRunner runner;
};

TEST_F(RunnerTest, RegistersAnswersAndUnregisters) {
    StartModbus(9);
    EXPECT_EQ(Device(9), runner.slavePath());
    EXPECT_EQ(runner.comNumber(), 9);

    PtyClient client(Device(9));
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(client.Write(kProbe));
    EXPECT_EQ(client.Read(kProbeReply.size(), kPatience), kProbeReply);
    EXPECT_EQ(client.Read(1, 50ms), std::vector<std::uint8_t>{}) << "one reply only";
    EXPECT_EQ(runner.bytesReceived(), kProbe.size());
    // The count follows the write that the client has already read from.
    EXPECT_TRUE(WaitFor([&] { return runner.bytesSent() == kProbeReply.size(); }, kPatience));

    runner.Stop();
    EXPECT_FALSE(runner.running());
    EXPECT_FALSE(EntryExists(ports, 9));
    EXPECT_TRUE(runner.slavePath().empty());
    runner.Stop();  // twice is fine
}

class DownloadTest : public RunnerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DownloadTest, EndsInPictures) {
    const auto picture = ports.path() / "display.png";
    std::ostringstream console;
    RunnerOptions options;
    options.picture = picture;
    options.console = &console;
    options.pacing = GetParam();
    StartModbus(9, {}, options);
    EXPECT_EQ(runner.picturesPublished(), 1);  // the blank display at start
    ASSERT_TRUE(std::filesystem::exists(picture));

    PtyClient client(Device(9));
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(client.Write(kProbe));
    ASSERT_EQ(client.Read(kProbeReply.size(), kPatience).size(), kProbeReply.size());
    for (int n = 0; n < 12; ++n) {
        ASSERT_TRUE(client.Write(BlockRequest(n)));
        ASSERT_EQ(client.Read(8, kPatience), Hex("01 10 04 16 00 21 E0 E5")) << "block " << n;
    }
    ASSERT_TRUE(client.Write(Hex("01 10 01 41 00 01 02 00 01 78 41")));
    ASSERT_EQ(client.Read(8, kPatience), Hex("01 10 01 41 00 01 50 21"));

    // One picture for the complete logo, one for the switch.
    ASSERT_TRUE(WaitFor([&] { return runner.picturesPublished() == 3; }, kPatience));
    Image expected;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        expected[i] = static_cast<std::uint8_t>(i);
    }
    EXPECT_EQ(runner.instrument().image(), expected);
    EXPECT_TRUE(runner.instrument().displayOn());
    EXPECT_EQ(runner.lastOutputError(), "");

    runner.Stop();  // the console is read only once the thread has ended
    std::ifstream in(picture, std::ios::binary);
    const test::DecodedPng png =
        test::DecodeOurPng({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    ASSERT_EQ(png.error, "");
    // Image byte 1 = 0x01: pixel (1, 0) is lit, pixel (0, 0) (byte 0 = 0) is not.
    const int s = kPictureScale;
    EXPECT_EQ(png.pixels[static_cast<std::size_t>(s * png.width + 2 * s)], kPixelLit);
    EXPECT_EQ(png.pixels[static_cast<std::size_t>(s * png.width + 1 * s)], kPanelLit);
    EXPECT_NE(console.str().find("display OFF"), std::string::npos);
    EXPECT_NE(console.str().find("display ON, picture in " + picture.string()), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Pacing, DownloadTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return std::string(param.param ? "paced" : "unpaced");
                         });

TEST_F(RunnerTest, NextClientGetsNoStaleReply) {
    // A client that times out and closes before reading its reply must not hand that reply to
    // the next one, whether it left before the reply was sent or after.
    for (const bool waitForReply : {false, true}) {
        SCOPED_TRACE(waitForReply ? "closed after the reply" : "closed before the reply");
        StartModbus(9);
        {
            PtyClient leaving(Device(9));
            ASSERT_TRUE(leaving.ok());
            ASSERT_TRUE(leaving.Write(kProbe));
            if (waitForReply) {
                ASSERT_TRUE(
                    WaitFor([&] { return runner.bytesSent() == kProbeReply.size(); }, kPatience));
            }
        }
        std::this_thread::sleep_for(200ms);
        PtyClient next(Device(9));
        ASSERT_TRUE(next.ok());
        EXPECT_EQ(next.Read(1, 100ms), std::vector<std::uint8_t>{});
        ASSERT_TRUE(next.Write(kProbe));
        EXPECT_EQ(next.Read(kProbeReply.size(), kPatience), kProbeReply);
        runner.Stop();
    }
}

TEST_F(RunnerTest, RepliesLeaveAtTheLineRate) {
    StartModbus(9, {{"baud", "1200"}});
    PtyClient client(Device(9));
    ASSERT_TRUE(client.ok());
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.Write(kProbe));
    std::chrono::steady_clock::time_point last;
    ASSERT_EQ(client.Read(kProbeReply.size(), kPatience, &last), kProbeReply);
    // On a line at 1200 baud the 8 request characters take 73 ms to arrive, the frame gap
    // 32 ms, and the 21 reply characters 192.5 ms: 298 ms at the least, although the
    // pseudo-terminal itself takes no time. (Only the lower bound is checked: a busy machine
    // may deliver later, never earlier.)
    EXPECT_GE(last - sent, CharacterTime(1200) * 8 + RtuFrameGap(1200) + CharacterTime(1200) * 21);
}

// Answers every byte with `size` bytes at a slow rate: a reply that takes long to leave.
class SlowTalker : public ISlave {
  public:
    explicit SlowTalker(std::size_t size) : m_size(size) {}
    void Receive(std::span<const std::uint8_t> bytes, Clock::time_point) override {
        m_due += bytes.size();
    }
    std::optional<Reply> Poll(Clock::time_point) override {
        if (m_due == 0) {
            return std::nullopt;
        }
        --m_due;
        return Reply{std::vector<std::uint8_t>(m_size, 0x55), 0ms};
    }
    std::chrono::microseconds IdleTick() const override { return 0us; }  // clamped by the runner
    int Baud() const override { return 50; }

  private:
    std::size_t m_size;
    std::size_t m_due = 0;
};

TEST_F(RunnerTest, StopIsPromptInTheMiddleOfAReply) {
    std::string error;
    ASSERT_TRUE(runner.Start(std::make_unique<SlowTalker>(200), 9, {}, &error)) << error;
    PtyClient client(Device(9));
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(client.Write({0x00}));
    // 200 bytes at 50 baud would take 44 s.
    ASSERT_TRUE(WaitFor([&] { return runner.bytesSent() >= 1; }, kPatience));
    const auto before = std::chrono::steady_clock::now();
    runner.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, kPatience);
    EXPECT_LT(runner.bytesSent(), 200u);
    EXPECT_FALSE(EntryExists(ports, 9));
}

TEST_F(RunnerTest, FailedStartLeavesNothing) {
    struct Case {
        const char* what;
        Knobs knobs;
        std::filesystem::path picture;
        const char* says;
    };
    const std::vector<Case> cases{
        {"unknown knob", {{"frobnicate", ""}}, {}, "--frobnicate"},
        {"picture type", {}, ports.path() / "x.gif", ".png or .pbm"},
        {"picture folder missing", {}, ports.path() / "no" / "x.png", "cannot write"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunnerOptions options;
        options.picture = c.picture;
        std::string error;
        EXPECT_FALSE(runner.Start(Bus::Modbus, 9, c.knobs, options, &error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_FALSE(runner.running());
        EXPECT_FALSE(EntryExists(ports, 9));
    }
    // The runner is still usable afterwards.
    StartModbus(9);
    PtyClient client(Device(9));
    ASSERT_TRUE(client.Write(kProbe));
    EXPECT_EQ(client.Read(kProbeReply.size(), kPatience), kProbeReply);
}

TEST_F(RunnerTest, FailedStartKeepsAnotherSimulatorsEntry) {
    SimRunner other;
    std::string error;
    ASSERT_TRUE(other.Start(Bus::Modbus, 9, {}, {}, &error)) << error;
    RunnerOptions options;
    options.picture = ports.path() / "no" / "x.png";
    EXPECT_FALSE(runner.Start(Bus::Modbus, 9, {}, options, &error));
    EXPECT_EQ(Device(9), other.slavePath());
}

TEST_F(RunnerTest, SecondStartIsRefusedWhileRunning) {
    StartModbus(9);
    const auto path = runner.slavePath();
    std::string error;
    EXPECT_FALSE(runner.Start(Bus::Modbus, 10, {}, {}, &error));
    EXPECT_NE(error, "");
    EXPECT_FALSE(EntryExists(ports, 10));
    EXPECT_EQ(runner.slavePath(), path);
    EXPECT_EQ(Device(9), path);
}

TEST_F(RunnerTest, StoppingLeavesAnotherSimulatorsEntry) {
    StartModbus(11);
    SimRunner other;
    std::string error;
    ASSERT_TRUE(other.Start(Bus::Modbus, 11, {}, {}, &error)) << error;
    EXPECT_EQ(Device(11), other.slavePath());
    runner.Stop();
    EXPECT_EQ(Device(11), other.slavePath());
    other.Stop();
    EXPECT_FALSE(EntryExists(ports, 11));
}

TEST_F(RunnerTest, RestartsAfterStop) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        StartModbus(9, {{"device-type", "1234"}});
        PtyClient client(Device(9));
        ASSERT_TRUE(client.Write(Hex("01 04 80 01 00 01 49 CA")));
        const auto reply = client.Read(7, kPatience);
        ASSERT_EQ(reply.size(), 7u);
        EXPECT_EQ(reply[3], 0x04);
        EXPECT_EQ(reply[4], 0xD2);
        runner.Stop();
    }
}

}  // namespace
}  // namespace t6420::sim
