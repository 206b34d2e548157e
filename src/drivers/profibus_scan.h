#pragma once
// Finding PROFIBUS stations on a line: an FDL status request to each station address, one try
// each, so that a silent address costs one slot time. The scan has a line of its own and must
// not run while PB_OpenComPort holds the port.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "drivers/profibus/fdl_master.h"

namespace t6420 {

struct PbStation {
    std::uint8_t address = 0;
    std::uint8_t fc = 0;  // of the FDL status reply: the station type in bits 5..4
};

// "slave", "master not ready", "master ready for the ring", "master in the ring".
const char* PbStationType(std::uint8_t fc);

// Every station from `first` to `last` (1..126; station 0 is this master) that answers the FDL
// status request on `link`, in address order.
std::vector<PbStation> ScanFdlStations(profibus::FdlMaster& link, int first, int last);

// The same on COM<port> at PB_LineRate(baud). False with a reason when the port cannot be
// opened or set up, or the range is not within 1..126.
bool PB_ScanStations(int port, int baud, int first, int last, std::vector<PbStation>* found,
                     std::string* error);

}  // namespace t6420
