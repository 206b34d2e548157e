// libFuzzer target for the simulator's MODBUS RTU slave, which takes bytes from any master: any
// bytes at any pace are taken without reading outside them, and every reply is a well-formed
// RTU frame from the slave's own address.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "fuzz/sim_feed.h"
#include "sim/instrument.h"
#include "sim/modbus_slave.h"

namespace {

// Written out again here rather than taken from the slave, so that a wrong CRC is not checked
// by the very code that made it.
std::uint16_t Crc16(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                                 : static_cast<std::uint16_t>(crc >> 1);
        }
    }
    return crc;
}

void CheckReply(const std::vector<std::uint8_t>& reply, std::uint8_t address) {
    if (reply.size() < 5 || reply[0] != address) {
        std::abort();
    }
    const std::size_t body = reply.size() - 2;
    const std::uint16_t crc = Crc16(std::span(reply).first(body));
    if (reply[body] != (crc & 0xFF) || reply[body + 1] != (crc >> 8)) {
        std::abort();
    }
    const std::uint8_t function = reply[1];
    if ((function & 0x80) != 0) {
        // Without fault knobs only the three exceptions of the register logic exist.
        if (reply.size() != 5 || reply[2] < 1 || reply[2] > 3) {
            std::abort();
        }
    } else if (function == 4) {
        // The identity is eight registers.
        if (reply[2] == 0 || reply[2] % 2 != 0 || reply[2] > 16 || reply.size() != 5u + reply[2]) {
            std::abort();
        }
    } else if (function != 16 || reply.size() != 8) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace t6420;
    if (size < 1) {
        return 0;
    }
    // The settings byte: device type (two register maps), address, and a rate above 19200
    // where the frame gap is fixed.
    sim::ModbusSettings settings;
    settings.deviceType = (data[0] & 1) != 0 ? 970 : 1000;
    settings.address = (data[0] & 2) != 0 ? 1 : 247;
    settings.baud = (data[0] & 4) != 0 ? 9600 : 115200;
    sim::Instrument instrument;
    sim::ModbusSlave slave(instrument, settings);
    fuzz::FeedSlave(
        slave, std::span(data + 1, size - 1),
        [&](const std::vector<std::uint8_t>& reply) { CheckReply(reply, settings.address); });
    if (slave.framesIgnored() > slave.framesSeen()) {
        std::abort();
    }
    return 0;
}
