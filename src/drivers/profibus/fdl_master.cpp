/*
 * Runs one PROFIBUS FDL master on one physical port. Exchange turns a request into a telegram,
 * sets the frame count bits for the addressed station, encodes it, and repeats until the retry
 * limit or the deadline. Each try, SendAndReceive waits for a quiet line, transmits, and collects
 * bytes until a telegram parses, then checks that it answers the request. Drain lets the rest of a
 * damaged reply pass before another try. The members share m_quietSince (the last moment traffic
 * was seen), the per-station frame count state in m_stations, and the counters. Tracing happens
 * only when it is enabled.
 */
#include "drivers/profibus/fdl_master.h"

#include <algorithm>
#include <string>

#include "core/trace.h"
#include "drivers/profibus/telegram_text.h"

namespace t6420::profibus {
namespace {

// Bus tag on every trace line.
constexpr const char* kBus = "PB";

void TraceFrame(trace::Dir dir, std::span<const std::uint8_t> bytes) {
    trace::Frame(kBus, dir, bytes.data(), bytes.size(), DescribeTelegram(bytes));
}

std::string StationName(std::uint8_t station) {
    return "station " + std::to_string(station);
}

// Truncates toward zero for the slot-time note.
long long Micros(std::chrono::nanoseconds d) {
    return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
}

}  // namespace

// Starting the quiet time at construction makes the first request wait a full idle time.
FdlMaster::FdlMaster(IPhy& phy, int baud)
    : m_phy(phy), m_baud(baud), m_timing(TimingFor(baud)), m_quietSince(phy.Now()) {}

// A `maxTries` of 0 or less means only the timing's retry count limits the tries. Every try shares
// the one deadline.
LinkResult FdlMaster::Exchange(const FdlRequest& request, Telegram* reply,
                               Clock::time_point deadline, int maxTries) {
    ++m_counters.requests;
    Telegram telegram;
    const bool hasUnit = request.dsap || request.ssap || !request.du.empty();
    // SD2 whenever there is a data unit, even one of exactly 8 bytes: every slave takes SD2,
    // while SD3 is optional for a sender.
    telegram.format = hasUnit ? Format::Sd2 : Format::Sd1;
    telegram.da = request.station;
    telegram.sa = kMasterStation;
    telegram.dsap = request.dsap;
    telegram.ssap = request.ssap;
    telegram.du.assign(request.du.begin(), request.du.end());

    // Frame count bit per responder: the first action frame (or the first after a failure)
    // carries FCV 0 and FCB 1, each new one after it FCV 1 and the FCB toggled; repeats keep
    // the bits, so the responder can tell a repeat from a new frame. FDL status is no action
    // frame and carries neither bit.
    const bool action = request.function != FdlFunction::FdlStatus;
    // Stations outside the table, and the master's own address, are refused before anything is
    // sent, though the request has already been counted.
    Station* station = request.station < kMaxStation ? &m_stations[request.station] : nullptr;
    if (station == nullptr || request.station == kMasterStation) {
        return LinkResult::Garbled;  // no responder can have our address or the broadcast one
    }
    bool fcb = false;
    telegram.fc =
        static_cast<std::uint8_t>(kFcRequest | static_cast<std::uint8_t>(request.function));
    if (action) {
        // Example: a station not yet operational gets FCV 0 and FCB 1. After that succeeds, the
        // next new frame gets FCV 1 and FCB 0, then FCB 1, and so on.
        fcb = station->operational ? !station->fcb : true;
        telegram.fc |= station->operational ? kFcFcv : 0;
        telegram.fc |= fcb ? kFcFcb : 0;
    }
    std::array<std::uint8_t, kMaxTelegram> bytes{};
    const std::size_t size = Encode(telegram, bytes);
    // A telegram that does not encode counts as garbled, and nothing goes on the line.
    if (size == 0) {
        return LinkResult::Garbled;
    }

    // Example: 2 retries give 3 tries; a `maxTries` of 1 cuts that to one.
    int tries = 1 + m_timing.retries;
    if (maxTries > 0) {
        tries = std::min(tries, maxTries);
    }
    LinkResult failure = LinkResult::Expired;
    for (int i = 0; i < tries; ++i) {
        if (i > 0) {
            ++m_counters.repeats;
            if (trace::Enabled()) {
                trace::Note(kBus, "retry " + std::to_string(i) + " of " +
                                      std::to_string(tries - 1) + " to " +
                                      StationName(request.station));
            }
        }
        const Try outcome = SendAndReceive(std::span<const std::uint8_t>(bytes.data(), size),
                                           request, reply, deadline);
        if (outcome == Try::Reply) {
            // The station's bit is stored only on success, so every repeat of this frame carries
            // the same FCB.
            if (action) {
                station->operational = true;
                station->fcb = fcb;
            }
            return LinkResult::Ok;
        }
        if (outcome == Try::Failed) {
            failure = LinkResult::IoError;
            break;
        }
        if (outcome == Try::OutOfTime) {
            failure = LinkResult::Expired;
            break;
        }
        // Silence and damaged replies leave room for another try; the outcome of the last try is
        // what is returned.
        failure = outcome == Try::Silence ? LinkResult::NoReply : LinkResult::Garbled;
    }
    // After any failure the next action frame to this station starts over with FCV 0 and FCB 1.
    station->operational = false;
    if (trace::Enabled() && failure == LinkResult::Expired) {
        trace::Note(kBus, StationName(request.station) + ": the request's time-out ran out");
    }
    return failure;
}

FdlMaster::Try FdlMaster::SendAndReceive(std::span<const std::uint8_t> bytes,
                                         const FdlRequest& request, Telegram* reply,
                                         Clock::time_point deadline) {
    if (const std::optional<Try> busy = WaitForQuietLine(deadline)) {
        return *busy;
    }
    // Waiting for the quiet line may have used up the time left.
    const Clock::time_point sent = m_phy.Now();
    if (sent >= deadline) {
        return Try::OutOfTime;
    }
    // Bytes still buffered from earlier traffic must not be taken for this reply.
    m_phy.DiscardInput();
    if (!m_phy.Transmit(bytes)) {
        if (trace::Enabled()) {
            trace::Note(kBus, "the port failed while sending to " + StationName(request.station));
        }
        return Try::Failed;
    }
    ++m_counters.transmitted;
    if (trace::Enabled()) {
        TraceFrame(trace::Dir::Tx, bytes);
    }
    // The estimated end of the telegram's last bit on the line; both the idle time and the slot
    // time are counted from there.
    const Clock::time_point transmitted =
        sent + std::chrono::duration_cast<Clock::duration>(LineTime(bytes.size(), m_baud));
    m_quietSince = transmitted;

    std::array<std::uint8_t, kMaxTelegram> buffer{};
    std::size_t n = 0;
    Clock::time_point waitUntil =
        std::min<Clock::time_point>(transmitted + m_timing.slot, deadline);
    for (;;) {
        const ReceiveResult got =
            m_phy.Receive(std::span<std::uint8_t>(buffer).subspan(n), waitUntil);
        if (got.ioError) {
            if (trace::Enabled()) {
                trace::Note(kBus,
                            "the port failed while receiving from " + StationName(request.station));
            }
            return Try::Failed;
        }
        const Clock::time_point now = m_phy.Now();
        // Any return from the port, with or without bytes, pushes the quiet time forward.
        m_quietSince = std::max(m_quietSince, now);
        if (got.count == 0) {
            if (trace::Enabled()) {
                if (n == 0) {
                    trace::Note(kBus, "no reply from " + StationName(request.station) +
                                          " within the slot time (" +
                                          std::to_string(Micros(m_timing.slot)) + " us)");
                } else {
                    TraceFrame(trace::Dir::Rx, std::span<const std::uint8_t>(buffer.data(), n));
                    trace::Note(kBus, "the reply from " + StationName(request.station) +
                                          " broke off after " + std::to_string(n) + " bytes");
                }
            }
            // Nothing by the slot time means no reply; a partial telegram counts as damaged.
            return n == 0 ? Try::Silence : Try::Damaged;
        }
        n += got.count;
        const ParseResult parsed = ParseTelegram(std::span<const std::uint8_t>(buffer.data(), n));
        switch (parsed.status) {
            case ParseStatus::Incomplete:
                // A full buffer that still holds no whole telegram can never complete.
                if (n == buffer.size()) {
                    if (trace::Enabled()) {
                        TraceFrame(trace::Dir::Rx, std::span<const std::uint8_t>(buffer.data(), n));
                        trace::Note(kBus,
                                    "no telegram ends within " + std::to_string(n) + " bytes");
                    }
                    return Try::Damaged;
                }
                // USB adapters deliver a reply in bursts; after a pause inside it wait a whole
                // slot time again rather than a character time.
                waitUntil = std::min<Clock::time_point>(now + m_timing.slot, deadline);
                continue;
            case ParseStatus::Invalid:
                if (trace::Enabled()) {
                    TraceFrame(trace::Dir::Rx, std::span<const std::uint8_t>(buffer.data(), n));
                    trace::Note(kBus, "bad reply from " + StationName(request.station) + ": " +
                                          std::string(DefectText(parsed.defect)));
                }
                Drain(deadline);
                return Try::Damaged;
            case ParseStatus::Complete:
                if (trace::Enabled()) {
                    TraceFrame(trace::Dir::Rx, std::span<const std::uint8_t>(buffer.data(), n));
                }
                // `used` below `n` means extra bytes followed the telegram; either case is treated
                // as a damaged reply.
                if (parsed.used != n || !Matches(request, parsed.telegram)) {
                    if (trace::Enabled()) {
                        trace::Note(kBus, parsed.used != n ? "stray bytes after the reply from " +
                                                                 StationName(request.station)
                                                           : "the reply is not from " +
                                                                 StationName(request.station) +
                                                                 " to us with the SAPs mirrored");
                    }
                    Drain(deadline);
                    return Try::Damaged;
                }
                *reply = parsed.telegram;
                return Try::Reply;
        }
    }
}

// Returns nothing once the line has stayed quiet for the idle time, and OutOfTime if that moment
// falls at or after the deadline. Each late byte restarts the idle time, so the loop waits again.
std::optional<FdlMaster::Try> FdlMaster::WaitForQuietLine(Clock::time_point deadline) {
    // A reply later than the slot time, or the rest of a damaged one, may still be on the
    // line: every byte that comes starts the idle time again, so no request runs into it.
    std::array<std::uint8_t, kMaxTelegram> late{};
    for (;;) {
        const Clock::time_point sendAt = m_quietSince + m_timing.idle;
        if (sendAt >= deadline) {
            return Try::OutOfTime;
        }
        if (m_phy.Now() >= sendAt) {
            return std::nullopt;
        }
        const ReceiveResult got = m_phy.Receive(late, sendAt);
        if (got.ioError) {
            if (trace::Enabled()) {
                trace::Note(kBus, "the port failed while waiting for a quiet line");
            }
            return Try::Failed;
        }
        // Nothing arrived before `sendAt`, so the line is now quiet.
        if (got.count == 0) {
            return std::nullopt;
        }
        m_quietSince = m_phy.Now();
        if (trace::Enabled()) {
            TraceFrame(trace::Dir::Rx, std::span<const std::uint8_t>(late.data(), got.count));
            trace::Note(kBus, std::to_string(got.count) +
                                  " bytes came late; the next request waits for a quiet line");
        }
    }
}

// Reads until a whole slot time passes with nothing, or the deadline comes. A port error simply
// ends the drain; the next try will find it.
void FdlMaster::Drain(Clock::time_point deadline) {
    // The rest of a damaged reply may still be on its way; let it pass before a repeat goes out,
    // or it would run into the repeat's reply.
    std::array<std::uint8_t, kMaxTelegram> scratch{};
    for (;;) {
        const Clock::time_point until =
            std::min<Clock::time_point>(m_phy.Now() + m_timing.slot, deadline);
        if (m_phy.Now() >= until) {
            return;
        }
        const ReceiveResult got = m_phy.Receive(scratch, until);
        m_quietSince = std::max(m_quietSince, m_phy.Now());
        if (got.ioError || got.count == 0) {
            return;
        }
    }
}

// A short acknowledgement answers any request except FDL status. SD4 is never a reply here. The
// other formats must come from the addressed station to the master, with the request bit clear.
bool FdlMaster::Matches(const FdlRequest& request, const Telegram& reply) const {
    switch (reply.format) {
        case Format::Sc:
            return request.function != FdlFunction::FdlStatus;
        case Format::Sd4:
            return false;
        case Format::Sd1:
        case Format::Sd2:
        case Format::Sd3:
            break;
    }
    if (reply.da != kMasterStation || reply.sa != request.station || (reply.fc & kFcRequest) != 0) {
        return false;
    }
    // A reply mirrors the SAPs of its request.
    if (reply.dsap && reply.dsap != request.ssap) {
        return false;
    }
    if (reply.ssap && reply.ssap != request.dsap) {
        return false;
    }
    return true;
}

}  // namespace t6420::profibus
