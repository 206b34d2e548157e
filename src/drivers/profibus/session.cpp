/*
 * Checks the arguments of each read and write, runs it through the MSAC_C2 client under one
 * deadline (the phy's clock plus the session's time-out), and turns the client's outcome into a
 * result code. Report hands that code back both as the return value and through the optional
 * `status` pointer. Finish also copies the three error bytes of a negative response into `reply`.
 * The constructor builds m_link from the phy and m_client from m_link, so those members must stay
 * declared in that order.
 */
#include "drivers/profibus/session.h"

#include <span>

namespace t6420::profibus {
namespace {

constexpr std::uint8_t kMaxSlotIndex = 254;  // 255 is reserved

// The last return covers a status value outside the listed enumerators, which no case matches.
std::uint8_t CodeOf(C2Status status) {
    switch (status) {
        case C2Status::Ok:
            return kPbOk;
        case C2Status::TimedOut:
            return kPbTimeout;
        case C2Status::LinkError:
            return kPbLinkError;
        case C2Status::Negative:
            return kPbNegative;
        case C2Status::ProtocolError:
            return kPbProtocolError;
    }
    return kPbProtocolError;
}

// Returning the code it stores lets every exit of Read and Write be one expression; a null
// `status` leaves only the return value.
std::uint8_t Report(std::uint8_t code, std::uint8_t* status) {
    if (status != nullptr) {
        *status = code;
    }
    return code;
}

}  // namespace

bool ValidAddress(std::uint8_t address) {
    return address != kMasterStation && address < kMaxStation;
}

// A length of 0 is refused, so the span handed to the client always holds at least one byte.
bool ValidRecord(std::uint8_t slot, std::uint8_t index, std::uint16_t length) {
    return slot <= kMaxSlotIndex && index <= kMaxSlotIndex && length >= 1 && length <= kMaxRecord;
}

Session::Session(IPhy& phy, int baud, std::chrono::milliseconds timeout)
    : m_phy(phy), m_link(phy, baud), m_client(m_link), m_timeout(timeout) {}

std::uint8_t Session::Read(std::uint8_t address, std::uint8_t slot, std::uint8_t index,
                           std::uint16_t length, std::uint8_t* reply, std::uint8_t* status) {
    if (reply == nullptr || !ValidAddress(address) || !ValidRecord(slot, index, length)) {
        return Report(kPbBadArgument, status);
    }
    // One deadline for the whole exchange: every poll and repeat the client makes inside this call
    // draws on the same time-out.
    const Clock::time_point deadline = m_phy.Now() + m_timeout;
    C2Outcome outcome =
        m_client.Read(address, slot, index, std::span<std::uint8_t>(reply, length), deadline);
    // A shorter record would leave bytes of the caller's buffer looking like data.
    if (outcome.status == C2Status::Ok && outcome.length != length) {
        outcome.status = C2Status::ProtocolError;
    }
    return Finish(outcome, reply, status);
}

std::uint8_t Session::Write(std::uint8_t address, std::uint8_t slot, std::uint8_t index,
                            const std::uint8_t* data, std::uint16_t length, std::uint8_t* reply,
                            std::uint8_t* status) {
    // `reply` may be null here; Finish writes to it only after a negative response, and only when
    // it is given.
    if (data == nullptr || !ValidAddress(address) || !ValidRecord(slot, index, length)) {
        return Report(kPbBadArgument, status);
    }
    const Clock::time_point deadline = m_phy.Now() + m_timeout;
    const C2Outcome outcome =
        m_client.Write(address, slot, index, std::span<const std::uint8_t>(data, length), deadline);
    return Finish(outcome, reply, status);
}

void Session::Close() {
    // The aborts get the same time-out as a single read or write.
    m_client.AbortAll(m_phy.Now() + m_timeout);
}

std::uint8_t Session::Finish(const C2Outcome& outcome, std::uint8_t* reply, std::uint8_t* status) {
    // Writes reply[0] to reply[2], so the caller's buffer needs three bytes whenever a negative
    // response can come back.
    if (outcome.status == C2Status::Negative && reply != nullptr) {
        reply[0] = outcome.negative.errorDecode;
        reply[1] = outcome.negative.errorCode1;
        reply[2] = outcome.negative.errorCode2;
    }
    return Report(CodeOf(outcome.status), status);
}

}  // namespace t6420::profibus
