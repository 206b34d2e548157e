#pragma once
// The MSAC_C2 client: class-2 connections to slaves and record reads and writes over them.
// One connection per slave, opened on the first request and reused by the next ones; nothing
// runs between requests, so a connection that the slave dropped in the meantime (its
// Send_Timeout ran out, or it aborted) shows up as a refused or aborted request, which is then
// initiated once more and repeated once. Line retries belong to the FDL master below; this
// layer repeats nothing else.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "drivers/profibus/fdl_master.h"
#include "drivers/profibus/msac2_pdu.h"

namespace t6420::profibus {

enum class C2Status : std::uint8_t {
    Ok,
    TimedOut,       // the slave stayed silent, or did not answer before the deadline
    LinkError,      // damaged replies after every try, or the port failed
    Negative,       // the slave refused the request; see `negative`
    ProtocolError,  // no connection to be had, a lost one twice, or a reply that makes no sense
};

struct C2Outcome {
    C2Status status = C2Status::Ok;
    NegativeResponse negative;  // with Negative
    std::size_t length = 0;     // with a successful Read: the data bytes returned
};

struct C2Counters {
    int initiates = 0;  // connections opened
    int aborts = 0;     // Abort PDUs sent
};

class Msac2Client {
  public:
    explicit Msac2Client(FdlMaster& link) : m_link(link) {}

    // Reads up to `into.size()` (1..240) bytes of the record.
    C2Outcome Read(std::uint8_t station, std::uint8_t slot, std::uint8_t index,
                   std::span<std::uint8_t> into, Clock::time_point deadline);
    // Writes `data` (1..240 bytes) to the record.
    C2Outcome Write(std::uint8_t station, std::uint8_t slot, std::uint8_t index,
                    std::span<const std::uint8_t> data, Clock::time_point deadline);
    // Aborts every connection (one try each, no waiting for an answer beyond the slot time).
    void AbortAll(Clock::time_point deadline);

    bool Connected(std::uint8_t station) const;
    const C2Counters& Counters() const { return m_counters; }

  private:
    struct Connection {
        bool open = false;
        std::uint8_t serverSap = 0;
        std::uint8_t maxData = 0;  // Max_Len_Data_Unit of the Initiate response
        // A connection given up after a failure: the slave may still hold it, so it is aborted
        // before the next Initiate (a slave with one connection SAP would refuse that otherwise).
        std::optional<std::uint8_t> staleSap;
    };

    enum class Fetched : std::uint8_t { Data, NotActivated, Refused, Link };

    C2Outcome Transact(std::uint8_t station, std::span<const std::uint8_t> pdu,
                       std::size_t dataLength, std::vector<std::uint8_t>* response,
                       Clock::time_point deadline);
    C2Outcome Initiate(std::uint8_t station, Clock::time_point deadline);
    Fetched Fetch(std::uint8_t station, std::uint8_t dsap, std::span<const std::uint8_t> pdu,
                  std::vector<std::uint8_t>* response, Clock::time_point deadline,
                  LinkResult* link);
    C2Outcome GiveUp(std::uint8_t station, std::uint8_t sap, LinkResult link,
                     Clock::time_point deadline);
    bool SendAbort(std::uint8_t station, std::uint8_t sap, std::uint8_t instanceReason,
                   Clock::time_point deadline);
    Clock::time_point PollDeadline(Clock::time_point deadline) const;

    FdlMaster& m_link;
    std::array<Connection, kMaxStation + 1> m_connections{};
    C2Counters m_counters;
};

}  // namespace t6420::profibus
