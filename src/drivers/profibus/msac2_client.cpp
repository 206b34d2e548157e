/*
 * Read and Write turn a record request into a PDU, pass it to Transact and then check the returned
 * bytes against what was asked. Transact keeps one Connection per station in m_connections and
 * opens it through Initiate when none is open. Fetch sends the PDU once and then polls the
 * connection SAP until a reply carries data. A connection the slave dropped is initiated again and
 * the request repeated, once per call. Failures go through GiveUp, which either aborts the SAP at
 * once or records it as staleSap, so that the next Initiate or AbortAll aborts it first.
 */
#include "drivers/profibus/msac2_client.h"

#include <algorithm>
#include <string>

#include "core/trace.h"

namespace t6420::profibus {
namespace {

// An Abort telegram: SD2 header (4), DA SA FC DSAP SSAP (5), the 3-byte PDU, FCS and ED.
constexpr std::size_t kAbortTelegram = 14;

// Only failed link results need mapping. Initiate calls this only after Fetch reported a link
// failure, and GiveUp handles Ok itself, so Ok falls through to ProtocolError.
C2Status StatusOf(LinkResult link) {
    switch (link) {
        case LinkResult::NoReply:
        case LinkResult::Expired:
            return C2Status::TimedOut;
        case LinkResult::Garbled:
        case LinkResult::IoError:
            return C2Status::LinkError;
        case LinkResult::Ok:
            break;
    }
    return C2Status::ProtocolError;
}

void TraceNote(std::uint8_t station, std::uint8_t sap, const char* what) {
    trace::Note("PB",
                "station " + std::to_string(station) + " SAP " + std::to_string(sap) + ": " + what);
}

C2Outcome Outcome(C2Status status) {
    C2Outcome o;
    o.status = status;
    return o;
}

}  // namespace

// The range check guards the index; m_connections has kMaxStation + 1 entries.
bool Msac2Client::Connected(std::uint8_t station) const {
    return station <= kMaxStation && m_connections[station].open;
}

// Subtracts the idle time, one slot time and the line time of a 14-byte Abort at the current baud.
// If these add up to 3 ms, polling against a deadline t stops at t − 3 ms, which leaves room for
// GiveUp's Abort before t.
Clock::time_point Msac2Client::PollDeadline(Clock::time_point deadline) const {
    // Polling stops early enough for an Abort to fit before the caller's deadline.
    const LinkTiming& t = m_link.Timing();
    const auto reserve = t.idle + t.slot + LineTime(kAbortTelegram, m_link.Baud());
    return deadline - std::chrono::duration_cast<Clock::duration>(reserve);
}

C2Outcome Msac2Client::Read(std::uint8_t station, std::uint8_t slot, std::uint8_t index,
                            std::span<std::uint8_t> into, Clock::time_point deadline) {
    // The 1..240 limit keeps the length within the one-byte Length field, so the cast below cannot
    // truncate.
    if (into.empty() || into.size() > kMaxRecord) {
        return Outcome(C2Status::ProtocolError);
    }
    const auto length = static_cast<std::uint8_t>(into.size());
    const std::vector<std::uint8_t> pdu = ReadRequest(slot, index, length);
    std::vector<std::uint8_t> response;
    C2Outcome outcome = Transact(station, pdu, into.size(), &response, deadline);
    if (outcome.status != C2Status::Ok) {
        return outcome;
    }
    // A refusal is checked first: it is 4 bytes starting with 0xDE, so the shape check below would
    // otherwise report it as a ProtocolError.
    if (const auto negative = ParseNegative(response, kFnRead)) {
        outcome.status = C2Status::Negative;
        outcome.negative = *negative;
        return outcome;
    }
    // 5E Slot Index Length Data[Length]; a record may be shorter than asked for, never longer.
    if (response.size() < 4 || response[0] != kFnRead || response[1] != slot ||
        response[2] != index || response[3] > length || response.size() != 4U + response[3]) {
        return Outcome(C2Status::ProtocolError);
    }
    // This fits because response[3] ≤ length = into.size().
    std::copy(response.begin() + 4, response.end(), into.begin());
    outcome.length = response[3];
    return outcome;
}

C2Outcome Msac2Client::Write(std::uint8_t station, std::uint8_t slot, std::uint8_t index,
                             std::span<const std::uint8_t> data, Clock::time_point deadline) {
    if (data.empty() || data.size() > kMaxRecord) {
        return Outcome(C2Status::ProtocolError);
    }
    const std::vector<std::uint8_t> pdu = WriteRequest(slot, index, data);
    std::vector<std::uint8_t> response;
    C2Outcome outcome = Transact(station, pdu, data.size(), &response, deadline);
    if (outcome.status != C2Status::Ok) {
        return outcome;
    }
    if (const auto negative = ParseNegative(response, kFnWrite)) {
        outcome.status = C2Status::Negative;
        outcome.negative = *negative;
        return outcome;
    }
    // 5F Slot Index Length, without the data.
    if (response.size() != 4 || response[0] != kFnWrite || response[1] != slot ||
        response[2] != index || response[3] != data.size()) {
        return Outcome(C2Status::ProtocolError);
    }
    return outcome;
}

C2Outcome Msac2Client::Transact(std::uint8_t station, std::span<const std::uint8_t> pdu,
                                std::size_t dataLength, std::vector<std::uint8_t>* response,
                                Clock::time_point deadline) {
    // Station 0 is the master itself. Only stations 1 to kMaxStation − 1 pass this check.
    if (station == kMasterStation || station >= kMaxStation) {
        return Outcome(C2Status::ProtocolError);
    }
    Connection& c = m_connections[station];
    // Set once this call has opened the connection, so that losing it again ends the request
    // instead of looping.
    bool fresh = false;
    for (;;) {
        if (!c.open) {
            const C2Outcome initiated = Initiate(station, deadline);
            if (initiated.status != C2Status::Ok) {
                return initiated;
            }
            fresh = true;
        }
        // Checked after every Initiate, because maxData comes from the latest Initiate response.
        if (dataLength > c.maxData) {
            return Outcome(C2Status::ProtocolError);  // more than the slave takes in one PDU
        }
        LinkResult link = LinkResult::Ok;
        // The poll deadline leaves room for GiveUp's Abort before the caller's deadline.
        const Fetched fetched =
            Fetch(station, c.serverSap, pdu, response, PollDeadline(deadline), &link);
        // Either RS from the connection SAP, or a data reply whose first byte is the Abort
        // function.
        const bool dropped =
            fetched == Fetched::NotActivated ||
            (fetched == Fetched::Data && !response->empty() && (*response)[0] == kFnAbort);
        if (dropped) {
            // The slave let the connection go (time-out or abort). Once per request, open a new
            // one and repeat; a connection that is lost at once again is a fault of the slave.
            c.open = false;
            if (trace::Enabled()) {
                TraceNote(station, c.serverSap,
                          fresh ? "the new connection is lost at once"
                                : "the slave dropped the connection; initiating again");
            }
            if (fresh) {
                return Outcome(C2Status::ProtocolError);
            }
            // The connection is now closed, so the next pass runs Initiate and sets `fresh`.
            continue;
        }
        // NotActivated never reaches this switch, because `dropped` has already taken it. Refused
        // falls out of the switch to the Abort below.
        switch (fetched) {
            case Fetched::Data:
                return Outcome(C2Status::Ok);
            case Fetched::Link:
                return GiveUp(station, c.serverSap, link, deadline);
            case Fetched::Refused:
            case Fetched::NotActivated:
                break;
        }
        // Passing Ok tells GiveUp that the line works, so it sends the Abort right away.
        GiveUp(station, c.serverSap, LinkResult::Ok, deadline);
        return Outcome(C2Status::ProtocolError);
    }
}

C2Outcome Msac2Client::Initiate(std::uint8_t station, Clock::time_point deadline) {
    Connection& c = m_connections[station];
    c.open = false;
    // The stale SAP gets one Abort attempt and is forgotten whatever the outcome.
    if (c.staleSap) {
        SendAbort(station, *c.staleSap, kAbortConnectionTimeout, deadline);
        c.staleSap.reset();
    }
    // The resource manager takes the Initiate at SAP 49 and names the connection SAP, in the
    // reply to the request itself or to a later poll.
    const std::vector<std::uint8_t> request = InitiateRequest(kSendTimeout);
    std::vector<std::uint8_t> pdu;
    LinkResult link = LinkResult::Ok;
    Fetched fetched =
        Fetch(station, kSapResourceManager, request, &pdu, PollDeadline(deadline), &link);
    // No connection SAP is known yet, so there is nothing to give up or abort.
    if (fetched == Fetched::Link) {
        return Outcome(StatusOf(link));
    }
    if (fetched != Fetched::Data) {
        return Outcome(C2Status::ProtocolError);  // no free connection, or refused outright
    }
    if (const auto negative = ParseNegative(pdu, kFnInitiate)) {
        C2Outcome o = Outcome(C2Status::Negative);
        o.negative = *negative;
        return o;
    }
    const std::optional<ResourceManagerReply> rm = ParseResourceManager(pdu);
    if (!rm) {
        return Outcome(C2Status::ProtocolError);
    }

    // The Initiate response comes from the connection SAP.
    fetched = Fetch(station, rm->serverSap, {}, &pdu, PollDeadline(deadline), &link);
    if (fetched == Fetched::Link) {
        return GiveUp(station, rm->serverSap, link, deadline);
    }
    if (fetched != Fetched::Data) {
        return Outcome(C2Status::ProtocolError);
    }
    if (const auto negative = ParseNegative(pdu, kFnInitiate)) {
        C2Outcome o = Outcome(C2Status::Negative);
        o.negative = *negative;
        return o;
    }
    // The Initiate response head must be at least 12 bytes, and byte 1, used below as maxData,
    // must be nonzero.
    if (pdu.size() < kInitiateResponseHead || pdu[0] != kFnInitiate || pdu[1] == 0) {
        GiveUp(station, rm->serverSap, LinkResult::Ok, deadline);
        return Outcome(C2Status::ProtocolError);
    }
    c.open = true;
    c.serverSap = rm->serverSap;
    // Clamped to a record's size: a slave that offers 244 gets maxData 240.
    c.maxData = std::min<std::uint8_t>(pdu[1], kMaxRecord);
    ++m_counters.initiates;
    return Outcome(C2Status::Ok);
}

// The loop has no count of its own. It ends on a reply with data, on RS, on a refusal, or when
// Exchange reports a failure such as Expired at the poll deadline.
Msac2Client::Fetched Msac2Client::Fetch(std::uint8_t station, std::uint8_t dsap,
                                        std::span<const std::uint8_t> pdu,
                                        std::vector<std::uint8_t>* response,
                                        Clock::time_point deadline, LinkResult* link) {
    // The request goes out once; then data-less requests poll the same SAP until the response
    // is there. "Not yet" comes as SC, as NR, or as a data reply without data.
    bool requestPending = !pdu.empty();
    for (;;) {
        FdlRequest request;
        request.station = station;
        request.function = FdlFunction::SrdLow;
        request.dsap = dsap;
        request.ssap = kSapClass2Master;
        if (requestPending) {
            request.du = pdu;
        }
        Telegram reply;
        *link = m_link.Exchange(request, &reply, deadline);
        if (*link != LinkResult::Ok) {
            return Fetched::Link;
        }
        // An SC or an empty data reply means the request was taken, so later passes poll without
        // data.
        if (reply.format == Format::Sc) {
            requestPending = false;
            continue;
        }
        // The low four bits of a response's FC carry its status.
        switch (reply.fc & 0x0F) {
            case kStatusOk:
            case kStatusDataLow:
            case kStatusDataHigh:
            case kStatusNoData:
                if (!reply.du.empty()) {
                    *response = std::move(reply.du);
                    return Fetched::Data;
                }
                requestPending = false;
                continue;
            // requestPending stays as it was, so a PDU not yet taken is sent again on the next
            // pass.
            case kStatusNoResource:
                // No buffer free for the request: it was not taken, so it goes again.
                if (trace::Enabled()) {
                    TraceNote(station, dsap, "RR, no resources: the request goes again");
                }
                continue;
            case kStatusNotActivated:
                if (trace::Enabled()) {
                    TraceNote(station, dsap, "RS, the service is not activated");
                }
                return Fetched::NotActivated;
            default:
                if (trace::Enabled()) {
                    TraceNote(station, dsap, "the slave refused the request");
                }
                return Fetched::Refused;
        }
    }
}

// Expired or Ok means the slave answers on the line, so it is aborted at once, and the SAP is
// recorded as stale only if that Abort fails. NoReply, Garbled and IoError record the SAP as stale
// without trying.
C2Outcome Msac2Client::GiveUp(std::uint8_t station, std::uint8_t sap, LinkResult link,
                              Clock::time_point deadline) {
    Connection& c = m_connections[station];
    c.open = false;
    if (trace::Enabled()) {
        TraceNote(station, sap, "giving the connection up");
    }
    // A slave that is there but slow learns at once that the master has given up; one that is
    // silent or garbled gets its Abort before the next Initiate.
    if (link == LinkResult::Expired || link == LinkResult::Ok) {
        if (!SendAbort(station, sap, kAbortConnectionTimeout, deadline)) {
            c.staleSap = sap;
        }
    } else {
        c.staleSap = sap;
    }
    return Outcome(link == LinkResult::Ok ? C2Status::ProtocolError : StatusOf(link));
}

// Makes one try (maxTries 1) and reports only whether the link exchange succeeded; the reply's
// content is not examined. The counter counts Aborts sent, including failed ones.
bool Msac2Client::SendAbort(std::uint8_t station, std::uint8_t sap, std::uint8_t instanceReason,
                            Clock::time_point deadline) {
    const std::vector<std::uint8_t> pdu = AbortRequest(instanceReason);
    FdlRequest request;
    request.station = station;
    request.function = FdlFunction::SrdLow;
    request.dsap = sap;
    request.ssap = kSapClass2Master;
    request.du = pdu;
    Telegram reply;
    ++m_counters.aborts;
    return m_link.Exchange(request, &reply, deadline, 1) == LinkResult::Ok;
}

// Every station's entry is reset, open or not, and all Aborts share the one deadline.
void Msac2Client::AbortAll(Clock::time_point deadline) {
    for (std::size_t s = 0; s < m_connections.size(); ++s) {
        Connection& c = m_connections[s];
        const auto station = static_cast<std::uint8_t>(s);
        if (c.open) {
            SendAbort(station, c.serverSap, kAbortUserClose, deadline);
        } else if (c.staleSap) {
            SendAbort(station, *c.staleSap, kAbortUserClose, deadline);
        }
        // The reset happens even when the Abort failed, so no staleSap survives this call.
        c = Connection{};
    }
}

}  // namespace t6420::profibus
