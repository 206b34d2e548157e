#pragma once
// The simulated T6420 as a MODBUS RTU slave: its own framing (a frame ends on 3.5 characters of
// silence), functions 4 and 16 over the instrument's register table, exception replies, and the
// fault knobs that tests and users turn on from the command line.
//
// Register table:
//   input registers 0x8000..0x8007 (function 4), the identity:
//     0x8000 product code 0x6420, 0x8001 device type, 0x8002 hardware revision 0x0001,
//     0x8003 software revision 0x0100, 0x8004 the slave address, 0x8005..0x8007 zero.
//   holding registers (function 16), by device type:
//     type 970:    logo data 0x0416 (33 registers), display enable 0x0141 (1 register)
//     other types: logo data 0x401B (33 registers), display enable 0x105B (1 register)
//   The logo-data write carries the block's byte offset in its first register (a multiple of
//   64 below 768), then 64 image bytes; the display-enable word is 0 (off) or 1 (on).
// Exceptions: 1 for a function other than 4 and 16; 2 for a register outside the table; 3 for a
// quantity or value the register does not take (and for a request whose length disagrees with
// its own counts). Frames to other addresses and frames with a bad CRC are ignored; broadcast
// (address 0) writes are applied and never answered.

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "sim/slave.h"

namespace t6420::sim {

// Which replies carry a wrong CRC under --bad-crc.
enum class BadCrcScope { None, All, Probe, Block, Switch };

struct ModbusSettings {
    std::uint8_t address = 1;
    std::uint16_t deviceType = 970;
    int baud = 9600;
    bool silent = false;                // receives, applies nothing, answers nothing
    std::uint8_t probeException = 0;    // 0: none; else every identity read gets this code
    std::optional<int> exceptionBlock;  // block index 0..11 answered with blockException
    std::uint8_t blockException = 0;
    std::uint8_t switchException = 0;        // 0: none; else every display write gets this code
    BadCrcScope badCrc = BadCrcScope::None;  // the request is still applied
    std::optional<int> dropAfterBlock;       // after answering this block, the link is gone
};

// Knobs: address, device-type, baud, silent, probe-exception CODE, block-exception K:CODE,
// switch-exception CODE, bad-crc [all|probe|block|switch], drop-after-block K. Anything else,
// or a value out of range, fails with a reason naming the option.
bool ParseModbusKnobs(const Knobs& knobs, ModbusSettings* settings, std::string* error);

struct ModbusRegisterMap {
    std::uint16_t displayEnable;
    std::uint16_t logoData;
};
ModbusRegisterMap RegistersForDeviceType(std::uint16_t deviceType);

inline constexpr std::uint16_t kIdentityStart = 0x8000;
inline constexpr std::uint16_t kIdentityCount = 8;
std::array<std::uint16_t, kIdentityCount> IdentityRegisters(const ModbusSettings& settings);

class ModbusSlave final : public ISlave {
  public:
    ModbusSlave(Instrument& instrument, const ModbusSettings& settings);

    void Receive(std::span<const std::uint8_t> bytes, Clock::time_point now) override;
    std::optional<Reply> Poll(Clock::time_point now) override;
    std::chrono::microseconds IdleTick() const override { return m_gap; }
    int Baud() const override { return m_settings.baud; }

    // Complete frames seen, and of those the ones ignored (bad CRC, too short, other address,
    // silenced). Read on the slave's own thread only.
    int framesSeen() const { return m_framesSeen; }
    int framesIgnored() const { return m_framesIgnored; }

  private:
    enum class Kind { Probe, Block, Switch, Other };
    struct Outcome {
        Kind kind = Kind::Other;
        std::vector<std::uint8_t> pdu;  // the reply's function code and data
    };

    void EndFrame();
    std::optional<std::vector<std::uint8_t>> Handle(std::span<const std::uint8_t> frame);
    Outcome Execute(std::span<const std::uint8_t> pdu);
    Outcome ReadInputRegisters(std::span<const std::uint8_t> pdu);
    Outcome WriteMultipleRegisters(std::span<const std::uint8_t> pdu);
    Outcome WriteLogoBlock(std::span<const std::uint8_t> pdu, std::uint16_t quantity,
                           std::span<const std::uint8_t> data);
    Outcome WriteDisplay(std::span<const std::uint8_t> pdu, std::uint16_t quantity,
                         std::span<const std::uint8_t> data);
    bool CorruptCrcFor(Kind kind) const;

    Instrument& m_instrument;
    ModbusSettings m_settings;
    std::chrono::microseconds m_gap;

    std::vector<std::uint8_t> m_frame;
    bool m_overflow = false;
    Clock::time_point m_lastByte{};
    std::deque<std::vector<std::uint8_t>> m_replies;
    bool m_linkLost = false;
    int m_framesSeen = 0;
    int m_framesIgnored = 0;
};

}  // namespace t6420::sim
