#pragma once
// The simulated T6420 as a PROFIBUS PA slave behind a DP/PA coupler: FDL slave side of its own
// (telegrams SD1, SD2, SD3 told apart by their length, FCS and end delimiter checked), FDL
// status, frame count bit with repeat detection, and DP-V1 class-2 (MSAC_C2) services: the
// resource manager at SAP 49 with one connection SAP, Send_Timeout supervision, records read
// and written through the connection.
//
// Records:
//   slot 0 index 91,  read:  the device type, 2 bytes big-endian
//   slot 3 index 70,  write: a logo block, 66 bytes: offset (high, low; a multiple of 64 below
//                            768) and 64 image bytes
//   slot 1 index 213, write: the display word, 2 bytes: 00 00 off, 00 01 on
// Anything else gets a negative response: Error_Decode 0x80 (DP-V1) with Error_Code_1 0xB0
// invalid index, 0xB2 invalid slot, 0xB1 write length error, 0xB7 invalid range, 0xA9 a
// function the slave does not serve, 0xA1 the write error of --negative-block.
//
// A request is answered with SC ("no data yet"); the response waits for the master's next
// poll (a data-less SRD to the same SAP). Telegrams to other stations, damaged telegrams and
// tokens are ignored.

#include <cstdint>
#include <optional>
#include <string>

#include "sim/slave.h"

namespace t6420::sim {

struct ProfibusSettings {
    std::uint8_t address = 126;  // PA devices leave the factory at 126
    std::uint16_t deviceType = 970;
    int baud = 45450;                    // the RS-485 rate of a segment coupler
    bool silent = false;                 // receives, applies nothing, answers nothing
    bool badFcs = false;                 // every reply with an FCS carries a wrong one
    int notReadyPolls = 0;               // polls answered "not yet" before each response
    std::optional<int> dropAfterBlocks;  // RS on the connection SAP once, after this many blocks
    std::optional<int> negativeBlock;    // block index 0..11 refused with a negative response
    std::uint16_t minSendTimeout = 100;  // 10 ms units; an Initiate asking less gets this
};

// Knobs: address (1..126), device-type, baud, silent, bad-fcs, not-ready N, drop-connection
// [K] (K blocks taken first; no value: at the first request on a connection), negative-block
// K. Anything else, or a value out of range, fails with a reason naming the option.
bool ParseProfibusKnobs(const Knobs& knobs, ProfibusSettings* settings, std::string* error);

std::unique_ptr<ISlave> MakeProfibusSlave(Instrument& instrument, const ProfibusSettings& settings);

}  // namespace t6420::sim
