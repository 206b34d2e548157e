// libmodbus as the master against the simulated instrument: our RTU framing must be what a
// widely used MODBUS stack expects, not only what our own tests expect.

#include <errno.h>
#include <modbus.h>

#include <gtest/gtest.h>

#include "pty_client.h"
#include "sim/runner.h"

namespace t6420::sim {
namespace {

using namespace std::chrono_literals;

constexpr int kCom = 12;

class LibmodbusTest : public ::testing::Test {
  protected:
    void TearDown() override {
        if (ctx != nullptr) {
            modbus_close(ctx);
            modbus_free(ctx);
        }
        runner.Stop();
    }

    // Starts the instrument with `knobs` and connects libmodbus to its COM port at 9600 8N1
    // (a pseudo-terminal has no parity), talking to slave `slave`.
    void Connect(const Knobs& knobs, int slave = 1, std::chrono::milliseconds timeout = 2000ms) {
        std::string error;
        ASSERT_TRUE(runner.Start(Bus::Modbus, kCom, knobs, {}, &error)) << error;
        const auto device = ports::DeviceForPort(kCom);
        ASSERT_TRUE(device);
        ctx = modbus_new_rtu(device->c_str(), 9600, 'N', 8, 1);
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(modbus_set_slave(ctx, slave), 0);
        ASSERT_EQ(modbus_connect(ctx), 0) << modbus_strerror(errno);
        const auto ms = static_cast<std::uint32_t>(timeout.count());
        ASSERT_EQ(modbus_set_response_timeout(ctx, ms / 1000, (ms % 1000) * 1000), 0);
    }

    test::TempPortDirectory ports;
    SimRunner runner;
    modbus_t* ctx = nullptr;
};

TEST_F(LibmodbusTest, ReadsIdentityAndDownloadsALogo) {
    Connect({});
    std::uint16_t identity[8] = {};
    ASSERT_EQ(modbus_read_input_registers(ctx, 0x8000, 8, identity), 8) << modbus_strerror(errno);
    EXPECT_EQ(identity[0], 0x6420);
    EXPECT_EQ(identity[1], 970);
    EXPECT_EQ(identity[4], 1);

    Image expected{};
    for (int n = 0; n < 12; ++n) {
        std::uint16_t regs[33];
        regs[0] = static_cast<std::uint16_t>(64 * n);
        for (int r = 1; r < 33; ++r) {
            const auto hi = static_cast<std::uint8_t>(n * 7 + r);
            const auto lo = static_cast<std::uint8_t>(0xA5 ^ (n + r));
            regs[r] = static_cast<std::uint16_t>(hi << 8 | lo);
            expected[static_cast<std::size_t>(64 * n + 2 * (r - 1))] = hi;
            expected[static_cast<std::size_t>(64 * n + 2 * (r - 1) + 1)] = lo;
        }
        ASSERT_EQ(modbus_write_registers(ctx, 0x0416, 33, regs), 33)
            << "block " << n << ": " << modbus_strerror(errno);
    }
    const std::uint16_t on = 1;
    ASSERT_EQ(modbus_write_registers(ctx, 0x0141, 1, &on), 1) << modbus_strerror(errno);
    EXPECT_EQ(runner.instrument().image(), expected);
    EXPECT_TRUE(runner.instrument().displayOn());
}

TEST_F(LibmodbusTest, ExceptionsReachTheClientAsSuch) {
    Connect({});
    std::uint16_t reg = 0;
    EXPECT_EQ(modbus_read_input_registers(ctx, 0x8008, 1, &reg), -1);
    EXPECT_EQ(errno, EMBXILADD);
    EXPECT_EQ(modbus_write_register(ctx, 0x0141, 1), -1);  // function 6
    EXPECT_EQ(errno, EMBXILFUN);
    const std::uint16_t two = 2;
    EXPECT_EQ(modbus_write_registers(ctx, 0x0141, 1, &two), -1);
    EXPECT_EQ(errno, EMBXILVAL);
    // The link is still good after exceptions.
    EXPECT_EQ(modbus_read_input_registers(ctx, 0x8001, 1, &reg), 1);
    EXPECT_EQ(reg, 970);
}

struct FaultCase {
    const char* name;
    Knobs knobs;
    int slave;
    int expectedErrno;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class LibmodbusFaultTest : public LibmodbusTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(LibmodbusFaultTest, ProbeFailsAsLibmodbusReportsIt) {
    Connect(GetParam().knobs, GetParam().slave, 300ms);
    std::uint16_t identity[8] = {};
    EXPECT_EQ(modbus_read_input_registers(ctx, 0x8000, 8, identity), -1);
    EXPECT_EQ(errno, GetParam().expectedErrno) << modbus_strerror(errno);
}

INSTANTIATE_TEST_SUITE_P(
    Knobs, LibmodbusFaultTest,
    ::testing::Values(FaultCase{"silent", {{"silent", ""}}, 1, ETIMEDOUT},
                      FaultCase{"other_address", {{"address", "2"}}, 1, ETIMEDOUT},
                      FaultCase{"probe_exception", {{"probe-exception", "4"}}, 1, EMBXSFAIL},
                      FaultCase{"bad_crc", {{"bad-crc", "probe"}}, 1, EMBBADCRC}),
    [](const ::testing::TestParamInfo<FaultCase>& param) { return std::string(param.param.name); });

TEST_F(LibmodbusTest, BroadcastWriteIsTaken) {
    // libmodbus 3.1.6 waits for a reply to a broadcast all the same and then reports a time-out;
    // what counts is that the instrument took the write and stayed silent.
    Connect({}, 0, 200ms);
    const std::uint16_t on = 1;
    modbus_write_registers(ctx, 0x0141, 1, &on);
    EXPECT_TRUE(test::WaitFor([&] { return runner.instrument().displayOn(); }, 5000ms));
    EXPECT_EQ(runner.bytesSent(), 0u);
}

}  // namespace
}  // namespace t6420::sim
