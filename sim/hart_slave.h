#pragma once
// The simulated T6420 as a HART field device (slave): its own framing, command 0 (read unique
// identifier) and the device-specific command 199 with the logo block and the display switch,
// and the fault knobs that tests and users turn on from the command line.
//
// Requests: at least two 0xFF, delimiter 02 (short frame) or 82 (long frame), the address
// (1 or 5 bytes), command, byte count, data, check byte (XOR from the delimiter on). A frame
// is complete when its byte count says so; a gap of more than 100 ms inside one drops it.
// Frames with a wrong check byte and frames to other addresses are ignored.
//   short frame, the device's polling address (0 unless set; master and burst bits ignored):
//     command 0; any other
//     command is answered with response code 64 (command not implemented);
//   long frame, to the device's long address (first byte compared without its master and
//     burst bits): command 0, command 199; anything else 64.
// Replies: preambles, delimiter 06 or 86, the request's address bytes, the command, byte count,
// response code, device status (0), data, check byte.
// Command 0 data (universal revision 5: 12 bytes; 6: 17 bytes; 7: 22 bytes; or only the first
// n of them with identity-bytes): 254, manufacturer
// and device type (revision 7: the expanded device type), preambles wanted, revision, device,
// software and hardware revisions, flags, device ID (3 bytes); revision 6 adds preambles sent,
// last device variable, change counter, extended status; revision 7 also manufacturer (16
// bits), distributor, profile. The long address is byte 1 AND 0x3F, byte 2, and the device ID.
// Line knobs: a modem with local echo hands back every byte the master sends; another master's
// request or a burst frame may come in front of each reply.
// Command 199 data: 04 17, offset (high byte first), 64 image bytes -> Instrument::WriteBlock;
// 01 44 00, 00 or 01 -> Instrument::SetDisplay. Response codes: 5 too few bytes, 3 too many,
// 2 an unknown selector, a bad offset or a bad switch value. The reply echoes the first four
// request bytes.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/slave.h"

namespace t6420::sim {

struct HartSettings {
    int revision = 5;                   // universal command revision: 5, 6 or 7
    std::uint8_t pollingAddress = 0;    // 0 .. 63: where command 0 in a short frame reaches it
    std::uint16_t manufacturer = 0x26;  // 8 bits in revision 5, 16 bits in revision 7
    std::uint16_t deviceType = 0x81;    // revision 7: the expanded device type
    std::uint32_t deviceId = 0x001234;  // 24 bits
    int preambles = 5;                  // 2 .. 20
    bool silent = false;                // receives, applies nothing, answers nothing
    int busy = 0;                       // the next n requests get response code 32
    std::map<std::uint8_t, std::uint8_t> responseCodes;  // command -> code, nothing applied
    bool badChecksum = false;
    bool cutShort = false;      // the reply's last two bytes never go out
    bool wrongAddress = false;  // the reply carries another device's address
    bool wrongCommand = false;  // the reply carries the next command number
    std::chrono::milliseconds replyDelay{0};
    bool singlePreamble = false;  // one 0xFF in front of the reply
    bool echo = false;            // every received byte goes back at once (local echo)
    bool otherMaster = false;     // a primary master's request to another device first
    bool burst = false;           // a burst frame of this device first
    bool damagedOthers = false;   // the other master's and the burst frame's check byte wrong
    bool badDelimiter = false;    // the reply's delimiter is 07 (87 long): no frame kind's
    int extraBytes = 0;           // data bytes (zeros) the reply carries beyond its own
    // Command 0 replies carry only this many of the revision's data bytes.
    std::optional<std::size_t> identityBytes;
};

// Knobs: revision 5|6|7, polling-address 0..63, manufacturer, device-type, device-id, preambles N,
// silent, busy N, response-code CMD:CODE[,CMD:CODE...], bad-checksum, cut-short, wrong-address,
// wrong-command, reply-delay MS, single-preamble, echo, other-master, burst, damaged-others,
// bad-delimiter, extra-bytes N (0..200), identity-bytes N (0..22). Anything else, or a value out
// of range, fails with a reason.
bool ParseHartKnobs(const Knobs& knobs, HartSettings* settings, std::string* error);

// The device's unique (long) address as a master learns it from command 0.
std::array<std::uint8_t, 5> HartLongAddress(const HartSettings& settings);

class HartSlave final : public ISlave {
  public:
    HartSlave(Instrument& instrument, const HartSettings& settings);

    void Receive(std::span<const std::uint8_t> bytes, Clock::time_point now) override;
    std::optional<Reply> Poll(Clock::time_point now) override;
    std::chrono::microseconds IdleTick() const override { return std::chrono::milliseconds(50); }
    int Baud() const override { return 1200; }

    // Complete requests seen, and of those the ones ignored (check byte, other address).
    int framesSeen() const { return m_framesSeen; }
    int framesIgnored() const { return m_framesIgnored; }

  private:
    void Cut();
    void Handle(const std::vector<std::uint8_t>& frame);
    std::vector<std::uint8_t> Identity() const;
    // A frame of the line's other talkers, as it would come in front of a reply to `command`.
    std::vector<std::uint8_t> OtherMastersRequest() const;
    std::vector<std::uint8_t> BurstFrame(std::uint8_t command) const;
    std::uint8_t Command199(const std::vector<std::uint8_t>& data);

    Instrument& m_instrument;
    HartSettings m_settings;
    std::array<std::uint8_t, 5> m_longAddress;
    std::vector<std::uint8_t> m_input;
    Clock::time_point m_lastByte{};
    std::deque<Reply> m_replies;
    std::vector<std::uint8_t> m_echo;  // received bytes not yet handed back
    int m_busyLeft;
    int m_framesSeen = 0;
    int m_framesIgnored = 0;
};

}  // namespace t6420::sim
