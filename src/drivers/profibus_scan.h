#pragma once
// Finding PROFIBUS stations on a line: an FDL status request to each station address, one try
// each, so that a silent address costs one slot time. It runs on the link of an open master
// (ProfibusMaster::ScanStations).

#include <chrono>
#include <cstdint>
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

}  // namespace t6420
