#pragma once
// The MODBUS slave on virtual time, and the request frames the tests send it.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "hex.h"
#include "sim/modbus_rtu.h"
#include "sim/modbus_slave.h"

namespace t6420::sim::test {

using namespace std::chrono_literals;

inline std::vector<std::uint8_t> WithCrc(std::vector<std::uint8_t> frame) {
    AppendModbusCrc(frame);
    return frame;
}

// Function 16 to `start` with the logo block at `offset`; image byte i of the block is
// `fill + i`, so that every block's content differs.
inline std::vector<std::uint8_t> BlockRequest(std::uint8_t address, std::uint16_t start,
                                              std::uint16_t offset, std::uint8_t fill = 0x10) {
    std::vector<std::uint8_t> f{address,
                                0x10,
                                static_cast<std::uint8_t>(start >> 8),
                                static_cast<std::uint8_t>(start & 0xFF),
                                0x00,
                                0x21,
                                0x42,
                                static_cast<std::uint8_t>(offset >> 8),
                                static_cast<std::uint8_t>(offset & 0xFF)};
    for (int i = 0; i < 64; ++i) {
        f.push_back(static_cast<std::uint8_t>(fill + i));
    }
    return WithCrc(f);
}

class ModbusSlaveTest : public ::testing::Test {
  protected:
    void Make(const ModbusSettings& settings) {
        slave = std::make_unique<ModbusSlave>(instrument, settings);
    }
    void SetUp() override { Make(ModbusSettings{}); }

    // The frame arrives in one piece; the reply, if any, is taken once the line has been
    // quiet for the frame gap.
    std::optional<std::vector<std::uint8_t>> Exchange(const std::vector<std::uint8_t>& frame) {
        now += 100ms;
        slave->Receive(frame, now);
        EXPECT_FALSE(slave->Poll(now + slave->IdleTick() - 1us)) << "reply before the gap";
        now += slave->IdleTick();
        auto reply = slave->Poll(now);
        if (!reply) {
            return std::nullopt;
        }
        EXPECT_EQ(reply->delay, 0ms);
        return reply->bytes;
    }

    Instrument instrument;
    std::unique_ptr<ModbusSlave> slave;
    Clock::time_point now = Clock::time_point{} + 1h;
};

}  // namespace t6420::sim::test
