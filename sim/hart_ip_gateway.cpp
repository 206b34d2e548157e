/*
 * Implements the HART-IP session rules on raw message bytes. TakeHartIpKnobs pulls the hart-ip
 * options into HartIpSettings, and Make builds the gateway with one HART slave for the instrument
 * and one for the sub-device. Handle turns one client message into response messages and updates
 * the caller's Session. Token-passing frames go to a slave through Ask, and the slave's replies
 * are sorted into responses and publish messages. Command 77 is answered by the gateway itself,
 * wrapping the sub-device's reply.
 */
#include "sim/hart_ip_gateway.h"

#include <algorithm>

#include "sim/hart_slave.h"
#include "sim/knob_values.h"

namespace t6420::sim {

namespace {

constexpr std::uint8_t kVersion = 1;
// Message types and ids.
constexpr std::uint8_t kRequest = 0;
constexpr std::uint8_t kResponse = 1;
constexpr std::uint8_t kPublish = 2;
constexpr std::uint8_t kNak = 15;
constexpr std::uint8_t kSessionInitiate = 0;
constexpr std::uint8_t kSessionClose = 1;
constexpr std::uint8_t kKeepAlive = 2;
constexpr std::uint8_t kTokenPassing = 3;
// Statuses: HART's response codes, and session initiate's own.
constexpr std::uint8_t kInvalidSelection = 2;
constexpr std::uint8_t kTooFewDataBytes = 5;
constexpr std::uint8_t kSetToNearest = 8;
constexpr std::uint8_t kNoSessionFree = 15;
constexpr long long kMaxInactivityMs = 3'600'000;

constexpr std::uint8_t kPreamble = 0xFF;
constexpr int kPreambles = 5;
constexpr std::uint8_t kCommandSubDevice = 77;

// Version, type, id, status, sequence, byte count, with both 16-bit fields high byte first; the
// count includes the 8 header bytes, so an empty body gives 0x00 0x08.
std::vector<std::uint8_t> Message(std::uint8_t type, std::uint8_t id, std::uint8_t status,
                                  std::uint16_t sequence, const std::vector<std::uint8_t>& body) {
    const auto count = static_cast<std::uint16_t>(kHartIpHeader + body.size());
    std::vector<std::uint8_t> bytes = {kVersion,
                                       type,
                                       id,
                                       status,
                                       static_cast<std::uint8_t>(sequence >> 8),
                                       static_cast<std::uint8_t>(sequence),
                                       static_cast<std::uint8_t>(count >> 8),
                                       static_cast<std::uint8_t>(count)};
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

// A response to the request whose header is `header`: its id and sequence number.
std::vector<std::uint8_t> Answer(const std::vector<std::uint8_t>& header, std::uint8_t type,
                                 std::uint8_t status, const std::vector<std::uint8_t>& body = {}) {
    // header[4] and header[5] rebuild the request's sequence number, so a request carrying 0x12
    // 0x34 is answered with sequence 0x1234.
    return Message(type, header[2], status,
                   static_cast<std::uint16_t>((header[4] << 8) | header[5]), body);
}

// HART's check byte: the XOR of every byte in [from, to); an empty range gives 0.
std::uint8_t Xor(const std::uint8_t* from, const std::uint8_t* to) {
    std::uint8_t check = 0;
    for (; from != to; ++from) {
        check ^= *from;
    }
    return check;
}

// The length of the frame (no preambles) at `frame`, check byte included or not; 0 when the
// bytes do not hold one whole.
std::size_t FrameLength(const std::vector<std::uint8_t>& frame, std::size_t at, bool withCheck) {
    if (frame.size() <= at) {
        return 0;
    }
    // Delimiter, then a 5-byte address when bit 7 of the delimiter is set or else 1 byte, then
    // command and byte count. For delimiter 0x02 and byte count 3 the head is 4 and the length
    // with check byte is 4 + 3 + 1 = 8.
    const std::size_t head = 1 + ((frame[at] & 0x80) != 0 ? 5 : 1) + 2;
    if (frame.size() < at + head) {
        return 0;
    }
    // frame[at + head - 1] is the byte count, the last byte of the head.
    const std::size_t length = head + frame[at + head - 1] + (withCheck ? 1 : 0);
    return frame.size() < at + length ? 0 : length;
}

bool Fail(std::string* error, std::string text) {
    *error = std::move(text);
    return false;
}

}  // namespace

bool TakeHartIpKnobs(Knobs* knobs, HartIpSettings* settings, std::string* error) {
    HartIpSettings parsed;
    for (auto it = knobs->begin(); it != knobs->end();) {
        const std::string& name = it->first;
        const std::string& value = it->second;
        // rfind at position 0 is a prefix test, so every name starting with hart-ip is claimed
        // here, and an unrecognised one is an error rather than left for the HART slave.
        if (name.rfind("hart-ip", 0) != 0) {
            ++it;
            continue;
        }
        long long number = 0;
        // Both helpers leave the value in number and return false with error set, so assigning
        // their result to ok ends the loop.
        const auto code = [&](std::optional<std::uint8_t>* into) {
            if (!ParseKnobInteger(value, 0, 255, &number)) {
                return Fail(error,
                            "--" + name + " takes a status from 0 to 255, not '" + value + "'");
            }
            *into = static_cast<std::uint8_t>(number);
            return true;
        };
        const auto ms = [&](long long low, std::chrono::milliseconds* into) {
            if (!ParseKnobInteger(value, low, kMaxInactivityMs, &number)) {
                return Fail(error, "--" + name + " takes milliseconds from " + std::to_string(low) +
                                       " to " + std::to_string(kMaxInactivityMs) + ", not '" +
                                       value + "'");
            }
            *into = std::chrono::milliseconds{number};
            return true;
        };
        bool ok = true;
        if (name == "hart-ip") {
            // Fail always returns false, so A || Fail(...) sets the error only when A fails; the
            // assignment below runs either way, but parsed is thrown away on failure.
            ok = ParseKnobInteger(value, 0, 65535, &number) ||
                 Fail(error, "--hart-ip takes a port from 0 to 65535, not '" + value + "'");
            parsed.port = static_cast<std::uint16_t>(number);
        } else if (name == "hart-ip-bind") {
            ok = !value.empty() || Fail(error, "--hart-ip-bind needs an IPv4 address");
            parsed.bindAddress = value;
        } else if (name == "hart-ip-publish") {
            ok = ms(1, &parsed.publishEvery);
        } else if (name == "hart-ip-min-inactivity") {
            ok = ms(1, &parsed.minInactivity);
        } else if (name == "hart-ip-nak") {
            ok = code(&parsed.nakStatus);
        } else if (name == "hart-ip-error") {
            ok = code(&parsed.errorStatus);
        } else if (name == "hart-ip-refuse") {
            // Set before parsing, so a bare --hart-ip-refuse refuses with 15 and a given value
            // replaces it.
            parsed.refuseStatus = kNoSessionFree;
            ok = value.empty() || code(&parsed.refuseStatus);
        } else if (name == "hart-ip-sub-device") {
            // Splits at the first colon: "1:3" gives card 1, channel 3; a value with no colon
            // fails.
            const std::size_t colon = value.find(':');
            long long card = 0;
            ok = colon != std::string::npos &&
                 ParseKnobInteger(value.substr(0, colon), 0, 255, &card) &&
                 ParseKnobInteger(value.substr(colon + 1), 0, 255, &number);
            ok = ok || Fail(error, "--hart-ip-sub-device takes CARD:CHANNEL, each 0 to 255, not '" +
                                       value + "'");
            parsed.subCard = static_cast<std::uint8_t>(card);
            parsed.subChannel = static_cast<std::uint8_t>(number);
        } else {
            ok = Fail(error, "unknown HART-IP knob --" + name);
        }
        if (!ok) {
            return false;
        }
        // Knobs are erased as they are consumed, so after an early false the ones already taken
        // stay gone while settings keeps its old value.
        it = knobs->erase(it);
    }
    *settings = parsed;
    return true;
}

std::unique_ptr<HartIpGateway> HartIpGateway::Make(const HartIpSettings& settings,
                                                   const Knobs& knobs, Instrument* shared,
                                                   std::string* error) {
    HartSettings device;
    if (!ParseHartKnobs(knobs, &device, error)) {
        return nullptr;
    }
    std::unique_ptr<HartIpGateway> gateway(new HartIpGateway(settings));
    HartSettings sub = device;
    // The mask keeps the id within 24 bits, so device id 0xFFFFFF gives the sub-device 0.
    sub.deviceId = (device.deviceId + 1) & 0xFFFFFF;  // a long address of its own
    const auto address = HartLongAddress(device);
    gateway->m_longAddress.assign(address.begin(), address.end());
    // m_shared starts at the gateway's own m_instrument; a caller's instrument replaces it, and
    // the main slave acts on whichever it points to.
    if (shared != nullptr) {
        gateway->m_shared = shared;
    }
    gateway->m_slave = std::make_unique<HartSlave>(*gateway->m_shared, device);
    // The sub-device always uses the gateway's m_subInstrument, never the shared one.
    gateway->m_subSlave = std::make_unique<HartSlave>(gateway->m_subInstrument, sub);
    return gateway;
}

std::optional<std::size_t> HartIpGateway::ParseLength(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < kHartIpHeader) {
        // Under 8 bytes is not an error, only too early to tell: 0 tells the caller to wait for
        // more.
        return 0;
    }
    // Bytes 6 and 7 are the big-endian byte count: 0x00 0x0D gives 13, a header with a 5-byte
    // body.
    const std::size_t count = (std::size_t{bytes[6]} << 8) | bytes[7];
    if (count < kHartIpHeader || count > kHartIpMaxMessage) {
        return std::nullopt;
    }
    return count;
}

std::vector<std::uint8_t> HartIpGateway::Publish() {
    // A burst frame of command 0 with both status bytes: long address, burst bit set.
    std::vector<std::uint8_t> frame = {0x81};
    frame.insert(frame.end(), m_longAddress.begin(), m_longAddress.end());
    // frame[1] is the first address byte: its top two bits are cleared, then bit 6, the burst bit,
    // is set.
    frame[1] = static_cast<std::uint8_t>((frame[1] & 0x3F) | 0x40);
    // Command 0, byte count 2, then both status bytes as 0.
    frame.insert(frame.end(), {0, 2, 0, 0});
    frame.push_back(Xor(frame.data(), frame.data() + frame.size()));
    // Id 3 and status 0, with the gateway's own sequence, which forwarded bursts also advance and
    // which wraps after 65535.
    return Message(kPublish, kTokenPassing, 0, m_publishSequence++, frame);
}

HartIpGateway::Output HartIpGateway::Handle(Session& session,
                                            const std::vector<std::uint8_t>& message,
                                            Clock::time_point now, const Wait& wait) {
    Output out;
    // Responses and other message types leave the session untouched, so they do not restart its
    // inactivity timer.
    if (message.size() < kHartIpHeader || message[1] != kRequest) {
        return out;  // nothing a client sends unasked is answered
    }
    session.lastHeard = now;
    const std::vector<std::uint8_t> header(message.begin(), message.begin() + kHartIpHeader);
    const std::vector<std::uint8_t> body(message.begin() + kHartIpHeader, message.end());
    const std::uint8_t id = message[2];
    if (message[0] != kVersion) {
        out.messages.push_back(Answer(header, kNak, kInvalidSelection));
        // A client without an open session is dropped after the NAK; an open session survives a
        // bad version.
        out.endConnection = !session.open;
        return out;
    }
    if (id == kSessionInitiate) {
        // With the refuse knob every initiate is refused and the connection ends, whatever the
        // session's state.
        if (m_settings.refuseStatus) {
            out.messages.push_back(Answer(header, kResponse, *m_settings.refuseStatus));
            out.endConnection = true;
            return out;
        }
        if (body.size() < 5) {
            out.messages.push_back(Answer(header, kResponse, kTooFewDataBytes));
            return out;
        }
        // body[0] is the master type; only 0 and 1 are accepted.
        if (body[0] > 1) {
            out.messages.push_back(Answer(header, kResponse, kInvalidSelection));
            return out;
        }
        // A 32-bit big-endian millisecond count. With minInactivity 1000, asking 500 grants 1000
        // with status 8, while asking 60000 grants 60000 with status 0.
        const long long asked =
            (static_cast<long long>(body[1]) << 24) | (body[2] << 16) | (body[3] << 8) | body[4];
        const long long granted = std::clamp(
            asked, static_cast<long long>(m_settings.minInactivity.count()), kMaxInactivityMs);
        // Nothing checks session.open first, so a repeated initiate on an open session just sets a
        // new timer.
        session.open = true;
        session.inactivity = std::chrono::milliseconds{granted};
        const std::vector<std::uint8_t> params = {body[0], static_cast<std::uint8_t>(granted >> 24),
                                                  static_cast<std::uint8_t>(granted >> 16),
                                                  static_cast<std::uint8_t>(granted >> 8),
                                                  static_cast<std::uint8_t>(granted)};
        out.messages.push_back(
            Answer(header, kResponse, granted == asked ? 0 : kSetToNearest, params));
        return out;
    }
    // Initiate returned above, so only close, keep-alive and token passing on an open session get
    // past here.
    if (!session.open || (id != kSessionClose && id != kKeepAlive && id != kTokenPassing)) {
        out.messages.push_back(Answer(header, kNak, kInvalidSelection));
        out.endConnection = !session.open;
        return out;
    }
    if (id == kSessionClose) {
        session.open = false;
        out.messages.push_back(Answer(header, kResponse, 0));
        out.endConnection = true;
    } else if (id == kKeepAlive) {
        out.messages.push_back(Answer(header, kResponse, 0));
    } else if (m_settings.nakStatus) {
        out.messages.push_back(Answer(header, kNak, *m_settings.nakStatus));
    } else if (m_settings.errorStatus) {
        out.messages.push_back(Answer(header, kResponse, *m_settings.errorStatus));
    } else {
        TokenPassing(header, body, now, wait, &out);
    }
    return out;
}

void HartIpGateway::TokenPassing(const std::vector<std::uint8_t>& header,
                                 const std::vector<std::uint8_t>& frame, Clock::time_point now,
                                 const Wait& wait, Output* out) {
    // The body must be exactly one whole frame with its check byte; extra or missing bytes give
    // code 5. The check byte's value is not tested here.
    const std::size_t length = FrameLength(frame, 0, true);
    if (length == 0 || length != frame.size()) {
        out->messages.push_back(Answer(header, kResponse, kTooFewDataBytes));
        return;
    }
    // The command byte follows delimiter and address: index 6 in a long frame, 2 in a short one.
    const std::size_t commandAt = (frame[0] & 0x80) != 0 ? 6 : 2;
    if (frame[commandAt] == kCommandSubDevice) {
        std::vector<std::uint8_t> reply = Command77(frame, now, wait);
        if (!reply.empty()) {
            out->messages.push_back(Answer(header, kResponse, 0, reply));
        }
        return;
    }
    const auto frames = Ask(*m_slave, frame, now, wait);
    // nullopt means the wait was cut short; frames already collected are dropped and nothing is
    // answered.
    if (!frames) {
        return;
    }
    for (const std::vector<std::uint8_t>& reply : *frames) {
        // The low three bits of the delimiter give the frame type; Ask never returns an empty
        // frame, so reply[0] exists.
        switch (reply[0] & 0x07) {
            case 1:  // burst: published, as a HART-IP server passes it on
                out->messages.push_back(
                    Message(kPublish, kTokenPassing, 0, m_publishSequence++, reply));
                break;
            case 6:
                out->messages.push_back(Answer(header, kResponse, 0, reply));
                break;
            default:  // another master's request, or our own echoed: not for the client
                break;
        }
    }
}

std::vector<std::uint8_t> HartIpGateway::Command77(const std::vector<std::uint8_t>& frame,
                                                   Clock::time_point now, const Wait& wait) {
    // data runs from after the byte count up to, but not including, the check byte.
    const std::size_t addressLength = (frame[0] & 0x80) != 0 ? 5 : 1;
    const std::size_t dataAt = 1 + addressLength + 2;
    const std::vector<std::uint8_t> data(frame.begin() + static_cast<long>(dataAt),
                                         frame.end() - 1);
    std::uint8_t code = 0;
    std::vector<std::uint8_t> wrapped;
    // The wrapped frame starts at data[3], after card, channel and a third byte, and has no check
    // byte; Xor adds one before the sub-device sees it.
    const std::size_t innerLength = FrameLength(data, 3, false);
    // The wrapped frame must fill the rest of the data exactly; anything shorter or longer gets
    // code 5.
    if (data.size() < 3 || innerLength == 0 || 3 + innerLength != data.size()) {
        code = kTooFewDataBytes;
    } else if (data[0] != m_settings.subCard || data[1] != m_settings.subChannel) {
        code = kInvalidSelection;
    } else {
        std::vector<std::uint8_t> inner(data.begin() + 3, data.end());
        inner.push_back(Xor(inner.data(), inner.data() + inner.size()));
        const auto frames = Ask(*m_subSlave, inner, now, wait);
        if (!frames) {
            return {};
        }
        const auto reply = std::find_if(frames->begin(), frames->end(),
                                        [](const auto& f) { return (f[0] & 0x07) == 6; });
        // The size test also keeps end() - 1 below from running before begin.
        if (reply == frames->end() || reply->size() < 2) {
            return {};  // the sub-device was silent: so is the I/O system
        }
        wrapped = {data[0], data[1]};
        wrapped.insert(wrapped.end(), reply->begin(), reply->end() - 1);  // without its check
    }
    // Delimiter 0x06 (ACK) keeps the request's long or short form from bit 7, and the request's
    // address is copied back.
    std::vector<std::uint8_t> reply = {static_cast<std::uint8_t>(0x06 | (frame[0] & 0x80))};
    reply.insert(reply.end(), frame.begin() + 1,
                 frame.begin() + 1 + static_cast<long>(addressLength));
    reply.push_back(kCommandSubDevice);
    // The count covers response code, device status and wrapped data: 2 when code 2 or 5 left
    // wrapped empty.
    reply.push_back(static_cast<std::uint8_t>(wrapped.size() + 2));
    reply.push_back(code);
    reply.push_back(0);  // the I/O system's device status
    reply.insert(reply.end(), wrapped.begin(), wrapped.end());
    reply.push_back(Xor(reply.data(), reply.data() + reply.size()));
    return reply;
}

std::optional<std::vector<std::vector<std::uint8_t>>> HartIpGateway::Ask(
    ISlave& slave, const std::vector<std::uint8_t>& frame, Clock::time_point now,
    const Wait& wait) {
    std::vector<std::uint8_t> line(kPreambles, kPreamble);
    line.insert(line.end(), frame.begin(), frame.end());
    slave.Receive(line, now);
    std::vector<std::vector<std::uint8_t>> frames;
    // Drains the slave: every reply it has for now is collected, each after its delay has passed.
    while (std::optional<Reply> reply = slave.Poll(now)) {
        if (reply->delay.count() > 0 && !wait(reply->delay)) {
            return std::nullopt;
        }
        // Leading 0xFF bytes are stripped; a reply of nothing else adds no frame.
        const auto start = std::find_if(reply->bytes.begin(), reply->bytes.end(),
                                        [](std::uint8_t b) { return b != kPreamble; });
        if (start != reply->bytes.end()) {
            frames.emplace_back(start, reply->bytes.end());
        }
    }
    return frames;
}

}  // namespace t6420::sim
