#pragma once
// HART-IP version 1: a pure codec, no sockets and no clock. A message is an 8-byte header
// (version, message type, message id, status, sequence number, byte count; big-endian) and a
// body. Over TCP messages follow one another in a stream, so ParseMessage tells "incomplete",
// "invalid (why)" and "complete (message, bytes used)" apart; over UDP each datagram is one
// message. The byte count is checked against kMaxMessage before anything is allocated.
//
// A HART command travels in a token-passing PDU as its frame without preambles (delimiter,
// address, command, byte count, data, check byte). An instrument behind a multiplexer is reached
// by command 77, which carries the sub-device's frame (without its check byte) behind the I/O
// card, the channel and a preamble count; its reply carries the sub-device's reply the same way,
// behind the card and the channel.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace t6420::hartip {

inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::uint16_t kDefaultPort = 5094;
inline constexpr std::size_t kHeaderSize = 8;
// The longest HART frame: delimiter, 5 address bytes, 3 expansion bytes, command, byte count,
// 255 data bytes, check byte: 267, the longest frame of FieldComm's hipflowapp too.
inline constexpr std::size_t kMaxHartFrame = 1 + 5 + 3 + 1 + 1 + 255 + 1;
// No version 1 body is longer than a token-passing PDU with the longest frame.
inline constexpr std::size_t kMaxBody = kMaxHartFrame;
inline constexpr std::size_t kMaxMessage = kHeaderSize + kMaxBody;

enum class MessageType : std::uint8_t {
    Request = 0,
    Response = 1,
    Publish = 2,  // a burst message the server sends unasked
    Error = 3,
    Nak = 15,
};

enum class MessageId : std::uint8_t {
    SessionInitiate = 0,
    SessionClose = 1,
    KeepAlive = 2,
    TokenPassingPdu = 3,
    DirectPdu = 4,  // version 2 only
    ReadAuditLog = 5,
    Discovery = 128,
};

// Session initiate's master type.
enum class MasterType : std::uint8_t { Secondary = 0, Primary = 1 };

struct Header {
    std::uint8_t version = kVersion;
    MessageType type = MessageType::Request;
    MessageId id = MessageId::KeepAlive;
    std::uint8_t status = 0;
    std::uint16_t sequence = 0;
    std::uint16_t byteCount = kHeaderSize;  // the whole message, header included
    friend bool operator==(const Header&, const Header&) = default;
};

struct Message {
    Header header;
    std::vector<std::uint8_t> body;
};

enum class ParseStatus { Incomplete, Invalid, Complete };

struct ParseResult {
    ParseStatus status = ParseStatus::Incomplete;
    Message message;       // when Complete
    std::size_t used = 0;  // when Complete: the message's bytes at the front of the input
    std::string reason;    // when Invalid
};

// The first message at the front of `bytes`. Invalid: another version, an unknown message type
// or id, or a byte count under 8 or over kMaxMessage; a stream is then out of step for good.
ParseResult ParseMessage(std::span<const std::uint8_t> bytes);

// The message's bytes, its byte count filled in; nullopt when the body is longer than kMaxBody.
std::optional<std::vector<std::uint8_t>> EncodeMessage(Header header,
                                                       std::span<const std::uint8_t> body);

struct SessionParams {
    MasterType master = MasterType::Primary;
    std::uint32_t inactivityMs = 0;  // the server closes a session idle for this long
    friend bool operator==(const SessionParams&, const SessionParams&) = default;
};

// Requests of the client, as type Request with status 0.
std::vector<std::uint8_t> BuildSessionInitiate(std::uint16_t sequence, const SessionParams& params);
std::vector<std::uint8_t> BuildSessionClose(std::uint16_t sequence);
std::vector<std::uint8_t> BuildKeepAlive(std::uint16_t sequence);
// nullopt when the frame is empty or longer than kMaxHartFrame.
std::optional<std::vector<std::uint8_t>> BuildTokenPassing(std::uint16_t sequence,
                                                           std::span<const std::uint8_t> frame);

// Session initiate's body (5 bytes, request and response alike); nullopt when it is not 5 bytes.
std::optional<SessionParams> ParseSessionParams(std::span<const std::uint8_t> body);
std::vector<std::uint8_t> EncodeSessionParams(const SessionParams& params);

// What a received message means to a client waiting for the answer to request `id` with
// `sequence`.
enum class ReplyKind {
    Answer,   // the response, status 0 or a warning: the body is the answer
    Publish,  // a burst message between replies: skip it and keep waiting
    Stale,    // a response to another request (sequence or id): skip it
    Failed,   // an error, a NAK or a response with an error status: `reason` says why
};
struct ReplyCheck {
    ReplyKind kind = ReplyKind::Failed;
    std::string reason;  // Failed: why; Answer with a warning: what the warning says
};
ReplyCheck CheckReply(const Message& message, MessageId id, std::uint16_t sequence);

// The text of a status byte of a response, error or NAK to message `id`; "status N" for a code
// with no name here.
std::string StatusText(MessageId id, std::uint8_t status);

// A HART frame without preambles.
enum class FrameKind : std::uint8_t { Burst = 1, Request = 2, Reply = 6 };
struct HartFrame {
    FrameKind kind = FrameKind::Request;
    std::vector<std::uint8_t> address;  // 1 byte (short frame) or 5 bytes (long frame)
    std::uint8_t command = 0;
    std::vector<std::uint8_t> data;  // a reply's response code and device status included
    friend bool operator==(const HartFrame&, const HartFrame&) = default;
};

// Delimiter through data; nullopt when the address is not 1 or 5 bytes or data exceeds 255.
std::optional<std::vector<std::uint8_t>> EncodeFrameBody(const HartFrame& frame);
// The same with the check byte: what a token-passing PDU carries.
std::optional<std::vector<std::uint8_t>> EncodeFrame(const HartFrame& frame);

struct FrameParse {
    std::optional<HartFrame> frame;
    std::size_t used = 0;  // bytes the frame took
    std::string reason;    // when there is no frame
};
// A frame at the front of `bytes`; `withCheck` false for a frame inside command 77, which has
// none. Fails with a reason on a delimiter of no frame kind, expansion bytes, a short input or
// a wrong check byte.
FrameParse ParseFrame(std::span<const std::uint8_t> bytes, bool withCheck);

// The address bytes of a request: the short frame's polling address, or the long address, with
// the primary-master bit as the session's master type says.
std::vector<std::uint8_t> ShortAddress(std::uint8_t polling, MasterType master);
std::vector<std::uint8_t> LongAddress(std::span<const std::uint8_t, 5> address, MasterType master);

inline constexpr std::uint8_t kCommandSubDevice = 77;

struct SubDevice {
    std::uint8_t card = 0;
    std::uint8_t channel = 0;
    friend bool operator==(const SubDevice&, const SubDevice&) = default;
};

// Command 77's request data: card, channel, preambles, then `inner` without its check byte;
// nullopt when it would not fit in 255 data bytes.
std::optional<std::vector<std::uint8_t>> BuildCommand77(SubDevice where, std::uint8_t preambles,
                                                        const HartFrame& inner);
// The sub-device's reply from command 77's reply data after its response code and device
// status: card, channel, then the wrapped frame. Fails with a reason when the card or channel
// is not `where`, the wrapped frame is short or malformed, or bytes follow it.
FrameParse ParseCommand77Reply(std::span<const std::uint8_t> data, SubDevice where);

}  // namespace t6420::hartip
