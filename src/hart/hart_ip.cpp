// HART-IP version 1 messages and the HART frames they carry.

#include "hart/hart_ip.h"

#include <algorithm>

namespace t6420::hartip {

namespace {

constexpr std::uint8_t kLongFrameBit = 0x80;
constexpr std::uint8_t kExpansionBits = 0x60;
constexpr std::uint8_t kPrimaryMasterBit = 0x80;
// The session body: one master-type byte, then the four-byte inactivity timer.
constexpr std::size_t kSessionBodySize = 5;
// Session initiate's warning: the server applied other values than asked (the timer, say).
constexpr std::uint8_t kStatusSetToNearest = 8;

// Any byte is cast and switched on. Only the five listed message types give true.
bool KnownType(std::uint8_t type) {
    switch (static_cast<MessageType>(type)) {
        case MessageType::Request:
        case MessageType::Response:
        case MessageType::Publish:
        case MessageType::Error:
        case MessageType::Nak:
            return true;
    }
    return false;
}

// The same check for message ids: only the seven listed ids pass.
bool KnownId(std::uint8_t id) {
    switch (static_cast<MessageId>(id)) {
        case MessageId::SessionInitiate:
        case MessageId::SessionClose:
        case MessageId::KeepAlive:
        case MessageId::TokenPassingPdu:
        case MessageId::DirectPdu:
        case MessageId::ReadAuditLog:
        case MessageId::Discovery:
            return true;
    }
    return false;
}

// The header keeps its defaults apart from id and sequence. EncodeMessage's optional is
// dereferenced without a check.
std::vector<std::uint8_t> Request(MessageId id, std::uint16_t sequence,
                                  std::span<const std::uint8_t> body) {
    Header header;
    header.id = id;
    header.sequence = sequence;
    // Callers hand at most kMaxBody bytes.
    return *EncodeMessage(header, body);
}

// XOR of every byte; an empty span gives 0.
std::uint8_t CheckByte(std::span<const std::uint8_t> bytes) {
    std::uint8_t check = 0;
    for (std::uint8_t b : bytes) {
        check ^= b;
    }
    return check;
}

// A FrameParse with no frame, carrying only the reason.
FrameParse Fail(std::string reason) {
    FrameParse parse;
    parse.reason = std::move(reason);
    return parse;
}

}  // namespace

ParseResult ParseMessage(std::span<const std::uint8_t> bytes) {
    ParseResult result;
    // Fewer than a header's bytes: the default result comes back, neither Complete nor marked
    // Invalid, so the caller can read more.
    if (bytes.size() < kHeaderSize) {
        return result;
    }
    // Sets status and reason on the captured result and returns a copy of it.
    const auto invalid = [&result](std::string reason) {
        result.status = ParseStatus::Invalid;
        result.reason = std::move(reason);
        return result;
    };
    // Version, type, id and byte count are all checked before the whole message has come. A bad
    // header is refused as soon as its 8 bytes are in.
    if (bytes[0] != kVersion) {
        return invalid("HART-IP version " + std::to_string(bytes[0]) + " is not supported");
    }
    if (!KnownType(bytes[1])) {
        return invalid("unknown HART-IP message type " + std::to_string(bytes[1]));
    }
    if (!KnownId(bytes[2])) {
        return invalid("unknown HART-IP message id " + std::to_string(bytes[2]));
    }
    // Big-endian, header included: bytes 6 and 7 of 00 0D give 13, which is 8 header bytes plus 5
    // body bytes.
    const std::size_t count = (std::size_t{bytes[6]} << 8) | bytes[7];
    if (count < kHeaderSize || count > kMaxMessage) {
        return invalid("HART-IP byte count " + std::to_string(count) + " is outside 8.." +
                       std::to_string(kMaxMessage));
    }
    // The header is good but the message is not whole yet: the caller waits for more.
    if (bytes.size() < count) {
        return result;
    }
    Header& header = result.message.header;
    header.version = bytes[0];
    header.type = static_cast<MessageType>(bytes[1]);
    header.id = static_cast<MessageId>(bytes[2]);
    header.status = bytes[3];
    header.sequence = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    header.byteCount = static_cast<std::uint16_t>(count);
    // The body is taken up to `count` only. Bytes after it stay for the next call, which `used`
    // lets the caller find.
    result.message.body.assign(bytes.begin() + kHeaderSize,
                               bytes.begin() + static_cast<std::ptrdiff_t>(count));
    result.status = ParseStatus::Complete;
    result.used = count;
    return result;
}

std::optional<std::vector<std::uint8_t>> EncodeMessage(Header header,
                                                       std::span<const std::uint8_t> body) {
    // A body above kMaxBody bytes gives nullopt.
    if (body.size() > kMaxBody) {
        return std::nullopt;
    }
    // The caller's byteCount is ignored and always recomputed from the body.
    header.byteCount = static_cast<std::uint16_t>(kHeaderSize + body.size());
    std::vector<std::uint8_t> bytes = {header.version,
                                       static_cast<std::uint8_t>(header.type),
                                       static_cast<std::uint8_t>(header.id),
                                       header.status,
                                       static_cast<std::uint8_t>(header.sequence >> 8),
                                       static_cast<std::uint8_t>(header.sequence),
                                       static_cast<std::uint8_t>(header.byteCount >> 8),
                                       static_cast<std::uint8_t>(header.byteCount)};
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

std::vector<std::uint8_t> EncodeSessionParams(const SessionParams& params) {
    const std::uint32_t ms = params.inactivityMs;
    // The timer goes big-endian: 60000 ms gives 00 00 EA 60.
    return {static_cast<std::uint8_t>(params.master), static_cast<std::uint8_t>(ms >> 24),
            static_cast<std::uint8_t>(ms >> 16), static_cast<std::uint8_t>(ms >> 8),
            static_cast<std::uint8_t>(ms)};
}

std::optional<SessionParams> ParseSessionParams(std::span<const std::uint8_t> body) {
    // The body must be exactly 5 bytes. The master byte is cast without a range check.
    if (body.size() != kSessionBodySize) {
        return std::nullopt;
    }
    SessionParams params;
    params.master = static_cast<MasterType>(body[0]);
    params.inactivityMs = (std::uint32_t{body[1]} << 24) | (std::uint32_t{body[2]} << 16) |
                          (std::uint32_t{body[3]} << 8) | body[4];
    return params;
}

std::vector<std::uint8_t> BuildSessionInitiate(std::uint16_t sequence,
                                               const SessionParams& params) {
    return Request(MessageId::SessionInitiate, sequence, EncodeSessionParams(params));
}

std::vector<std::uint8_t> BuildSessionClose(std::uint16_t sequence) {
    return Request(MessageId::SessionClose, sequence, {});
}

std::vector<std::uint8_t> BuildKeepAlive(std::uint16_t sequence) {
    return Request(MessageId::KeepAlive, sequence, {});
}

std::optional<std::vector<std::uint8_t>> BuildTokenPassing(std::uint16_t sequence,
                                                           std::span<const std::uint8_t> frame) {
    // An empty frame, or one above kMaxHartFrame bytes, gives nullopt instead of reaching Request.
    if (frame.empty() || frame.size() > kMaxHartFrame) {
        return std::nullopt;
    }
    return Request(MessageId::TokenPassingPdu, sequence, frame);
}

std::string StatusText(MessageId id, std::uint8_t status) {
    // Session initiate's codes as servers give them; the rest are HART's common response codes.
    if (id == MessageId::SessionInitiate) {
        // Session initiate's own codes are tried first. Its other codes fall through to the common
        // texts below, so a session-initiate status 5 reads "too few data bytes".
        switch (status) {
            case 2:
                return "the server refused the master type";
            case 8:
                return "the server set the inactivity timer to another value";
            case 9:
                return "the server requires a secure session";
            case 15:
                return "the server has no session free";
            case 16:
                return "a session from this address is already open";
            default:
                break;
        }
    }
    switch (status) {
        case 0:
            return "success";
        case 2:
            return "invalid selection";
        case 5:
            return "too few data bytes";
        case 6:
            return "device-specific command error";
        case 16:
            return "access restricted";
        case 32:
            return "busy";
        case 64:
            return "not implemented";
        default:
            return "status " + std::to_string(status);
    }
}

ReplyCheck CheckReply(const Message& message, MessageId id, std::uint16_t sequence) {
    const Header& header = message.header;
    ReplyCheck check;
    // The order matters: publishes and server requests are told apart before the sequence and id
    // are checked. A reply to an earlier request is marked Stale rather than treated as a failure.
    if (header.type == MessageType::Publish) {
        check.kind = ReplyKind::Publish;
        return check;
    }
    if (header.type == MessageType::Request) {
        check.reason = "the server sent a request";
        return check;
    }
    // Either the sequence or the id differing makes it Stale, so the caller can skip it and keep
    // waiting.
    if (header.sequence != sequence || header.id != id) {
        check.kind = ReplyKind::Stale;
        return check;
    }
    const std::string status = StatusText(id, header.status);
    switch (header.type) {
        case MessageType::Error:
            check.reason = "the server reported an error: " + status;
            return check;
        case MessageType::Nak:
            check.reason = "the server refused the request (NAK): " + status;
            return check;
        case MessageType::Response:
        // Request and Publish have already returned above; they are listed only so the switch
        // covers every type.
        case MessageType::Request:
        case MessageType::Publish:
            break;
    }
    if (header.status == 0) {
        check.kind = ReplyKind::Answer;
    } else if (id == MessageId::SessionInitiate && header.status == kStatusSetToNearest) {
        check.kind = ReplyKind::Answer;
        check.reason = status;
    } else {
        // Any other non-zero status leaves `kind` at its default, and `reason` says why.
        check.reason = (id == MessageId::SessionInitiate ? "the server refused the session: "
                                                         : "the server answered with ") +
                       status;
    }
    return check;
}

// The delimiter, address, command, byte count and data, with no check byte. A 5-byte address sets
// the long-frame bit, so kind 2 gives 0x82.
std::optional<std::vector<std::uint8_t>> EncodeFrameBody(const HartFrame& frame) {
    const std::size_t addressLength = frame.address.size();
    // Only a 1- or 5-byte address is accepted. Data must fit the one-byte byte count.
    if ((addressLength != 1 && addressLength != 5) || frame.data.size() > 255) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(addressLength + frame.data.size() + 4);
    const auto kind = static_cast<std::uint8_t>(frame.kind);
    bytes.push_back(addressLength == 5 ? static_cast<std::uint8_t>(kind | kLongFrameBit) : kind);
    bytes.insert(bytes.end(), frame.address.begin(), frame.address.end());
    bytes.push_back(frame.command);
    bytes.push_back(static_cast<std::uint8_t>(frame.data.size()));
    bytes.insert(bytes.end(), frame.data.begin(), frame.data.end());
    return bytes;
}

std::optional<std::vector<std::uint8_t>> EncodeFrame(const HartFrame& frame) {
    auto bytes = EncodeFrameBody(frame);
    if (bytes) {
        // The check byte is the XOR from the delimiter through the last data byte.
        bytes->push_back(CheckByte(*bytes));
    }
    return bytes;
}

// `withCheck` false reads a frame that carries no check byte, as in command 77's reply.
FrameParse ParseFrame(std::span<const std::uint8_t> bytes, bool withCheck) {
    if (bytes.empty()) {
        return Fail("no HART frame");
    }
    const std::uint8_t delimiter = bytes[0];
    const auto kind = static_cast<std::uint8_t>(delimiter & 0x07);
    // Both the expansion bits and bits 0x18 must be clear, and the kind must be 1, 2 or 6.
    if ((delimiter & kExpansionBits) != 0 || (delimiter & 0x18) != 0 ||
        (kind != 1 && kind != 2 && kind != 6)) {
        return Fail("delimiter " + std::to_string(delimiter) + " is no HART frame's");
    }
    const std::size_t addressLength = (delimiter & kLongFrameBit) != 0 ? 5 : 1;
    // The header is 4 bytes for a short frame and 8 for a long one.
    const std::size_t head = 1 + addressLength + 2;  // delimiter, address, command, byte count
    if (bytes.size() < head) {
        return Fail("the HART frame ends inside its header");
    }
    const std::size_t count = bytes[head - 1];
    // A short frame with byte count 3 and a check byte needs 4 + 3 + 1 = 8 bytes.
    const std::size_t length = head + count + (withCheck ? 1 : 0);
    if (bytes.size() < length) {
        return Fail("the HART frame is shorter than its byte count says");
    }
    if (withCheck && CheckByte(bytes.first(length - 1)) != bytes[length - 1]) {
        return Fail("the HART frame's check byte is wrong");
    }
    HartFrame frame;
    frame.kind = static_cast<FrameKind>(kind);
    frame.address.assign(bytes.begin() + 1, bytes.begin() + 1 + addressLength);
    frame.command = bytes[head - 2];
    frame.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(head),
                      bytes.begin() + static_cast<std::ptrdiff_t>(head + count));
    FrameParse parse;
    parse.frame = std::move(frame);
    // `used` covers the frame alone. Bytes after it are left to the caller.
    parse.used = length;
    return parse;
}

std::vector<std::uint8_t> ShortAddress(std::uint8_t polling, MasterType master) {
    const std::uint8_t bit = master == MasterType::Primary ? kPrimaryMasterBit : 0;
    // Polling 5 from a primary master gives 0x85; a secondary master leaves the top bit clear.
    return {static_cast<std::uint8_t>((polling & 0x3F) | bit)};
}

std::vector<std::uint8_t> LongAddress(std::span<const std::uint8_t, 5> address, MasterType master) {
    std::vector<std::uint8_t> bytes(address.begin(), address.end());
    // The first byte without the master and burst bits, then the session's master bit.
    bytes[0] = static_cast<std::uint8_t>((bytes[0] & 0x3F) |
                                         (master == MasterType::Primary ? kPrimaryMasterBit : 0));
    return bytes;
}

// The data is card, channel and preamble count, then the inner frame without its check byte. The
// whole must fit command 77's one-byte byte count, so it may be at most 255 bytes.
std::optional<std::vector<std::uint8_t>> BuildCommand77(SubDevice where, std::uint8_t preambles,
                                                        const HartFrame& inner) {
    auto body = EncodeFrameBody(inner);
    if (!body || body->size() + 3 > 255) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> data = {where.card, where.channel, preambles};
    data.insert(data.end(), body->begin(), body->end());
    return data;
}

FrameParse ParseCommand77Reply(std::span<const std::uint8_t> data, SubDevice where) {
    // The reply must echo the card and channel asked for. The inner frame that follows is read
    // without a check byte.
    if (data.size() < 2) {
        return Fail("command 77's reply carries no card and channel");
    }
    if (data[0] != where.card || data[1] != where.channel) {
        return Fail("command 77's reply is from card " + std::to_string(data[0]) + ", channel " +
                    std::to_string(data[1]) + ", not card " + std::to_string(where.card) +
                    ", channel " + std::to_string(where.channel));
    }
    FrameParse parse = ParseFrame(data.subspan(2), false);
    // The inner frame must end exactly where the reply's data ends.
    if (parse.frame && parse.used + 2 != data.size()) {
        return Fail("bytes follow the sub-device's frame in command 77's reply");
    }
    // The inner parse's reason gets a prefix naming command 77.
    if (!parse.frame) {
        parse.reason = "command 77's reply: " + parse.reason;
    }
    return parse;
}

}  // namespace t6420::hartip
