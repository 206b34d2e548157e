// The MODBUS driver library on libmodbus, against the simulated instrument on a pseudo-terminal.

#include "drivers/mb_api.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>

#include "ports/ports.h"
#include "support/sim_port.h"

namespace {

using namespace std::chrono_literals;
using t6420::sim::Bus;
using t6420::sim::SimRunner;
using t6420::testing::ScopedPortDirectory;
using t6420::testing::StartSim;

// The COM number the simulator is registered under and that OpenComPort opens.
constexpr int kCom = 7;
// The window's own time-out: a loaded machine (the Wine suites run beside these) may take a
// while to answer, and no case here waits for it to run out.
constexpr int kTimeoutMs = 1500;

class MbApiTest : public ::testing::Test {
  protected:
    // Starts the simulated instrument with the given knobs on kCom, then opens it through the
    // driver at 9600 bit/s; OpenComPort returns 1 on success and 0 on failure.
    void Start(const t6420::sim::Knobs& knobs = {}) {
        StartSim(runner, Bus::Modbus, kCom, knobs);
        ASSERT_EQ(OpenComPort(kCom, 9600, 2, 8, 0, 0, kTimeoutMs), 1);
    }
    void TearDown() override {
        CloseComPort();
        runner.Stop();
    }
    // Reads eight input registers (function 4) from 0x8000 of slave 1; the return value is the
    // driver's code, 0 on success.
    std::uint8_t ReadDeviceType() { return Mb_Read(1, 4, 0x8000, 8, reply.data(), &status); }

    ScopedPortDirectory ports;
    SimRunner runner;
    std::array<std::uint8_t, 256> reply{};
    // Starts non-zero so that a success visibly overwrites it with 0.
    std::uint8_t status = 0xAA;
};

TEST_F(MbApiTest, ReadsTheDeviceTypeHighByteFirst) {
    Start({{"device-type", "1234"}});
    EXPECT_EQ(ReadDeviceType(), 0);
    EXPECT_EQ(status, 0);
    // 1234 is 0x04D2: the high byte 0x04 comes before the low byte 0xD2.
    EXPECT_EQ(reply[2], 0x04);
    EXPECT_EQ(reply[3], 0xD2);
}

TEST_F(MbApiTest, WritesBytesPairedIntoRegistersInTheirOrder) {
    Start();
    std::array<std::uint8_t, 66> block{};
    block[0] = 0x01;
    // 0x01 0x40 is 0x0140 = 320, the offset into the instrument's image; the 64 bytes after it
    // must land at image[320..383] in order.
    block[1] = 0x40;  // offset 320
    for (std::size_t i = 2; i < block.size(); ++i) {
        block[i] = static_cast<std::uint8_t>(i * 7);
    }
    EXPECT_EQ(Mb_Write(1, 16, 0x0416, block.data(), 66, reply.data(), &status), 0);
    const auto image = runner.instrument().image();
    for (std::size_t i = 0; i < 64; ++i) {
        ASSERT_EQ(image[320 + i], block[2 + i]) << i;
    }
    const std::array<std::uint8_t, 2> on{0x00, 0x01};
    // Writing 0x0001 to register 0x0141 turns the simulated display on.
    EXPECT_EQ(Mb_Write(1, 16, 0x0141, on.data(), 2, reply.data(), &status), 0);
    EXPECT_TRUE(runner.instrument().displayOn());
}

struct FailureCase {
    const char* name;
    t6420::sim::Knobs knobs;
    std::uint8_t address;
    std::uint8_t code;
};

class MbApiFailureTest : public MbApiTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(MbApiFailureTest, ReportsADistinctNonzeroCode) {
    Start(GetParam().knobs);
    const auto began = std::chrono::steady_clock::now();
    // Each case yields its own code: the exception number itself (4), a time-out for no reply or a
    // foreign address, a CRC error for a garbled frame, and a bad argument for a read sent to
    // address 0.
    const std::uint8_t code = Mb_Read(GetParam().address, 4, 0x8000, 8, reply.data(), &status);
    EXPECT_EQ(code, GetParam().code);
    // The status out-parameter always mirrors the returned code.
    EXPECT_EQ(status, code);
    // Bounded by the time-out of the open (plus the library's byte time-out for a garbled frame).
    EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, MbApiFailureTest,
    ::testing::Values(FailureCase{"Exception", {{"probe-exception", "4"}}, 1, 4},
                      FailureCase{"SilentDevice", {{"silent", ""}}, 1, kMbTimeout},
                      FailureCase{"OtherAddress", {}, 9, kMbTimeout},
                      FailureCase{"BadCrc", {{"bad-crc", "probe"}}, 1, kMbCrcError},
                      FailureCase{"Broadcast", {}, 0, kMbBadArgument}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(MbApiTest, AnUnknownRegisterGetsTheIllegalAddressException) {
    Start();
    const std::array<std::uint8_t, 2> word{0x00, 0x01};
    // Register 0x2222 is unknown to the simulator, so the write gets exception 2 back.
    EXPECT_EQ(Mb_Write(1, 16, 0x2222, word.data(), 2, reply.data(), &status), 2);
}

TEST_F(MbApiTest, RefusesBadArgumentsWithoutSending) {
    Start();
    const std::array<std::uint8_t, 3> odd{1, 2, 3};
    const auto before = runner.bytesReceived();
    // The first two writes are refused: an odd byte count cannot be paired into registers, and
    // function 6 is not accepted for writing. The reads are refused too: function 3, and 126
    // registers where 8 pass.
    EXPECT_EQ(Mb_Write(1, 16, 0x0141, odd.data(), 3, reply.data(), &status), kMbBadArgument);
    EXPECT_EQ(Mb_Write(1, 6, 0x0141, odd.data(), 2, reply.data(), &status), kMbBadArgument);
    EXPECT_EQ(Mb_Read(1, 3, 0x8000, 8, reply.data(), &status), kMbBadArgument);
    EXPECT_EQ(Mb_Read(1, 4, 0x8000, 126, reply.data(), &status), kMbBadArgument);
    // An unchanged count of bytes received shows that the simulator was sent nothing by any of the
    // refused calls.
    EXPECT_EQ(runner.bytesReceived(), before);
}

TEST_F(MbApiTest, ReservedAddressesAreRefusedNotSentToTheLastSlave) {
    Start();
    EXPECT_EQ(ReadDeviceType(), 0);  // the library now holds slave 1
    const auto before = runner.bytesReceived();
    const std::array<std::uint8_t, 2> on{0x00, 0x01};
    // Addresses 250 and 248 are refused even after slave 1 has been used, and no display write
    // reaches the simulator.
    EXPECT_EQ(Mb_Read(250, 4, 0x8000, 8, reply.data(), &status), kMbBadArgument);
    EXPECT_EQ(Mb_Write(248, 16, 0x0141, on.data(), 2, reply.data(), &status), kMbBadArgument);
    EXPECT_EQ(runner.bytesReceived(), before);
    EXPECT_EQ(runner.instrument().displayWrites(), 0);
}

TEST_F(MbApiTest, ABroadcastWriteIsSentWithoutWaitingForAReply) {
    Start();
    const std::array<std::uint8_t, 2> on{0x00, 0x01};
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(Mb_Write(0, 16, 0x0141, on.data(), 2, reply.data(), &status), 0);
    // The write returns well before the open's time-out because it waits for no reply.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(kTimeoutMs));
    // The simulator applies it without answering.
    for (int i = 0; i < 100 && !runner.instrument().displayOn(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(runner.instrument().displayOn());
}

TEST_F(MbApiTest, ReadsAndWritesNeedAnOpenPort) {
    CloseComPort();
    std::array<std::uint8_t, 2> word{};
    EXPECT_EQ(ReadDeviceType(), kMbNotOpen);
    EXPECT_EQ(Mb_Write(1, 16, 0x0141, word.data(), 2, reply.data(), &status), kMbNotOpen);
    // Closing an already closed port still returns 1.
    EXPECT_EQ(CloseComPort(), 1);  // closing twice is harmless
}

TEST_F(MbApiTest, OpenFailsForAMissingOrHeldPortOrAnUnsupportedLine) {
    // Nothing is registered as kCom before StartSim, so the open fails.
    EXPECT_EQ(OpenComPort(kCom, 9600, 2, 8, 0, 0, kTimeoutMs), 0);  // nothing registered yet
    StartSim(runner, Bus::Modbus, kCom);
    EXPECT_EQ(OpenComPort(kCom, 0, 2, 8, 0, 0, kTimeoutMs), 0);      // no baud rate chosen
    EXPECT_EQ(OpenComPort(kCom, 12345, 2, 8, 0, 0, kTimeoutMs), 0);  // not a rate of the line
    EXPECT_EQ(OpenComPort(kCom, 9600, 3, 8, 0, 0, kTimeoutMs), 0);   // mark parity
    {
        std::string why;
        // An exclusive hold on the device by someone else makes OpenComPort fail until the holder
        // leaves this scope.
        auto holder = t6420::ports::ExclusivePort::Open(*t6420::ports::DeviceForPort(kCom), &why);
        ASSERT_TRUE(holder.IsOpen()) << why;
        EXPECT_EQ(OpenComPort(kCom, 9600, 2, 8, 0, 0, kTimeoutMs), 0);
    }
    EXPECT_EQ(OpenComPort(kCom, 9600, 2, 8, 0, 0, kTimeoutMs), 1);
    // While we hold it, nobody else gets it.
    std::string why;
    EXPECT_FALSE(
        t6420::ports::ExclusivePort::Open(*t6420::ports::DeviceForPort(kCom), &why).IsOpen());
    // A second open replaces the first; the port is then still ours and working.
    EXPECT_EQ(OpenComPort(kCom, 9600, 2, 8, 0, 0, kTimeoutMs), 1);
    EXPECT_EQ(ReadDeviceType(), 0);
    CloseComPort();
    EXPECT_TRUE(
        t6420::ports::ExclusivePort::Open(*t6420::ports::DeviceForPort(kCom), &why).IsOpen())
        << why;
}

}  // namespace
