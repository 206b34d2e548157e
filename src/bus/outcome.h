#pragma once
// What a bus operation came to, typed: front ends choose their own words for it (the window its
// message boxes, the command line its exit codes and texts), and nobody reads a driver code out
// of a dialog field or a reason out of a message text.

#include <optional>
#include <string>

namespace t6420::bus {

enum class Result {
    Ok,
    NotOpen,     // no line is open
    PortFailed,  // the port cannot be opened or set up, or failed under us
    NoAnswer,    // the device is silent, or its reply came incomplete
    BadReply,    // a reply came, but damaged or not an answer to the request
    Refused,     // the device answered and refused (an exception, a negative response, a code)
    BadRequest,  // refused before sending
};

struct Outcome {
    Result result = Result::Ok;
    int code = 0;        // the driver's result code, or the device's response code
    std::string reason;  // why, for a person; empty on success
    // The bus's own message box, where the bus has one (HART: "Error -- ...(C0)"); the window
    // shows it before its own.
    std::optional<std::string> busMessage;

    bool Ok() const { return result == Result::Ok; }
};

inline Outcome Failed(Result result, int code, std::string reason) {
    Outcome outcome;
    outcome.result = result;
    outcome.code = code;
    outcome.reason = std::move(reason);
    return outcome;
}

}  // namespace t6420::bus
