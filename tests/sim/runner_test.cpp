// The runner over a real pseudo-terminal: registration as COM<n>, replies, pictures, a client
// that leaves, a client that floods, pacing, one simulator to a number, and a stop that leaves
// nothing behind.

#include "sim/runner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "hex.h"
#include "png_reader.h"
#include "pty_client.h"
#include "sim/display_output.h"
#include "sim/modbus_rtu.h"
#include "sim/picture.h"
#include "support/child_process.h"

namespace t6420::sim {
namespace {

using namespace std::chrono_literals;
using test::Hex;
using test::PtyClient;
using test::WaitFor;

const auto kProbe = Hex("01 04 80 00 00 08 D8 0C");
const auto kProbeReply = Hex("01 04 10 64 20 03 CA 00 01 01 00 00 01 00 00 00 00 00 00 00 2E");
// Another request, whose reply cannot be taken for the probe's: the device type register.
const auto kTypeRequest = Hex("01 04 80 01 00 01 49 CA");
const auto kTypeReply = [] {
    auto reply = Hex("01 04 02 03 CA");
    AppendModbusCrc(reply);
    return reply;
}();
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
    // One reply only: the next bytes to come are the second request's reply.
    ASSERT_TRUE(client.Write(kTypeRequest));
    EXPECT_EQ(client.Read(kTypeReply.size(), kPatience), kTypeReply);
    EXPECT_EQ(runner.bytesReceived(), kProbe.size() + kTypeRequest.size());
    // The count follows the write that the client has already read from.
    EXPECT_TRUE(WaitFor(
        [&] { return runner.bytesSent() == kProbeReply.size() + kTypeReply.size(); }, kPatience));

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
        ASSERT_TRUE(WaitFor([&] { return runner.hangUps() == 1; }, kPatience));
        PtyClient next(Device(9));
        ASSERT_TRUE(next.ok());
        // A stale reply would come before this one.
        ASSERT_TRUE(next.Write(kTypeRequest));
        EXPECT_EQ(next.Read(kTypeReply.size(), kPatience), kTypeReply);
        runner.Stop();
    }
}

// The line opens the port itself to drop unread replies only when replies went out: a client
// that got none, as a trial open before the real one, never finds the simulator holding the
// port when it opens it again at once.
TEST_F(RunnerTest, OnlyAClientThatWasAnsweredLeavesRepliesToDrop) {
    for (const bool asks : {true, false}) {
        SCOPED_TRACE(asks ? "answered" : "opened and closed");
        StartModbus(9);
        {
            PtyClient client(Device(9));
            ASSERT_TRUE(client.ok());
            if (asks) {
                ASSERT_TRUE(client.Write(kProbe));
                EXPECT_EQ(client.Read(kProbeReply.size(), kPatience), kProbeReply);
            }
        }
        ASSERT_TRUE(WaitFor([&] { return runner.hangUps() == 1; }, kPatience));
        EXPECT_EQ(runner.staleDrops(), asks ? 1u : 0u);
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

TEST_F(RunnerTest, StoppingLeavesAnEntryMadeSinceByHand) {
    StartModbus(11);
    ASSERT_TRUE(ports::RegisterPort(11, "/dev/ttyUSB7"));
    runner.Stop();
    EXPECT_EQ(Device(11), "/dev/ttyUSB7");
}

TEST_F(RunnerTest, SecondSimulatorOnALiveNumberIsRefused) {
    StartModbus(9);
    SimRunner second;
    std::string error;
    EXPECT_FALSE(second.Start(Bus::Modbus, 9, {}, {}, &error));
    EXPECT_EQ(error,
              "COM9 is already taken by a running simulator (" + runner.slavePath().string() + ")");
    EXPECT_FALSE(second.running());
    EXPECT_EQ(Device(9), runner.slavePath());
    {
        PtyClient client(Device(9));
        ASSERT_TRUE(client.Write(kProbe));
        EXPECT_EQ(client.Read(kProbeReply.size(), kPatience), kProbeReply)
            << "the first still answers";
    }

    runner.Stop();
    ASSERT_TRUE(second.Start(Bus::Modbus, 9, {}, {}, &error)) << error;
    EXPECT_EQ(Device(9), second.slavePath());
}

TEST_F(RunnerTest, OtherProcessHoldsItsNumberUntilKilled) {
    // A simulator in another process; SIGKILL gives it no chance to remove its entry.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        SimRunner other;
        std::string ignored;
        const char ok = other.Start(Bus::Modbus, 9, {}, {}, &ignored) ? 1 : 0;
        (void)!::write(ready[1], &ok, 1);
        for (;;) {
            ::pause();
        }
    }
    ::close(ready[1]);
    char ok = 0;
    const bool started = ::read(ready[0], &ok, 1) == 1 && ok == 1;
    ::close(ready[0]);
    const auto othersDevice = Device(9);
    std::string error;
    const bool refused = !runner.Start(Bus::Modbus, 9, {}, {}, &error);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(started);
    EXPECT_TRUE(refused);
    EXPECT_EQ(error,
              "COM9 is already taken by a running simulator (" + othersDevice.string() + ")");
    runner.Stop();

    // Its entry is still there, leading nowhere; the next simulator replaces it.
    EXPECT_TRUE(EntryExists(ports, 9));
    StartModbus(9);
    EXPECT_EQ(Device(9), runner.slavePath());
    PtyClient client(Device(9));
    ASSERT_TRUE(client.Write(kProbe));
    EXPECT_EQ(client.Read(kProbeReply.size(), kPatience), kProbeReply);
}

// An entry is replaced only when a simulator made it: a killed one leaves its link and, in its
// lock file, the link it made. A hand-made link pins an adapter to its number and stays.
TEST_F(RunnerTest, EntryLeftBehindIsReplacedOnlyWhenASimulatorMadeIt) {
    struct Case {
        const char* title;
        const char* target;  // of the COM9 link; null: a plain file
        const char* noted;   // in .COM9.lock; null: no lock file
        bool replaced;
        std::string reason;  // part of the refusal
    };
    const std::string entry = (ports.path() / "COM9").string();
    const Case cases[] = {
        {"killed simulator's", "/dev/pts/999999", "/dev/pts/999999", true, ""},
        {"hand-made", "/dev/ttyS0", nullptr, false,
         "COM9 is already a link to /dev/ttyS0 that no simulator made; choose another number, "
         "or remove " +
             entry + " if it is no longer wanted"},
        {"hand-made over a killed simulator's lock file", "/dev/ttyUSB0", "/dev/pts/999999", false,
         "a link to /dev/ttyUSB0 that no simulator made"},
        {"plain file", nullptr, nullptr, false,
         "COM9 is already " + entry + ", which no simulator"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(ports.path() / "COM9");
        std::filesystem::remove(ports.path() / ".COM9.lock");
        if (c.target != nullptr) {
            std::filesystem::create_symlink(c.target, ports.path() / "COM9");
        } else {
            std::ofstream(ports.path() / "COM9") << "notes";
        }
        if (c.noted != nullptr) {
            std::ofstream(ports.path() / ".COM9.lock") << c.noted;
        }
        std::string error;
        EXPECT_EQ(runner.Start(Bus::Modbus, 9, {}, {}, &error), c.replaced) << c.title;
        if (c.replaced) {
            EXPECT_EQ(Device(9), runner.slavePath()) << c.title;
            runner.Stop();
            EXPECT_FALSE(std::filesystem::exists(ports.path() / "COM9")) << c.title;
            continue;
        }
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.title << ": " << error;
        if (c.target != nullptr) {
            EXPECT_EQ(std::filesystem::read_symlink(ports.path() / "COM9"), c.target) << c.title;
        } else {
            EXPECT_TRUE(std::filesystem::is_regular_file(ports.path() / "COM9")) << c.title;
        }
        EXPECT_FALSE(runner.running()) << c.title;
    }
}

// A client killed while it held the port cannot clear the exclusive flag, which outlives it on
// the pseudo-terminal: everybody but root would be refused for as long as the simulator runs.
// The simulator moves the number to a fresh pseudo-terminal.
TEST_F(RunnerTest, AClientKilledHoldingThePortDoesNotLockItForGood) {
    // Forked before the simulator's thread exists (a fork copies no thread, and a lock it held
    // would stay taken in the copy); told to go once the simulator runs.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    t6420::testing::ChildProcess client([&go] {
        ::close(go[1]);
        char word = 0;
        if (::read(go[0], &word, 1) != 1) {
            return false;
        }
        const auto device = ports::DeviceForPort(9);
        // Never closed: SIGKILL ends the client with the port held.
        static auto* held = new ports::ExclusivePort(ports::ExclusivePort::Open(*device));
        return held->IsOpen();
    });
    ::close(go[0]);
    StartModbus(9);
    const std::filesystem::path first = runner.slavePath();
    const char word = 'g';
    ASSERT_EQ(::write(go[1], &word, 1), 1);
    ::close(go[1]);
    ASSERT_TRUE(client.Ready());
    EXPECT_FALSE(ports::ExclusivePort::Open(Device(9)).IsOpen()) << "held while the client lives";

    const int status = client.Signal(SIGKILL);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(WaitFor([&] { return ports::ExclusivePort::Open(Device(9)).IsOpen(); }, kPatience))
        << "COM9 stays locked";
    // Counted once the line runs on the new one, a moment after its entry was made.
    EXPECT_TRUE(WaitFor([&] { return runner.renewals() == 1; }, kPatience));
    EXPECT_NE(runner.slavePath(), first);
    EXPECT_EQ(Device(9), runner.slavePath());
    PtyClient next(Device(9));
    ASSERT_TRUE(next.Write(kProbe));
    EXPECT_EQ(next.Read(kProbeReply.size(), kPatience), kProbeReply);
}

// Answers whatever came since it was last asked with 100 copies of the last byte, at once.
class Chatter : public ISlave {
  public:
    void Receive(std::span<const std::uint8_t> bytes, Clock::time_point) override {
        if (!bytes.empty()) {
            m_last = bytes.back();
        }
    }
    std::optional<Reply> Poll(Clock::time_point) override {
        if (!m_last) {
            return std::nullopt;
        }
        Reply reply{std::vector<std::uint8_t>(100, *m_last), 0ms};
        m_last.reset();
        return reply;
    }
    std::chrono::microseconds IdleTick() const override { return 1000us; }
    int Baud() const override { return 9600; }

  private:
    std::optional<std::uint8_t> m_last;
};

// Opens the port and writes `total` bytes of repeated `pattern` without reading, then closes it;
// false if the port cannot be opened or stops taking bytes.
bool Flood(const std::filesystem::path& device, const std::vector<std::uint8_t>& pattern,
           std::size_t total) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::vector<std::uint8_t> chunk;
    while (chunk.size() < 4096) {
        chunk.insert(chunk.end(), pattern.begin(), pattern.end());
    }
    bool ok = true;
    for (std::size_t sent = 0; ok && sent < total;) {
        pollfd p{fd, POLLOUT, 0};
        ok = ::poll(&p, 1, static_cast<int>(kPatience.count())) > 0;
        const ssize_t n = ok ? ::write(fd, chunk.data(), std::min(chunk.size(), total - sent)) : 0;
        ok = ok && (n >= 0 || errno == EAGAIN || errno == EINTR);
        sent += static_cast<std::size_t>(std::max<ssize_t>(n, 0));
    }
    ::close(fd);
    return ok;
}

TEST_F(RunnerTest, FloodIsBoundedAndForgottenWhenTheClientLeaves) {
    struct Case {
        const char* what;
        std::function<std::unique_ptr<ISlave>(Instrument&)> make;
        bool pacing;
        std::vector<std::uint8_t> request;
        std::vector<std::uint8_t> reply;
    };
    const std::vector<Case> cases{
        // Requests pile up: the line delivers 110 bytes a second.
        {"paced slow line",
         [](Instrument& instrument) {
             std::string error;
             return MakeSlave(Bus::Modbus, instrument, {{"baud", "1200"}}, &error);
         },
         true, kProbe, kProbeReply},
        // Replies pile up: the client never reads them.
        {"client that does not read",
         [](Instrument&) { return std::make_unique<Chatter>(); },
         false,
         {'x'},
         std::vector<std::uint8_t>(100, 'x')},
    };
    constexpr std::size_t kFlood = 4 << 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunnerOptions options;
        options.pacing = c.pacing;
        std::string error;
        ASSERT_TRUE(runner.Start(c.make(runner.instrument()), 9, options, &error)) << error;
        ASSERT_TRUE(Flood(Device(9), kProbe, kFlood));
        ASSERT_TRUE(WaitFor([&] { return runner.hangUps() == 1; }, kPatience));
        EXPECT_EQ(runner.bytesReceived(), kFlood) << "the flood reached the simulator";
        // Each direction holds at most the limit; the flood filled one of them.
        EXPECT_LE(runner.queuedHighWater(), 2 * SimRunner::kQueueLimit);
        EXPECT_GT(runner.queuedHighWater(), SimRunner::kQueueLimit / 2);
        EXPECT_EQ(runner.bytesQueued(), 0u) << "the backlog left with its client";

        PtyClient next(Device(9));
        ASSERT_TRUE(next.ok());
        ASSERT_TRUE(next.Write(c.request));
        EXPECT_EQ(next.Read(c.reply.size(), kPatience), c.reply);
        runner.Stop();
    }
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
