/*
 * Finds the stations on the bus by sending one FDL status request to each address in a range,
 * clamped to 1..126. It keeps those that answer, along with the FC of their reply. PbStationType
 * turns bits 4 and 5 of that FC into a station type name.
 */
#include "drivers/profibus_scan.h"

#include <algorithm>
#include <optional>

#include "core/trace.h"

namespace t6420 {

namespace {
constexpr int kFirstStation = 1;
constexpr int kLastStation = 126;
// Far beyond one slot time at the slowest rate: the link gives up on silence long before.
constexpr std::chrono::seconds kExchangeLimit{2};
}  // namespace

const char* PbStationType(std::uint8_t fc) {
    switch ((fc >> 4) & 0x03) {
        case 0:
            return "slave";
        case 1:
            return "master not ready";
        case 2:
            return "master ready for the ring";
        default:
            return "master in the ring";
    }
}

// Each address gets a single try with a 2 s deadline. Silent or unusable replies are traced and
// skipped, but an I/O error ends the scan at once and returns the stations found so far.
std::vector<PbStation> ScanFdlStations(profibus::FdlMaster& link, int first, int last) {
    std::vector<PbStation> found;
    for (int station = std::max(first, kFirstStation); station <= std::min(last, kLastStation);
         ++station) {
        profibus::FdlRequest request;
        request.station = static_cast<std::uint8_t>(station);
        request.function = profibus::FdlFunction::FdlStatus;
        profibus::Telegram reply;
        const auto result = link.Exchange(request, &reply, profibus::Clock::now() + kExchangeLimit,
                                          /*maxTries=*/1);
        if (result == profibus::LinkResult::Ok) {
            found.push_back({request.station, reply.fc});
        } else if (trace::Enabled()) {
            trace::Note("PB", "scan: station " + std::to_string(station) +
                                  (result == profibus::LinkResult::NoReply ? ": silent"
                                                                           : ": no usable reply"));
        }
        if (result == profibus::LinkResult::IoError) {
            break;
        }
    }
    return found;
}

}  // namespace t6420
