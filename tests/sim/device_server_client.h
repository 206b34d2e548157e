#pragma once
// A client of the simulator's line through a device server (the simulator's own or ser2net), on
// the tool's network lines: the instrument's line behind it, a request and its whole reply.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "core/waiter.h"
#include "hex.h"
#include "ports/network_address.h"
#include "ports/serial_line.h"
#include "sim/runner.h"
#include "temp_ports.h"

namespace t6420::sim::test {

using namespace std::chrono_literals;

// MODBUS: read the 8 identity registers of address 1; HART: command 0 to polling address 0 as
// primary master, behind 5 preambles (0xFF: doubled on the way through RFC 2217).
inline const std::vector<std::uint8_t> kModbusIdentity = Hex("01 04 80 00 00 08 D8 0C");
inline const std::vector<std::uint8_t> kHartCommand0 = Hex("FF FF FF FF FF 02 80 00 00 82");

inline ports::NetworkAddress Loopback(ports::NetworkScheme scheme, std::uint16_t port) {
    ports::NetworkAddress address;
    address.scheme = scheme;
    address.host = "127.0.0.1";
    address.port = port;
    address.timeoutMs = 3000;
    return address;
}

// Reads until `complete(bytes)` says the reply is whole, or 5 s pass.
template <typename Complete>
std::vector<std::uint8_t> ReadReply(ports::SerialLine& line, Complete complete) {
    RealTimeWaiter waiter;
    std::vector<std::uint8_t> got;
    std::uint8_t buffer[256];
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!complete(got)) {
        const ports::ReadResult r = line.ReadUntil(buffer, end, waiter);
        if (r.failed || r.count == 0) {
            ADD_FAILURE() << (r.failed ? r.why : "no whole reply") << ": " << ToHex(got);
            break;
        }
        got.insert(got.end(), buffer, buffer + r.count);
    }
    return got;
}

// A MODBUS reply to function 4: address, function, byte count, data, CRC.
inline std::vector<std::uint8_t> AskModbus(ports::SerialLine& line) {
    EXPECT_TRUE(line.Write(kModbusIdentity));
    return ReadReply(line, [](const std::vector<std::uint8_t>& got) {
        return got.size() >= 3 && got.size() >= 5u + got[2];
    });
}

// A HART reply: preambles, delimiter, address, command, byte count, data, checksum.
inline std::vector<std::uint8_t> AskHart(ports::SerialLine& line) {
    EXPECT_TRUE(line.Write(kHartCommand0));
    return ReadReply(line, [](const std::vector<std::uint8_t>& got) {
        std::size_t at = 0;
        while (at < got.size() && got[at] == 0xFF) {
            ++at;
        }
        return got.size() >= at + 4 && got.size() >= at + 5u + got[at + 3];
    });
}

// The preambles in front of a HART reply, and whether the rest is a short-frame reply to
// command 0 with a good checksum.
inline std::size_t Preambles(const std::vector<std::uint8_t>& reply) {
    std::size_t at = 0;
    while (at < reply.size() && reply[at] == 0xFF) {
        ++at;
    }
    return at;
}
inline bool GoodCommand0Reply(const std::vector<std::uint8_t>& reply) {
    const std::size_t at = Preambles(reply);
    if (reply.size() < at + 5 || reply[at] != 0x06 || reply[at + 2] != 0x00) {
        return false;
    }
    std::uint8_t check = 0;
    for (std::size_t i = at; i + 1 < reply.size(); ++i) {
        check ^= reply[i];
    }
    return check == reply.back();
}

}  // namespace t6420::sim::test
