/*
 * Turns MODBUS TCP requests into RTU frames for an in-process slave, and turns the slave's RTU
 * reply back into an MBAP message. TakeModbusTcpKnobs takes out the gateway's own knobs, and Make
 * builds the slave from the knobs left over. The server passes the bytes it has read to
 * ParseLength, cuts off one whole message and hands it to Handle. Handle counts requests in
 * m_requests, and the close, garbage and late knobs match that 0-based number. For a paced line,
 * Handle works out how long a real serial line would have taken, and the server waits that long
 * before it sends the reply.
 */
#include "sim/modbus_tcp_gateway.h"

#include <utility>

#include "sim/knob_values.h"
#include "sim/modbus_rtu.h"

namespace t6420::sim {

namespace {

constexpr std::uint8_t kExceptionBit = 0x80;
constexpr std::uint8_t kGatewayPathUnavailable = 0x0A;
constexpr std::uint8_t kGatewayTargetFailed = 0x0B;
// How long the gateway listens on its line for the instrument before it answers 0x0B: far
// above a paced reply's time at the slowest rate a T6420 is set to, far below a master's
// response time-out.
constexpr std::chrono::milliseconds kTargetWait{100};

// Stores the message and returns false, so a refusal reads as `ok = parse || Fail(...)`.
bool Fail(std::string* error, std::string text) {
    *error = std::move(text);
    return false;
}

// "K:MS" into its two numbers.
bool ParsePair(const std::string& value, long long maxFirst, long long* first, long long* second) {
    // Both halves must parse: "3:250" gives 3 and 250, while "3" (no colon) or "3:0" (below the 1
    // ms floor) is refused.
    const std::size_t colon = value.find(':');
    return colon != std::string::npos &&
           ParseKnobInteger(value.substr(0, colon), 0, maxFirst, first) &&
           ParseKnobInteger(value.substr(colon + 1), 1, 600'000, second);
}

// Rounds up, so a line time of 0.3 ms gives a delay of 1 ms, not none.
std::chrono::milliseconds Ceil(std::chrono::nanoseconds t) {
    return std::chrono::ceil<std::chrono::milliseconds>(t);
}

}  // namespace

bool TakeModbusTcpKnobs(Knobs* knobs, ModbusTcpSettings* settings, std::string* error) {
    // Works on copies and writes them back only at the end, so a refused knob leaves both `knobs`
    // and `settings` as they were.
    ModbusTcpSettings parsed = *settings;
    Knobs rest = *knobs;
    constexpr long long kMaxRequest = 1'000'000;
    for (auto it = rest.begin(); it != rest.end();) {
        const std::string& name = it->first;
        const std::string& value = it->second;
        // Only names starting with "modbus-tcp" are taken; every other knob stays in `rest` for
        // the slave.
        if (name.rfind("modbus-tcp", 0) != 0) {
            ++it;
            continue;
        }
        long long number = 0;
        long long ms = 0;
        // Shared parser for the knobs whose value is one request number K.
        const auto request = [&](std::optional<long>* into) {
            if (!ParseKnobInteger(value, 0, kMaxRequest, &number)) {
                return Fail(error, "--" + name + " takes a request number from 0 to " +
                                       std::to_string(kMaxRequest) + ", not '" + value + "'");
            }
            *into = static_cast<long>(number);
            return true;
        };
        bool ok = true;
        if (name == "modbus-tcp") {
            ok = ParseKnobInteger(value, 0, 65535, &number) ||
                 Fail(error, "--modbus-tcp takes a port from 0 to 65535, not '" + value + "'");
            parsed.port = static_cast<std::uint16_t>(number);
        } else if (name == "modbus-tcp-bind") {
            ok = !value.empty() || Fail(error, "--modbus-tcp-bind needs an IPv4 address");
            parsed.bindAddress = value;
        } else if (name == "modbus-tcp-no-path") {
            // The flag knobs ignore their value.
            parsed.noPath = true;
        } else if (name == "modbus-tcp-target-fails") {
            parsed.targetFails = true;
        } else if (name == "modbus-tcp-late") {
            ok = ParsePair(value, kMaxRequest, &number, &ms) ||
                 Fail(error,
                      "--modbus-tcp-late takes K:MS (request K's reply MS late, MS from 1 "
                      "to 600000), not '" +
                          value + "'");
            parsed.lateRequest = static_cast<long>(number);
            parsed.lateBy = std::chrono::milliseconds{ms};
        } else if (name == "modbus-tcp-close") {
            ok = request(&parsed.closeAt);
        } else if (name == "modbus-tcp-garbage") {
            ok = request(&parsed.garbageAt);
        } else {
            ok = Fail(error, "--" + name + " is no MODBUS TCP knob");
        }
        if (!ok) {
            return false;
        }
        // Erasing returns the next element, so a taken knob advances the loop here instead of
        // through ++it.
        it = rest.erase(it);
    }
    *knobs = std::move(rest);
    *settings = parsed;
    return true;
}

std::unique_ptr<ModbusTcpGateway> ModbusTcpGateway::Make(const ModbusTcpSettings& settings,
                                                         const Knobs& knobs, Instrument* shared,
                                                         std::string* error) {
    // Built with new because the constructor is private; with no `shared` instrument, m_shared
    // keeps pointing at the gateway's own m_instrument.
    std::unique_ptr<ModbusTcpGateway> gateway(new ModbusTcpGateway(settings));
    if (shared != nullptr) {
        gateway->m_shared = shared;
    }
    // On refusal MakeModbusSlave fills `error`, and the half-built gateway is dropped.
    gateway->m_slave = MakeModbusSlave(*gateway->m_shared, knobs, error);
    if (!gateway->m_slave) {
        return nullptr;
    }
    return gateway;
}

std::optional<std::size_t> ModbusTcpGateway::ParseLength(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 6) {
        return 0;  // the length field is not there yet
    }
    // The transaction id in bytes 0-1 is not checked; e.g. header 00 01 00 00 00 06 gives protocol
    // 0, length 6 and a whole message of 12 bytes.
    const std::size_t protocol = static_cast<std::size_t>(bytes[2] << 8 | bytes[3]);
    const std::size_t length = static_cast<std::size_t>(bytes[4] << 8 | bytes[5]);
    // A length under 2 cannot hold both a unit id and a function code.
    if (protocol != 0 || length < 2 || length > kMaxMbapLength) {
        return std::nullopt;
    }
    return 6 + length;
}

std::vector<std::uint8_t> ModbusTcpGateway::AskSlave(const std::vector<std::uint8_t>& frame,
                                                     Clock::time_point now) {
    m_slave->Receive(frame, now);
    // An RTU frame ends on silence: ask once the slave's gap has passed.
    std::optional<Reply> reply = m_slave->Poll(now + m_slave->IdleTick());
    // A reply needs at least the address, the function and two CRC bytes; once the CRC matches it
    // is cut off, leaving the address first.
    if (!reply || reply->bytes.size() < 4 || !ModbusCrcMatches(reply->bytes)) {
        return {};
    }
    reply->bytes.resize(reply->bytes.size() - 2);
    return std::move(reply->bytes);
}

ModbusTcpGateway::Answer ModbusTcpGateway::Handle(std::span<const std::uint8_t> message,
                                                  Clock::time_point now) {
    // Post-increment: the first request is number 0, and every request counts, whatever its
    // answer.
    const long number = m_requests++;
    Answer answer;
    // Close is checked before garbage, so if both knobs name the same request the connection
    // closes.
    if (m_settings.closeAt == number) {
        answer.kind = Answer::Kind::Close;
        return answer;
    }
    answer.kind = Answer::Kind::Reply;
    if (m_settings.garbageAt == number) {
        answer.bytes = {'n', 'o', ' ', 'M', 'B', 'A', 'P', 0xFF, 0x00, 0x13};
        return answer;
    }
    // The RTU frame is the unit id and PDU, the message without its first 6 MBAP bytes.
    const std::uint8_t unit = message[6];
    const std::uint8_t function = message[7];
    std::vector<std::uint8_t> frame(message.begin() + 6, message.end());
    std::vector<std::uint8_t> pdu;  // the reply's, after the unit id
    const int baud = m_slave->Baud();
    if (m_settings.noPath) {
        pdu = {static_cast<std::uint8_t>(function | kExceptionBit), kGatewayPathUnavailable};
    } else {
        AppendModbusCrc(frame);
        std::vector<std::uint8_t> reply =
            m_settings.targetFails ? std::vector<std::uint8_t>{} : AskSlave(frame, now);
        // The frame's size includes the two CRC bytes appended above.
        const auto requestTime = CharacterTime(baud) * static_cast<long>(frame.size());
        // Checked after the slave was asked, so a broadcast still reaches the slave (unless
        // targetFails) but gets no answer.
        if (unit == 0) {
            answer.kind = Answer::Kind::None;
            return answer;
        }
        if (reply.empty()) {
            pdu = {static_cast<std::uint8_t>(function | kExceptionBit), kGatewayTargetFailed};
            // Paced, the wait is the request's line time plus the gateway's own kTargetWait;
            // unpaced, only kTargetWait.
            answer.delay = m_settings.pacing ? Ceil(requestTime) + kTargetWait : kTargetWait;
        } else {
            // Drops the slave's address byte; the unit id in the reply is copied from the request
            // instead.
            pdu.assign(reply.begin() + 1, reply.end());
            // The +2 counts the CRC that AskSlave removed, so the reply's line time covers every
            // byte the slave sent.
            const auto replyTime = CharacterTime(baud) * static_cast<long>(reply.size() + 2);
            answer.delay = m_settings.pacing ? Ceil(requestTime + RtuFrameGap(baud) + replyTime)
                                             : std::chrono::milliseconds{0};
        }
    }
    // The MBAP length counts the unit id and the PDU: a 2-byte exception PDU gives 3, written as
    // 00 03.
    const std::size_t length = 1 + pdu.size();
    answer.bytes = {message[0],
                    message[1],
                    0,
                    0,
                    static_cast<std::uint8_t>(length >> 8),
                    static_cast<std::uint8_t>(length),
                    unit};
    answer.bytes.insert(answer.bytes.end(), pdu.begin(), pdu.end());
    // The late knob adds to the line's delay and marks the answer, so the server holds it back
    // instead of waiting for it.
    if (m_settings.lateRequest == number) {
        answer.late = true;
        answer.delay += m_settings.lateBy;
    }
    return answer;
}

}  // namespace t6420::sim
